#include "core/AppState.h"

#include "core/KeychainHelper.h"
#include "core/NoticeTexts.h"
#include "lexicon/PersonalLexiconStore.h"
#include "llm/PolishEngine.h"
#include "model/AudioLevelBus.h"
#include "platform/Clipboard.h"
#include "platform/SoundPlayer.h"
#include "platform/Workspace.h"
#include "system/ContextInjector.h"
#include "system/HotkeyMonitor.h"
#include "system/LiveInputSession.h"
#include "system/SystemAudioDucker.h"
#include "util/AppIdentity.h"
#include "util/Deferred.h"
#include "util/DictationTrace.h"
#include "util/Text.h"

#include <QPointer>

namespace {

constexpr Duration kTailPause = std::chrono::milliseconds(100);
constexpr double kIdleAfterCompleted = 0.35;
constexpr double kIdleAfterEngineError = 2.5;
constexpr double kIdleAfterAccessibilityError = 2.6;
constexpr double kIdleAfterSavedToClipboard = 2.6;
constexpr double kIdleAfterPermissionError = 2.8;
constexpr int kHotwordLimit = 64;
constexpr int kRecalledTermLimit = 26;
constexpr int kSandboxTailCharacters = 140;
constexpr int kDialogContextCharacters = 100;
constexpr int kMaxDialogContextTexts = 2;
constexpr int kRecentPolishedAtBegin = 2;
constexpr int kRecentOutputsForPolish = 3;
constexpr int kMatchedTermsKept = 5;
constexpr float kStartSoundVolume = 0.3f;
constexpr float kCloseSoundVolume = 0.26f;
constexpr float kCancelSoundVolume = 0.22f;
constexpr double kAutoLearnFirstCheck = 5.5;
constexpr double kAutoLearnSecondCheck = 6.8;
// What a begin waits at most for the clipboard's owner: the text only adds to the recogniser's hint.
constexpr Duration kClipboardHintWait = std::chrono::milliseconds(150);
// The most of the clipboard's text read for the hint: 42 characters, even of the longest in use (emoji
// sequences), with white space around them. A longer text cannot be a hint and is never read whole.
constexpr qsizetype kClipHintMaxBytes = 4096;

// The desktop's settings as a Linux user finds them: the sound settings' input device, the accessibility
// switch (AT-SPI); speech needs no permission here, only a recogniser.
constexpr QStringView kNoMicrophoneText = u"请在桌面的声音设置中启用麦克风输入设备";
constexpr QStringView kNoMicrophoneBanner =
    u"⚠️ "
    u"没有可用的麦克风：声音服务未运行或没有输入设备，请在桌面的声音设置中启用麦克风输入设备";
constexpr QStringView kNoRecognizerText = u"未找到可用的语音识别引擎，请配置本地模型或云端语音密钥";
constexpr QStringView kNoAccessibilityText = u"请在桌面设置中开启辅助功能（AT-SPI）才能写入外部输入框";
const QString kOwnWindowTargetName = QStringLiteral("Quorbell 试音沙盒");
const QString kSavedToClipboardText = QStringLiteral("已暂存剪贴板 · Ctrl+V 粘贴");
// A failure this soon after the pill showed listening is a start that failed (a key refused at once): the
// user has not begun to speak, and their next press is a new start, not the stop of a recording they saw run.
constexpr Duration kRecordingSeenAfter = seconds(1.0);

// The newest `count` polished texts, newest first.
QStringList newestPolished(const QList<DictationRecord>& history, int count)
{
    QStringList texts;
    for (qsizetype i = 0; i < history.size() && i < count; ++i)
        texts.append(history.at(i).polishedText);
    return texts;
}

bool isFileManager(const QString& bundleID)
{
    static const QStringList fileManagers = {
        QStringLiteral("com.apple.finder"),
        QStringLiteral("org.gnome.Nautilus"),
        QStringLiteral("nautilus"),
        QStringLiteral("org.kde.dolphin"),
        QStringLiteral("dolphin"),
        QStringLiteral("thunar"),
        QStringLiteral("Thunar"),
        QStringLiteral("nemo"),
        QStringLiteral("caja"),
        QStringLiteral("pcmanfm"),
    };
    return fileManagers.contains(bundleID, Qt::CaseInsensitive);
}

// What the user calls an application: its name, else its identifier.
QString applicationName(const FrontmostApplication& app)
{
    if (!app.name.isEmpty())
        return app.name;
    return app.bundleIdentifier.isEmpty() ? QStringLiteral("Unknown") : app.bundleIdentifier;
}

// What became of a dictation whose live typing stopped before its end (the focus left, the user pressed a
// key, a modifier was held past the wait): what stayed in the window it began in, and where the text went.
// None when the text took the draft's place in that window as if nothing had happened, or typing simply
// failed (the clipboard phase says that).
std::optional<Notice> liveTypingStoppedNotice(const QString& appName, const LiveInputSession& live,
                                              bool inserted)
{
    using Why = NoticeTexts::LiveTypingStop;
    using Where = NoticeTexts::AfterLiveTypingStopped;
    const LiveInputSession::Report& report = live.report();
    Why why = Why::focusLeft;
    if (report.modifierHeldTooLong)
        why = Why::modifierHeld;
    else if (live.focusEverLeftTarget())
        why = Why::focusLeft;
    else if (live.interruptedByUserKey())
        why = Why::userKey;
    else
        return std::nullopt;
    // Said as it went: a paste only where one went.
    Where where = Where::leftOnClipboard;
    if (report.pastedElsewhere)
        where = Where::pastedWhereTheFocusIs;
    else if (!inserted)
        where = report.textOnClipboard ? Where::leftOnClipboard : Where::keptInHistory;
    else if (report.pastedAtCaret)
        where = Where::pastedAtCaret;
    else if (report.leftUnrepaired)
        where = Where::leftInFirstWindow;
    else
        return std::nullopt;
    return NoticeTexts::liveTypingStopped(
        appName, why, where, report.pastedElsewhere ? applicationName(*report.pastedElsewhere) : QString(),
        report.strandedDraft);
}

// Starts the traced steps at the stop key and ends the traced dictation on every way out of the finish.
class TracedFinish {
public:
    explicit TracedFinish(DictationTrace* trace) : m_trace(trace)
    {
        if (m_trace)
            m_trace->stopKeyPressed();
    }
    ~TracedFinish()
    {
        if (m_trace)
            m_trace->dictationEnded();
    }
    TracedFinish(const TracedFinish&) = delete;
    TracedFinish& operator=(const TracedFinish&) = delete;

