#pragma once

#include "model/ActiveScreenContext.h"
#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/InputMethodState.h"
#include "platform/InputSynth.h"
#include "platform/Workspace.h"
#include "system/PastePolicy.h"
#include "system/SyntheticKeyLedger.h"
#include "util/Deferred.h"
#include "util/Scheduler.h"
#include "util/SerialQueue.h"

#include <QCoroTask>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

class DictationTrace;
class QObject;

// How a paste ended. Whatever the outcome but `pasted`, the text is left on the clipboard for the user (as
// plain text, unmarked), and the user's own clipboard is not put back, unless the user copied something after
// the paste took the clipboard: that copy stays, and the text is not there (`textOnClipboard`).
struct PasteResult {
    enum class Outcome {
        pasted,     // the target asked for the text
        notTaken,   // the keys went out, but the target did not ask for the text in time (an input method
                    // that was composing, say, took them)
        focusLeft,  // the dictation's window had lost the keyboard focus: no keys went out
        keysFailed, // the keys could not be posted (or the clipboard could not be taken)
    };
    Outcome outcome = Outcome::pasted;
    QString error;               // why the keys failed
    bool textOnClipboard = true; // for an outcome but `pasted`: the clipboard holds the text for the user

    bool ok() const { return outcome == Outcome::pasted; }
    explicit operator bool() const { return ok(); }
    // For callers that only tell success from failure.
    operator Status() const; // NOLINT(google-explicit-constructor)
};

// The window one dictation types into, taken when the dictation starts. Keys posted for it go out only while
// that window still holds the keyboard focus and the user has not pressed a key of their own since: the
// typing queue checks right before each batch (a chunk of text, a chord, a run of Delete presses), so a key
// can never follow the focus, or mix with the user's keys, further than one batch. The first batch that finds
// the focus elsewhere is not posted, and from then on nothing is posted for the target; a key of the user's
// stops it the same way. Only the dictation's finish or cancel takes the target back (checkDraft),
// once it has seen the focus there and its draft untouched.
class KeyTarget {
public:
    // The focus left the window; any thread.
    bool hasLostFocus() const { return m_lost.load(); }
    // The user pressed a key of their own while keys went to the window; any thread.
    bool isInterruptedByUser() const { return m_interrupted.load(); }
    // Nothing more is posted for the target, for either reason.
    bool isStopped() const { return hasLostFocus() || isInterruptedByUser(); }
    // Whether the focus ever left the window, or the user ever pressed a key, while the target was in use,
    // taken back or not.
    bool focusEverLeft() const { return m_focusEverLeft.load(); }
    bool userEverPressedKey() const { return m_userEverPressedKey.load(); }
    // The window is a terminal's, which takes text only as a paste; any thread, known before any batch for
    // the target runs.
    bool isTerminal() const { return m_terminal.load(); }
    // How many batches have been let through to the window: an operation that was held back part way knows
    // from it whether any of its keys went out.
    quint64 batchesLetThrough() const { return m_batches.load(); }
    // What the window's input method did with keys when the target was taken; any thread, known before any
    // batch for the target runs.
    InputMethodStatus inputMethod() const
    {
        std::lock_guard lock(m_inputMethodMutex);
        return m_inputMethod;
    }

private:
    friend class ContextInjector;
    std::atomic<quint64> m_batches = 0;
    std::atomic<bool> m_lost = false;
    std::atomic<bool> m_interrupted = false;
    std::atomic<bool> m_focusEverLeft = false;
    std::atomic<bool> m_userEverPressedKey = false;
    std::atomic<bool> m_terminal = false;
    mutable std::mutex m_inputMethodMutex;
    InputMethodStatus m_inputMethod;
    // Written once on the typing queue, before any batch for the target; read there only.
    std::optional<FrontmostApplication> m_application;
    quint64 m_window = 0; // 0: the desktop does not tell, the application is compared instead
};

