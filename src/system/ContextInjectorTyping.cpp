// Keys, the clipboard and list markers: how ContextInjector puts text into the target.
#include "system/ContextInjector.h"
#include "util/Deferred.h"

#include "system/GraphemeDiff.h"
#include "system/InputMethodKeys.h"
#include "system/PastePolicy.h"
#include "util/DictationTrace.h"
#include "util/Text.h"

#include <QRegularExpression>

namespace {

constexpr KeyChord kLineBreakChord{KeyCode::Return, ModifierFlag::Shift};
// Command shortcuts are Ctrl shortcuts on this desktop.
constexpr KeyChord kSelectAllChord{KeyCode::A, ModifierFlag::Control};
constexpr KeyChord kSelectLeftChord{KeyCode::LeftArrow, ModifierFlag::Shift};

const QRegularExpression& leadingMarkerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+\\.\\s+|[-*•]\\s+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& duplicatedMarkerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?m)^[ \\t]*(\\d+\\.|[-*•])\\s+\\1\\s+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& collapsibleMarkerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?m)^([ \\t]*)(\\d+\\.|[-*•])\\s+\\2\\s+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isBlankChar = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && isBlankChar(text[begin]))
        ++begin;
    while (end > begin && isBlankChar(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

Status notTrusted()
{
    return Status::failure(QStringLiteral("Accessibility is not granted: no keys are posted"));
}

// Why keys for a target were held back.
Status targetStopped(const KeyTarget* target)
{
    if (target && target->hasLostFocus())
        return Status::failure(QStringLiteral("the keyboard focus left the window being typed into"));
    return Status::failure(QStringLiteral("the user pressed a key: typing stopped"));
}

// A refusal for a held modifier once part of a batch went out: the batch cannot be run again whole.
Status afterPosting(const Status& status, bool posted)
{
    if (status.retryLater && posted)
        return Status::failure(status.error);
    return status;
}

} // namespace

// --- Keys, blocking ---

Status ContextInjector::typeRawUnicodeLine(const QString& text)
{
    if (text.isEmpty())
        return Status::success();
    if (!isTrusted())
        return notTrusted();
    bool posted = false;
    return typeLineInChunks(text, nullptr, posted);
}

QList<qsizetype> ContextInjector::lineChunkEnds(const QString& line)
{
    const QList<qsizetype> bounds = Text::graphemeBoundaries(line);
    QList<qsizetype> ends;
    qsizetype start = 0;
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        // A character longer than a chunk goes out alone rather than being split.
        if (bounds[i] - start > kTypingChunkCodeUnits && bounds[i - 1] > start)
            ends.append(start = bounds[i - 1]);
    }
    if (start < line.size())
        ends.append(line.size());
    return ends;
}

Status ContextInjector::typeLineInChunks(const QString& text, KeyTarget* target, bool& posted)
{
    qsizetype start = 0;
    for (const qsizetype end : lineChunkEnds(text)) {
        if (!keysReachTarget(target))
            return targetStopped(target);
        const Status typed = afterPosting(m_inputSynth.typeText(text.sliced(start, end - start)), posted);
        if (!typed)
            return typed;
        posted = true;
        start = end;
    }
    return Status::success();
}

Status ContextInjector::typeCleanUnicodeNow(const QString& text, KeyTarget* target)
{
    if (text.isEmpty())
        return Status::success();
    if (!isTrusted())
        return notTrusted();
    return typeLinesNow(text, target);
}

Status ContextInjector::typeLinesNow(const QString& text, KeyTarget* target)
{
    const QStringList lines = text.split(u'\n');
    bool posted = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const Status typed = typeLineInChunks(lines[i], target, posted); !typed)
            return typed;
        if (i + 1 < lines.size()) {
            if (!keysReachTarget(target))
                return targetStopped(target);
            if (const Status broken = afterPosting(m_inputSynth.pressChord(kLineBreakChord), posted); !broken)
                return broken;
            posted = true;
        }
    }
    return Status::success();
}

Status ContextInjector::sendBackspacesNow(int count, KeyTarget* target)
{
    if (count <= 0)
        return Status::success();
    if (!isTrusted())
        return notTrusted();
    if (!keysReachTarget(target))
        return targetStopped(target);
    return m_inputSynth.pressBackspace(count);
}

Status ContextInjector::prepareToTypeNow(const QString& upcoming)
{
    return m_inputSynth.prepareToType(upcoming);
}