    void mark(DictationTrace::Step step)
    {
        if (m_trace)
            m_trace->mark(step);
    }

private:
    DictationTrace* m_trace;
};

} // namespace

// Ends a finish on every way out of it: system audio comes back, the flag falls and a start that waited for
// the finish begins. A state that is gone needs none of it.
class AppState::FinishEnd {
public:
    explicit FinishEnd(AppState& state) : m_state(&state) { Q_EMIT state.finishStarted(); }
    ~FinishEnd()
    {
        if (!m_state)
            return;
        m_state->m_audioDucker->restoreIfNeeded();
        m_state->endFinalizing();
        Q_EMIT m_state->finishEnded();
    }
    FinishEnd(const FinishEnd&) = delete;
    FinishEnd& operator=(const FinishEnd&) = delete;

private:
    QPointer<AppState> m_state;
};

// --- begin -------------------------------------------------------------------------------------------------

void AppState::beginDictationSession()
{
    if (resumeStoppedStart())
        return;
    if (m_isFinalizingSession) {
        m_hotkeyMonitor->syncRecordingState(true);
        if (std::exchange(m_startAwaitsFinish, true))
            return;
        // Taken, not dropped, and shown at once: the microphone opens now and keeps what the user says for
        // this dictation, which begins once the last one is delivered. The trigger counts it as on, so the
        // user's next press is its stop.
        m_stopBeforeBegin = false;
        m_startPressedIn.emplace(lookWherePressed(true));
        if (m_micAuthorized)
            m_asrEngine->holdAudioForNextSession();
        showStartAtOnce();
        return;
    }
    if (m_isSessionActive || isStartingSession()) {
        m_hotkeyMonitor->syncRecordingState(true);
        return;
    }
    std::optional<PressedIn> pressedIn = std::exchange(m_startPressedIn, std::nullopt);
    if (!m_hasDesktopStatus) {
        // Pressed right after launch: the start-up load begins the session once it has the answers.
        m_startAwaitsStatus = true;
        m_startPressedIn.emplace(lookWherePressed(false));
        return;
    }
    if (!m_micAuthorized || !m_speechAuthorized || !m_accessibilityGranted)
        refreshPermissionStatus();
    if (!m_micAuthorized || !m_speechAuthorized) {
        QPointer<AppState> self(this);
        m_asrEngine->requestPermissions([self](bool microphone, bool speech) {
            if (!self)
                return;
            self->publish(self->m_micAuthorized, microphone);
            self->publish(self->m_speechAuthorized, speech);
            // The pill draws the error without words: the banner says why.
            if (!microphone) {
                self->setPhase(PipelinePhase::error(kNoMicrophoneText.toString()));
                self->setStatusBanner(kNoMicrophoneBanner.toString());
            } else if (!speech) {
                self->setPhase(PipelinePhase::error(kNoRecognizerText.toString()));
                self->setStatusBanner(kNoRecognizerText.toString());
            }
            if (!microphone || !speech)
                self->scheduleIdleReset(kIdleAfterPermissionError);
            // Granted or not, the user triggers again: nothing starts on its own.
        });
        return;
    }
    if (m_services.trace)
        m_services.trace->startKeyPressed();
    // The microphone opens on the engine's queue and keeps what it hears while the rest of the start is
    // prepared, and the pill shows the dictation at once; without Accessibility the session may yet be
    // refused, and then no microphone should open.
    if (m_accessibilityGranted)
        m_asrEngine->holdAudioForNextSession();
    showStartAtOnce();
    // Begun from the tray too: the trigger's next tap is this dictation's stop.
    m_hotkeyMonitor->syncRecordingState(true);
    m_pendingStart = ++m_lastStart;
    // Runs on by itself; a cancel meanwhile drops it, a stop ends it.
    startDictationSession(m_pendingStart, pressedIn ? std::move(*pressedIn) : lookWherePressed(false));
}

AppState::PressedIn AppState::lookWherePressed(bool afterLastFinish)
{
    // One look at the desktop for all three, so they name the same window. Taken at the press: the session
    // begins only after slower answers (the clipboard's owner), and the user may have clicked elsewhere.
    std::shared_ptr<KeyTarget> paste = m_contextInjector->targetFocusedWindow();
    std::shared_ptr<KeyTarget> liveTyping = m_contextInjector->targetLike(paste);
    auto front = m_contextInjector->applicationOf(paste);
    return PressedIn{std::move(paste), std::move(liveTyping), std::move(front), afterLastFinish};
}

void AppState::showStartAtOnce()
{
    if (std::exchange(m_startCueGiven, true))
        return;
    setPhase(PipelinePhase::listening(QString(), DictationMode::dictate));
    m_listeningShownAt = m_scheduler.now();
    if (m_llmConfig.enableAutoMuteDuringDictation)
        m_audioDucker->muteIfNeeded();
    else
        m_services.soundPlayer->play(SystemSound::Tink, kStartSoundVolume);
}

void AppState::showFinishPhase(PipelinePhase phase)
{
    // A newer dictation the user asked for is on the pill: the one being finished goes on out of sight.
    if (!m_startCueGiven)
        setPhase(std::move(phase));
}