// Reads the target of a dictation (frontmost application, focused field, selection, text before the caret)
// and puts text into it by keystrokes or by pasting, keeping the user's clipboard. Nothing is cached: every
// call asks the desktop afresh. Every operation that posts keys or reads the focused element first checks
// Accessibility trust; without it nothing is posted (and the keystroke operations report so) and nothing is
// read. Password fields are never read.
//
// Threads: asking the desktop (keys, the focused element, the frontmost window) waits on other processes, so
// the main thread never does it itself. The blocking operations (capture, the reads, the ...Now key variants,
// the caret lookup) are for other threads. The coroutines are for the main thread: each hands its keys and
// reads to the typing queue (the pacer queue, so they are never interleaved with a pacer tick), waits
// through the scheduler, and resumes on the scheduler's thread. Clipboard work itself is main-thread only.
class ContextInjector final {
public:
    // A panel below the caret sits this far under the caret's bottom edge.
    static constexpr qreal kPillCaretGap = 10;
    static constexpr int kMaxWindowTitleLength = 100;
    static constexpr int kMaxSelectedTextLength = 1200;
    static constexpr int kPrecedingTextLength = 140;
    // Typed text goes out in pieces of at most this many UTF-16 code units, never split inside a character.
    static constexpr int kTypingChunkCodeUnits = 12;
    // Keys wait for the user to let go of a modifier key (a letter typed beside it would be a shortcut),
    // looking again this often, for this long at most; then they are not posted.
    static constexpr Duration kHeldModifierPoll = std::chrono::milliseconds(20);
    static constexpr Duration kHeldModifierWait = seconds(6.0);
    // Long Delete runs pause after every 14th press so the target keeps up.
    static constexpr int kBackspacePauseEvery = 14;
    static constexpr Duration kBackspacePause = std::chrono::microseconds(1200);
    // Time the editor gets to insert its own list marker after a line break before we look.
    static constexpr Duration kListMarkerSettle = std::chrono::milliseconds(10);
    // The clipboard goes back no earlier than this after the paste keystroke, once the target has taken
    // the pasted data. A target that has not asked for it by kClipboardRestoreLimit did not take the paste.
    static constexpr Duration kClipboardRestoreDelay = seconds(0.16);
    static constexpr Duration kClipboardRestoreLimit = seconds(1.0);
    static constexpr Duration kClipboardRequestPoll = std::chrono::milliseconds(20);
    // The paste waits on the user's clipboard (the copy kept for the restore) no longer than this: reads
    // still under way then hand over what they have, and what they had not read is said lost.
    static constexpr Duration kClipboardReadLimit = seconds(3.0);
    // The clipboard is ready for the paste keys within this (a target that watches the clipboard is waited
    // for up to a second), or the paste is given up and the text left there for the user.
    static constexpr Duration kClipboardOfferLimit = seconds(2.0);
    // During a paste through PRIMARY, a clipboard manager that keeps the two selections alike copies what we
    // put on PRIMARY over the clipboard: such a copy is undone, until this long after PRIMARY is given back.
    static constexpr Duration kSelectionSyncGuard = seconds(1.5);
    static constexpr Duration kSelectionSyncPoll = std::chrono::milliseconds(50);
    // The texts compared to tell a manager's copy of PRIMARY are read up to this size.
    static constexpr qsizetype kSelectionSyncTextBytes = 64 * 1024;
    // A snapshot read ahead of a paste that does not come is let go after this, so the user's clipboard is
    // not kept in memory for nothing; a paste after it reads again.
    static constexpr Duration kPrefetchedSnapshotKept = seconds(30.0);

    struct ScreenArea {
        QRectF geometry;          // logical pixels
        QRectF availableGeometry; // without panels and docks
        // Device pixels per logical pixel. The screen covers the device pixels from its geometry's top-left
        // corner on, its size times this ratio (each screen is scaled about its own corner).
        qreal devicePixelRatio = 1;
    };
    // The screens, the primary one first.
    using ScreenLayoutProvider = std::function<QList<ScreenArea>()>;
    using CaretOriginProvider = std::function<std::optional<QPointF>(QSizeF pillSize)>;
    using ScreenAreaProvider = std::function<std::optional<QRectF>()>;