// --- Keys from the main thread ---

QCoro::Task<Status> ContextInjector::postWhenModifiersAreFree(std::function<Status()> batch)
{
    const MonotonicTime first = m_scheduler.now();
    for (;;) {
        auto call = onTypingQueue(batch);
        const Status status = co_await call;
        if (!status.retryLater || m_scheduler.now() - first >= kHeldModifierWait)
            co_return status;
        co_await sleepFor(m_scheduler, kHeldModifierPoll);
    }
}

QCoro::Task<Status> ContextInjector::typeCleanUnicodeAsIs(QString text, std::shared_ptr<KeyTarget> target)
{
    if (text.isEmpty())
        co_return Status::success();
    auto posting =
        postWhenModifiersAreFree([this, text, target] { return typeCleanUnicodeNow(text, target.get()); });
    co_return co_await posting;
}

QCoro::Task<Status> ContextInjector::typeCleanUnicode(QString text, std::shared_ptr<KeyTarget> target)
{
    if (text.isEmpty())
        co_return Status::success();
    // Lines go out together up to one that starts with a list marker: only there is there a wait and a look.
    const QStringList lines = text.split(u'\n');
    QString run;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0 && extractLeadingListMarker(lines[i])) {
            const Status before = co_await typeCleanUnicodeAsIs(std::exchange(run, QString()), target);
            if (!before)
                co_return before;
            const Status line = co_await typeSkippingEditorMarker(lines[i], target);
            if (!line)
                co_return line;
        } else {
            run += lines[i];
        }
        if (i + 1 < lines.size())
            run += u'\n';
    }
    const Status result = co_await typeCleanUnicodeAsIs(run, target);
    co_return result;
}

QCoro::Task<Status>
ContextInjector::typePostNewlineSkippingEditorAutoMarker(QString text, std::shared_ptr<KeyTarget> target)
{
    if (text.isEmpty())
        co_return Status::success();
    const Status result = co_await typeSkippingEditorMarker(std::move(text), std::move(target));
    co_return result;
}

QCoro::Task<Status> ContextInjector::typeSkippingEditorMarker(QString piece,
                                                              std::shared_ptr<KeyTarget> target)
{
    const std::optional<QString> marker = extractLeadingListMarker(piece);
    if (!marker) {
        const Status typed = co_await typeCleanUnicodeAsIs(std::move(piece), std::move(target));
        co_return typed;
    }
    co_await sleepFor(m_scheduler, kListMarkerSettle);
    // The look and the typing in one go, so nothing can come between them.
    const QString exact = u'\n' + *marker;
    const QString singleSpaced = u'\n' + trimmedOfSpacesAndTabs(*marker) + u' ';
    const QString rest = piece.sliced(marker->size());
    auto posting = postWhenModifiersAreFree([this, piece, rest, exact, singleSpaced, target] {
        const std::optional<QString> value = readCurrentFocusedValue();
        const bool inserted = value && (value->endsWith(exact) || value->endsWith(singleSpaced));
        return typeCleanUnicodeNow(inserted ? rest : piece, target.get());
    });
    co_return co_await posting;
}

QCoro::Task<Status> ContextInjector::applyCleanUnicodeDelta(QString from, QString to,
                                                            std::shared_ptr<KeyTarget> target)
{
    if (from == to)
        co_return Status::success();
    const GraphemeDiff::CommonPrefix common = GraphemeDiff::commonPrefix(from, to);
    const int erase = Text::graphemeCount(from) - common.characters;
    if (erase > 0) {
        const Status erased = co_await sendCleanBackspaces(erase, target);
        if (!erased)
            co_return erased;
    }
    const Status result = co_await typeCleanUnicode(to.sliced(common.codeUnits), target);
    co_return result;
}

QCoro::Task<Status> ContextInjector::sendCleanBackspaces(int count, std::shared_ptr<KeyTarget> target)
{
    // Presses are numbered from 0; a pause follows each one whose number is a non-zero multiple of 14.
    int pressed = 0;
    while (pressed < count) {
        const int pauseAfter = (pressed / kBackspacePauseEvery + 1) * kBackspacePauseEvery;
        const int run = std::min(count, pauseAfter + 1) - pressed;
        auto posting =
            postWhenModifiersAreFree([this, run, target] { return sendBackspacesNow(run, target.get()); });
        const Status sent = co_await posting;
        if (!sent)
            co_return sent;
        pressed += run;
        if (pressed == pauseAfter + 1)
            co_await sleepFor(m_scheduler, kBackspacePause);
    }
    co_return Status::success();
}

