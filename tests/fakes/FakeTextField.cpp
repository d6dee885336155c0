/*
 * Implements the fake field's side of the three services, all under one mutex. Accessibility reads
 * answer only a trusted caller asking with kProcessId, and hide the value and selection when the
 * value is unreadable or the field is a password. Each keystroke first passes beforeKeystroke,
 * which can block it, and then keystrokeLocked applies its text, backspaces or chord to the
 * content. Paste chords read the shared clipboard or PRIMARY either at once or from a queue that
 * completePendingPastes replays. Caret and anchor are UTF-16 offsets, while test setters take
 * character indexes and convert them.
 */
#include "fakes/FakeTextField.h"

#include "fakes/FakeAccessibility.h"

#include "util/Text.h"

#include <QRegularExpression>
#include <algorithm>
#include <utility>

// --- Accessibility ---

std::optional<FocusedElement> FakeTextField::focusedElement(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    if (!readableLocked(processId))
        return std::nullopt;
    FocusedElement element;
    element.role = m_role;
    element.roleName = m_password ? QStringLiteral("password text") : QStringLiteral("text");
    // A nullopt role compares unequal to Other, so an unreadable role also reports the element as
    // not editable text.
    element.isEditableText = m_role == ElementRole::Other;
    element.isPassword = m_password;
    return element;
}

std::optional<QString> FakeTextField::selectedText(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    if (!readableLocked(processId) || !m_valueReadable || m_password)
        return std::nullopt;
    return selectionLocked();
}

std::optional<QString> FakeTextField::focusedValue(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    if (!readableLocked(processId))
        return std::nullopt;
    // Counted before the value checks, so valueReadCount includes reads that then got nothing.
    ++m_valueReads;
    if (!m_valueReadable || m_password)
        return std::nullopt;
    return m_content;
}

std::optional<QString> FakeTextField::textBeforeCaret(qint64 processId, int maxCharacters)
{
    std::lock_guard lock(m_mutex);
    // Only a collapsed caret answers; with any selection the text before the caret is withheld.
    if (!readableLocked(processId) || !m_valueReadable || m_password || m_anchor != m_caret)
        return std::nullopt;
    return lastCodePoints(m_content.first(m_caret), maxCharacters);
}

std::optional<QRect> FakeTextField::caretRect(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    return readableLocked(processId) ? m_caretRect : std::nullopt;
}

// --- Keystrokes ---

void FakeTextField::beforeKeystroke(std::unique_lock<std::mutex>& lock)
{
    // Looped because the wait can wake before release; the flag and notify let
    // waitForHeldKeystroke's predicate see the blocked call, and waiting frees the mutex for
    // releaseKeystrokes.
    while (m_holding) {
        m_heldKeystrokeWaiting = true;
        m_keyGate.notify_all();
        m_keyGate.wait(lock);
    }
    // Cleared on release, so hasHeldKeystroke turns false again.
    m_heldKeystrokeWaiting = false;
}

void FakeTextField::keystrokeLocked(const SynthAction& action)
{
    switch (action.kind) {
    case SynthAction::Kind::Text:
        insertLocked(action.text);
        break;
    case SynthAction::Kind::Backspace:
        for (int i = 0; i < action.count; ++i)
            backspaceLocked();
        break;
    case SynthAction::Kind::Chord:
        chordLocked(action.chord);
        break;
    }
}

void FakeTextField::chordLocked(KeyChord chord)
{
    const bool shift = (chord.modifiers & ModifierFlag::Shift) != 0;
    const bool control = (chord.modifiers & ModifierFlag::Control) != 0;
    switch (chord.keyCode) {
    case KeyCode::Return: {
        const qsizetype at = std::min(m_anchor, m_caret);
        const qsizetype lineStart = lineStartLocked(at);
        // Taken before the newline goes in, from the line start up to the selection's start. For
        // "1. milk" with the caret at the end, the line is "1. milk", so after "\n" the next
        // marker "2. " is inserted.
        const QString line = m_content.sliced(lineStart, at - lineStart);
        insertLocked(QStringLiteral("\n"));
        // Terminal fields never continue lists.
        if (!m_listContinuation || m_terminal)
            break;
        static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\.\\s+"));
        static const QRegularExpression bullet(QStringLiteral("^([-*•])\\s+"));
        if (const auto match = numbered.match(line); match.hasMatch())
            insertLocked(QString::number(match.captured(1).toInt() + 1) + QStringLiteral(". "));
        else if (const auto bulletMatch = bullet.match(line); bulletMatch.hasMatch())
            insertLocked(bulletMatch.captured(1) + u' ');
        break;
    }
    case KeyCode::A:
        if (!control)
            break;
        if (m_terminal) { // a shell line: start of line
            // The selection collapses at the start of the caret's line, not at offset 0.
            m_caret = lineStartLocked(m_caret);
            m_anchor = m_caret;
        } else {
            m_anchor = 0;
            m_caret = m_content.size();
        }
        break;
    case KeyCode::V:
        // V pastes only with Control; a terminal also needs Shift, and xterm never pastes this
        // way.
        if (!control || (m_terminal && !shift) || m_xterm)
            break;
        // A queued false means the replay reads the clipboard, not PRIMARY.
        if (m_deferredPaste)
            m_pendingPastes.append(false);
        else
            pasteLocked(false);
        break;
    case KeyCode::Insert:
        // Shift+Insert pastes PRIMARY in the xterm family and the clipboard in GUI fields.
        if (!shift || control || (m_terminal && !m_xterm))
            break;
        if (m_deferredPaste)
            m_pendingPastes.append(m_xterm);
        else
            pasteLocked(m_xterm);
        break;
    case KeyCode::LeftArrow:
        // With Shift only the caret moves, widening the selection from the fixed anchor; a
        // terminal collapses it anyway.
        m_caret = previousBoundaryLocked(m_caret);
        if (!shift || m_terminal)
            m_anchor = m_caret;
        break;
    default:
        break;
    }
}

