// The end of a live-typing session: the polished stream over the draft, the final text, and cancel.
#include "system/LiveInputSession.h"

#include "system/ContextInjector.h"
#include "system/GraphemeDiff.h"
#include "system/InputMethodKeys.h"
#include "util/Text.h"

namespace {

// Resumes the awaiting coroutine on the scheduler's thread once everything queued on the pacer queue before
// it (a tick in flight above all) has run.
// Never resumes once the injector is gone: the coroutine would go on through it.
class PacerDrain {
public:
    PacerDrain(SerialQueue& queue, Scheduler& scheduler, std::weak_ptr<const void> injectorLifetime)
        : m_queue(queue), m_scheduler(scheduler), m_injectorLifetime(std::move(injectorLifetime))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        Scheduler* scheduler = &m_scheduler;
        m_queue.async([scheduler, handle, lifetime = m_injectorLifetime] {
            scheduler->schedule(Duration::zero(), [handle, lifetime] {
                if (!lifetime.expired())
                    handle.resume();
            });
        });
    }
    void await_resume() const noexcept {}

private:
    SerialQueue& m_queue;
    Scheduler& m_scheduler;
    std::weak_ptr<const void> m_injectorLifetime;
};

// What may follow a streamed line break and still turn out to be a list marker the editor inserted itself.
bool couldBeListMarker(const QString& held)
{
    if (Text::graphemeCount(held) > LiveInputSession::kGuardHoldLength)
        return false;
    for (const QString& character : Text::graphemes(held)) {
        const QList<uint> scalars = character.toUcs4();
        if (scalars.size() != 1)
            return false;
        const char32_t c = scalars.first();
        if (!QChar::isNumber(c) && c != U'.' && c != U'-' && c != U'*' && c != U'•' && c != U' ')
            return false;
    }
    return true;
}

// Whether a draft in the state found may be edited (replaced, erased): when it is the session's own, or,
// in a field that cannot be read, when nothing touched the dictation (no key of the user's, the focus never
// away): as before anything could be read.
bool mayEditDraft(ContextInjector::DraftState state, bool touched)
{
    return state == ContextInjector::DraftState::own ||
           (state == ContextInjector::DraftState::unknown && !touched);
}

// Extending the draft is looked at again when the user's key held it back halfway, so many times at most.
constexpr int kExtendRounds = 3;

// A field may only be slow: a busy application misses the accessibility time-out, or still shows the field
// as it was before our last keys (on a loaded machine an editor may take a few hundred milliseconds to catch
// up). Before the finish leaves a draft it cannot see as its own, it looks again for up to about half a
// second; a draft it sees at once costs nothing.
constexpr int kDraftLooks = 10;
constexpr Duration kDraftLookPause = std::chrono::milliseconds(50);

} // namespace

// --- Turn-taking ---

bool LiveInputSession::OutputTurn::Awaiter::await_ready() const noexcept
{
    if (turn.m_busy)
        return false;
    turn.m_busy = true;
    return true;
}

void LiveInputSession::OutputTurn::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    turn.m_waiting.push_back(handle);
}

void LiveInputSession::OutputTurn::release()
{
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The turn passes straight on; the next one resumes on a later turn of the loop, not inside this one.
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    m_scheduler.schedule(Duration::zero(), [next] { next.resume(); });
}

// --- Stopping the pacer ---

QCoro::Task<> LiveInputSession::stopPacer()
{
    ScheduledWork start;
    ScheduledWork timer;
    {
        std::lock_guard lock(m_stateLock);
        m_pacerStopped = true;
        start = std::move(m_pacerStart);
        timer = std::move(m_pacerTimer);
    }
    start.cancel();
    timer.cancel();
    if (!m_pacerDrained) {
        co_await PacerDrain(*m_pacerQueue, m_scheduler, m_injectorLifetime);
        m_pacerDrained = true;
    }
}

// --- The stream ---