QCoro::Task<bool> ContextInjector::sendSelectAllEvent(std::shared_ptr<KeyTarget> target)
{
    auto posting = postWhenModifiersAreFree([this, target] {
        // Whether the focus is still in the target comes first: a terminal the user went to is not the
        // target's, and the focus leaving must be noticed, not taken for a field that cannot select.
        if (!isTrusted() || !keysReachTarget(target.get()) || isTerminalFrontmost())
            return Status::failure(QStringLiteral("nothing selects here"));
        return m_inputSynth.pressChord(kSelectAllChord);
    });
    const Status selected = co_await posting;
    co_return selected.ok;
}

QCoro::Task<bool> ContextInjector::selectLeftCharacters(int count, std::shared_ptr<KeyTarget> target)
{
    auto posting = postWhenModifiersAreFree([this, count, target] {
        // Whether the focus is still in the target comes first: a terminal the user went to is not the
        // target's, and the focus leaving must be noticed, not taken for a field that cannot select.
        if (!isTrusted() || !keysReachTarget(target.get()) || isTerminalFrontmost())
            return Status::failure(QStringLiteral("nothing selects here"));
        for (int i = 0; i < count; ++i) {
            if (const Status pressed = afterPosting(m_inputSynth.pressChord(kSelectLeftChord), i > 0);
                !pressed)
                return pressed;
        }
        return Status::success();
    });
    const Status selected = co_await posting;
    co_return selected.ok;
}

// --- Clipboard ---

PasteResult::operator Status() const
{
    switch (outcome) {
    case Outcome::pasted:
        return Status::success();
    case Outcome::notTaken:
        return Status::failure(QStringLiteral("the target did not take the pasted text"));
    case Outcome::focusLeft:
        return Status::failure(QStringLiteral("the keyboard focus left the window being typed into"));
    case Outcome::keysFailed:
        break;
    }
    return Status::failure(error);
}