bool AppState::resumeStoppedStart()
{
    if (!m_stopBeforeBegin || !hasStartNotBegun())
        return false;
    // Pressed again before the dictation it stopped began: that dictation listens on, and takes what the
    // user says from now on after what it kept before the stop.
    m_stopBeforeBegin = false;
    m_hotkeyMonitor->syncRecordingState(true);
    if (m_micAuthorized)
        m_asrEngine->holdAudioForNextSession();
    setPhase(PipelinePhase::listening(QString(), DictationMode::dictate));
    m_listeningShownAt = m_scheduler.now();
    m_services.soundPlayer->play(SystemSound::Tink, kStartSoundVolume);
    return true;
}

bool AppState::cancelStartNotBegun()
{
    if (!hasStartNotBegun())
        return false;
    m_startAwaitsFinish = false;
    m_pendingStart = 0;
    m_stopBeforeBegin = false;
    m_startPressedIn.reset();
    m_heldAudioCut.reset();
    m_asrEngine->releaseHeldAudio();
    m_hotkeyMonitor->syncRecordingState(false);
    if (std::exchange(m_startCueGiven, false)) {
        if (!m_isFinalizingSession)
            m_audioDucker->restoreIfNeeded();
        // The last dictation, still finishing, is on the pill again: in its tail pause it still records.
        if (!m_isFinalizingSession)
            setPhase(PipelinePhase::idle());
        else if (lastRecordsOn())
            setPhase(PipelinePhase::listening(QString(), DictationMode::dictate));
        else
            setPhase(PipelinePhase::polishing(QString()));
        m_services.soundPlayer->play(SystemSound::Funk, kCancelSoundVolume);
    }
    return true;
}

void AppState::endFinalizing()
{
    m_isFinalizingSession = false;
    m_notices.endDictation();
    if (!m_startAwaitsFinish)
        return;
    // On the next turn: the finish that ends here returns first.
    QPointer<AppState> self(this);
    m_scheduler.schedule(Duration::zero(), [self] {
        if (self && std::exchange(self->m_startAwaitsFinish, false))
            self->beginDictationSession();
    });
}

bool AppState::abandonStartAwaitingStatus()
{
    if (!std::exchange(m_startAwaitsStatus, false))
        return false;
    m_startPressedIn.reset();
    m_hotkeyMonitor->syncRecordingState(false);
    return true;
}

QCoro::Task<> AppState::startDictationSession(quint64 start, PressedIn pressedIn)
{
    QPointer<AppState> self(this);
    // Both answers wait on other applications (the X server, the clipboard's owner): asked side by side.
    // A slow clipboard owner delays the start by kClipboardHintWait at most; the hint then goes without it.
    // Contents a password manager marked secret come back as "".
    auto clipboardText = Deferred<QString>::create();
    m_services.clipboard->readShortText(
        kClipHintMaxBytes, [clipboardText](const QString& text) { clipboardText->resolve(text); });
    m_scheduler.schedule(kClipboardHintWait, [clipboardText] { clipboardText->resolve(QString()); });
    const std::optional<FrontmostApplication> pressedApp = co_await pressedIn.front;
    const FrontmostApplication front = pressedApp.value_or(FrontmostApplication{});
    if (!self || m_pendingStart != start)
        co_return;
    const QString clipboard = co_await *clipboardText;
    if (!self || m_pendingStart != start)
        co_return;
    m_pendingStart = 0;

    m_isTypingInsideOwnApp = front.bundleIdentifier == AppIdentity::bundleIdentifier();
    if (!m_isTypingInsideOwnApp && !m_accessibilityGranted) {
        m_startCueGiven = m_stopBeforeBegin = false;
        m_asrEngine->releaseHeldAudio();
        m_audioDucker->restoreIfNeeded();
        m_hotkeyMonitor->syncRecordingState(false);
        // The desktop's own reason (a Wayland session, no XTest) says more than the general request.
        const QString reason = m_services.accessibility->untrustedReason();
        setPhase(PipelinePhase::error(reason.isEmpty() ? kNoAccessibilityText.toString()
                                                       : QStringLiteral("无法写入外部输入框：") + reason));
        scheduleIdleReset(kIdleAfterAccessibilityError);
        co_return;
    }

    m_isSessionActive = true;
    m_userKeyedDuringSession = false;
    const quint64 generation = ++m_sessionGeneration;
    m_notices.beginDictation(pressedIn.afterLastFinish);
    m_wordsLost.reset();
    if (const std::optional<QString> cut = std::exchange(m_heldAudioCut, std::nullopt))
        noteWordsLost(NoticeTexts::recordingCutShort(*cut));
    if (m_services.trace)
        m_services.trace->dictationStarted();
    m_hotkeyMonitor->syncRecordingState(true);
    if (m_isTypingInsideOwnApp)
        m_sandboxBaseBeforeSession = m_sandboxText;
    m_activeContext = ActiveScreenContext::empty();
    m_activeContext.appName = front.name;
    m_pressedWithoutWindow = !pressedApp;
    m_activeContext.bundleID = front.bundleIdentifier;
    m_activeContext.hasFocusedTextInput = pressedApp && !isFileManager(front.bundleIdentifier);
    m_activeMode = DictationMode::dictate;
    m_levelBus.reset();
    m_liveInputSession.reset();
    // A paste at the end goes only to this window, while it has the focus.
    m_sessionKeyTarget = m_isTypingInsideOwnApp ? nullptr : std::move(pressedIn.paste);
    // Undecided until the background capture has looked for a selection: nothing is typed before that.
    if (m_llmConfig.enableLiveInlineTyping)
        m_liveInputSession =
            LiveInputSession::create(*m_contextInjector, std::nullopt, std::move(pressedIn.liveTyping));
    // Shown and cued at the press; a stop pressed since keeps the pill on its way to the finish.
    showStartAtOnce();
    m_startCueGiven = false;
    const bool stoppedAlready = std::exchange(m_stopBeforeBegin, false);
    if (stoppedAlready)
        m_hotkeyMonitor->syncRecordingState(false);
    else
        setPhase(PipelinePhase::listening(QString(), DictationMode::dictate));
    syncASREngineConfig();

    // Context hint, hotwords and dialog context.
    const QList<LexiconEntry>& entries = m_lexiconStore->entries();
    const QStringList recentPolished = newestPolished(m_history, kRecentPolishedAtBegin);
    const QString sandboxTail =
        m_isTypingInsideOwnApp ? Text::graphemeSuffix(m_sandboxText, kSandboxTailCharacters) : QString();
    QString clipHint = Text::trimmed(clipboard);
    const int clipLength = Text::graphemeCount(clipHint);
    if (clipLength < 2 || clipLength > 42 || clipHint.contains(u'\n'))
        clipHint.clear();
    QStringList hintParts{m_activeContext.appName, clipHint, sandboxTail};
    hintParts.append(recentPolished);
    const QString hint = hintParts.join(u' ');
    m_polishEngine->prewarmConnection(m_llmConfig.baseURL,
                                      m_keychain.loadAPIKey(m_llmConfig.selectedProvider));
    QStringList hotwords = PersonalLexiconStore::rankHotwords(entries, hint, kHotwordLimit);
    if (clipLength >= 2 && clipLength <= 14 && !clipHint.isEmpty() && !clipHint.contains(u' ') &&
        !hotwords.contains(clipHint, Qt::CaseInsensitive))
        hotwords.prepend(clipHint);
    QStringList dialogContext;
    if (!Text::isBlank(sandboxTail))
        dialogContext.append(Text::graphemeSuffix(Text::trimmed(sandboxTail), kDialogContextCharacters));
    for (const QString& text : recentPolished) {
        const QString trimmed = Text::trimmed(text);
        if (!trimmed.isEmpty())
            dialogContext.append(Text::graphemeSuffix(trimmed, kDialogContextCharacters));
    }
    dialogContext = dialogContext.mid(0, kMaxDialogContextTexts);

    m_asrEngine->startStreamingAsync(m_llmConfig.speechLocale, hotwords, dialogContext);
    startBackgroundContextCapture(generation);
    // The user stopped it before it began: what the microphone kept for it is finished now.
    if (stoppedAlready)
        finishDictationSessionDetached(FinishCause::stoppedBeforeBegin);
}

