/*
 * Simulates a desktop for tests: windows that each hold a text field, a user who types and holds
 * modifiers, keys posted by the app, the clipboard and PRIMARY selections, and the accessibility
 * and input-method queries made about them, all timed by a `Scheduler`. Scene state lives under
 * `m_mutex`, and the key handler and posted-key observer under `m_handlerMutex`. Callbacks are
 * copied under their lock and called after it is released, so they may call back in. App key
 * methods refuse while the user holds a modifier; otherwise they show their echoes to the
 * observer, apply the keys to the focused field and log them, then pass the echoes to the handler.
 * Each effect is logged as an `Event` carrying time, window and current dictation, and selection
 * reads are answered on later scheduler turns.
 */
#include "sim/SimDesktop.h"

#include "platform/KeyEvent.h"
#include "util/Text.h"

#include <QRegularExpression>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The one MIME type the simulated fields read from and write to the selections.
const QString kPlainText = QStringLiteral("text/plain");

// For each physical modifier key, the family flag and the left- or right-specific flag that are
// both ORed into a flag word while it is down.
struct ModifierKey {
    std::uint16_t keyCode;
    std::uint64_t family;
    std::uint64_t device;
};
constexpr ModifierKey kModifierKeys[] = {
    {KeyCode::LeftControl, ModifierFlag::Control, ModifierFlag::DeviceLeftControl},
    {KeyCode::RightControl, ModifierFlag::Control, ModifierFlag::DeviceRightControl},
    {KeyCode::LeftShift, ModifierFlag::Shift, ModifierFlag::DeviceLeftShift},
    {KeyCode::RightShift, ModifierFlag::Shift, ModifierFlag::DeviceRightShift},
    {KeyCode::LeftOption, ModifierFlag::Option, ModifierFlag::DeviceLeftOption},
    {KeyCode::RightOption, ModifierFlag::Option, ModifierFlag::DeviceRightOption},
    {KeyCode::LeftCommand, ModifierFlag::Command, ModifierFlag::DeviceLeftCommand},
    {KeyCode::RightCommand, ModifierFlag::Command, ModifierFlag::DeviceRightCommand},
};

// Linear search of the table; `nullptr` for any key that is not a modifier, so such keys add no
// flags.
const ModifierKey* modifierKey(std::uint16_t keyCode)
{
    for (const ModifierKey& key : kModifierKeys) {
        if (key.keyCode == keyCode)
            return &key;
    }
    return nullptr;
}

// The macOS key codes of the letters the user's shortcuts use; others are any letter key.
std::uint16_t letterKeyCode(QChar letter)
{
    // Lower-cased so a Shift-typed capital maps to the same key. Letters outside these cases all
    // share the default code.
    switch (letter.toLower().unicode()) {
    case 'a':
        return KeyCode::A;
    case 's':
        return 1;
    case 'z':
        return 6;
    case 'x':
        return 7;
    case 'c':
        return 8;
    case 'v':
        return KeyCode::V;
    default:
        return 4; // some letter key
    }
}

// Keys an input method takes while it is on: Latin letters, digits, punctuation and space.
bool inputMethodTakes(QChar c)
{
    // Only ASCII is taken, so CJK or other characters typed while an input method is on go
    // straight into the field.
    return c.unicode() < 0x80 && (c.isLetterOrNumber() || c.isPunct() || c == u' ' || c.isSymbol());
}

// What a pinyin input method makes of a composition: its first candidate, which is never what the letters
// meant as text.
QString firstCandidate(const QString& composition)
{
    // One candidate character per two letters, cycling through this string. For example, "nihao"
    // has five letters, so i is 0, 2 and 4, giving the first three characters.
    static const QString kCandidates = QStringLiteral("中文输入法候选词");
    QString out;
    for (qsizetype i = 0; i < composition.size(); i += 2)
        out.append(kCandidates.at((i / 2) % kCandidates.size()));
    return out;
}

} // namespace

// Both selections refer back to this desktop for its mutex and scheduler; the second flag marks
// PRIMARY.
SimDesktop::SimDesktop(Scheduler& scheduler)
    : m_scheduler(scheduler), m_clipboard(std::make_unique<Selection>(*this, false)),
      m_primary(std::make_unique<Selection>(*this, true))
{
}

SimDesktop::~SimDesktop() = default;

// --- the scene ---

int SimDesktop::addWindow(WindowKind kind, const QString& name, const QString& bundleId)
{
    // Ids count up from `m_nextWindowId`, and the process id and X window id are derived from the
    // id so each is unique: id 3 gets process 1003 and window 0x400003.
    std::lock_guard lock(m_mutex);
    Window window;
    window.id = m_nextWindowId++;
    window.kind = kind;
    window.app.name = name;
    window.app.bundleIdentifier = bundleId;
    window.app.processId = 1000 + window.id;
    window.app.windowTitle = name + QStringLiteral(" — 文档");
    window.app.windowId = 0x400000 + static_cast<quint64>(window.id);
    m_windows[window.id] = window;
    return window.id;
}