QCoro::Task<bool> LiveInputSession::prepareForSSEPolishStream()
{
    const std::shared_ptr<LiveInputSession> keepAlive = shared_from_this();
    co_await stopPacer();
    co_await m_turn.acquire();
    TurnGuard turn{m_turn};
    // Nothing streams into a terminal (its text is one paste at the end), after the focus left, or where an
    // input method may take the keys (the final text is put in place without a stream).
    if (m_ended || !canType() || m_keyTarget->isTerminal() ||
        InputMethodKeys::ownsKeys(m_keyTarget->inputMethod()))
        co_return false;

    QString pending;
    {
        std::lock_guard lock(m_stateLock);
        if (typingAllowedLocked() && m_targetConfirmedText != m_emittedText &&
            GraphemeDiff::hasPrefix(m_targetConfirmedText, m_emittedText)) {
            pending = m_targetConfirmedText.sliced(m_emittedText.size());
            m_emittedText = m_targetConfirmedText;
        }
    }
    if (!pending.isEmpty()) {
        const quint64 batchesBefore = m_keyTarget->batchesLetThrough();
        const Status typed = co_await m_injector.typeCleanUnicode(pending, m_keyTarget);
        noteFieldAfter(noteTyped(typed), batchesBefore, currentText());
        if (!typed)
            co_return false;
    }

    // The stream erases back to where it departs from the draft: only a draft still the session's own, right
    // before the caret (a click may have moved it), may be edited so.
    const QString draft = currentText();
    if (!draft.isEmpty()) {
        const ContextInjector::DraftState state = co_await lookAtDraft(draft);
        if (!mayEditDraft(state, false))
            co_return false;
    }

    bool decided = false;
    ActiveScreenContext context;
    {
        std::lock_guard lock(m_stateLock);
        m_draftBeforeSSE = m_emittedText;
        m_sseAccumulated.clear();
        m_sseHasDiverged = false;
        m_postNewlineGuardBuffer.reset();
        decided = m_contextDecided;
        context = m_context;
    }
    if (!m_injector.isAccessibilityTrusted())
        co_return false;
    if (decided && !context.selectedText.isEmpty())
        co_return false; // the stream would type over the selection
    if (decided && context.hasFocusedTextInput)
        co_return true;
    const bool result = co_await m_injector.isLikelyEditableFocusAsync();
    co_return result;
}

QCoro::Task<> LiveInputSession::consumeSSEChunk(QString piece)
{
    if (piece.isEmpty())
        co_return;
    const std::shared_ptr<LiveInputSession> keepAlive = shared_from_this();
    co_await m_turn.acquire();
    TurnGuard turn{m_turn};
    if (m_ended || !canType())
        co_return;

    QString draft;
    QString delta;
    int common = 0;
    int erase = 0;
    {
        std::lock_guard lock(m_stateLock);
        m_sseAccumulated += piece;
        if (m_sseHasDiverged) {
            m_emittedText += piece;
            m_targetConfirmedText = m_emittedText;
            delta = piece;
        } else if (GraphemeDiff::hasPrefix(m_draftBeforeSSE, m_sseAccumulated)) {
            co_return; // the model repeats what is already in the field
        } else {
            m_sseHasDiverged = true;
            const GraphemeDiff::CommonPrefix prefix =
                GraphemeDiff::commonPrefix(m_draftBeforeSSE, m_sseAccumulated);
            common = prefix.characters;
            erase = Text::graphemeCount(m_draftBeforeSSE) - prefix.characters;
            delta = m_sseAccumulated.sliced(prefix.codeUnits);
            m_emittedText = m_sseAccumulated;
            m_targetConfirmedText = m_sseAccumulated;
            draft = m_draftBeforeSSE;
        }
    }
    const quint64 batchesBefore = m_keyTarget->batchesLetThrough();
    const bool done = co_await editForStreamPiece(draft, common, erase, delta);
    QString shown;
    {
        std::lock_guard lock(m_stateLock);
        shown = m_emittedText;
        // Characters held after a line break are emitted but not in the field yet.
        if (m_postNewlineGuardBuffer)
            shown.chop(m_postNewlineGuardBuffer->size());
    }
    noteFieldAfter(done, batchesBefore, shown);
}