void AppState::startBackgroundContextCapture(quint64 generation)
{
    QPointer<AppState> self(this);
    std::shared_ptr<LiveInputSession> live = m_liveInputSession;
    ContextInjector* injector = m_contextInjector.get();
    m_captureQueue.async([self, generation, live, injector] {
        const ActiveScreenContext context = injector->captureCurrentContext();
        // The live session of this dictation learns the context whatever happens to the session meanwhile.
        if (live)
            live->updateContext(context);
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, context] {
                // A capture that belongs to an older session does nothing.
                if (!self || !self->m_isSessionActive || self->m_sessionGeneration != generation)
                    return;
                // The user went to another application before the look, or began where no window had the
                // focus: what it found is not this dictation's.
                if (self->m_pressedWithoutWindow || context.bundleID != self->m_activeContext.bundleID)
                    return;
                self->m_activeContext = context;
                if (!context.selectedText.isEmpty()) {
                    self->m_activeMode = DictationMode::rewriteSelection;
                    self->setPhase(PipelinePhase::listening(QString(), DictationMode::rewriteSelection));
                }
            },
            Qt::QueuedConnection);
    });
}

// --- partial results and errors ----------------------------------------------------------------------------

void AppState::handlePartialResult(const QString& text, bool settled)
{
    if (!m_isSessionActive)
        return;
    const QString fixed = PolishEngine::applyInstantLocalDictionary(text, m_lexiconStore->entries(),
                                                                    m_activeContext, m_llmConfig, false);
    // Characters are grapheme clusters; every white-space cluster is one code unit, but for CR LF.
    int blank = 0;
    for (qsizetype i = 0; i < fixed.size(); ++i) {
        if (Text::isWhitespaceOrNewline(fixed[i].unicode()) &&
            !(fixed[i] == u'\n' && i > 0 && fixed[i - 1] == u'\r'))
            ++blank;
    }
    m_levelBus.pushRecognizedCount(Text::graphemeCount(fixed) - blank);
    if (!m_llmConfig.enableLiveInlineTyping || m_activeMode != DictationMode::dictate)
        return;
    if (m_isTypingInsideOwnApp)
        setSandboxText(m_sandboxBaseBeforeSession + fixed);
    else if (m_liveInputSession)
        m_liveInputSession->updateLiveText(fixed, settled, m_asrEngine->activeSessionUsesCloudSeedASR());
}

void AppState::handleUserKeyPress(bool isTrigger)
{
    // The trigger pressed while recording is this dictation's stop, not a key for the window in front.
    if (isTrigger && m_isSessionActive && !m_isFinalizingSession)
        return;
    if (m_isSessionActive || m_isFinalizingSession)
        m_userKeyedDuringSession = true;
    // Live typing (this dictation's, or the last one's still finishing) types no more.
    m_contextInjector->userPressedKey();
}

void AppState::handleEngineError(const QString& message)
{
    // While recording, the error ends a recording the user still thinks runs; during a finish it only ends
    // what the user's stop began. A start that failed before the microphone was taken recorded nothing: the
    // user's next press starts again.
    const bool endsRecording = m_isSessionActive && !m_isFinalizingSession &&
                               m_asrEngine->activeSessionBeganRecording() &&
                               m_scheduler.now() - m_listeningShownAt >= kRecordingSeenAfter;
    const bool wasRecording = m_isSessionActive && !m_isFinalizingSession;
    m_isSessionActive = false;
    if (m_services.trace && !m_isFinalizingSession) // a finish under way ends its own trace
        m_services.trace->dictationAbandoned();
    m_audioDucker->restoreIfNeeded();
    if (endsRecording) {
        m_asrEngine->cancel(); // nothing finishes this session: no audio of it goes anywhere from here
        m_hotkeyMonitor->recordingEndedByItself();
    } else {
        if (wasRecording)
            m_asrEngine->cancel(); // the failed start leaves nothing behind to finish
        // What the microphone kept since the press was for the start that failed, unless another start
        // waits for it.
        if (!hasStartNotBegun())
            m_asrEngine->releaseHeldAudio();
        if (!m_startAwaitsFinish) // a start waiting for this finish keeps the trigger on
            m_hotkeyMonitor->syncRecordingState(false);
    }
    showFinishPhase(PipelinePhase::error(message));
    // The pill draws the error without words: the banner says why.
    noteWordsLost(NoticeTexts::engineFailed(message), message);
    if (wasRecording)
        m_notices.endDictation(); // no finish follows
    scheduleIdleReset(kIdleAfterEngineError);
}