// Refocusing the focused window does nothing, with no activation. The activation handler runs
// after the lock is released, and is skipped when the id names no window, though `m_focused` still
// changes.
void SimDesktop::focus(int windowId)
{
    ActivationHandler activation;
    std::optional<FrontmostApplication> app;
    {
        std::lock_guard lock(m_mutex);
        if (m_focused == windowId)
            return;
        m_focused = windowId;
        activation = m_activation;
        if (Window* window = focusedLocked())
            app = window->app;
    }
    if (activation && app)
        activation(*app);
}

int SimDesktop::focusedWindow() const
{
    std::lock_guard lock(m_mutex);
    return m_focused;
}

// An unknown id yields a default-constructed `Window`.
SimDesktop::Window SimDesktop::window(int id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(id);
    return it == m_windows.end() ? Window{} : it->second;
}

QList<SimDesktop::Window> SimDesktop::windows() const
{
    std::lock_guard lock(m_mutex);
    QList<Window> all;
    for (const auto& [id, window] : m_windows)
        all.append(window);
    return all;
}

// `operator[]` creates a default entry for an id not yet added.
void SimDesktop::setInputMethod(int windowId, InputMethod method)
{
    std::lock_guard lock(m_mutex);
    m_windows[windowId].inputMethod = method;
}

void SimDesktop::setListContinuation(int windowId, bool on)
{
    std::lock_guard lock(m_mutex);
    m_windows[windowId].listContinuation = on;
}

void SimDesktop::setPasteDelay(int windowId, Duration delay)
{
    std::lock_guard lock(m_mutex);
    m_windows[windowId].pasteDelay = delay;
}

void SimDesktop::setCurrentDictation(int dictation)
{
    std::lock_guard lock(m_mutex);
    m_currentDictation = dictation;
}

std::vector<SimDesktop::Event> SimDesktop::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

// Lets a test remember `eventCount()` and later read only newer events; an index at or past the
// end gives none.
std::vector<SimDesktop::Event> SimDesktop::eventsSince(size_t index) const
{
    std::lock_guard lock(m_mutex);
    if (index >= m_events.size())
        return {};
    return {m_events.begin() + static_cast<std::ptrdiff_t>(index), m_events.end()};
}

size_t SimDesktop::eventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

// Caller must hold `m_mutex`. The pointer stays valid only while the lock is held and no window is
// added.
SimDesktop::Window* SimDesktop::focusedLocked()
{
    const auto it = m_windows.find(m_focused);
    return it == m_windows.end() ? nullptr : &it->second;
}

// Event times are the scheduler's clock, not wall time.
Duration SimDesktop::nowLocked() const
{
    return m_scheduler.now().time_since_epoch();
}

// Each event is stamped with the dictation current at that moment.
void SimDesktop::logLocked(Event::Kind kind, int window, QString text)
{
    m_events.push_back({kind, nowLocked(), window, m_currentDictation, std::move(text)});
}

// --- the user ---

std::uint64_t SimDesktop::effectiveFlagsLocked() const
{
    // Only entries set to true count: these are the keys the display server believes are down. An
    // entry set to false is still held by the user, but the server sees it as up.
    std::uint64_t flags = 0;
    for (const auto& [keyCode, down] : m_userHeld) {
        if (!down)
            continue;
        if (const ModifierKey* key = modifierKey(keyCode))
            flags |= key->family | key->device;
    }
    return flags;
}

// Counts every entry, whatever its value, so it gives what the user physically holds. This is the
// difference from `effectiveFlagsLocked`.
std::uint64_t SimDesktop::userHeldFlags() const
{
    std::lock_guard lock(m_mutex);
    std::uint64_t flags = 0;
    for (const auto& [keyCode, down] : m_userHeld) {
        if (const ModifierKey* key = modifierKey(keyCode))
            flags |= key->family | key->device;
    }
    return flags;
}

// Each letter produces a down and an up carrying the physical flags, while the field acts on what
// the server sees. Key events are delivered to the handler only after the lock is released.
void SimDesktop::userTypes(const QString& letters)
{
    std::vector<KeyEvent> events;
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t physical = userHeldFlags();
        const std::uint64_t seen = effectiveFlagsLocked();
        for (QChar letter : letters) {
            events.push_back(
                {KeyEvent::Kind::KeyDown, letterKeyCode(letter), physical, false, m_userThroughXTest});
            events.push_back(
                {KeyEvent::Kind::KeyUp, letterKeyCode(letter), physical, false, m_userThroughXTest});
            Window* window = focusedLocked();
            if (!window)
                continue;
            // For example, the user holds LeftControl but its entry is false: `physical` has
            // Control and `seen` does not, so the change is logged and the letter is typed as
            // text.
            if ((physical & ModifierFlag::Control) && !(seen & ModifierFlag::Control)) {
                // The user holds Control but the server was told it is up: the shortcut became a letter.
                logLocked(Event::Kind::userKeyChanged, window->id, QStringLiteral("Ctrl+") + letter);
            }
            if (seen & ModifierFlag::Control) {
                chordLocked(*window, letterKeyCode(letter), seen, Source::user);
            } else {
                logLocked(Event::Kind::userKey, window->id, QString(letter));
                characterLocked(*window, letter, Source::user);
            }
        }
    }
    deliverKeys(events);
}