void FakeTextField::pasteLocked(bool fromPrimary)
{
    FakeClipboard& source = fromPrimary ? *m_clipboard.primarySelection() : m_clipboard;
    // If the source yields no text, the field stays unchanged.
    if (const std::optional<QString> pasted = source.request())
        insertLocked(*pasted);
}

void FakeTextField::insertLocked(const QString& text)
{
    const qsizetype from = std::min(m_anchor, m_caret);
    const qsizetype to = std::max(m_anchor, m_caret);
    // Replaces the selection, or inserts at the caret when none: "abc" with anchor 1 and caret 2
    // plus "XY" gives "aXYc" with the caret at 3.
    m_content.replace(from, to - from, text);
    m_caret = m_anchor = from + text.size();
}

void FakeTextField::backspaceLocked()
{
    qsizetype from = std::min(m_anchor, m_caret);
    const qsizetype to = std::max(m_anchor, m_caret);
    // With no selection the grapheme before the caret is removed; at offset 0 the boundary is 0
    // and nothing goes.
    if (from == to)
        from = previousBoundaryLocked(to);
    m_content.remove(from, to - from);
    m_caret = m_anchor = from;
}

QString FakeTextField::selectionLocked() const
{
    const qsizetype from = std::min(m_anchor, m_caret);
    return m_content.sliced(from, std::max(m_anchor, m_caret) - from);
}

qsizetype FakeTextField::lineStartLocked(qsizetype offset) const
{
    // For "ab\ncd" and offset 4 the newline at 2 gives 3; with no newline lastIndexOf gives -1, so
    // 0.
    return offset == 0 ? 0 : m_content.lastIndexOf(u'\n', offset - 1) + 1;
}

qsizetype FakeTextField::previousBoundaryLocked(qsizetype offset) const
{
    qsizetype previous = 0;
    // Keeps the last boundary seen before one at or past offset; 0 when there is none.
    for (qsizetype bound : Text::graphemeBoundaries(m_content)) {
        if (bound >= offset)
            break;
        previous = bound;
    }
    return previous;
}

qsizetype FakeTextField::offsetOfCharacterLocked(int index) const
{
    // The UTF-16 length of the prefix turns a character index into an offset, so a surrogate pair
    // counts as one character.
    return Text::graphemePrefix(m_content, index).size();
}

// --- The field ---

void FakeTextField::setContent(const QString& content, int caret)
{
    std::lock_guard lock(m_mutex);
    m_content = content;
    // Any negative caret means the end.
    m_caret = caret < 0 ? m_content.size() : offsetOfCharacterLocked(caret);
    m_anchor = m_caret;
}

void FakeTextField::select(int from, int to)
{
    std::lock_guard lock(m_mutex);
    // from may exceed to; selectionLocked orders them with min and max.
    m_anchor = offsetOfCharacterLocked(from);
    m_caret = offsetOfCharacterLocked(to);
}

void FakeTextField::userTypes(const QString& text)
{
    std::lock_guard lock(m_mutex);
    insertLocked(text);
}

void FakeTextField::userPressesBackspace()
{
    std::lock_guard lock(m_mutex);
    backspaceLocked();
}

void FakeTextField::completePendingPastes()
{
    std::lock_guard lock(m_mutex);
    // The queue is emptied before replay, and entries run in the order queued.
    for (const bool fromPrimary : std::exchange(m_pendingPastes, {}))
        pasteLocked(fromPrimary);
}

bool FakeTextField::waitForHeldKeystroke()
{
    std::unique_lock lock(m_mutex);
    // False if no keystroke blocks within 30 seconds of real time.
    return m_keyGate.wait_for(lock, std::chrono::seconds(30), [this] { return m_heldKeystrokeWaiting; });
}

void FakeTextField::releaseKeystrokes()
{
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_keyGate.notify_all();
}

int FakeTextField::backspacePresses() const
{
    std::lock_guard lock(m_mutex);
    int presses = 0;
    // Sums each action's count, so one recorded Backspace action of 3 counts as 3 presses.
    for (const SynthAction& action : m_actions) {
        if (action.kind == SynthAction::Kind::Backspace)
            presses += action.count;
    }
    return presses;
}

int FakeTextField::chordCount(KeyChord chord) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_actions.cbegin(), m_actions.cend(), SynthAction::pressed(chord)));
}