void AppState::handleCloudRecognitionFailure(const QString& reason)
{
    showFinishPhase(PipelinePhase::error(NoticeTexts::cloudRecognitionFailedPhase(reason)));
    noteWordsLost(NoticeTexts::cloudRecognitionFailed(reason),
                  NoticeTexts::cloudRecognitionFailedPhase(reason));
    scheduleIdleReset(kIdleAfterEngineError);
    // Its finish, running or to come, says what of the dictation was kept.
    if (m_isSessionActive || m_isFinalizingSession)
        m_cloudFailure = CloudFailure{m_sessionGeneration, reason};
    // Recording on would only lose more speech: the dictation ends with what the cloud streamed.
    if (m_isSessionActive && !m_isFinalizingSession)
        finishDictationSessionDetached(FinishCause::endedByItself);
}

void AppState::noteWordsLost(Notice notice, QString phaseText)
{
    if (!m_wordsLost)
        m_wordsLost = WordsLost{notice, phaseText.isEmpty() ? notice.text : phaseText};
    raiseNotice(std::move(notice));
}

void AppState::handleCaptureLost(const QString& reason)
{
    if (hasStartNotBegun()) {
        // The microphone kept what the user said for the dictation asked for, and can keep no more: that
        // dictation is finished with it as soon as it begins, and says why.
        m_heldAudioCut = reason;
        finishDictationSessionDetached(FinishCause::endedByItself);
        return;
    }
    if (!m_isSessionActive || m_isFinalizingSession)
        return;
    // The recording cannot go on; what it holds so far is still worth the words.
    noteWordsLost(NoticeTexts::recordingCutShort(reason));
    finishDictationSessionDetached(FinishCause::endedByItself);
}

void AppState::scheduleIdleReset(double afterSeconds)
{
    QPointer<AppState> self(this);
    m_scheduler.schedule(seconds(afterSeconds), [self] {
        if (self && !self->m_phase.is<PipelinePhase::Listening>() &&
            !self->m_phase.is<PipelinePhase::Polishing>())
            self->setPhase(PipelinePhase::idle());
    });
}

// --- cancel ------------------------------------------------------------------------------------------------

void AppState::cancelDictationSession()
{
    if (cancelStartNotBegun())
        return; // the dictation being finished, if any, was not the one cancelled
    if (abandonStartAwaitingStatus())
        return; // nothing was shown or started yet
    if (!m_isSessionActive)
        return;
    m_isSessionActive = false;
    ++m_sessionGeneration; // whatever the cancelled session still has in flight is dropped
    if (m_services.trace)
        m_services.trace->dictationAbandoned();
    m_audioDucker->restoreIfNeeded();
    m_hotkeyMonitor->syncRecordingState(false);
    m_asrEngine->cancel();
    m_levelBus.reset();
    if (m_isTypingInsideOwnApp)
        setSandboxText(m_sandboxBaseBeforeSession);
    else if (m_liveInputSession)
        m_liveInputSession->cancel(); // stops its pacer, then erases what it typed in the target window
    m_liveInputSession.reset();
    m_notices.endDictation();
    setPhase(PipelinePhase::idle());
    m_services.soundPlayer->play(SystemSound::Funk, kCancelSoundVolume);
}

// --- finish ------------------------------------------------------------------------------------------------

void AppState::finishDictationSessionDetached(FinishCause cause)
{
    // The task finishes on its own; nothing awaits it.
    [](QPointer<AppState> self, FinishCause why) -> QCoro::Task<> {
        if (self)
            co_await self->finishSession(why);
    }(this, cause);
}

QCoro::Task<> AppState::finishDictationSession()
{
    co_await finishSession(FinishCause::userStop);
}