// The key events go out even with no window focused; only the field edit and log need one.
void SimDesktop::userBackspace()
{
    std::vector<KeyEvent> events;
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t physical = userHeldFlags();
        events.push_back({KeyEvent::Kind::KeyDown, KeyCode::Delete, physical, false, m_userThroughXTest});
        events.push_back({KeyEvent::Kind::KeyUp, KeyCode::Delete, physical, false, m_userThroughXTest});
        if (Window* window = focusedLocked()) {
            logLocked(Event::Kind::userKey, window->id, QStringLiteral("⌫"));
            backspaceLocked(*window, Source::user);
        }
    }
    deliverKeys(events);
}

// Presses Control, types the letter, and releases Control, delivering three batches of events in
// that order.
void SimDesktop::userControlChord(QChar letter)
{
    userModifier(KeyCode::LeftControl, true);
    userTypes(QString(letter));
    userModifier(KeyCode::LeftControl, false);
}

// The held map is updated first so the FlagsChanged event carries the state after the change.
void SimDesktop::userModifier(std::uint16_t keyCode, bool down)
{
    std::vector<KeyEvent> events;
    {
        std::lock_guard lock(m_mutex);
        const auto held = m_userHeld.find(keyCode);
        // Keys that come through the synthetic-input device share its key state with ours: a key the
        // synthesiser released is already up there, and its release makes no event.
        const bool silent = !down && m_userThroughXTest && held != m_userHeld.end() && !held->second;
        // A press records the key as seen down. A release removes the entry entirely, so it counts
        // in neither flag word.
        if (down)
            m_userHeld[keyCode] = true;
        else
            m_userHeld.erase(keyCode);
        // A silent release is logged as a lost release instead of producing a key event.
        if (silent)
            logLocked(Event::Kind::userKeyChanged, m_focused,
                      QStringLiteral("release of key %1 lost").arg(keyCode));
        else
            events.push_back(
                {KeyEvent::Kind::FlagsChanged, keyCode, userHeldFlags(), false, m_userThroughXTest});
    }
    deliverKeys(events);
}

// Escape is only delivered and logged; no window's field changes.
void SimDesktop::userEscape()
{
    std::vector<KeyEvent> events;
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t physical = userHeldFlags();
        events.push_back({KeyEvent::Kind::KeyDown, KeyCode::Escape, physical, false, m_userThroughXTest});
        events.push_back({KeyEvent::Kind::KeyUp, KeyCode::Escape, physical, false, m_userThroughXTest});
        if (Window* window = focusedLocked())
            logLocked(Event::Kind::userKey, window->id, QStringLiteral("Esc"));
    }
    deliverKeys(events);
}

// The user's copy replaces the clipboard's contents, owner kind and answer delay all at once.
void SimDesktop::userCopies(const ClipboardSnapshot& contents, OwnerKind owner, Duration answerAfter)
{
    m_clipboard->takeOver(contents, owner, answerAfter);
}

// Copies the handler under its own mutex and calls it unlocked, so the handler may call back into
// the desktop. With no handler set, the events are dropped.
void SimDesktop::deliverKeys(const std::vector<KeyEvent>& events)
{
    Handler handler;
    {
        std::lock_guard lock(m_handlerMutex);
        handler = m_handler;
    }
    if (!handler)
        return;
    for (const KeyEvent& event : events)
        handler(event);
}

// --- what keys do in a field ---

void SimDesktop::characterLocked(Window& window, QChar character, Source source)
{
    // Buttons take no text.
    if (window.kind == WindowKind::button)
        return;
    // While an input method is on, ASCII letters build the composition and never reach the field
    // directly.
    if (window.inputMethod != InputMethod::none && inputMethodTakes(character)) {
        if (character.isLetter()) {
            window.field.preedit.append(character);
            if (source == Source::app)
                logLocked(Event::Kind::composed, window.id, QString(character));
            return;
        }
        // Space ends the composition and is consumed. Punctuation ends it and is then inserted
        // after the committed candidate.
        if (!window.field.preedit.isEmpty()) {
            // Space or punctuation ends the composition with the first candidate.
            if (source == Source::app)
                logLocked(Event::Kind::composed, window.id, QString(character));
            commitCompositionLocked(window, source);
            if (character == u' ')
                return;
        }
    }
    insertLocked(window, QString(character), source);
}

// The composition is emptied before inserting, so the field never holds both at once.
void SimDesktop::commitCompositionLocked(Window& window, Source source)
{
    const QString committed = firstCandidate(std::exchange(window.field.preedit, QString()));
    insertLocked(window, committed, source);
}

void SimDesktop::insertLocked(Window& window, const QString& text, Source source)
{
    replaceSelectionLocked(window, text, source);
}

