/*
 * Holds the clipboard contents as one snapshot under m_mutex. Every write goes through
 * replaceLocked(), which bumps the change count, records whether we own the contents, and clears
 * the requested flag and paste target. Reads are answered at once or, while held, queued with the
 * contents as they were when asked. Those queued reads are answered later by answerSnapshotReads()
 * or cutShortReads(). Handlers always run after the lock is released, so they may call back in.
 */
#include "fakes/FakeClipboard.h"

namespace {
const QString kPlainText = QStringLiteral("text/plain");
}

void FakeClipboard::restore(const ClipboardSnapshot& snapshot)
{
    std::lock_guard lock(m_mutex);
    // A restore is our own write: it changes the contents and the count and leaves us the owner.
    ++m_restoreCount;
    replaceLocked(snapshot, true);
}

void FakeClipboard::setText(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_textsSet.append(text);
    replaceLocked({{{kPlainText, text.toUtf8()}}}, true);
}

void FakeClipboard::offerForPaste(const QString& text, quint64 targetWindow, std::function<void()> ready)
{
    {
        std::lock_guard lock(m_mutex);
        m_textsSet.append(text);
        // The password-manager hint rides along with the plain text. replaceLocked() zeroes
        // m_pasteTarget, so the target is set after it.
        replaceLocked(
            {{{kPlainText, text.toUtf8()}, {kPasswordManagerHintFormat, QByteArrayLiteral("secret")}}}, true);
        m_pasteTarget = targetWindow;
    }
    // Called at once and outside the lock, so it may read the clipboard.
    ready();
}

void FakeClipboard::cutShortReads()
{
    std::vector<std::pair<SnapshotHandler, ClipboardSnapshot>> reads;
    {
        std::lock_guard lock(m_mutex);
        ++m_cuts;
        reads.swap(m_heldReads);
    }
    for (auto& read : reads)
        read.first(ClipboardSnapshot({}, {{ClipboardLoss::Contents::all, ClipboardLoss::Cause::tooSlow}}));
}

void FakeClipboard::readSnapshot(SnapshotHandler done)
{
    ClipboardSnapshot contents;
    {
        std::lock_guard lock(m_mutex);
        ++m_readCount;
        if (m_holdReads) {
            // The contents are copied now, so a later change does not reach this read.
            m_heldReads.emplace_back(std::move(done), m_contents);
            return;
        }
        contents = m_contents;
    }
    done(std::move(contents));
}

void FakeClipboard::readShortText(qsizetype maxBytes, TextHandler done)
{
    readSnapshot([maxBytes, done = std::move(done)](const ClipboardSnapshot& contents) {
        done(contents.shortText(maxBytes));
    });
}

void FakeClipboard::answerSnapshotReads()
{
    std::vector<std::pair<SnapshotHandler, ClipboardSnapshot>> reads;
    {
        std::lock_guard lock(m_mutex);
        reads.swap(m_heldReads);
    }
    for (auto& [done, contents] : reads)
        done(std::move(contents));
}

bool FakeClipboard::contentsWereRequested() const
{
    std::lock_guard lock(m_mutex);
    // A request made after another application copied sets the flag but does not count, since we
    // no longer own the contents.
    return m_owned && m_requested;
}

void FakeClipboard::simulateCopy(const ClipboardSnapshot& contents)
{
    std::lock_guard lock(m_mutex);
    replaceLocked(contents, false);
}

std::optional<QString> FakeClipboard::request()
{
    std::lock_guard lock(m_mutex);
    m_requested = true;
    return plainText(m_contents);
}

std::optional<QString> FakeClipboard::plainText(const ClipboardSnapshot& contents)
{
    // The first text/plain format wins; its data is decoded as UTF-8.
    for (const ClipboardFormat& format : contents.formats) {
        if (format.mimeType == kPlainText)
            return QString::fromUtf8(format.data);
    }
    return std::nullopt;
}

void FakeClipboard::replaceLocked(ClipboardSnapshot contents, bool ours)
{
    m_contents = std::move(contents);
    ++m_changeCount;
    m_owned = ours;
    // Reset on every change, so a request for earlier contents is not reported for new ones.
    m_requested = false;
    m_pasteTarget = 0;
}