QCoro::Task<bool> LiveInputSession::editForStreamPiece(QString draft, int common, int erase, QString delta)
{
    if (erase > 0) {
        bool replacedBySelection = false;
        if (common == 0 && erase > kSelectAllEraseThreshold) {
            // One select-all instead of a long Delete run, when the field holds exactly the draft.
            const std::optional<QString> value = co_await m_injector.readCurrentFocusedValueAsync();
            if (value && Text::trimmed(*value) == Text::trimmed(draft))
                replacedBySelection = co_await m_injector.sendSelectAllEvent(m_keyTarget);
            if (replacedBySelection) {
                co_await sleepFor(m_scheduler, kStreamEditSettle);
                if (delta.isEmpty()) { // otherwise typing the delta replaces the selection
                    const Status erased = co_await m_injector.sendCleanBackspaces(1, m_keyTarget);
                    if (!noteTyped(erased))
                        co_return false;
                }
            }
        }
        if (!replacedBySelection) {
            if (m_keyTarget->isStopped())
                co_return false;
            const Status erased = co_await m_injector.sendCleanBackspaces(erase, m_keyTarget);
            if (!noteTyped(erased))
                co_return false;
            if (!delta.isEmpty())
                co_await sleepFor(m_scheduler, kStreamEditSettle);
        }
    }
    if (delta.isEmpty())
        co_return true;
    const bool typed = co_await emitSSEDeltaGuardingAutoList(delta);
    co_return typed;
}

QCoro::Task<bool> LiveInputSession::emitSSEDeltaGuardingAutoList(QString delta)
{
    // Characters typed as they come are gathered, line breaks included, and go out together.
    QString plain;
    for (const QString& character : Text::graphemes(delta)) {
        if (character == u"\n") {
            std::optional<QString> held;
            {
                std::lock_guard lock(m_stateLock);
                held = std::exchange(m_postNewlineGuardBuffer, QString());
            }
            if (held && !held->isEmpty()) {
                const bool typed = co_await typeThenHeld(std::exchange(plain, QString()), *held);
                if (!typed)
                    co_return false;
            }
            plain += character; // Shift+Return
            continue;
        }
        std::optional<QString> release;
        bool holding = false;
        {
            std::lock_guard lock(m_stateLock);
            if (m_postNewlineGuardBuffer) {
                *m_postNewlineGuardBuffer += character;
                if (couldBeListMarker(*m_postNewlineGuardBuffer))
                    holding = true;
                else
                    release = std::exchange(m_postNewlineGuardBuffer, std::nullopt);
            }
        }
        if (holding)
            continue;
        if (release) {
            const bool typed = co_await typeThenHeld(std::exchange(plain, QString()), *release);
            if (!typed)
                co_return false;
        } else {
            plain += character;
        }
    }
    const Status typed = co_await m_injector.typeCleanUnicodeAsIs(plain, m_keyTarget);
    co_return noteTyped(typed);
}

QCoro::Task<bool> LiveInputSession::typeThenHeld(QString plain, QString held)
{
    const Status typed = co_await m_injector.typeCleanUnicodeAsIs(std::move(plain), m_keyTarget);
    if (!noteTyped(typed))
        co_return false;
    const Status heldTyped =
        co_await m_injector.typePostNewlineSkippingEditorAutoMarker(std::move(held), m_keyTarget);
    co_return noteTyped(heldTyped);
}

QCoro::Task<> LiveInputSession::flushPostNewlineGuardBufferIfAny()
{
    std::optional<QString> held;
    {
        std::lock_guard lock(m_stateLock);
        held = std::exchange(m_postNewlineGuardBuffer, std::nullopt);
    }
    if (!held || held->isEmpty() || !canType())
        co_return;
    const quint64 batchesBefore = m_keyTarget->batchesLetThrough();
    const Status typed = co_await m_injector.typePostNewlineSkippingEditorAutoMarker(*held, m_keyTarget);
    noteFieldAfter(noteTyped(typed), batchesBefore, currentText());
}

bool LiveInputSession::leaveOnClipboard(const QString& finalText)
{
    m_injector.saveToSafetyClipboard(finalText);
    m_report.textOnClipboard = true;
    return false;
}

Status LiveInputSession::notePaste(const PasteResult& result)
{
    if (!result.ok())
        m_report.textOnClipboard = result.textOnClipboard;
    return result;
}