// Keeps `origins` parallel to `text`, one `Origin` per UTF-16 unit, so each character records
// whether the app typed it and under which dictation.
void SimDesktop::replaceSelectionLocked(Window& window, const QString& text, Source source)
{
    Field& field = window.field;
    const qsizetype from = std::min(field.anchor, field.caret);
    const qsizetype to = std::max(field.anchor, field.caret);
    // Text typed or pasted over a selection the user made replaces it, as the user expects.
    const bool usersSelection = std::exchange(field.selectionByUser, false);
    // When the app overwrites a range the user did not select, any characters not from the current
    // dictation are logged as erased user text. With no dictation current (id 0), every character
    // counts as the user's.
    if (source == Source::app && !usersSelection) {
        QString userText;
        for (qsizetype i = from; i < to; ++i) {
            if (field.origins.at(i).dictation != m_currentDictation || m_currentDictation == 0)
                userText.append(field.text.at(i));
        }
        if (!userText.isEmpty())
            logLocked(Event::Kind::erasedUserText, window.id, userText);
    }
    field.text.replace(from, to - from, text);
    // Text typed by the user gets a default `Origin`, marking it as not the app's.
    const Origin origin = source == Source::app ? appOriginLocked() : Origin{};
    field.origins.remove(from, to - from);
    for (qsizetype i = 0; i < text.size(); ++i)
        field.origins.insert(from + i, origin);
    // The caret and anchor collapse just after the inserted text.
    field.caret = field.anchor = from + text.size();
}

// Backspace first edits an open composition. Otherwise, with no selection, the anchor moves back
// one grapheme boundary so a surrogate pair or joined cluster goes as a whole. At caret 0 the
// range is empty and nothing is deleted.
void SimDesktop::backspaceLocked(Window& window, Source source)
{
    if (window.kind == WindowKind::button)
        return;
    Field& field = window.field;
    if (!field.preedit.isEmpty()) {
        field.preedit.chop(1); // the input method edits its composition
        return;
    }
    if (field.anchor == field.caret) {
        qsizetype previous = 0;
        for (qsizetype bound : Text::graphemeBoundaries(field.text)) {
            if (bound >= field.caret)
                break;
            previous = bound;
        }
        field.anchor = previous;
    }
    replaceSelectionLocked(window, QString(), source);
}

// Applies a key with modifiers to a window's field according to the window's kind.
void SimDesktop::chordLocked(Window& window, std::uint16_t keyCode, std::uint64_t modifiers, Source source)
{
    const bool control = modifiers & ModifierFlag::Control;
    const bool shift = modifiers & ModifierFlag::Shift;
    const bool terminal = window.kind == WindowKind::terminal || window.kind == WindowKind::xterm;
    Field& field = window.field;
    if (window.kind == WindowKind::button)
        return;
    // An input method with an open composition takes the editing keys for itself.
    if (!field.preedit.isEmpty() && window.inputMethod == InputMethod::swallowing &&
        (keyCode == KeyCode::V || keyCode == KeyCode::Return)) {
        if (source == Source::app)
            logLocked(Event::Kind::composed, window.id, QStringLiteral("paste keys"));
        return;
    }
    switch (keyCode) {
    // Return commits any composition first, then inserts a newline.
    case KeyCode::Return:
        if (!field.preedit.isEmpty())
            commitCompositionLocked(window, source);
        {
            const qsizetype at = std::min(field.anchor, field.caret);
            // `lastIndexOf` returns -1 when there is no earlier newline, and adding 1 makes the
            // line start 0.
            const qsizetype lineStart = at == 0 ? 0 : field.text.lastIndexOf(u'\n', at - 1) + 1;
            const QString line = field.text.sliced(lineStart, at - lineStart);
            insertLocked(window, QStringLiteral("\n"), source);
            if (!window.listContinuation || terminal)
                break;
            static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\.\\s+"));
            static const QRegularExpression bullet(QStringLiteral("^([-*•])\\s+"));
            // The editor's own marker is the user's text as far as origins go: the app did not type it.
            if (const auto match = numbered.match(line); match.hasMatch())
                insertLocked(window, QString::number(match.captured(1).toInt() + 1) + QStringLiteral(". "),
                             Source::user);
            else if (const auto bulletMatch = bullet.match(line); bulletMatch.hasMatch())
                insertLocked(window, bulletMatch.captured(1) + u' ', Source::user);
        }
        break;
    // Control+A selects everything in editors, but moves to the start of the line in terminals.
    case KeyCode::A:
        if (!control)
            break;
        if (terminal) {
            field.caret = field.anchor = field.text.lastIndexOf(u'\n', field.caret - 1) + 1;
        } else {
            field.anchor = 0;
            field.caret = field.text.size();
            field.selectionByUser = source == Source::user;
        }
        break;
    // An xterm never pastes on Control+V, and a terminal pastes only with Shift added.
    case KeyCode::V:
        if (!control || window.kind == WindowKind::xterm || (window.kind == WindowKind::terminal && !shift))
            break;
        pasteLocked(window, false, source);
        break;
    // Shift+Insert pastes the clipboard in editors and PRIMARY in both terminal kinds.
    case KeyCode::Insert:
        // Editors paste the clipboard with Shift+Insert, the xterm family its PRIMARY selection.
        if (shift && !control)
            pasteLocked(window, terminal, source);
        break;
    // Moves back one grapheme. Shift keeps the anchor, extending the selection, except in
    // terminals.
    case KeyCode::LeftArrow: {
        qsizetype previous = 0;
        for (qsizetype bound : Text::graphemeBoundaries(field.text)) {
            if (bound >= field.caret)
                break;
            previous = bound;
        }
        field.caret = previous;
        if (!shift || terminal)
            field.anchor = field.caret;
        field.selectionByUser = source == Source::user && field.anchor != field.caret;
        break;
    }
    case 1: // S
        if (control)
            ++window.saves;
        break;
    // A user-made copy: the selection becomes the clipboard's plain text, owned by the user and
    // answered at once.
    case 8: // C
        if (control && field.anchor != field.caret) {
            const qsizetype from = std::min(field.anchor, field.caret);
            const QString selected = field.text.sliced(from, std::max(field.anchor, field.caret) - from);
            m_clipboard->takeOver({{{kPlainText, selected.toUtf8()}}}, OwnerKind::user, Duration::zero());
        }
        break;
    default:
        break;
    }
}

