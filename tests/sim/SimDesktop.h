#pragma once

#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/GlobalKeySource.h"
#include "platform/InputMethodState.h"
#include "platform/InputSynth.h"
#include "platform/Workspace.h"
#include "util/Scheduler.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A small desktop for the dictation simulator. Windows hold a text field with a caret and a selection; one of
// them has the keyboard focus; the user has a keyboard (keys reach the focused window and the global key
// source, as on X11); the clipboard and the PRIMARY selection have owners that answer at their own pace; a
// target may have an input method switched on that composes letters. It stands behind every platform service
// the dictation path reaches: the app's keys land in the window that has the focus when they are posted,
// Accessibility reads that window, and the clipboard answers as its owner does.
//
// Every character of a field remembers who put it there (the user, or the app in a given dictation), so the
// checks can tell the user's text from the app's, and every key that reaches a window is logged with its
// source. Thread-safe: the app calls in from its typing and capture queues.
class SimDesktop final : public Workspace,
                         public Accessibility,
                         public InputSynth,
                         public GlobalKeySource,
                         public InputMethodState {
public:
    enum class WindowKind { editor, terminal, xterm, button };
    // fcitx5-like composes letters and commits the first candidate on space or punctuation; ibus-like does
    // the same and also swallows Ctrl+V and Return while a composition is open (Shift+Insert passes).
    enum class InputMethod { none, composing, swallowing };

    struct Origin {
        int dictation = 0; // 0: the user's own text
        bool operator==(const Origin&) const = default;
    };
    struct Field {
        QString text;
        QList<Origin> origins; // one per UTF-16 code unit of text
        qsizetype caret = 0;
        qsizetype anchor = 0;
        QString preedit;              // the input method's open composition, not part of text
        bool selectionByUser = false; // the selection is the user's: text typed or pasted replaces it
    };
    struct Window {
        int id = 0;
        WindowKind kind = WindowKind::editor;
        FrontmostApplication app;
        Field field;
        InputMethod inputMethod = InputMethod::none;
        bool listContinuation = false;
        // The window asks the clipboard's owner for pasted text this long after the paste keys (a
        // freshly started office suite, a remote window); zero: at once.
        Duration pasteDelay{};
        int saves = 0; // Ctrl+S reached it
    };

    // One thing that reached a window or the desktop, for the checks and the printed trace.
    struct Event {
        enum class Kind {
            appText,        // the app typed text (as it landed: inserted, composed, or lost to a shortcut)
            appKey,         // the app pressed a chord or Backspace
            userKey,        // the user's key reached the window
            userKeyChanged, // the user's key did something else than the user meant
            pasted,         // a paste inserted text (from whoever owned the clipboard)
            erasedUserText, // the app's key removed or replaced text the user had there
            becameShortcut, // an app key combined with a modifier the user held
            composed,       // an input method took keys meant as text
        };
        Kind kind;
        Duration at{};
        int window = 0; // 0: no window had the focus
        int dictation = 0;
        QString text;
    };

    // Who answers for the clipboard's contents. A slow owner hands everything over after `answerAfter`; a
    // dying one answers nothing after `answerAfter`; a huge one is too large to keep.
    enum class OwnerKind { nobody, app, user, slow, dying, huge };

    explicit SimDesktop(Scheduler& scheduler);
    ~SimDesktop() override;

    // --- the scene ---
    int addWindow(WindowKind kind, const QString& name, const QString& bundleId);
    void focus(int windowId); // 0: nothing focused
    int focusedWindow() const;
    Window window(int id) const;
    QList<Window> windows() const;
    void setInputMethod(int windowId, InputMethod method);
    void setListContinuation(int windowId, bool on);
    void setPasteDelay(int windowId, Duration delay);
    // The dictation the app's keys belong to from now on (for the origins of what they type).
    void setCurrentDictation(int dictation);
    std::vector<Event> events() const;
    std::vector<Event> eventsSince(size_t index) const;
    size_t eventCount() const;

    // --- the user ---
    // Keys the user presses go to the focused window and to the global key source. `throughXTest`: the
    // desktop delivers them through the synthetic-input device (a remote-desktop server).
    void setUserKeysThroughXTest(bool on) { m_userThroughXTest = on; }
    void userTypes(const QString& letters);
    void userBackspace();
    // Ctrl+letter: 's' saves, 'a' selects all, 'v' pastes, 'c' copies the selection, 'z' is taken as undo
    // (ignored by the field).
    void userControlChord(QChar letter);
    void userModifier(std::uint16_t keyCode, bool down); // any side-specific modifier, the trigger included
    void userEscape();
    std::uint64_t userHeldFlags() const;
    // The user copies: a window of theirs owns the clipboard with these contents.
    void userCopies(const ClipboardSnapshot& contents, OwnerKind owner = OwnerKind::user,
                    Duration answerAfter = Duration::zero());

    // --- the clipboard ---
    class Selection;
    Selection& clipboard() { return *m_clipboard; }
    Selection& primary() { return *m_primary; }
    // A clipboard manager runs: it asks for every new clipboard contents as soon as they change.
    void setClipboardManager(bool on) { m_manager = on; }

    // --- platform services ---
    std::optional<FrontmostApplication> frontmostApplication() override;
    quint64 keyboardFocusWindow() override;
    void setActivationHandler(ActivationHandler handler) override;
    Status openUrl(const QUrl&) override { return Status::success(); }
    ProcessResult runProcess(const QString&, const QStringList&, std::chrono::milliseconds) override
    {
        return {Status::success(), 0};
    }

    bool isTrusted() override { return true; }
    bool requestTrust() override { return true; }
    QString untrustedReason() override { return {}; }
    std::optional<FocusedElement> focusedElement(qint64 processId) override;
    std::optional<QString> selectedText(qint64 processId) override;
    std::optional<QString> focusedValue(qint64 processId) override;
    std::optional<QString> textBeforeCaret(qint64 processId, int maxCharacters) override;
    std::optional<QRect> caretRect(qint64 processId) override;
    InputMethodStatus focusedWindow(qint64 processId) override;

    Status typeText(const QString& text) override;
    Status prepareToType(const QString&) override { return Status::success(); }
    Status pressChord(KeyChord chord) override;
    Status pressBackspace(int count) override;
    void setPostedKeyObserver(PostedKeyObserver observer) override;

    Status start(Handler handler) override;
    void stop() override;
    bool isRunning() const override;

private:
    friend class Selection;
    enum class Source { user, app };

    Window* focusedLocked();
    Duration nowLocked() const;
    void logLocked(Event::Kind kind, int window, QString text);
    // Applies one character the keyboard produced to the focused window (through its input method).
    void characterLocked(Window& window, QChar character, Source source);
    void insertLocked(Window& window, const QString& text, Source source);
    void commitCompositionLocked(Window& window, Source source);
    void backspaceLocked(Window& window, Source source);
    // A chord with the modifiers it is pressed with, as the window sees them.
    void chordLocked(Window& window, std::uint16_t keyCode, std::uint64_t modifiers, Source source);
    void pasteLocked(Window& window, bool fromPrimary, Source source);
    void replaceSelectionLocked(Window& window, const QString& text, Source source);
    // The modifiers held on the keyboard now, as the display server sees them.
    std::uint64_t effectiveFlagsLocked() const;
    // The app's keys would go out beside a modifier the user holds: the synthesiser posts nothing then.
    bool userHoldsModifierLocked() const;
    void deliverKeys(const std::vector<KeyEvent>& events);
    void observeAndEcho(const std::vector<KeyEvent>& events);
    Origin appOriginLocked() const { return {m_currentDictation}; }

    Scheduler& m_scheduler;
    mutable std::recursive_mutex m_mutex;
    std::map<int, Window> m_windows;
    int m_nextWindowId = 1;
    int m_focused = 0;
    int m_currentDictation = 0;
    std::vector<Event> m_events;
    // The user's modifiers: held on the keyboard, and (of those) the ones the display server still counts
    // as down (the synthesiser may have released them behind the user's back).
    std::map<std::uint16_t, bool> m_userHeld; // key code -> still down for the server
    bool m_userThroughXTest = false;
    bool m_manager = false;

    std::unique_ptr<Selection> m_clipboard;
    std::unique_ptr<Selection> m_primary;

    std::mutex m_handlerMutex;
    Handler m_handler;
    PostedKeyObserver m_observer;
    ActivationHandler m_activation;
};

