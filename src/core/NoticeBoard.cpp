/*
 * Keeps the current group of banner notices and turns it into the banner's text. raise either adds
 * to the current group or starts a fresh one, depending on whether a dictation is open or the
 * banner still shows the group's text. revise and withdraw edit the group first. beginDictation
 * and endDictation open and close a dictation group. m_lastDictation snapshots that group's own
 * notices so they outlive a later non-dictation group. Entries stay in ascending weight (loss
 * first), in arrival order within a weight.
 */
#include "core/NoticeBoard.h"

#include <algorithm>

namespace {

// Carried entries are dropped, so the snapshot holds only this dictation's notices; dismissed ones
// stay in it.
QList<Notice> noticesOf(const auto& entries)
{
    QList<Notice> notices;
    for (const auto& entry : entries) {
        if (!entry.carried)
            notices.append(entry.notice);
    }
    return notices;
}

} // namespace

// Dismissed entries are left out. bannerText's stable sort keeps the group's own order, because
// entries are already sorted by weight.
QString NoticeBoard::Group::text() const
{
    QList<Notice> shown;
    for (const Entry& entry : entries) {
        if (!entry.dismissed)
            shown.append(entry.notice);
    }
    return bannerText(shown);
}

void NoticeBoard::Group::add(Notice notice)
{
    // Duplicates are matched by exact text only; the same text never gets a second entry, whatever
    // its weight.
    for (Entry& entry : entries) {
        if (entry.notice.text == notice.text) {
            // Said again: shown again if it was closed, at the greater weight of the two.
            entry.dismissed = false;
            entry.carried = false;
            // The Weight enum ascends from loss, so a smaller value is more severe. Only a more
            // severe repeat moves the entry, and stable_sort keeps every other relative order.
            if (notice.weight < entry.notice.weight) {
                entry.notice.weight = notice.weight;
                std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                    return a.notice.weight < b.notice.weight;
                });
            }
            return;
        }
    }
    // After every notice that weighs as much or more: a lesser one never goes before a loss.
    const auto place = std::find_if(entries.begin(), entries.end(),
                                    [&](const Entry& entry) { return entry.notice.weight > notice.weight; });
    entries.insert(place, Entry{std::move(notice), false});
}

QString NoticeBoard::bannerText(const QList<Notice>& notices)
{
    QList<Notice> ordered = notices;
    // For example, [info A, loss B, info C] becomes B, A, C.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Notice& a, const Notice& b) { return a.weight < b.weight; });
    QStringList lines;
    for (const Notice& notice : ordered)
        lines.append(notice.text);
    return lines.join(u'\n');
}

void NoticeBoard::beginDictation(bool keepLast)
{
    QList<Entry> carried;
    // Only a group that was a dictation is carried, and only its undismissed lines. They are
    // marked carried so noticesOf keeps them out of the new dictation's snapshot.
    if (keepLast && m_current.dictation) {
        for (const Entry& entry : m_current.entries) {
            if (!entry.dismissed)
                carried.append(Entry{entry.notice, false, true});
        }
    }
    // The new group is both a dictation and open.
    m_current = Group{std::move(carried), true, true};
    m_lastDictation.clear();
}

void NoticeBoard::endDictation()
{
    m_current.open = false;
}

QString NoticeBoard::raise(Notice notice, const QString& shown)
{
    // Outside an open dictation, the group is joined only when the banner shows exactly the
    // group's current text. If anything else replaced the banner, the next notice starts a fresh
    // group.
    const bool joins =
        (m_current.dictation && m_current.open) ||
        (!m_current.entries.isEmpty() && !m_current.text().isEmpty() && m_current.text() == shown);
    if (!joins)
        m_current = Group{};
    m_current.add(std::move(notice));
    if (m_current.dictation)
        m_lastDictation = noticesOf(m_current.entries);
    return m_current.text();
}

QString NoticeBoard::revise(const QString& was, Notice now, const QString& shown)
{
    // Only an open dictation is searched, and only the first entry with that text is removed;
    // raise then places the new notice by its weight.
    if (m_current.dictation && m_current.open) {
        for (qsizetype i = 0; i < m_current.entries.size(); ++i) {
            if (m_current.entries[i].notice.text == was) {
                m_current.entries.removeAt(i);
                break;
            }
        }
    }
    return raise(std::move(now), shown);
}

std::optional<QString> NoticeBoard::withdraw(const QString& prefix, const QString& shown)
{
    // Judged by what the banner shows: a line that is no longer shown is not taken back from anything else.
    QStringList lines = shown.split(u'\n');
    const qsizetype before = lines.size();
    lines.removeIf([&](const QString& line) { return line.startsWith(prefix); });
    // When no shown line has the prefix, neither the group nor the snapshot is touched.
    if (lines.size() == before)
        return std::nullopt;
    m_current.entries.removeIf([&](const Entry& entry) { return entry.notice.text.startsWith(prefix); });
    m_lastDictation.removeIf([&](const Notice& notice) { return notice.text.startsWith(prefix); });
    return lines.join(u'\n');
}

void NoticeBoard::dismiss()
{
    // add clears dismissed again if the same text is raised later.
    for (Entry& entry : m_current.entries)
        entry.dismissed = true;
}

QList<Notice> NoticeBoard::dictationNotices() const
{
    return m_lastDictation;
}