QCoro::Task<PasteResult>
ContextInjector::pasteViaClipboardPreservingSnapshot(QString text, std::shared_ptr<KeyTarget> target)
{
    using Outcome = PasteResult::Outcome;
    if (text.isEmpty())
        co_return PasteResult{};
    if (!isTrusted())
        co_return PasteResult{Outcome::keysFailed, notTrusted().error};
    const std::weak_ptr<const void> lifetime = m_lifetime;
    Clipboard* const primarySelection = m_clipboard.primarySelection();
    auto ask = onTypingQueue([this, primarySelection, target] {
        const std::optional<FrontmostApplication> app =
            target ? target->m_application : frontmostApplication();
        // Asked now, not when the target was taken: the user may have begun composing since.
        const bool inputMethodOwnsKeys =
            m_inputMethods && app && InputMethodKeys::ownsKeys(m_inputMethods->focusedWindow(app->processId));
        return PasteWindow{PastePolicy::methodFor(app, primarySelection != nullptr, inputMethodOwnsKeys),
                           target ? target->m_window : m_workspace.keyboardFocusWindow(),
                           inputMethodOwnsKeys};
    });
    const PasteWindow window = co_await ask;
    Clipboard* const primary = window.method.viaPrimarySelection ? primarySelection : nullptr;

    // The user's clipboard is waited on for a bounded time: reads still under way then hand over what they
    // have, the rest said lost.
    const MonotonicTime giveUpAt = m_scheduler.now() + kClipboardReadLimit;
    ScheduledWork cut(&m_scheduler, m_scheduler.schedule(kClipboardReadLimit, [this, lifetime] {
        if (!lifetime.expired())
            cutClipboardReads();
    }));
    // While our previous paste is still on the clipboard, the user's own contents are the ones waiting to
    // be restored; a fresh snapshot would only capture our own pasted text. The same holds for PRIMARY,
    // whose owner is asked while the clipboard is read.
    std::shared_ptr<Deferred<ClipboardSnapshot>> primaryRead;
    if (primary && !(m_pendingRestore && m_pendingRestore->primarySnapshot && primary->ownsContents())) {
        primaryRead = Deferred<ClipboardSnapshot>::create();
        primary->readSnapshot(
            [primaryRead](ClipboardSnapshot read) { primaryRead->resolve(std::move(read)); });
    }
    ClipboardSnapshot previous;
    const bool pendingHoldsUsers =
        m_pendingRestore && (m_pendingRestore->pastedFromPrimary || m_clipboard.ownsContents());
    if (!pendingHoldsUsers) {
        previous = co_await userClipboardSnapshot(giveUpAt);
        if (lifetime.expired())
            co_return PasteResult{Outcome::keysFailed,
                                  QStringLiteral("paste abandoned: the injector is gone")};
        if (!previous.losses.isEmpty() && m_clipboardNotKept)
            m_clipboardNotKept(previous.losses, previous.isEmpty());
    }
    std::optional<ClipboardSnapshot> previousPrimary;
    if (primaryRead) {
        ClipboardSnapshot read = co_await *primaryRead;
        if (lifetime.expired())
            co_return PasteResult{Outcome::keysFailed,
                                  QStringLiteral("paste abandoned: the injector is gone")};
        previousPrimary = std::move(read);
    }
    cut.cancel();
    // A paste that went out meanwhile holds the user's contents now.
    if (m_pendingRestore && (m_pendingRestore->pastedFromPrimary || m_clipboard.ownsContents()))
        previous = std::move(m_pendingRestore->snapshot);
    if (primary && m_pendingRestore && m_pendingRestore->primarySnapshot && primary->ownsContents())
        previousPrimary = std::move(*m_pendingRestore->primarySnapshot);
    else if (!primary && m_pendingRestore)
        restorePrimaryNow(*m_pendingRestore); // this paste does not go through PRIMARY
    if (m_pendingRestore) {
        m_pendingRestore->outcome->resolve(
            {m_pendingRestore->requested ? Outcome::pasted : Outcome::notTaken, {}});
        m_pendingRestore.reset();
    }
    m_syncGuard.reset();

    // The text goes where the keys will read it: PRIMARY alone for the xterm family, so that a clipboard
    // manager that copies each new clipboard to PRIMARY does not take the paste over; the clipboard
    // otherwise. A manager that keeps the selections alike copies what PRIMARY holds over the clipboard a
    // moment after each change (the pasted text, then the selection given back): the user's clipboard is
    // put back over such copies until a while after the paste.
    if (primary) {
        QStringList ours{text};
        if (previousPrimary) {
            if (const QString selected = previousPrimary->shortText(kSelectionSyncTextBytes);
                !selected.isEmpty())
                ours.append(selected);
        }
        guardAgainstSelectionSync(previous, std::move(ours), kClipboardOfferLimit + kClipboardRestoreLimit);
    }
    Clipboard& pasteFrom = primary ? *primary : m_clipboard;
    const bool ready = co_await offerForPaste(pasteFrom, text, window.window);
    if (lifetime.expired())
        co_return PasteResult{Outcome::keysFailed, QStringLiteral("paste abandoned: the injector is gone")};
    if (!ready) {
        keepTextForUser(text);
        co_return PasteResult{Outcome::keysFailed,
                              QStringLiteral("the clipboard could not be taken for the paste")};
    }
    // Held from now on, so a paste that follows before these keys are out still finds the user's contents.
    const quint64 restoreId = ++m_lastRestoreId;
    m_pendingRestore = std::make_unique<PendingRestore>();
    m_pendingRestore->id = restoreId;
    m_pendingRestore->text = text;
    m_pendingRestore->snapshot = std::move(previous);
    m_pendingRestore->primarySnapshot = std::move(previousPrimary);
    m_pendingRestore->pastedFromPrimary = primary != nullptr;
    m_pendingRestore->clipboardChanges = m_clipboard.changeCount();
    auto outcome = Deferred<PasteResult>::create();
    m_pendingRestore->outcome = outcome;

    // The keys wait (bounded) while the user holds a modifier of their own.
    auto windowChanged = std::make_shared<std::atomic<bool>>(false);
    const auto batch = [this, window, target, primarySelection, windowChanged] {
        // Only the focus counts here: a key the user pressed meanwhile (the next dictation's trigger, say)
        // stops typing, not this one chord into the dictation's own window.
        if (target && !focusIsOn(*target)) {
            target->m_lost = true;
            target->m_focusEverLeft = true;
            qInfo("The keyboard focus left the dictation's window: the paste keys are not sent");
            *windowChanged = true;
            return Status::failure(QStringLiteral("the keyboard focus left the window being typed into"));
        }
        // Without a target, the window with the focus at the start must still have it (the user may have
        // gone elsewhere while the clipboard's owner was read), and the keys chosen then must still be its.
        if (!target && (m_workspace.keyboardFocusWindow() != window.window ||
                        PastePolicy::methodFor(frontmostApplication(), primarySelection != nullptr,
                                               window.inputMethodOwnsKeys) != window.method)) {
            qInfo("The window in front changed during the paste: its keys are not sent");
            *windowChanged = true;
            return Status::failure(QStringLiteral("the window in front changed"));
        }
        return m_inputSynth.pressChord(window.method.chord);
    };
    // As postWhenModifiersAreFree, but before each try the text must still be what the keys will paste: a
    // copy the user made while the keys waited is kept for the restore, and the text offered again.
    Status pressed;
    const MonotonicTime firstTry = m_scheduler.now();
    for (;;) {
        if (m_pendingRestore && m_pendingRestore->id == restoreId && !pasteFrom.ownsContents()) {
            qInfo("The clipboard changed while the paste keys waited: the text is offered again");
            const bool offeredAgain =
                co_await offerAgainOverNewerCopy(pasteFrom, text, window.window, restoreId);
            if (lifetime.expired())
                co_return PasteResult{Outcome::keysFailed,
                                      QStringLiteral("paste abandoned: the injector is gone")};
            if (!offeredAgain) {
                pressed = Status::failure(QStringLiteral("the clipboard could not be taken for the paste"));
                break;
            }
        }
        auto call = onTypingQueue(batch);
        pressed = co_await call;
        if (lifetime.expired())
            co_return PasteResult{Outcome::keysFailed,
                                  QStringLiteral("paste abandoned: the injector is gone")};
        if (!pressed.retryLater || m_scheduler.now() - firstTry >= kHeldModifierWait)
            break;
        co_await sleepFor(m_scheduler, kHeldModifierPoll);
        if (lifetime.expired())
            co_return PasteResult{Outcome::keysFailed,
                                  QStringLiteral("paste abandoned: the injector is gone")};
    }
    enum class Keys { sent, focusLeft, failed };
    const Keys keys = pressed ? Keys::sent : *windowChanged ? Keys::focusLeft : Keys::failed;
    if (lifetime.expired())
        co_return PasteResult{Outcome::keysFailed, QStringLiteral("paste abandoned: the injector is gone")};
    if (keys == Keys::sent && m_trace)
        m_trace->mark(DictationTrace::Step::pasteSent);
    if (!m_pendingRestore || m_pendingRestore->id != restoreId) {
        // A later paste or the safety clipboard took over before the keys were out.
        PasteResult settled = co_await *outcome;
        if (keys != Keys::sent)
            settled.outcome = Outcome::focusLeft;
        co_return settled;
    }
    if (keys != Keys::sent) {
        // The text stays on the clipboard for the user (unless a newer copy of theirs is there); nothing will
        // paste from PRIMARY.
        settlePendingRestore(Outcome::notTaken);
        PasteResult failed = co_await *outcome;
        failed.outcome = keys == Keys::focusLeft ? Outcome::focusLeft : Outcome::keysFailed;
        failed.error = pressed.error;
        co_return failed;
    }
    m_pendingRestore->pastedAt = m_scheduler.now();
    checkClipboardRestore(); // a target may have asked already
    co_return co_await *outcome;
}