QCoro::Task<> AppState::finishSession(FinishCause cause)
{
    const bool endedByItself = cause == FinishCause::endedByItself;
    // Stopped before its session began (it waits for the front window, or for the last dictation to be
    // delivered): what the microphone kept for it is finished as soon as it begins.
    if (hasStartNotBegun()) {
        if (!std::exchange(m_stopBeforeBegin, true)) {
            // What the microphone hears from now on is no longer this dictation's, but the last one's in its
            // tail pause, which the pill shows listening until it ends.
            m_hotkeyMonitor->syncRecordingState(false);
            m_asrEngine->closeHeldAudio();
            setPhase(lastRecordsOn() ? PipelinePhase::listening(QString(), DictationMode::dictate)
                                     : PipelinePhase::polishing(QString()));
        }
        co_return;
    }
    // Pressed before the app had its first answers, and stopped before they came: nothing began.
    if (abandonStartAwaitingStatus())
        co_return;
    if (!m_isSessionActive || m_isFinalizingSession)
        co_return;
    QPointer<AppState> self(this);
    const quint64 generation = m_sessionGeneration;
    m_isFinalizingSession = true;
    const FinishEnd end(*this);
    TracedFinish trace(m_services.trace);
    if (endedByItself && m_scheduler.now() - m_listeningShownAt >= kRecordingSeenAfter)
        m_hotkeyMonitor->recordingEndedByItself();
    else
        m_hotkeyMonitor->syncRecordingState(false);
    // The paste at the end then finds the user's clipboard read, however slowly its owner hands it over.
    if (!m_isTypingInsideOwnApp)
        m_contextInjector->prefetchClipboardSnapshot();

    // The tail pause catches the last words after a stop key; a recording the app ended, or one stopped long
    // before it began, takes nothing more.
    if (cause == FinishCause::userStop) {
        co_await sleepFor(m_scheduler, kTailPause);
        if (!self)
            co_return;
    }
    trace.mark(DictationTrace::Step::tailEnd);
    if (m_sessionGeneration != generation)
        co_return; // cancelled during the tail pause: the session is over, nothing is inserted or recorded
    // An engine error during the pause has already ended recording and shown itself; the finish still asks
    // the engine, whose fail-over may yet deliver the words.
    m_isSessionActive = false;
    m_audioDucker->restoreIfNeeded();

    const bool usedCloud =
        m_asrEngine->activeSessionUsesCloudSeedASR() || m_asrEngine->activeSessionUsesOpenAIASR();
    // The recording is over: the pill says so now, not once the recogniser has answered (a cloud service's
    // final answer may take a second), or the user would press again to stop what already stopped.
    if (m_stopBeforeBegin && m_phase.isListening())
        setPhase(PipelinePhase::polishing(QString())); // this tail, shown for a newer start already stopped
    else if (m_asrEngine->activeSessionUsesOpenAIASR())
        showFinishPhase(PipelinePhase::polishing(QStringLiteral("云端语音转写中…")));
    else if (m_phase.isListening())
        showFinishPhase(PipelinePhase::polishing(QString()));
    const SpeechTranscript transcript = co_await m_asrEngine->finishStreaming();
    if (!self)
        co_return;
    trace.mark(DictationTrace::Step::engineFinal);
    const QString raw = transcript.text;
    std::shared_ptr<LiveInputSession> live = m_liveInputSession;
    if (transcript.mayBeIncomplete && !raw.isEmpty())
        noteWordsLost(NoticeTexts::transcriptMayBeIncomplete(*transcript.mayBeIncomplete));
    if (m_cloudFailure && m_cloudFailure->generation == generation) {
        const QString reason = std::exchange(m_cloudFailure, std::nullopt)->reason;
        setStatusBanner(m_notices.revise(
            NoticeTexts::cloudRecognitionFailed(reason).text,
            NoticeTexts::cloudRecognitionFailedAfterFinish(reason, raw.isEmpty()), m_statusBanner));
    }

    if (raw.isEmpty()) {
        if (m_isTypingInsideOwnApp)
            setSandboxText(m_sandboxBaseBeforeSession);
        else if (live)
            live->cancel(); // nothing was recognised: the live-typed draft is erased, as the box is restored
        m_liveInputSession.reset();
        if (const auto& failed = transcript.cloudFailure) {
            // The words are lost: said as the recording's own failure, with why nothing stood in.
            showFinishPhase(PipelinePhase::error(NoticeTexts::cloudRecognitionFailedPhase(failed->reason)));
            raiseNotice(
                failed->noLocalModel
                    ? NoticeTexts::cloudRecognitionFailedAfterFinish(failed->reason, true)
                    : NoticeTexts::engineFailed(NoticeTexts::cloudRecognitionFailedPhase(failed->reason)));
            scheduleIdleReset(kIdleAfterEngineError);
        } else if (!m_phase.is<PipelinePhase::Error>()) {
            showFinishPhase(PipelinePhase::idle());
            if (transcript.heardVoice)
                raiseNotice(NoticeTexts::heardVoiceNoText());
        }
        co_return;
    }

    // A first dictation shorter than the lexicon's preparation waits for it here, not on the main thread.
    co_await m_lexiconStore->recallPrepared();
    if (!self)
        co_return;
    const QList<LexiconEntry> entries = m_lexiconStore->entries();
    const QString fixed =
        PolishEngine::applyInstantLocalDictionary(raw, entries, m_activeContext, m_llmConfig, true);
    if (m_isTypingInsideOwnApp && m_llmConfig.enableLiveInlineTyping &&
        m_activeMode == DictationMode::dictate)
        setSandboxText(m_sandboxBaseBeforeSession + fixed);
    const QList<LexiconEntry> terms =
        m_lexiconStore->recallRelevantTerms(raw, m_activeContext.windowTitle, kRecalledTermLimit);
    trace.mark(DictationTrace::Step::lexiconRecall);
    QStringList recentOutputs = newestPolished(m_history, kRecentOutputsForPolish);
    std::reverse(recentOutputs.begin(), recentOutputs.end()); // oldest first
    QString apiKey = Text::trimmed(m_apiKeyInput);
    if (apiKey.isEmpty())
        apiKey = m_keychain.loadAPIKey(m_llmConfig.selectedProvider);
    if (apiKey.isEmpty() && !PolishEngine::isKeylessLocalEndpoint(m_llmConfig.baseURL) &&
        m_llmConfig.formattingStyle != FormattingStyle::verbatimLocal)
        raiseNotice(NoticeTexts::polishKeyMissing(m_llmConfig.selectedProvider.shortName()));
    showFinishPhase(PipelinePhase::polishing(fixed));
    // A dictation is never lost to a quit (a logout sends SIGTERM) while the model answers: what was
    // recognised is recorded as the fallback would paste it. A rewrite's transcript is an instruction, not
    // text.
    if (m_activeMode == DictationMode::dictate)
        m_unfinishedRecord =
            dictationRecord(raw, PolishEngine::localFallbackText(raw, terms, m_activeContext, m_llmConfig),
                            transcript.durationSeconds, 0, terms);

    bool sseLive = false;
    // A dictation that began with live typing ends with it, whatever the setting became meanwhile: its draft
    // is in the field.
    if (!m_isTypingInsideOwnApp && m_activeMode == DictationMode::dictate && live) {
        sseLive = co_await live->prepareForSSEPolishStream();
        if (!self)
            co_return;
    }
    auto streamed = std::make_shared<bool>(false);
    const bool ownWindow = m_isTypingInsideOwnApp;
    const bool liveTypingOn = ownWindow ? m_llmConfig.enableLiveInlineTyping : live != nullptr;
    const QString sandboxBase = m_sandboxBaseBeforeSession;
    DictationTrace* tokenTrace = m_services.trace;
    auto onChunk = [self, streamed, ownWindow, liveTypingOn, sseLive, live, sandboxBase,
                    tokenTrace](const QString& chunk, bool replace) {
        if (!self)
            return;
        if (tokenTrace)
            tokenTrace->markModelToken();
        if (ownWindow && liveTypingOn) {
            self->setSandboxText(replace ? sandboxBase + chunk : self->m_sandboxText + chunk);
            *streamed = true;
        } else if (!ownWindow && sseLive) {
            if (live)
                live->consumeSSEChunk(chunk); // the session runs its edits one at a time, in call order
            *streamed = true;
        }
    };
    const LLMProviderOption provider = m_llmConfig.selectedProvider;
    const PolishEngine::PolishResult polished =
        co_await m_polishEngine->polish(raw, m_activeMode, m_activeContext, terms, recentOutputs, m_llmConfig,
                                        apiKey, m_asrEngine->isUsingSenseVoice(), usedCloud, onChunk);
    if (!self)
        co_return;

    if (m_unfinishedRecord && !polished.text.isEmpty()) {
        m_unfinishedRecord->polishedText = polished.text;
        m_unfinishedRecord->polishLatencyMs = polished.latencyMs;
    }
    if (polished.rewriteFailure) {
        // A failed rewrite keeps the selection: the spoken instruction is never pasted over it.
        m_liveInputSession.reset();
        raiseNotice(NoticeTexts::rewriteFailed(polished.rewriteFailure->description));
        showFinishPhase(PipelinePhase::error(polished.rewriteFailure->description));
        scheduleIdleReset(kIdleAfterEngineError);
        co_return;
    }
    // The locally corrected text is delivered all the same, but a user whose key is mistyped must learn that
    // polishing is off.
    if (polished.polishFailure)
        raiseNotice(NoticeTexts::polishFailed(provider.shortName(), polished.polishFailure->description));
    co_await closePolishedDictation(polished.text, polished.latencyMs, raw, transcript.durationSeconds, terms,
                                    *streamed);
}