QCoro::Task<bool> LiveInputSession::pasteWhereTheFocusIs(QString finalText)
{
    // What the session knew of the target no longer holds: only the window in front now can say.
    const bool hasInput = co_await m_injector.isLikelyEditableFocusAsync();
    if (!hasInput)
        co_return leaveOnClipboard(finalText);
    const std::optional<FrontmostApplication> receiver = co_await m_injector.frontmostApplicationAsync();
    // A failed paste leaves the text on the clipboard by itself.
    const Status pasted = notePaste(co_await m_injector.pasteViaClipboardPreservingSnapshot(finalText));
    if (pasted.ok)
        m_report.pastedElsewhere = receiver.value_or(FrontmostApplication{});
    else
        m_report.modifierHeldTooLong = pasted.retryLater;
    co_return pasted.ok;
}

QCoro::Task<bool> LiveInputSession::endWithoutTyping(QString finalText)
{
    {
        std::lock_guard lock(m_stateLock);
        m_report.modifierHeldTooLong = m_report.modifierHeldTooLong || m_modifierHeldTooLong;
    }
    m_report.strandedDraft = fieldAsTyped();
    if (m_keyTarget->hasLostFocus()) {
        const bool inserted = co_await pasteWhereTheFocusIs(std::move(finalText));
        co_return inserted;
    }
    co_return leaveOnClipboard(finalText);
}

QCoro::Task<ContextInjector::DraftState> LiveInputSession::lookAtDraft(QString draft,
                                                                       bool markersMayBeDoubled)
{
    const bool touched = m_keyTarget->isStopped();
    ContextInjector::DraftState state =
        co_await m_injector.checkDraft(m_keyTarget, draft, markersMayBeDoubled);
    for (int look = 1; look < kDraftLooks && !mayEditDraft(state, touched) &&
                       state != ContextInjector::DraftState::elsewhere;
         ++look) {
        co_await sleepFor(m_scheduler, kDraftLookPause);
        state = co_await m_injector.checkDraft(m_keyTarget, draft, markersMayBeDoubled);
    }
    co_return state;
}

QCoro::Task<std::optional<bool>> LiveInputSession::deliverUnlessDraftIsOwn(QString finalText, QString draft,
                                                                           bool markersMayBeDoubled)
{
    const bool touched = m_keyTarget->isStopped();
    const ContextInjector::DraftState state = co_await lookAtDraft(draft, markersMayBeDoubled);
    if (!isFieldUncertain() && mayEditDraft(state, touched || m_keyTarget->isStopped()))
        co_return std::nullopt;
    m_report.strandedDraft = draft;
    if (state == ContextInjector::DraftState::elsewhere) {
        const bool inserted = co_await pasteWhereTheFocusIs(std::move(finalText));
        co_return inserted;
    }
    // The user changed the field, or it cannot be seen: nothing of it is erased, the text goes in at the
    // caret.
    const Status pasted = notePaste(co_await m_injector.pasteViaClipboardPreservingSnapshot(finalText));
    m_report.pastedAtCaret = pasted.ok;
    m_report.modifierHeldTooLong = pasted.retryLater;
    co_return pasted.ok;
}

QCoro::Task<bool> LiveInputSession::finishSSEPolishStream(QString finalText)
{
    const std::shared_ptr<LiveInputSession> keepAlive = shared_from_this();
    co_await stopPacer();
    co_await m_turn.acquire();
    TurnGuard turn{m_turn};
    if (m_ended)
        co_return false;
    m_ended = true;

    co_await flushPostNewlineGuardBufferIfAny();
    const QString field = fieldAsTyped();
    if (hasTypingFailed() || !m_injector.isAccessibilityTrusted()) {
        const bool inserted = co_await endWithoutTyping(finalText);
        co_return inserted;
    }
    // The repair below takes care of a marker the editor doubled.
    if (const std::optional<bool> delivered = co_await deliverUnlessDraftIsOwn(finalText, field, true))
        co_return *delivered;
    if (field != finalText) {
        const Status applied = co_await m_injector.applyCleanUnicodeDelta(field, finalText, m_keyTarget);
        if (!noteTyped(applied)) {
            const bool inserted = co_await endUnlessTyped(finalText, field);
            co_return inserted;
        }
    }
    settleField(finalText);

    if (!finalText.contains(u'\n'))
        co_return true;
    // An editor that continues lists by itself may have doubled a marker we typed after a line break.
    co_await sleepFor(m_scheduler, kReconcileSettle);
    const std::optional<QString> value = co_await m_injector.readCurrentFocusedValueAsync();
    if (!value || !ContextInjector::containsDuplicatedListMarker(*value, finalText))
        co_return true;
    const QString collapsed = ContextInjector::collapseDuplicatedListMarkers(*value);
    if (Text::trimmed(collapsed) != Text::trimmed(finalText))
        co_return true; // the field holds more than our text: leave it
    const bool selectedAll = co_await m_injector.sendSelectAllEvent(m_keyTarget);
    if (m_keyTarget->isStopped()) {
        m_report.leftUnrepaired = true; // the text is in the field, only its markers doubled
        co_return true;
    }
    if (selectedAll) {
        co_await sleepFor(m_scheduler, kSelectAllSettle);
    } else {
        const Status erased =
            co_await m_injector.sendCleanBackspaces(Text::graphemeCount(*value), m_keyTarget);
        // The user went on elsewhere meanwhile: the field may hold the text only in part, so it waits on the
        // clipboard rather than being said to be in place.
        if (m_keyTarget->isStopped() || !noteTyped(erased))
            co_return leaveOnClipboard(finalText);
    }
    const Status pasted = notePaste(co_await m_injector.pasteViaClipboardPreservingSnapshot(finalText));
    co_return noteTyped(pasted);
}