// The lambda reads the chosen selection; an absent or empty text pastes nothing and logs nothing.
// While the text lands, the dictation is swapped to the one current when the paste was asked for,
// so the log entry and the origins carry that dictation.
void SimDesktop::pasteLocked(Window& window, bool fromPrimary, Source source)
{
    const auto land = [this, fromPrimary, source](Window& target, int dictation) {
        Selection& selection = fromPrimary ? *m_primary : *m_clipboard;
        const std::optional<QString> text = selection.requestText();
        if (!text || text->isEmpty())
            return;
        const int current = std::exchange(m_currentDictation, dictation);
        logLocked(Event::Kind::pasted, target.id, *text);
        insertLocked(target, *text, source);
        m_currentDictation = current;
    };
    if (window.pasteDelay <= Duration::zero()) {
        land(window, m_currentDictation);
        return;
    }
    // The target asks for the text later; what it gets is what the clipboard holds then.
    m_scheduler.schedule(window.pasteDelay, [this, land, id = window.id, dictation = m_currentDictation] {
        std::lock_guard lock(m_mutex);
        const auto it = m_windows.find(id);
        if (it != m_windows.end())
            land(it->second, dictation);
    });
}

// --- the app's keys ---

bool SimDesktop::userHoldsModifierLocked() const
{
    // True if any modifier is held as the server sees it.
    return std::any_of(m_userHeld.begin(), m_userHeld.end(), [](const auto& held) { return held.second; });
}

// Empty text succeeds without any events. There is one echo pair per code point: "a😀" gives two
// pairs although it is three UTF-16 units. The observer sees the echoes before the field changes,
// and the handler only afterwards.
Status SimDesktop::typeText(const QString& text)
{
    if (text.isEmpty())
        return Status::success();
    std::vector<KeyEvent> echoes;
    {
        std::lock_guard lock(m_mutex);
        if (userHoldsModifierLocked())
            return Status::later(QStringLiteral("the user holds a modifier"));
        for (qsizetype i = 0; i < text.toUcs4().size(); ++i) {
            echoes.push_back({KeyEvent::Kind::KeyDown, KeyCode::Unknown, 0, false, true});
            echoes.push_back({KeyEvent::Kind::KeyUp, KeyCode::Unknown, 0, false, true});
        }
    }
    observeAndEcho(echoes);
    {
        std::lock_guard lock(m_mutex);
        Window* window = focusedLocked();
        logLocked(Event::Kind::appText, window ? window->id : 0, text);
        if (window) {
            const std::uint64_t held = effectiveFlagsLocked();
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                // With Control seen down, each character becomes a shortcut instead of text, and
                // this is logged.
                if (held & ModifierFlag::Control) {
                    logLocked(Event::Kind::becameShortcut, window->id, QStringLiteral("Ctrl+") + c);
                    chordLocked(*window, letterKeyCode(c), held, Source::app);
                    continue;
                }
                // A surrogate pair is inserted whole, bypassing the input method; a lone high
                // surrogate at the end goes through as a single character.
                if (c.isHighSurrogate() && i + 1 < text.size()) {
                    insertLocked(*window, text.mid(i++, 2), Source::app);
                    continue;
                }
                characterLocked(*window, c, Source::app);
            }
        }
    }
    deliverKeys(echoes);
    return Status::success();
}

// The chord's own modifiers are joined with those the server sees, so a user-held modifier would
// add to them if the earlier check allowed it.
Status SimDesktop::pressChord(KeyChord chord)
{
    std::vector<KeyEvent> echoes;
    {
        std::lock_guard lock(m_mutex);
        if (userHoldsModifierLocked())
            return Status::later(QStringLiteral("the user holds a modifier"));
        echoes.push_back({KeyEvent::Kind::KeyDown, chord.keyCode, chord.modifiers, false, true});
        echoes.push_back({KeyEvent::Kind::KeyUp, chord.keyCode, chord.modifiers, false, true});
    }
    observeAndEcho(echoes);
    {
        std::lock_guard lock(m_mutex);
        Window* window = focusedLocked();
        logLocked(Event::Kind::appKey, window ? window->id : 0,
                  QStringLiteral("chord %1+%2").arg(chord.modifiers, 0, 16).arg(chord.keyCode));
        if (window)
            chordLocked(*window, chord.keyCode, chord.modifiers | effectiveFlagsLocked(), Source::app);
    }
    deliverKeys(echoes);
    return Status::success();
}