    // Main thread. Hands the ledger every key the synthesiser posts, so the key monitor can drop our own
    // keys. Without a screen provider the application's screens are used (a copy kept current on the main
    // thread, since the caret lookup runs elsewhere).
    ContextInjector(Accessibility& accessibility, InputSynth& inputSynth, Clipboard& clipboard,
                    Workspace& workspace, Scheduler& scheduler, SyntheticKeyLedger& ledger,
                    ScreenLayoutProvider screens = {});
    ~ContextInjector();
    ContextInjector(const ContextInjector&) = delete;
    ContextInjector& operator=(const ContextInjector&) = delete;

    Scheduler& scheduler() const { return m_scheduler; }
    // Where the focused window's input method is learnt; none means no input method ever takes keys. Main
    // thread, before any typing; it must outlive the injector.
    void setInputMethodState(InputMethodState* state) { m_inputMethods = state; }
    // Where the paste and the target's request for the pasted data are marked; none without tracing.
    void setDictationTrace(DictationTrace* trace) { m_trace = trace; }
    // Told, on the main thread, when a paste could not keep the user's clipboard: what was lost and why, and
    // whether nothing of it was kept (the pasted text then stays there) or only some formats were lost.
    using ClipboardNotKeptHandler = std::function<void(const QList<ClipboardLoss>& losses, bool nothingKept)>;
    void setClipboardNotKeptHandler(ClipboardNotKeptHandler handler)
    {
        m_clipboardNotKept = std::move(handler);
    }
    // The typing queue (label "org.quorbell.typewriter.pacer"): the live-typing pacers of all sessions tick
    // on it, and the coroutines post their keys and reads on it, so everything typed keeps its order. Shared
    // with the sessions, so a session that outlives the injector still finds it, stopped.
    const std::shared_ptr<SerialQueue>& pacerQueue() const { return m_pacerQueue; }
    // Expires when the injector goes: work resumed later from the typing queue checks it first.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }
    // Lets the work in flight on the typing queue finish; nothing runs there after this. The destructor does
    // it too.
    void stopLiveTyping() { m_pacerQueue->stop(); }

    // --- The target (blocking: not on the main thread) ---

    ActiveScreenContext captureCurrentContext();
    bool isAccessibilityTrusted(bool promptIfNeeded = false);
    bool isLikelyEditableFocusNow();
    // Every target is allowed.
    static bool isAllowedTarget(const QString& bundleID, const QString& appName);
    std::optional<FrontmostApplication> frontmostApplication();
    // Whether the frontmost application is a shell terminal: it pastes with Ctrl+Shift+V and has no
    // select-all (Ctrl+A moves to the start of the line there).
    bool isTerminalFrontmost();
    // Whether keys for `target` may go out now: its window still holds the keyboard focus and the user has
    // pressed no key since. A null target is any window. The typing queue only.
    bool keysReachTarget(KeyTarget* target);