// --- Without a stream ---

QCoro::Task<bool> LiveInputSession::finalizeAfterKeyRelease(QString finalText)
{
    const std::shared_ptr<LiveInputSession> keepAlive = shared_from_this();
    co_await stopPacer();
    co_await m_turn.acquire();
    TurnGuard turn{m_turn};
    if (m_ended)
        co_return false;
    m_ended = true;

    bool decided = false;
    bool contextHasInput = false;
    const QString emitted = fieldAsTyped();
    {
        std::lock_guard lock(m_stateLock);
        decided = m_contextDecided;
        contextHasInput = m_context.hasFocusedTextInput;
    }
    if (hasTypingFailed() || !m_injector.isAccessibilityTrusted()) {
        const bool inserted = co_await endWithoutTyping(finalText);
        co_return inserted;
    }
    // Where the focus went, or a draft the user touched, decides first: then the draft is left alone.
    if (const std::optional<bool> delivered = co_await deliverUnlessDraftIsOwn(finalText, emitted))
        co_return *delivered;
    if (!decided || !contextHasInput) {
        const bool hasInput = co_await m_injector.isLikelyEditableFocusAsync();
        if (!hasInput)
            co_return leaveOnClipboard(finalText);
    }

    if (!emitted.isEmpty()) {
        // The draft is right before the caret: it is replaced, or extended when the final text only adds.
        if (finalText == emitted)
            co_return true;
        if (GraphemeDiff::hasPrefix(finalText, emitted) &&
            !finalText.sliced(emitted.size()).contains(u'\n')) {
            // What the window's input method would take goes after the draft as a paste.
            const QString rest = finalText.sliced(emitted.size());
            if (!InputMethodKeys::mayTypeAsKeys(m_keyTarget->inputMethod(), rest)) {
                const Status pasted =
                    notePaste(co_await m_injector.pasteViaClipboardPreservingSnapshot(rest));
                if (!noteTyped(pasted)) {
                    m_report.modifierHeldTooLong = pasted.retryLater;
                    co_return leaveOnClipboard(finalText);
                }
                settleField(finalText);
                co_return true;
            }
            const std::optional<bool> extended = co_await extendDraft(finalText, emitted);
            co_return extended.value_or(true);
        }
        // Select the draft so the paste replaces it: all of the field when it holds nothing else, else the
        // draft's characters left of the caret. Where nothing selects (a terminal), erase it.
        const int draftLength = Text::graphemeCount(emitted);
        const std::optional<QString> value = co_await m_injector.readCurrentFocusedValueAsync();
        bool selected = false;
        if (value && Text::trimmed(*value) == Text::trimmed(emitted))
            selected = co_await m_injector.sendSelectAllEvent(m_keyTarget);
        if (!selected && !m_keyTarget->isStopped())
            selected = co_await m_injector.selectLeftCharacters(draftLength, m_keyTarget);
        if (!selected && m_keyTarget->isStopped()) {
            const bool inserted = co_await endUnlessTyped(finalText, emitted);
            co_return inserted;
        }
        if (!selected) {
            const Status erased = co_await m_injector.sendCleanBackspaces(draftLength, m_keyTarget);
            if (!noteTyped(erased)) {
                const bool inserted = co_await endUnlessTyped(finalText, emitted);
                co_return inserted;
            }
        }
        co_await sleepFor(m_scheduler, kReconcileSettle);
    }
    // A failed paste leaves the text on the clipboard by itself.
    const Status pasted = notePaste(co_await m_injector.pasteViaClipboardPreservingSnapshot(finalText));
    if (!noteTyped(pasted)) {
        m_report.modifierHeldTooLong = pasted.retryLater;
        co_return false;
    }
    settleField(finalText);
    co_return true;
}