// A count of zero or less succeeds without any events.
Status SimDesktop::pressBackspace(int count)
{
    if (count <= 0)
        return Status::success();
    std::vector<KeyEvent> echoes;
    {
        std::lock_guard lock(m_mutex);
        if (userHoldsModifierLocked())
            return Status::later(QStringLiteral("the user holds a modifier"));
        for (int i = 0; i < count; ++i) {
            echoes.push_back({KeyEvent::Kind::KeyDown, KeyCode::Delete, 0, false, true});
            echoes.push_back({KeyEvent::Kind::KeyUp, KeyCode::Delete, 0, false, true});
        }
    }
    observeAndEcho(echoes);
    {
        std::lock_guard lock(m_mutex);
        Window* window = focusedLocked();
        logLocked(Event::Kind::appKey, window ? window->id : 0, QStringLiteral("⌫×%1").arg(count));
        if (window) {
            for (int i = 0; i < count; ++i)
                backspaceLocked(*window, Source::app);
        }
    }
    deliverKeys(echoes);
    return Status::success();
}

// Replaces the posted-key observer under the handler mutex.
void SimDesktop::setPostedKeyObserver(PostedKeyObserver observer)
{
    std::lock_guard lock(m_handlerMutex);
    m_observer = std::move(observer);
}

// Called before app keys take effect, outside `m_mutex`, so the observer may query the desktop.
void SimDesktop::observeAndEcho(const std::vector<KeyEvent>& events)
{
    PostedKeyObserver observer;
    {
        std::lock_guard lock(m_handlerMutex);
        observer = m_observer;
    }
    if (!observer)
        return;
    for (const KeyEvent& event : events)
        observer(event);
}

// --- the key source ---

Status SimDesktop::start(Handler handler)
{
    // Storing the handler is all starting takes; it always succeeds.
    std::lock_guard lock(m_handlerMutex);
    m_handler = std::move(handler);
    return Status::success();
}

void SimDesktop::stop()
{
    std::lock_guard lock(m_handlerMutex);
    m_handler = nullptr;
}

bool SimDesktop::isRunning() const
{
    // `const_cast` lets a const method lock the member mutex.
    std::lock_guard lock(const_cast<std::mutex&>(m_handlerMutex));
    return m_handler != nullptr;
}

// --- workspace and accessibility ---

std::optional<FrontmostApplication> SimDesktop::frontmostApplication()
{
    std::lock_guard lock(m_mutex);
    // `nullopt` when no window is focused.
    if (Window* window = focusedLocked())
        return window->app;
    return std::nullopt;
}

quint64 SimDesktop::keyboardFocusWindow()
{
    std::lock_guard lock(m_mutex);
    Window* window = focusedLocked();
    // 0 stands for no focused window.
    return window ? window->app.windowId : 0;
}

void SimDesktop::setActivationHandler(ActivationHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_activation = std::move(handler);
}

InputMethodStatus SimDesktop::focusedWindow(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    Window* window = focusedLocked();
    // Answers only for the focused window's process when an input method is on; otherwise a
    // default status. The swallowing method reports one engine name, any other method the other
    // name.
    if (!window || window->app.processId != processId || window->inputMethod == InputMethod::none)
        return {};
    return {InputMethodStatus::Activity::on,
            window->field.preedit.isEmpty() ? InputMethodStatus::Composition::none
                                            : InputMethodStatus::Composition::open,
            window->inputMethod == InputMethod::swallowing ? QStringLiteral("IBus")
                                                           : QStringLiteral("fcitx5")};
}

std::optional<FocusedElement> SimDesktop::focusedElement(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    Window* window = focusedLocked();
    if (!window || window->app.processId != processId)
        return std::nullopt;
    FocusedElement element;
    // Editors are editable text, terminals are not, and buttons have the button role.
    switch (window->kind) {
    case WindowKind::editor:
        element.role = ElementRole::Other;
        element.roleName = QStringLiteral("text");
        element.isEditableText = true;
        break;
    case WindowKind::terminal:
    case WindowKind::xterm:
        element.role = ElementRole::Other;
        element.roleName = QStringLiteral("terminal");
        break;
    case WindowKind::button:
        element.role = ElementRole::Button;
        element.roleName = QStringLiteral("push button");
        break;
    }
    return element;
}

std::optional<QString> SimDesktop::selectedText(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    Window* window = focusedLocked();
    // Only editors answer. With no selection the result is an empty string, not `nullopt`.
    if (!window || window->app.processId != processId || window->kind != WindowKind::editor)
        return std::nullopt;
    const Field& field = window->field;
    const qsizetype from = std::min(field.anchor, field.caret);
    return field.text.sliced(from, std::max(field.anchor, field.caret) - from);
}

std::optional<QString> SimDesktop::focusedValue(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    Window* window = focusedLocked();
    if (!window || window->app.processId != processId || window->kind != WindowKind::editor)
        return std::nullopt;
    return window->field.text;
}

