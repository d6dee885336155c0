#pragma once

#include "model/ActiveScreenContext.h"
#include "platform/Workspace.h"
#include "system/ContextInjector.h"
#include "util/Scheduler.h"
#include "util/SerialQueue.h"
#include "util/Status.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// Live typing for one dictation: types the stable part of each partial transcript into the target at an
// even pace, takes back a few characters when a cloud recogniser revises its words, streams the polished
// answer over the draft, and finally puts the finished text in place of the draft (or on the clipboard when
// no text input can take it).
//
// Threads: the public operations run on the main thread; pacer ticks run on the injector's typing queue, and
// so do the keys and reads of the coroutines, which only await them. The state lock guards every text and
// flag a tick reads; no key is posted and nothing waits with it held. The coroutines (stream, finish,
// cancel) run one at a time in call order, each after the pacer has stopped and a tick already running has
// finished, so no two insertions ever reach the field at once.
//
// A keystroke that could not be posted ends the typing: nothing more is typed, and the final text is left
// on the clipboard instead. While the user holds a modifier key nothing is typed (a letter would become a
// shortcut, and the user's key is never released for ours): the pacer waits, and the finish waits for the
// user to let go, ContextInjector::kHeldModifierWait at most, before the text goes to the clipboard.
//
// Keys go only to the window that had the keyboard focus when the session was created, and only while the
// user types nothing of their own (ContextInjector::userPressedKey()). Once the focus has left the window, or
// the user has pressed a key, live typing stops for good. The finish then looks at the field: with the focus
// in the window and the draft right before the caret as it was typed, it completes there as if nothing had
// happened; otherwise it erases nothing (only text it typed and can see is still its own is ever erased or
// replaced) and the final text goes in as one paste where the focus is then (a terminal takes a paste without
// running it), or onto the clipboard when nothing there takes text. report() says what stayed where. A
// terminal gets nothing typed at all: its text is one paste at the end, as without live typing, so no line
// break ever reaches it as Return. Where an input method is on in the window, nothing it could take is typed
// (nothing at all while the user may be composing): typing stops before such text, nothing streams, and
// the rest goes in by paste at the finish.
class LiveInputSession final : public std::enable_shared_from_this<LiveInputSession> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr Duration kPacerFirstTick = std::chrono::milliseconds(4);
    static constexpr Duration kPacerInterval = std::chrono::milliseconds(6);
    // A revision of more characters than this (or across a line break) is left for the final reconciliation.
    static constexpr int kMaxLiveRevision = 6;
    // A stream with nothing in common with a draft longer than this replaces it by select-all.
    static constexpr int kSelectAllEraseThreshold = 14;
    // After a streamed line break, up to this many characters that could be a list marker are held back.
    static constexpr int kGuardHoldLength = 4;
    static constexpr Duration kStreamEditSettle = std::chrono::milliseconds(4);
    static constexpr Duration kReconcileSettle = std::chrono::milliseconds(12);
    static constexpr Duration kSelectAllSettle = std::chrono::milliseconds(6);

    // Starts the pacer at once. A `context` of nullopt means the background capture has not decided yet:
    // partials are taken but nothing is typed until updateContext() brings the context, and never while
    // that context has a selection (typing would replace it). The window of `target` (by default the
    // frontmost window now) is the one typed into, and the one cancel() erases in. Main thread.
    static std::shared_ptr<LiveInputSession> create(ContextInjector& injector,
                                                    std::optional<ActiveScreenContext> context,
                                                    std::shared_ptr<KeyTarget> target = nullptr);
    LiveInputSession(Passkey, ContextInjector& injector, std::optional<ActiveScreenContext> context,
                     std::shared_ptr<KeyTarget> target);
    ~LiveInputSession(); // cancels the pacer's timer
    LiveInputSession(const LiveInputSession&) = delete;
    LiveInputSession& operator=(const LiveInputSession&) = delete;

    // One partial hypothesis. `flushTrailingChar` takes it all as stable; `isCloudStream` says it comes from
    // the cloud streaming recogniser, whose target may be rewritten near its end. False only without
    // Accessibility trust.
    bool updateLiveText(const QString& text, bool flushTrailingChar, bool isCloudStream);
    // What this session has typed into the field so far (its emittedText).
    QString currentText() const;
    // What the field is to show; the pacer types towards it.
    QString targetConfirmedText() const;
    void updateContext(const ActiveScreenContext& context);
    // The decided context, or ActiveScreenContext::empty() while undecided.
    ActiveScreenContext context() const;
    bool isContextDecided() const;
    // The keyboard focus left the window the session types into at some point, or the user pressed a key
    // of their own: live typing stopped before its end (even when the finish completed in the window).
    bool focusEverLeftTarget() const;
    bool interruptedByUserKey() const;

    // How the finish delivered the final text, once it (or cancel()) has returned. Main thread.
    struct Report {
        // The text went in as a paste where the focus had gone: that application received it.
        std::optional<FrontmostApplication> pastedElsewhere;
        // The text went in as a paste at the caret of the target window, beside a draft that was not the
        // session's own any more.
        bool pastedAtCaret = false;
        // What the session typed that stays in the target window, because the finish could not see it as its
        // own any more; empty when the finish replaced it (or nothing was typed).
        QString strandedDraft;
        // Keys could not go out because the user held a modifier key past the wait.
        bool modifierHeldTooLong = false;
        // The text is in the target window, but the focus left before a last repair (of list markers the
        // editor doubled) could be made.
        bool leftUnrepaired = false;
        // Where the text did not go in: the clipboard holds it, unless the user copied something else while
        // the paste waited, which is kept instead.
        bool textOnClipboard = true;
    };
    const Report& report() const { return m_report; }

    // Stops the pacer, types what is still pending and remembers the field's text as the draft. Whether the
    // stream may be typed into the field.
    QCoro::Task<bool> prepareForSSEPolishStream();
    // One streamed piece of the polished answer: silent while it repeats the draft, then erases back to the
    // common part once and types every further piece, holding possible list markers after line breaks.
    QCoro::Task<> consumeSSEChunk(QString piece);
    // Reconciles the field with the final polished text after a stream. False when the text was left on the
    // clipboard because keys could not be posted (or the session had ended).
    QCoro::Task<bool> finishSSEPolishStream(QString finalText);
    // Puts the final text in place of the draft when there was no stream. False when it was only left on the
    // clipboard (or the session had ended).
    QCoro::Task<bool> finalizeAfterKeyRelease(QString finalText);
    // The dictation was cancelled: stops the pacer, lets a tick in flight finish, then erases what was typed,
    // only while the target window is still in front. Later operations do nothing.
    QCoro::Task<> cancel();

    // How much of a local hypothesis is safe to type: the last character is held back unless flushed.
    static QString computeLocalAgreement(const QString& prev, const QString& curr, bool fastFirstSyllable,
                                         bool flushTrailingChar);
    // What the new stable text adds after the already confirmed text, aligned by letters and digits when the
    // two differ; nullopt when it adds nothing.
    static std::optional<QString> extractNewContinuationSuffix(const QString& alreadyConfirmed,
                                                               const QString& newStable);
    // Removes trailing sentence punctuation, ellipses and spaces, which a recogniser often revises.
    static QString stripUnstableTrailingPunctuation(const QString& text);
    // A character with a letter, mark or digit of any script in it.
    static bool isCoreChar(QStringView character);
    static QString alphanumericOnly(QStringView text);