QCoro::Task<> AppState::closePolishedDictation(QString text, qint64 latencyMs, QString raw, double duration,
                                               QList<LexiconEntry> terms, bool streamed)
{
    QPointer<AppState> self(this);
    std::shared_ptr<LiveInputSession> live = std::exchange(m_liveInputSession, nullptr);
    if (text.isEmpty()) {
        m_unfinishedRecord.reset();
        showFinishPhase(PipelinePhase::idle());
        co_return;
    }

    bool inserted = false;
    bool onClipboard = true; // where not inserted: the text waits on the clipboard, else only in the history
    std::optional<FrontmostApplication> receiver; // where a live session pasted, when not into its window
    if (m_isTypingInsideOwnApp) {
        setSandboxText(m_sandboxBaseBeforeSession + text);
        inserted = true;
    } else if (streamed) {
        inserted = true;
        if (live)
            inserted = co_await live->finishSSEPolishStream(text);
    } else if (m_activeMode == DictationMode::dictate && live) {
        inserted = co_await live->finalizeAfterKeyRelease(text);
    } else {
        // Also when live typing was switched on during this dictation: there is no live session to finish,
        // so the text is pasted like any other.
        bool hasInput = m_activeContext.hasFocusedTextInput;
        // Begun where no window had the focus: whatever has it now is not where the dictation was meant.
        if (!hasInput && !m_pressedWithoutWindow) {
            hasInput = co_await m_contextInjector->isLikelyEditableFocusAsync();
            if (!self)
                co_return;
        }
        if (hasInput) {
            // The paste goes only to the dictation's own window, while it has the focus; else the text waits
            // on the clipboard, said so.
            const PasteResult pasted =
                co_await m_contextInjector->pasteViaClipboardPreservingSnapshot(text, m_sessionKeyTarget);
            if (!self)
                co_return;
            inserted = pasted.ok();
            onClipboard = pasted.textOnClipboard;
            if (const Notice notice = NoticeTexts::pasteNotDelivered(pasted.outcome, m_activeContext.appName,
                                                                     pasted.textOnClipboard);
                !notice.text.isEmpty())
                raiseNotice(notice);
        } else {
            m_contextInjector->saveToSafetyClipboard(text);
        }
    }
    if (!self)
        co_return;
    if (live) {
        if (live->report().pastedElsewhere)
            receiver = live->report().pastedElsewhere;
        if (!inserted)
            onClipboard = live->report().textOnClipboard;
        if (const std::optional<Notice> notice =
                liveTypingStoppedNotice(m_activeContext.appName, *live, inserted))
            raiseNotice(*notice);
    }
    // Nothing is learned from a dictation the user's keys or a change of window touched: what the field
    // shows afterwards is not the dictated text corrected.
    const bool touched = m_userKeyedDuringSession ||
                         (live && (live->focusEverLeftTarget() || live->interruptedByUserKey())) ||
                         (receiver && receiver->bundleIdentifier != m_activeContext.bundleID);

    QList<LexiconEntry> hits;
    for (const LexiconEntry& entry : terms) {
        if (!entry.term.isEmpty() && text.contains(entry.term, Qt::CaseInsensitive))
            hits.append(entry);
    }
    if (!hits.isEmpty())
        m_lexiconStore->recordTermHits(hits);

    if (m_activeMode == DictationMode::rewriteSelection && m_llmConfig.enableAutoLearn && !touched) {
        if (auto pair = m_lexiconStore->learnFromSelectionRewrite(m_activeContext.selectedText, text))
            raiseNotice(NoticeTexts::learnedFromRewrite(pair->wrong, pair->corrected));
    }

    m_unfinishedRecord.reset();
    prependToHistory(dictationRecord(raw, text, duration, latencyMs, terms, receiver));
    queueHistorySave();

    m_services.soundPlayer->play(SystemSound::Pop, kCloseSoundVolume);
    // A dictation that lost words on the way (a recognition that failed midway, a final answer that never
    // came) ends in the error look, though what was heard is delivered: its ✓ would say all went well.
    if (inserted && m_wordsLost) {
        showFinishPhase(PipelinePhase::error(m_wordsLost->phaseText));
        scheduleIdleReset(kIdleAfterEngineError);
    }
    if (inserted) {
        if (!m_wordsLost) {
            showFinishPhase(PipelinePhase::completed(text, latencyMs));
            scheduleIdleReset(kIdleAfterCompleted);
        }
        if (m_llmConfig.enableAutoLearn && !touched)
            scheduleAutoLearnObservation(text, m_activeContext.bundleID, m_isTypingInsideOwnApp);
    } else if (!onClipboard) {
        // A newer copy of the user's holds the clipboard: the text is in the history alone.
        showFinishPhase(PipelinePhase::error(NoticeTexts::textOnlyInHistoryPhase()));
        scheduleIdleReset(kIdleAfterEngineError);
    } else {
        // A newer dictation has the pill: what it would have said of this one goes to the banner, unless a
        // notice of this one's says it already.
        const QList<Notice> said = m_notices.dictationNotices();
        if (m_startCueGiven && std::none_of(said.cbegin(), said.cend(), [](const Notice& notice) {
                return notice.text.contains(QStringLiteral("暂存剪贴板"));
            }))
            raiseNotice({Notice::Weight::loss, QStringLiteral("⚠️ ") + kSavedToClipboardText});
        showFinishPhase(PipelinePhase::savedToClipboard(kSavedToClipboardText));
        scheduleIdleReset(kIdleAfterSavedToClipboard);
    }
}