std::optional<QString> SimDesktop::textBeforeCaret(qint64 processId, int maxCharacters)
{
    std::lock_guard lock(m_mutex);
    Window* window = focusedLocked();
    // With a selection open there is no single caret, so this gives `nullopt`.
    if (!window || window->app.processId != processId || window->kind != WindowKind::editor ||
        window->field.anchor != window->field.caret)
        return std::nullopt;
    const QList<uint> before = window->field.text.left(window->field.caret).toUcs4();
    // Counts code points, not UTF-16 units: with `maxCharacters` 2 and "ab😀" before the caret, the
    // result is "b😀".
    const QList<uint> kept = before.mid(std::max<qsizetype>(0, before.size() - maxCharacters));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

std::optional<QRect> SimDesktop::caretRect(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    Window* window = focusedLocked();
    if (!window || window->app.processId != processId || window->kind != WindowKind::editor)
        return std::nullopt;
    // Made-up geometry of 8 px per caret position starting at x 200; caret 5 gives x 240.
    return QRect(200 + static_cast<int>(window->field.caret) * 8, 300, 2, 18);
}

// --- the clipboard and PRIMARY ---

SimDesktop::Selection::Selection(SimDesktop& desktop, bool isPrimary)
    : m_desktop(desktop), m_isPrimary(isPrimary)
{
}

// The clipboard hands out PRIMARY; PRIMARY itself returns `nullptr`.
Clipboard* SimDesktop::Selection::primarySelection()
{
    return m_isPrimary ? nullptr : &m_desktop.primary();
}

ClipboardSnapshot SimDesktop::Selection::snapshot() const
{
    std::lock_guard lock(m_desktop.m_mutex);
    return m_contents;
}

ClipboardSnapshot SimDesktop::Selection::contents() const
{
    return snapshot();
}

SimDesktop::OwnerKind SimDesktop::Selection::owner() const
{
    std::lock_guard lock(m_desktop.m_mutex);
    return m_owner;
}

// The owner kind chooses the answer and its delay. A slow owner gives the contents after its
// delay, a dying owner loses everything to ownerQuit after its delay, and a huge owner loses
// everything to tooLarge without delay.
void SimDesktop::Selection::answerLater(std::function<void(ClipboardSnapshot)> done)
{
    // What the owner hands over is what it held when asked, unless it dies first.
    ClipboardSnapshot answer;
    Duration after{};
    {
        std::lock_guard lock(m_desktop.m_mutex);
        switch (m_owner) {
        case OwnerKind::nobody:
        case OwnerKind::app:
        case OwnerKind::user:
            answer = m_contents;
            break;
        case OwnerKind::slow:
            answer = m_contents;
            after = m_answerAfter;
            break;
        case OwnerKind::dying:
            answer = ClipboardSnapshot({}, {{ClipboardLoss::Contents::all, ClipboardLoss::Cause::ownerQuit}});
            after = m_answerAfter;
            break;
        case OwnerKind::huge:
            answer = ClipboardSnapshot({}, {{ClipboardLoss::Contents::all, ClipboardLoss::Cause::tooLarge}});
            break;
        }
        // Even a zero delay is scheduled, so `done` never runs inside this call.
        if (after <= Duration::zero()) {
            // Another application is asked over the display server: the answer comes on a later turn.
            after = Duration::zero();
        }
        // Counts reads not yet answered; the scheduled answer or `cutShortReads` decrements it.
        ++m_pendingReads;
    }
    // Drops reads already answered so `m_reads` holds only waiting ones.
    std::erase_if(m_reads, [](const Read& read) { return *read.answered; });
    // The shared flag ensures only one of the scheduled answer and `cutShortReads` calls `done`,
    // whichever flips it first.
    auto answered = std::make_shared<bool>(false);
    m_reads.push_back({answered, done});
    std::weak_ptr<bool> alive = m_alive;
    m_desktop.m_scheduler.schedule(after, [this, alive, answered, answer, done = std::move(done)] {
        // Once the selection is destroyed, `alive` has expired and the answer is dropped.
        if (alive.expired() || std::exchange(*answered, true))
            return;
        {
            std::lock_guard lock(m_desktop.m_mutex);
            --m_pendingReads;
        }
        done(answer);
    });
}

// Each waiting read is answered on the next turn with an empty snapshot whose contents are all
// lost to tooSlow. The pending count drops at once, and reads already answered are skipped.
void SimDesktop::Selection::cutShortReads()
{
    // Each read still waiting hands over what it has (nothing, here) at once, the rest lost as too slow.
    for (Read& read : std::exchange(m_reads, {})) {
        if (std::exchange(*read.answered, true))
            continue;
        {
            std::lock_guard lock(m_desktop.m_mutex);
            --m_pendingReads;
        }
        std::weak_ptr<bool> alive = m_alive;
        m_desktop.m_scheduler.schedule(Duration::zero(), [alive, done = std::move(read.done)] {
            if (!alive.expired())
                done(ClipboardSnapshot({}, {{ClipboardLoss::Contents::all, ClipboardLoss::Cause::tooSlow}}));
        });
    }
}

void SimDesktop::Selection::readSnapshot(SnapshotHandler done)
{
    answerLater(std::move(done));
}

// A slow owner's delay is capped at 10 ms. A dying owner answers empty after its delay, and a huge
// owner answers empty at once. These reads are not put in `m_reads`, so `cutShortReads` does not
// reach them.
void SimDesktop::Selection::readShortText(qsizetype maxBytes, TextHandler done)
{
    // Read only as far as the hint needs: a slow owner hands over the first few kilobytes quickly.
    Duration after{};
    ClipboardSnapshot answer;
    {
        std::lock_guard lock(m_desktop.m_mutex);
        answer = m_contents;
        if (m_owner == OwnerKind::slow)
            after = std::min<Duration>(m_answerAfter, std::chrono::milliseconds(10));
        else if (m_owner == OwnerKind::dying)
            after = m_answerAfter, answer = {};
        else if (m_owner == OwnerKind::huge)
            answer = {};
        ++m_pendingReads;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_desktop.m_scheduler.schedule(after, [this, alive, answer, maxBytes, done = std::move(done)] {
        if (alive.expired())
            return;
        {
            std::lock_guard lock(m_desktop.m_mutex);
            --m_pendingReads;
        }
        // The byte cap applies only when answering, to the snapshot captured earlier.
        done(answer.shortText(maxBytes));
    });
}

void SimDesktop::Selection::restore(const ClipboardSnapshot& snapshot)
{
    std::lock_guard lock(m_desktop.m_mutex);
    m_contents = snapshot;
    // An empty snapshot leaves no owner; anything else makes the app the owner.
    m_owner = snapshot.isEmpty() ? OwnerKind::nobody : OwnerKind::app;
    ++m_changeCount;
    // A clipboard manager asks for every new contents at once.
    m_requested = m_desktop.m_manager && !m_isPrimary;
}

void SimDesktop::Selection::setText(const QString& text)
{
    std::lock_guard lock(m_desktop.m_mutex);
    m_contents = ClipboardSnapshot({{kPlainText, text.toUtf8()}});
    m_owner = OwnerKind::app;
    ++m_changeCount;
    m_requested = m_desktop.m_manager && !m_isPrimary;
    // Keeps every text the app set, in order, for tests to inspect.
    m_textsSet.append(text);
}

void SimDesktop::Selection::offerForPaste(const QString& text, quint64 targetWindow,
                                          std::function<void()> ready)
{
    {
        std::lock_guard lock(m_desktop.m_mutex);
        // The paste offer also carries the password-manager hint format next to the text.
        m_contents = ClipboardSnapshot({{kPlainText, text.toUtf8()}, {kPasswordManagerHintFormat, "secret"}});
        m_owner = OwnerKind::app;
        ++m_changeCount;
        // A clipboard manager's read is not the target's, where the target is known.
        m_requested = targetWindow == 0 && m_desktop.m_manager && !m_isPrimary;
        m_textsSet.append(text);
    }
    std::weak_ptr<bool> alive = m_alive;
    // `ready` runs on a later turn, never inside this call, and not at all once the selection is
    // destroyed.
    m_desktop.m_scheduler.schedule(Duration::zero(), [alive, ready = std::move(ready)] {
        if (!alive.expired())
            ready();
    });
}

// Returns the first plain-text format, or an empty string when there is none.
QString SimDesktop::Selection::text() const
{
    std::lock_guard lock(m_desktop.m_mutex);
    for (const ClipboardFormat& format : m_contents.formats) {
        if (format.mimeType == kPlainText)
            return QString::fromUtf8(format.data);
    }
    return {};
}

quint64 SimDesktop::Selection::changeCount() const
{
    std::lock_guard lock(m_desktop.m_mutex);
    return m_changeCount;
}

bool SimDesktop::Selection::ownsContents() const
{
    std::lock_guard lock(m_desktop.m_mutex);
    return m_owner == OwnerKind::app;
}

bool SimDesktop::Selection::contentsWereRequested() const
{
    std::lock_guard lock(m_desktop.m_mutex);
    // Counts as requested only while the app still owns the contents.
    return m_owner == OwnerKind::app && m_requested;
}

// Another owner taking over clears the requested mark and records nothing in `textsSet`.
void SimDesktop::Selection::takeOver(const ClipboardSnapshot& contents, OwnerKind owner, Duration answerAfter)
{
    std::lock_guard lock(m_desktop.m_mutex);
    m_contents = contents;
    m_owner = owner;
    m_answerAfter = answerAfter;
    ++m_changeCount;
    m_requested = false;
}

// No text comes from a dying, huge or absent owner, or from contents without plain text. A read of
// contents the app owns marks them as requested.
std::optional<QString> SimDesktop::Selection::requestText()
{
    std::lock_guard lock(m_desktop.m_mutex);
    if (m_owner == OwnerKind::dying || m_owner == OwnerKind::huge || m_owner == OwnerKind::nobody)
        return std::nullopt;
    if (m_owner == OwnerKind::app)
        m_requested = true;
    for (const ClipboardFormat& format : m_contents.formats) {
        if (format.mimeType == kPlainText)
            return QString::fromUtf8(format.data);
    }
    return std::nullopt;
}

QStringList SimDesktop::Selection::textsSet() const
{
    std::lock_guard lock(m_desktop.m_mutex);
    return m_textsSet;
}

int SimDesktop::Selection::pendingReads() const
{
    std::lock_guard lock(m_desktop.m_mutex);
    // The number of reads scheduled but not yet answered.
    return m_pendingReads;
}