QCoro::Task<bool> ContextInjector::offerForPaste(Clipboard& pasteFrom, QString text, quint64 targetWindow)
{
    auto offered = Deferred<bool>::create();
    pasteFrom.offerForPaste(text, targetWindow, [offered] { offered->resolve(true); });
    ScheduledWork offerLimit(
        &m_scheduler, m_scheduler.schedule(kClipboardOfferLimit, [offered] { offered->resolve(false); }));
    co_return co_await *offered;
}

QCoro::Task<bool> ContextInjector::offerAgainOverNewerCopy(Clipboard& pasteFrom, QString text,
                                                           quint64 targetWindow, quint64 restoreId)
{
    const std::weak_ptr<const void> lifetime = m_lifetime;
    const MonotonicTime giveUpAt = m_scheduler.now() + kClipboardReadLimit;
    ScheduledWork cut(&m_scheduler, m_scheduler.schedule(kClipboardReadLimit, [this, lifetime] {
        if (!lifetime.expired())
            cutClipboardReads();
    }));
    ClipboardSnapshot newer;
    if (&pasteFrom == &m_clipboard) {
        newer = co_await userClipboardSnapshot(giveUpAt);
    } else {
        auto read = Deferred<ClipboardSnapshot>::create();
        pasteFrom.readSnapshot([read](ClipboardSnapshot snapshot) { read->resolve(std::move(snapshot)); });
        newer = co_await *read;
    }
    if (lifetime.expired())
        co_return false;
    cut.cancel();
    if (!m_pendingRestore || m_pendingRestore->id != restoreId)
        co_return true; // another paste or the safety clipboard took over: the keys find out
    if (!newer.losses.isEmpty() && m_clipboardNotKept)
        m_clipboardNotKept(newer.losses, newer.isEmpty());
    if (&pasteFrom == &m_clipboard) {
        m_pendingRestore->snapshot = std::move(newer);
        m_pendingRestore->newerCopy = true;
    } else {
        m_pendingRestore->primarySnapshot = std::move(newer);
    }
    const bool ready = co_await offerForPaste(pasteFrom, text, targetWindow);
    co_return !lifetime.expired() && ready;
}