    // Where a pill of `pillSize` sits centred kPillCaretGap below the focused caret: its top-left corner in
    // global screen coordinates, clamped to the visible area of the caret's screen; nullopt when the caret
    // cannot be located. Any thread; blocks for the Accessibility time-outs at most.
    std::optional<QPointF> focusedCaretOrigin(QSizeF pillSize);
    // focusedCaretOrigin as the pill controller takes it. The injector must outlive the provider.
    CaretOriginProvider caretOriginProvider();
    // The visible area of the screen that holds the middle of the focused window, in logical pixels; nullopt
    // when the desktop does not tell where the window is. Any thread; blocks on the display server.
    std::optional<QRectF> focusedScreenArea();
    // focusedScreenArea as the pill controller takes it. The injector must outlive the provider.
    ScreenAreaProvider focusedScreenAreaProvider();
    // A rectangle in the display server's device pixels, in the logical pixels of the screen that holds its
    // middle (else of the first screen, the primary one).
    static QRectF toLogical(const QRect& devicePixels, const QList<ScreenArea>& screens);
    // A caret as the application reports it, in our logical pixels. Applications report in their own
    // pixels: device pixels for most toolkits, our logical ones for a Qt application scaled as we are
    // (QT_SCALE_FACTOR). The focused window's place in device pixels tells which, where it is known.
    static QRectF caretToLogical(const QRect& caret, const std::optional<QRect>& windowDevicePixels,
                                 const QList<ScreenArea>& screens);
    // The placement rule alone. A caret rectangle lower than 4 or taller than 140, or at (0, 0), is not
    // believed. The screen is the first whose frame holds the unclamped pill's bottom-left corner, else the
    // first screen (the primary one).
    static std::optional<QPointF> pillOriginBelowCaret(const QRect& caret, QSizeF pillSize,
                                                       const QList<ScreenArea>& screens);

    // The focused element's value; nullopt without trust, for a password field or when unreadable.
    std::optional<QString> readCurrentFocusedValue();

    // The reads the main thread needs, as coroutines: they run on the typing queue, after the keys queued
    // before them.
    QCoro::Task<std::optional<QString>> readCurrentFocusedValueAsync();
    QCoro::Task<bool> isLikelyEditableFocusAsync();
    // The window that has the keyboard focus now, as the target of the keys of one dictation; it is learnt
    // on the typing queue, before any key that names it. Main thread.
    std::shared_ptr<KeyTarget> targetFocusedWindow();
    // Another target of the same window as `other`, learnt from the same look (for keys counted apart).
    std::shared_ptr<KeyTarget> targetLike(std::shared_ptr<KeyTarget> other);
    // The application `target` was taken in, once learnt.
    QCoro::Task<std::optional<FrontmostApplication>> applicationOf(std::shared_ptr<KeyTarget> target);
    // The user pressed a key of their own (one we did not post): every target in use stops taking keys (see
    // KeyTarget). Any thread.
    void userPressedKey();

    // Where a dictation's draft stands, seen from the typing queue after the keys queued before.
    enum class DraftState {
        own,       // the focus is in the target's window and the draft is right before its caret, untouched
        changed,   // the focus is there, but the text before the caret is not the draft any more
        unknown,   // the focus is there, but the field cannot be read
        elsewhere, // the focus is in another window
    };
    // Looks at the target's window for `draft`, the text the dictation typed and believes is in the field
    // (empty: nothing typed, only the focus counts). When it is the dictation's own the target takes keys
    // again, so the finish can complete there as if nothing had happened; when the focus is elsewhere the
    // target counts as left. `markersMayBeDoubled`: a list marker an editor inserted after a line break
    // beside the one typed (see collapseDuplicatedListMarkers) still leaves the draft its own.
    QCoro::Task<DraftState> checkDraft(std::shared_ptr<KeyTarget> target, QString draft,
                                       bool markersMayBeDoubled = false);
    // The application in front now, for where a paste went.
    QCoro::Task<std::optional<FrontmostApplication>> frontmostApplicationAsync();

    // --- Keys, blocking (the typing queue, or another thread that is not the main one) ---
    // With a `target`, each batch goes out only while the target takes keys; the first batch that finds the
    // focus elsewhere posts nothing and fails, and the target then says it lost the focus. While the user
    // holds a modifier key they post nothing and return Status::later (see InputSynth).

    // One line as Unicode key events, in chunks of at most kTypingChunkCodeUnits on character boundaries.
    Status typeRawUnicodeLine(const QString& text);
    // Where those chunks of a line end (UTF-16 offsets, in order): each goes out as one batch.
    static QList<qsizetype> lineChunkEnds(const QString& line);
    // Line breaks become Shift+Return; no list-marker check, so it never waits on the scheduler.
    Status typeCleanUnicodeNow(const QString& text, KeyTarget* target = nullptr);
    // Delete `count` times without pausing, for short runs.
    Status sendBackspacesNow(int count, KeyTarget* target = nullptr);
    // Readies the keys of text about to be typed (InputSynth::prepareToType); posts nothing.
    Status prepareToTypeNow(const QString& upcoming);