DictationRecord AppState::dictationRecord(const QString& raw, const QString& text, double duration,
                                          qint64 latencyMs, const QList<LexiconEntry>& terms,
                                          const std::optional<FrontmostApplication>& receiver) const
{
    QStringList matched;
    for (qsizetype i = 0; i < terms.size() && i < kMatchedTermsKept; ++i)
        matched.append(terms.at(i).term);
    QString target = m_activeContext.appName;
    if (m_isTypingInsideOwnApp)
        target = kOwnWindowTargetName;
    else if (receiver && receiver->bundleIdentifier != m_activeContext.bundleID)
        target = applicationName(*receiver);
    return DictationRecord(QUuid::createUuid(), m_scheduler.currentDate(), raw, text, duration, latencyMs,
                           target, m_activeMode, matched);
}

void AppState::prependToHistory(DictationRecord record)
{
    QList<DictationRecord> history = m_history;
    history.prepend(std::move(record));
    if (history.size() > kHistoryCap)
        history.resize(kHistoryCap);
    setHistory(std::move(history));
}

void AppState::recordUnfinishedDictation()
{
    if (!m_unfinishedRecord)
        return;
    prependToHistory(*std::exchange(m_unfinishedRecord, std::nullopt));
    // The quit waits for this save, and tries it once more if it fails.
    queueHistorySave();
}

// --- learning ----------------------------------------------------------------------------------------------

void AppState::scheduleAutoLearnObservation(const QString& injectedText, const QString& expectedBundleID,
                                            bool wasInsideSandbox)
{
    [](QPointer<AppState> self, QString injected, QString expectedApp, bool sandbox, qsizetype historyCount,
       quint64 generation) -> QCoro::Task<> {
        for (double wait : {kAutoLearnFirstCheck, kAutoLearnSecondCheck}) {
            if (!self)
                co_return;
            co_await sleepFor(self->m_scheduler, seconds(wait));
            // Any newer dictation, started or recorded, ends the observation.
            if (!self || self->m_isSessionActive || self->m_history.size() != historyCount ||
                self->m_sessionGeneration != generation)
                co_return;
            std::optional<QString> current;
            if (sandbox) {
                current = self->m_sandboxText;
            } else {
                const auto front = co_await self->m_contextInjector->frontmostApplicationAsync();
                if (!self)
                    co_return;
                if (front.value_or(FrontmostApplication{}).bundleIdentifier == expectedApp)
                    current = co_await self->m_contextInjector->readCurrentFocusedValueAsync();
                if (!self)
                    co_return;
            }
            if (!current || current->isEmpty())
                continue;
            if (auto pair = self->m_lexiconStore->learnFromManualEditIfApplicable(injected, *current)) {
                self->raiseNotice(NoticeTexts::learnedFromEdit(pair->wrong, pair->corrected));
                co_return;
            }
        }
    }(this, injectedText, expectedBundleID, wasInsideSandbox, m_history.size(), m_sessionGeneration);
}

QCoro::Task<> AppState::distillPastedCorpus(QString text)
{
    QPointer<AppState> self(this);
    const LLMConfig config = m_llmConfig;
    const QString key = m_keychain.loadAPIKey(config.selectedProvider);
    const auto result = co_await m_polishEngine->distillTermsFromRawCorpus(text, config, key);
    if (!self)
        co_return;
    if (!result) {
        setStatusBanner(QStringLiteral("蒸馏失败：") + result.error().description);
        co_return;
    }
    QList<PersonalLexiconStore::BulkItem> items;
    for (const PolishEngine::DistilledTerm& term : result.value())
        items.append({term.term, term.aliases, term.category});
    const int added = m_lexiconStore->bulkUpsert(items);
    setStatusBanner(QStringLiteral("智能蒸馏完成：新增 %1 个专属词条（总词库 %2 词）")
                        .arg(added)
                        .arg(m_lexiconStore->entries().size()));
}