void ContextInjector::prefetchClipboardSnapshot()
{
    if (m_pendingRestore && (m_pendingRestore->pastedFromPrimary || m_clipboard.ownsContents()))
        return; // the user's contents are already held for the restore
    if (!m_snapshotRead || m_snapshotRead->changeCount != m_clipboard.changeCount())
        startSnapshotRead();
}

void ContextInjector::startSnapshotRead()
{
    auto read = std::make_shared<SnapshotRead>();
    read->changeCount = m_clipboard.changeCount();
    m_snapshotRead = read;
    m_snapshotRelease.cancel();
    std::weak_ptr<const void> lifetime = m_lifetime;
    m_clipboard.readSnapshot([this, lifetime, read](ClipboardSnapshot snapshot) {
        if (lifetime.expired())
            return;
        read->snapshot = std::move(snapshot);
        for (std::coroutine_handle<> waiter : std::exchange(read->waiters, {})) {
            m_scheduler.schedule(Duration::zero(), [lifetime, waiter] {
                if (!lifetime.expired())
                    waiter.resume();
            });
        }
        if (m_snapshotRead == read) {
            m_snapshotRelease =
                ScheduledWork(&m_scheduler, m_scheduler.schedule(kPrefetchedSnapshotKept, [this, read] {
                    if (m_snapshotRead == read)
                        m_snapshotRead.reset();
                }));
        }
    });
}

QCoro::Task<ClipboardSnapshot> ContextInjector::userClipboardSnapshot(MonotonicTime giveUpAt)
{
    // A copy that lands while the owner is read may be missing from what comes back: then read again, a
    // few times at most (a clipboard that never holds still gets the last read), and not once the time for
    // it is up.
    constexpr int kReads = 3;
    std::optional<ClipboardSnapshot> ownerQuitRead;
    for (int attempt = 1;; ++attempt) {
        if (!m_snapshotRead || m_snapshotRead->changeCount != m_clipboard.changeCount())
            startSnapshotRead();
        const std::shared_ptr<SnapshotRead> read = m_snapshotRead;
        SnapshotReady ready{read};
        co_await ready;
        const bool changed = read->changeCount != m_clipboard.changeCount();
        if (!changed || attempt == kReads || m_scheduler.now() >= giveUpAt) {
            // Used once: the contents are held for the restore from here.
            if (m_snapshotRead == read) {
                m_snapshotRead.reset();
                m_snapshotRelease.cancel();
            }
            // An owner that quit mid-read leaves an empty clipboard: what it handed over, and the word of
            // what it took with it, are what the user had.
            if (ownerQuitRead && read->snapshot->isEmpty() && read->snapshot->losses.isEmpty())
                co_return *ownerQuitRead;
            co_return *read->snapshot;
        }
        if (read->snapshot->ownerQuit())
            ownerQuitRead = read->snapshot;
    }
}

void ContextInjector::cutClipboardReads()
{
    m_clipboard.cutShortReads();
    if (Clipboard* primary = m_clipboard.primarySelection())
        primary->cutShortReads();
}