QCoro::Task<std::optional<bool>> LiveInputSession::extendDraft(QString finalText, QString draft)
{
    for (int round = 1;; ++round) {
        const QString rest = finalText.sliced(draft.size());
        const quint64 batchesBefore = m_keyTarget->batchesLetThrough();
        const Status typed = co_await m_injector.typeCleanUnicode(rest, m_keyTarget);
        if (noteTyped(typed)) {
            settleField(finalText);
            co_return std::nullopt;
        }
        if (!m_keyTarget->isStopped() || round == kExtendRounds) {
            const bool inserted = co_await endUnlessTyped(finalText, draft);
            co_return inserted;
        }
        // Held back halfway, by a key of the user's pressed perhaps before the field was looked at and heard
        // only now: what went out (whole chunks, one batch each) is the draft now, looked at again.
        const QList<qsizetype> ends = ContextInjector::lineChunkEnds(rest);
        const auto out = static_cast<qsizetype>(m_keyTarget->batchesLetThrough() - batchesBefore);
        draft += rest.first(out == 0 ? 0 : ends.value(std::min(out, ends.size()) - 1));
        {
            std::lock_guard lock(m_stateLock);
            m_inField = draft;
        }
        if (const std::optional<bool> delivered = co_await deliverUnlessDraftIsOwn(finalText, draft))
            co_return delivered;
    }
}

QCoro::Task<bool> LiveInputSession::endUnlessTyped(QString finalText, QString draft)
{
    // Stopped halfway through the finish's own keys (the user pressed one, or the focus went): where the
    // draft stands now is not known, so it is left, and the text goes where the focus is.
    if (m_keyTarget->isStopped()) {
        m_report.strandedDraft = draft;
        if (m_keyTarget->hasLostFocus()) {
            const bool inserted = co_await pasteWhereTheFocusIs(std::move(finalText));
            co_return inserted;
        }
        const Status pasted = notePaste(co_await m_injector.pasteViaClipboardPreservingSnapshot(finalText));
        m_report.pastedAtCaret = pasted.ok;
        m_report.modifierHeldTooLong = pasted.retryLater;
        co_return pasted.ok;
    }
    const bool inserted = co_await endWithoutTyping(std::move(finalText));
    co_return inserted;
}

// --- Cancel ---

QCoro::Task<> LiveInputSession::cancel()
{
    const std::shared_ptr<LiveInputSession> keepAlive = shared_from_this();
    co_await stopPacer();
    co_await m_turn.acquire();
    TurnGuard turn{m_turn};
    if (m_ended)
        co_return;
    m_ended = true;

    // Characters held after a streamed line break never reached the field: what it shows is what counts.
    const QString typed = fieldAsTyped();
    {
        std::lock_guard lock(m_stateLock);
        m_postNewlineGuardBuffer.reset();
        m_emittedText.clear();
        m_targetConfirmedText.clear();
    }
    if (typed.isEmpty() && !isFieldUncertain())
        co_return;
    // Erased only in the target window, and only while it is right before the caret as it was typed:
    // elsewhere, or after the user's own keys, Delete presses would eat text the session never typed.
    const bool touched = m_keyTarget->isStopped();
    const ContextInjector::DraftState state = co_await lookAtDraft(typed);
    if (isFieldUncertain() || !mayEditDraft(state, touched || m_keyTarget->isStopped())) {
        m_report.strandedDraft = typed;
        co_return;
    }
    const Status erased = co_await m_injector.sendCleanBackspaces(Text::graphemeCount(typed), m_keyTarget);
    noteTyped(erased);
}