    // --- Keys from the main thread: posted on the typing queue; each reports the first failure ---
    // Keys for a `target` go out only while its window holds the focus (see KeyTarget); without one they go
    // to whatever window has the focus. While the user holds a modifier key they wait for it to be let go,
    // kHeldModifierWait at most; past that they fail with Status::later, nothing of the batch posted.

    // Line breaks become Shift+Return; a list marker the editor inserted by itself after a line break is not
    // typed twice (it waits kListMarkerSettle and reads the field to find out).
    QCoro::Task<Status> typeCleanUnicode(QString text, std::shared_ptr<KeyTarget> target = {});
    // typeCleanUnicode without the list-marker check, in one go. Text of at most two characters cannot hold
    // a line break followed by a marker, so for it the two are the same.
    QCoro::Task<Status> typeCleanUnicodeAsIs(QString text, std::shared_ptr<KeyTarget> target = {});
    // Text that begins right after a line break: its leading list marker is skipped when the editor already
    // inserted it.
    QCoro::Task<Status> typePostNewlineSkippingEditorAutoMarker(QString text,
                                                                std::shared_ptr<KeyTarget> target = {});
    // Turns the already typed `from` into `to`: Delete back to the common prefix, then type the rest.
    QCoro::Task<Status> applyCleanUnicodeDelta(QString from, QString to,
                                               std::shared_ptr<KeyTarget> target = {});
    // Delete `count` times, pausing kBackspacePause after every kBackspacePauseEvery-th press.
    QCoro::Task<Status> sendCleanBackspaces(int count, std::shared_ptr<KeyTarget> target = {});
    // Ctrl+A. False (and nothing pressed) without trust or in a terminal, where it would not select; false
    // too when the keys could not be posted.
    QCoro::Task<bool> sendSelectAllEvent(std::shared_ptr<KeyTarget> target = {});
    // Shift+Left `count` times. False (and nothing pressed) without trust or in a terminal; false too when
    // the keys could not be posted.
    QCoro::Task<bool> selectLeftCharacters(int count, std::shared_ptr<KeyTarget> target = {});

    // --- Clipboard (main thread) ---

    // Starts reading the user's clipboard for a paste that is likely soon, so the paste finds it read
    // instead of waiting for the clipboard's owner to hand over every format. A copy made after the read
    // began makes the paste read again.
    void prefetchClipboardSnapshot();

    // Puts the text on the clipboard, pastes it with the keys PastePolicy names for the window (Ctrl+V;
    // Ctrl+Shift+V in a terminal; Shift+Insert in the xterm family, which reads the PRIMARY selection, so the
    // text goes there instead, and where an input method may own the keys) and puts the user's previous
    // contents back with every format, once the target has asked for the pasted text (never before
    // kClipboardRestoreDelay), and only while the pasted text is still ours, so a copy or selection made
    // meanwhile survives. An empty clipboard stays with the pasted text. The user's clipboard is waited on
    // for kClipboardReadLimit at most. With a `target`, the keys go only while its window holds the keyboard
    // focus; without one, to the window in front, as long as it takes the same keys as when the paste began.
    // Ends once the target asked for the text, or did not in time; see PasteResult for what is left on the
    // clipboard otherwise.
    QCoro::Task<PasteResult> pasteViaClipboardPreservingSnapshot(QString text,
                                                                 std::shared_ptr<KeyTarget> target = {});
    // The same; the context is not needed.
    QCoro::Task<Status> injectTextAtCursor(QString text, std::optional<ActiveScreenContext> context = {});
    // Puts the user's clipboard back at once, where a paste still holds it: the application is quitting, and
    // what it holds then goes to the clipboard manager.
    void restoreClipboardNow();
    // Leaves the text on the clipboard as plain text (no trust needed); an empty text does nothing.
    void saveToSafetyClipboard(const QString& text);
    bool hasPendingClipboardRestore() const;