void ContextInjector::checkClipboardRestore()
{
    if (!m_pendingRestore)
        return;
    PendingRestore& pending = *m_pendingRestore;
    Clipboard* const primary = m_clipboard.primarySelection();
    Clipboard& pastedFrom = pending.pastedFromPrimary && primary ? *primary : m_clipboard;
    if (!pending.requested && pastedFrom.contentsWereRequested()) {
        pending.requested = true;
        if (m_trace)
            m_trace->mark(DictationTrace::Step::clipboardRequested);
        // The paste went through: its caller learns so now, the user's contents follow once it is time.
        pending.outcome->resolve({PasteResult::Outcome::pasted, {}});
    }
    // Someone copied (or selected) since: theirs stays.
    if (!pending.pastedFromPrimary && !m_clipboard.ownsContents())
        pending.snapshot = {};
    if (pending.primarySnapshot && (!primary || !primary->ownsContents()))
        pending.primarySnapshot.reset();
    const bool nothingToGiveBack = (pending.pastedFromPrimary || pending.snapshot.isEmpty()) &&
                                   (!pending.primarySnapshot || pending.primarySnapshot->isEmpty());
    const Duration waited = m_scheduler.now() - pending.pastedAt;
    if (pending.requested && (waited >= kClipboardRestoreDelay || nothingToGiveBack)) {
        settlePendingRestore(PasteResult::Outcome::pasted);
        return;
    }
    if (!pending.requested && waited >= kClipboardRestoreLimit) {
        // Nobody that is the target asked for the text: it did not land (an input method composing in the
        // target takes the keys). It stays on the clipboard for the user.
        qInfo("The paste target never asked for the pasted text: it stays on the clipboard");
        settlePendingRestore(PasteResult::Outcome::notTaken);
        return;
    }
    const Duration next = pending.requested
                              ? kClipboardRestoreDelay - waited
                              : std::min<Duration>(kClipboardRequestPoll, kClipboardRestoreLimit - waited);
    pending.check =
        ScheduledWork(&m_scheduler, m_scheduler.schedule(next, [this] { checkClipboardRestore(); }));
}

void ContextInjector::settlePendingRestore(PasteResult::Outcome outcome)
{
    if (!m_pendingRestore)
        return;
    const std::unique_ptr<PendingRestore> pending = std::move(m_pendingRestore);
    pending->check.cancel();
    Clipboard* const primary = m_clipboard.primarySelection();
    if (outcome != PasteResult::Outcome::pasted) {
        // The text stays for the user; PRIMARY, which nothing pastes from now, is the user's again. A copy
        // the user made after the paste took the clipboard stays instead: given back where the paste had
        // taken the clipboard again, left alone where it is still there.
        m_syncGuard.reset();
        restorePrimaryNow(*pending);
        bool textKept = false;
        const bool copiedOverPrimaryPaste = pending->pastedFromPrimary && !m_clipboard.ownsContents() &&
                                            m_clipboard.changeCount() != pending->clipboardChanges;
        if (copiedOverPrimaryPaste) {
            // Left where it is.
        } else if (pending->pastedFromPrimary || m_clipboard.ownsContents()) {
            if (pending->newerCopy && !pending->snapshot.isEmpty() && !pending->pastedFromPrimary) {
                m_clipboard.restore(pending->snapshot);
            } else {
                keepTextForUser(pending->text);
                textKept = true;
            }
        }
        pending->outcome->resolve({outcome, {}, textKept});
        return;
    }
    if (!pending->pastedFromPrimary && !pending->snapshot.isEmpty() && m_clipboard.ownsContents())
        m_clipboard.restore(pending->snapshot);
    if (pending->primarySnapshot && !pending->primarySnapshot->isEmpty() && primary &&
        primary->ownsContents()) {
        primary->restore(*pending->primarySnapshot);
        // A manager that keeps the selections alike copies the selection given back over the clipboard.
        if (m_syncGuard)
            m_syncGuard->until = m_scheduler.now() + kSelectionSyncGuard;
    }
    pending->outcome->resolve({outcome, {}});
}

void ContextInjector::restoreClipboardNow()
{
    if (!m_pendingRestore)
        return;
    m_pendingRestore->requested = true;
    settlePendingRestore(PasteResult::Outcome::pasted);
    m_syncGuard.reset();
}