// The clipboard or the PRIMARY selection of the desktop. Main thread, like the real one; the owner's answers
// come later on virtual time.
class SimDesktop::Selection final : public Clipboard {
public:
    Selection(SimDesktop& desktop, bool isPrimary);

    Clipboard* primarySelection() override;
    ClipboardSnapshot snapshot() const override;
    void readSnapshot(SnapshotHandler done) override;
    void readShortText(qsizetype maxBytes, TextHandler done) override;
    void cutShortReads() override;
    void restore(const ClipboardSnapshot& snapshot) override;
    void setText(const QString& text) override;
    void offerForPaste(const QString& text, quint64 targetWindow, std::function<void()> ready) override;
    QString text() const override;
    quint64 changeCount() const override;
    bool ownsContents() const override;
    bool contentsWereRequested() const override;

    // What the selection holds and who owns it.
    ClipboardSnapshot contents() const;
    OwnerKind owner() const;
    // Another application takes the selection.
    void takeOver(const ClipboardSnapshot& contents, OwnerKind owner, Duration answerAfter);
    // A target asks for the text (a paste): whatever the owner hands over, if anything, and at once.
    std::optional<QString> requestText();
    // Every text the app put here, in order.
    QStringList textsSet() const;
    // Reads the app began that have not been answered yet.
    int pendingReads() const;

private:
    void answerLater(std::function<void(ClipboardSnapshot)> done);

    SimDesktop& m_desktop;
    const bool m_isPrimary;
    ClipboardSnapshot m_contents;
    OwnerKind m_owner = OwnerKind::nobody;
    Duration m_answerAfter{};
    quint64 m_changeCount = 0;
    bool m_requested = false;
    QStringList m_textsSet;
    int m_pendingReads = 0;
    // Snapshot reads not answered yet, which cutShortReads ends; main thread.
    struct Read {
        std::shared_ptr<bool> answered;
        std::function<void(ClipboardSnapshot)> done;
    };
    std::vector<Read> m_reads;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