    // --- List markers ---

    // A number with a full stop, or "-", "*" or "•", with the white space after it, at the start of the text.
    static std::optional<QString> extractLeadingListMarker(const QString& text);
    // A line whose marker is written twice in `text` and nowhere in `expected`.
    static bool containsDuplicatedListMarker(const QString& text, const QString& expected);
    // Each doubled line marker becomes one marker and one space, keeping the indentation.
    static QString collapseDuplicatedListMarkers(const QString& text);

private:
    struct PendingRestore {
        quint64 id = 0;
        QString text;               // the pasted text
        ClipboardSnapshot snapshot; // what the user had before our paste; empty: nothing to give back
        // What the PRIMARY selection held before a paste through it; nullopt when the paste did not use it.
        std::optional<ClipboardSnapshot> primarySnapshot;
        bool pastedFromPrimary = false; // the text is on PRIMARY alone; the clipboard kept the user's
        bool requested = false;         // the target asked for the text
        // `snapshot` is a copy the user made after the paste took the clipboard: a paste that does not go
        // through gives it back rather than leave the text over it.
        bool newerCopy = false;
        // The clipboard's change count when the paste began: a paste through PRIMARY that does not go through
        // leaves the text on the clipboard only while nobody copied there since.
        quint64 clipboardChanges = 0;
        MonotonicTime pastedAt;
        ScheduledWork check; // scheduled once the paste keys are out
        // Resolved once the target asked for the text, or did not in time.
        std::shared_ptr<Deferred<PasteResult>> outcome;
    };
    // The user's clipboard, put back again over a clipboard manager's copy of what a paste through PRIMARY
    // put there, for a while after.
    struct SelectionSyncGuard {
        ClipboardSnapshot clipboard;
        QStringList ours; // texts on PRIMARY a copy of which is undone
        quint64 changeCount = 0;
        MonotonicTime until;
        ScheduledWork poll;
    };
    // Where the paste keys go, learnt on the typing queue.
    struct PasteWindow {
        PasteMethod method;
        quint64 window = 0; // 0: the desktop does not tell
        bool inputMethodOwnsKeys = false;
    };
    class ScreenCache;
    // One read of the clipboard for a paste; the pastes waiting for it resume once it is in.
    struct SnapshotRead {
        quint64 changeCount = 0; // the clipboard's, when the read began
        std::optional<ClipboardSnapshot> snapshot;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct SnapshotReady {
        std::shared_ptr<SnapshotRead> read;
        bool await_ready() const noexcept { return read->snapshot.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { read->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    // co_await onTypingQueue(work): `work` runs on the typing queue after everything queued there before
    // it, and the coroutine resumes on the scheduler's thread with its result. Once the injector is gone the
    // coroutine is never resumed (its frame is left, as at quit); a stopped queue runs no more work.
    template <typename T> class QueuedCall {
    public:
        QueuedCall(ContextInjector& injector, std::function<T()> work)
            : m_queue(*injector.m_pacerQueue), m_scheduler(injector.m_scheduler),
              m_lifetime(injector.m_lifetime), m_work(std::move(work))
        {
        }
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_queue.async([this, handle] {
                m_result.emplace(m_work());
                std::weak_ptr<const void> lifetime = m_lifetime;
                m_scheduler.schedule(Duration::zero(), [lifetime, handle] {
                    if (!lifetime.expired())
                        handle.resume();
                });
            });
        }
        T await_resume() { return std::move(*m_result); }

    private:
        SerialQueue& m_queue;
        Scheduler& m_scheduler;
        std::weak_ptr<const void> m_lifetime;
        std::function<T()> m_work;
        std::optional<T> m_result; // written on the queue, read after the resume
    };
    // A target in use from now on, learnt by `learn` on the typing queue.
    std::shared_ptr<KeyTarget> registerTarget(std::function<void(KeyTarget&)> learn);
    template <typename Work> QueuedCall<std::invoke_result_t<Work>> onTypingQueue(Work work)
    {
        return {*this, std::move(work)};
    }

    // Puts the text on `pasteFrom` for the paste keys; false when it could not be taken within
    // kClipboardOfferLimit.
    QCoro::Task<bool> offerForPaste(Clipboard& pasteFrom, QString text, quint64 targetWindow);
    // Someone copied over the text while the paste keys waited: their copy is read (bounded) and held for
    // the restore of the pending paste `restoreId`, and the text offered again. False when it could not be.
    QCoro::Task<bool> offerAgainOverNewerCopy(Clipboard& pasteFrom, QString text, quint64 targetWindow,
                                              quint64 restoreId);
    // Runs `batch` on the typing queue; while it is refused for a held modifier (Status::later, nothing
    // posted), runs it again every kHeldModifierPoll, until kHeldModifierWait has passed.
    QCoro::Task<Status> postWhenModifiersAreFree(std::function<Status()> batch);
    // Whether the keyboard focus is in the target's window now; nothing is latched. The typing queue only.
    bool focusIsOn(const KeyTarget& target);
    bool isTrusted() { return m_accessibility.isTrusted(); }
    // The two below skip the trust check their callers made. `posted` turns true once a key went out: a
    // refusal for a held modifier after that is a failure (the batch cannot be run again whole).
    Status typeLineInChunks(const QString& text, KeyTarget* target, bool& posted);
    Status typeLinesNow(const QString& text, KeyTarget* target = nullptr);
    // The marker rule for one piece that follows a line break.
    QCoro::Task<Status> typeSkippingEditorMarker(QString piece, std::shared_ptr<KeyTarget> target);
    void checkClipboardRestore();
    // Ends the pending restore: the target asked for the text (the user's contents go back), or the paste
    // did not go through (the text stays on the clipboard for the user).
    void settlePendingRestore(PasteResult::Outcome outcome);
    // Puts the user's PRIMARY selection back at once, while the pasted text there is still ours.
    void restorePrimaryNow(PendingRestore& pending);
    // Leaves the text on the clipboard for the user, unmarked, after a paste that did not go through.
    void keepTextForUser(const QString& text);
    // Puts `clipboard` back over another client's copy of one of `ours` on the clipboard, for `atLeast`.
    void guardAgainstSelectionSync(ClipboardSnapshot clipboard, QStringList ours, Duration atLeast);
    void checkSelectionSync();
    void startSnapshotRead();
    // What the user has on the clipboard, from a read that began after the last change; a read still under
    // way at `giveUpAt` hands over what it has.
    QCoro::Task<ClipboardSnapshot> userClipboardSnapshot(MonotonicTime giveUpAt);
    void cutClipboardReads();
    QList<ScreenArea> screens() const;

    Accessibility& m_accessibility;
    InputSynth& m_inputSynth;
    Clipboard& m_clipboard;
    Workspace& m_workspace;
    Scheduler& m_scheduler;
    InputMethodState* m_inputMethods = nullptr;
    ScreenLayoutProvider m_screens;
    std::unique_ptr<ScreenCache> m_screenCache;
    std::unique_ptr<PendingRestore> m_pendingRestore; // main thread only
    std::unique_ptr<SelectionSyncGuard> m_syncGuard;  // main thread only
    quint64 m_lastRestoreId = 0;                      // main thread only
    std::shared_ptr<SnapshotRead> m_snapshotRead;     // main thread only
    ScheduledWork m_snapshotRelease;
    std::shared_ptr<const void> m_lifetime = std::make_shared<int>(0);
    std::shared_ptr<SerialQueue> m_pacerQueue;
    DictationTrace* m_trace = nullptr;
    ClipboardNotKeptHandler m_clipboardNotKept;
    std::mutex m_targetsMutex;
    std::vector<std::weak_ptr<KeyTarget>> m_targets; // handed out, for userPressedKey()
};