void ContextInjector::restorePrimaryNow(PendingRestore& pending)
{
    Clipboard* const primary = m_clipboard.primarySelection();
    if (primary && pending.primarySnapshot && !pending.primarySnapshot->isEmpty() && primary->ownsContents())
        primary->restore(*pending.primarySnapshot);
    pending.primarySnapshot.reset();
}

void ContextInjector::keepTextForUser(const QString& text)
{
    // Unmarked, unlike the paste's short-lived copy: the user may well want it in a clipboard history.
    m_clipboard.setText(text);
}

void ContextInjector::guardAgainstSelectionSync(ClipboardSnapshot clipboard, QStringList ours,
                                                Duration atLeast)
{
    m_syncGuard.reset();
    if (clipboard.isEmpty())
        return;
    auto guard = std::make_unique<SelectionSyncGuard>();
    guard->clipboard = std::move(clipboard);
    guard->ours = std::move(ours);
    guard->changeCount = m_clipboard.changeCount();
    guard->until = m_scheduler.now() + atLeast;
    guard->poll = ScheduledWork(&m_scheduler,
                                m_scheduler.schedule(kSelectionSyncPoll, [this] { checkSelectionSync(); }));
    m_syncGuard = std::move(guard);
}

void ContextInjector::checkSelectionSync()
{
    if (!m_syncGuard)
        return;
    SelectionSyncGuard& guard = *m_syncGuard;
    if (m_scheduler.now() >= guard.until) {
        m_syncGuard.reset();
        return;
    }
    guard.poll = ScheduledWork(&m_scheduler,
                               m_scheduler.schedule(kSelectionSyncPoll, [this] { checkSelectionSync(); }));
    const quint64 changes = m_clipboard.changeCount();
    if (changes == guard.changeCount || m_clipboard.ownsContents())
        return;
    guard.changeCount = changes;
    // Someone else's clipboard now: a copy of one of our PRIMARY texts is the manager's, not the user's.
    std::weak_ptr<const void> lifetime = m_lifetime;
    m_clipboard.readShortText(kSelectionSyncTextBytes, [this, lifetime, changes](const QString& now) {
        if (lifetime.expired() || !m_syncGuard || m_clipboard.changeCount() != changes || now.isEmpty())
            return;
        if (!m_syncGuard->ours.contains(now))
            return;
        qInfo("A clipboard manager copied the PRIMARY selection over the clipboard: the user's goes back");
        m_clipboard.restore(m_syncGuard->clipboard);
    });
}

QCoro::Task<Status> ContextInjector::injectTextAtCursor(QString text,
                                                        std::optional<ActiveScreenContext> context)
{
    Q_UNUSED(context);
    const Status result = co_await pasteViaClipboardPreservingSnapshot(std::move(text));
    co_return result;
}

void ContextInjector::saveToSafetyClipboard(const QString& text)
{
    if (text.isEmpty())
        return;
    // A restore still waiting from an earlier paste would overwrite the text left here for the user; the
    // user's PRIMARY selection goes back now.
    if (m_pendingRestore) {
        restorePrimaryNow(*m_pendingRestore);
        m_pendingRestore->outcome->resolve(
            {m_pendingRestore->requested ? PasteResult::Outcome::pasted : PasteResult::Outcome::notTaken,
             {}});
    }
    m_pendingRestore.reset();
    m_syncGuard.reset();
    m_clipboard.setText(text);
}

bool ContextInjector::hasPendingClipboardRestore() const
{
    return m_pendingRestore != nullptr;
}

// --- List markers ---

std::optional<QString> ContextInjector::extractLeadingListMarker(const QString& text)
{
    const QRegularExpression& pattern = leadingMarkerPattern();
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

bool ContextInjector::containsDuplicatedListMarker(const QString& text, const QString& expected)
{
    if (text == expected)
        return false;
    const QRegularExpression& pattern = duplicatedMarkerPattern();
    if (!pattern.isValid())
        return false;
    return pattern.match(text).hasMatch() && !pattern.match(expected).hasMatch();
}

QString ContextInjector::collapseDuplicatedListMarkers(const QString& text)
{
    const QRegularExpression& pattern = collapsibleMarkerPattern();
    if (!pattern.isValid())
        return text;
    QString result = text;
    result.replace(pattern, QStringLiteral("\\1\\2 "));
    return result;
}