private:
    // Serialises the coroutines in call order on the main thread.
    class OutputTurn {
    public:
        struct Awaiter {
            OutputTurn& turn;
            bool await_ready() const noexcept;
            void await_suspend(std::coroutine_handle<> handle);
            void await_resume() const noexcept {}
        };
        explicit OutputTurn(Scheduler& scheduler) : m_scheduler(scheduler) {}
        Awaiter acquire() { return Awaiter{*this}; }
        void release();

    private:
        Scheduler& m_scheduler;
        bool m_busy = false;
        std::deque<std::coroutine_handle<>> m_waiting;
    };
    struct TurnGuard {
        OutputTurn& turn;
        ~TurnGuard() { turn.release(); }
    };

    void startSmoothTypewriterPacer();
    void queueTick();
    void tickAdaptiveCruiseStep();
    // Stops the timer; from then on no tick types. Resumes once a tick already running has finished.
    QCoro::Task<> stopPacer();
    // The edit of one streamed piece: erase back to where the stream departs from the draft, then type;
    // false when not every key went out.
    QCoro::Task<bool> editForStreamPiece(QString draft, int common, int erase, QString delta);
    QCoro::Task<bool> emitSSEDeltaGuardingAutoList(QString delta);
    // Types `plain`, then the text `held` back after a line break; false when keys could not be posted.
    QCoro::Task<bool> typeThenHeld(QString plain, QString held);
    QCoro::Task<> flushPostNewlineGuardBufferIfAny();
    bool typingAllowedLocked() const;
    // After keys meant to make the session's text in the field `after`: what the field shows now. Keys all
    // out make it `after`; none out (the target held them back) leave it as it was; some out leave it
    // unknown, and the finish then edits nothing of it.
    void noteFieldAfter(bool allOut, quint64 batchesBefore, const QString& after);
    // The session's text as the field shows it, as far as the session knows; whether that is unknown.
    QString fieldAsTyped() const;
    bool isFieldUncertain() const;
    // The final text is in place of the draft.
    void settleField(const QString& finalText);
    // Remembers the first failed keystroke; whether `status` is a success. Keys refused because the target
    // stopped taking them (the focus left, the user pressed a key) are no failure: the finish decides.
    bool noteTyped(const Status& status);
    bool hasTypingFailed() const;
    // Whether keys may still be typed: none failed, and the target still takes them.
    bool canType() const;
    // The final text could not be typed: it is left on the clipboard.
    bool leaveOnClipboard(const QString& finalText);
    // A paste's outcome as success or failure; a failed one notes whether the text stayed on the clipboard.
    Status notePaste(const PasteResult& result);
    // The user moved away: the final text goes in as one paste where the focus is now, when a text input
    // may be there, else onto the clipboard. Typing stopped for good, so the draft is left as it is.
    QCoro::Task<bool> pasteWhereTheFocusIs(QString finalText);
    // Keys stopped before the final text was in: pasted elsewhere if the focus left, else on the clipboard.
    QCoro::Task<bool> endWithoutTyping(QString finalText);
    // Whether the finish may complete in the target window: `draft` (what the session believes it typed
    // there) is its own. nullopt when it is; otherwise the final text has been delivered without touching the
    // draft (where the focus is, at the target's caret, or onto the clipboard) and this says whether it went
    // in. An unreadable field counts as the session's own only while nothing touched the dictation.
    QCoro::Task<std::optional<bool>> deliverUnlessDraftIsOwn(QString finalText, QString draft,
                                                             bool markersMayBeDoubled = false);
    // ContextInjector::checkDraft, asked again a few times while the draft does not look like the session's
    // own (the field may only be slow).
    QCoro::Task<ContextInjector::DraftState> lookAtDraft(QString draft, bool markersMayBeDoubled = false);
    // Types the rest of `finalText` after `draft`, the session's own draft right before the caret. nullopt
    // when all went out; otherwise the text was delivered another way, and whether it went in.
    QCoro::Task<std::optional<bool>> extendDraft(QString finalText, QString draft);
    // The finish's own keys did not all go out: endWithoutTyping(), or where the target stopped taking keys
    // midway, the text as one paste where the focus is, the draft left as it stands.
    QCoro::Task<bool> endUnlessTyped(QString finalText, QString draft);

    ContextInjector& m_injector;
    Scheduler& m_scheduler;
    const std::shared_ptr<SerialQueue> m_pacerQueue; // the injector's
    const std::weak_ptr<const void> m_injectorLifetime;

    // The window in front when the session was created; every key of the session is meant for it.
    const std::shared_ptr<KeyTarget> m_keyTarget;

    mutable std::mutex m_stateLock;
    std::optional<QString> m_typingFailure; // the first keystroke that could not be posted
    bool m_modifierHeldTooLong = false;     // ... because the user held a modifier key past the wait
    ActiveScreenContext m_context;
    bool m_contextDecided = false;
    QString m_emittedText;
    QString m_targetConfirmedText;
    // What of the session's text the field shows: emittedText but for keys that never went out (the target
    // stopped taking them) and characters held after a streamed line break.
    QString m_inField;
    bool m_fieldUncertain = false;
    QString m_previousHypothesis;
    std::optional<MonotonicTime> m_lastEmit; // the pacer's last keystroke action
    QString m_draftBeforeSSE;
    QString m_sseAccumulated;
    bool m_sseHasDiverged = false;
    std::optional<QString> m_postNewlineGuardBuffer;
    bool m_pacerStopped = false;
    // The window's input method would take what comes next: the pacer types no more.
    bool m_heldForInputMethod = false;
    ScheduledWork m_pacerStart;
    ScheduledWork m_pacerTimer;

    // Main thread only.
    Report m_report;
    bool m_pacerDrained = false;
    bool m_ended = false; // finished or cancelled
    OutputTurn m_turn;
};
