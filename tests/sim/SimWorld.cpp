#include "sim/SimWorld.h"

#include "audio/SenseVoiceModel.h"
#include "audio/StreamingASREngine.h"
#include "lexicon/PersonalLexiconStore.h"
#include "platform/KeyEvent.h"
#include "system/ContextInjector.h"
#include "util/AppIdentity.h"
#include "util/FileIO.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace {

constexpr int kMicrophoneRate = 16000;

// While a session captures, audio goes in pieces this long, so the user's keys and the services' answers can
// fall between any two of them; the hot microphone alone gets longer pieces.
constexpr Duration kSpeechStep = 60ms;
constexpr Duration kHotMicStep = 1s;
constexpr int kMaxSettleRounds = 20000;
constexpr float kVoiceAmplitude = 0.3f;
// Below what the engine takes for voice: the room is heard, but never as speech.
constexpr float kRoomAmplitude = 0.0015f;

const QString kLearnedBanner = QStringLiteral("✨ 自学习词典已自动记住纠偏");

struct WindowApp {
    const char* name;
    const char* bundle;
};
WindowApp appFor(SimDesktop::WindowKind kind, int index)
{
    switch (kind) {
    case SimDesktop::WindowKind::editor:
        return index % 2 ? WindowApp{"FeatherPad", "featherpad"} : WindowApp{"Mousepad", "org.xfce.mousepad"};
    case SimDesktop::WindowKind::terminal:
        return {"终端", "gnome-terminal"};
    case SimDesktop::WindowKind::xterm:
        return {"XTerm", "xterm"};
    case SimDesktop::WindowKind::button:
        return {"计算器", "gnome-calculator"};
    }
    return {"?", "?"};
}

// A port of this machine nothing listens on: a connection there is refused at once.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// A notice that says one thing twice: a clause (between punctuation) that comes back whole in the same line.
std::optional<QString> repeatedClause(const QString& text)
{
    static const QRegularExpression punctuation(QStringLiteral("[，。；：、！？（）()“”,.;:!?]+"));
    for (const QString& line : text.split(u'\n')) {
        QStringList seen;
        for (const QString& clause : line.split(punctuation, Qt::SkipEmptyParts)) {
            const QString trimmed = clause.trimmed();
            if (trimmed.size() >= 3 && seen.contains(trimmed))
                return trimmed;
            seen.append(trimmed);
        }
    }
    return std::nullopt;
}

QString describe(const PipelinePhase& phase)
{
    if (phase.is<PipelinePhase::Listening>())
        return QStringLiteral("listening");
    if (const auto* polishing = phase.as<PipelinePhase::Polishing>())
        return QStringLiteral("polishing \"%1\"").arg(polishing->rawText);
    if (const auto* completed = phase.as<PipelinePhase::Completed>())
        return QStringLiteral("completed \"%1\"").arg(completed->finalText);
    if (const auto* saved = phase.as<PipelinePhase::SavedToClipboard>())
        return QStringLiteral("saved to clipboard \"%1\"").arg(saved->textPreview);
    if (const auto* error = phase.as<PipelinePhase::Error>())
        return QStringLiteral("error \"%1\"").arg(error->message);
    return QStringLiteral("idle");
}

bool isBusy(const PipelinePhase& phase)
{
    return phase.is<PipelinePhase::Listening>() || phase.is<PipelinePhase::Polishing>();
}

QString seconds(Duration at)
{
    return QString::number(std::chrono::duration<double>(at).count(), 'f', 3) + u's';
}

ClipboardSnapshot initialClipboard(SimSetup::Clip clip)
{
    switch (clip) {
    case SimSetup::Clip::empty:
        return {};
    case SimSetup::Clip::text:
        return ClipboardSnapshot({{QStringLiteral("text/plain"), "会议纪要"}});
    case SimSetup::Clip::imageAndText:
        return ClipboardSnapshot({{QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\nsim", 11)},
                                  {QStringLiteral("text/plain"), "截图"}});
    case SimSetup::Clip::secret:
        return ClipboardSnapshot(
            {{QStringLiteral("text/plain"), "hunter2"}, {kPasswordManagerHintFormat, "secret"}});
    }
    return {};
}

} // namespace

SimWorld::SimWorld(SimSetup setup)
    : m_setup(std::move(setup)),
      m_defaults(m_settingsDir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat),
      m_keychain(m_secrets), m_desktop(m_scheduler)
{
    qunsetenv("QUORBELL_API_KEY");
    m_services = std::make_unique<SimServices>(m_scheduler, m_setup);

    for (int i = 0; i < m_setup.windows.size(); ++i) {
        const SimSetup::WindowSetup& planned = m_setup.windows.at(i);
        const WindowApp app = appFor(planned.kind, i);
        const int id =
            m_desktop.addWindow(planned.kind, QString::fromUtf8(app.name), QString::fromUtf8(app.bundle));
        m_desktop.setInputMethod(id, planned.inputMethod);
        m_desktop.setListContinuation(id, planned.listContinuation);
        m_desktop.setPasteDelay(id, std::chrono::milliseconds(planned.pasteDelayMs));
        m_windowIds.append(id);
    }
    if (!m_windowIds.isEmpty())
        m_desktop.focus(m_windowIds.first());
    for (int i = 0; i < m_setup.windows.size(); ++i) {
        if (!m_setup.windows.at(i).initialText.isEmpty()) {
            m_desktop.focus(m_windowIds.at(i));
            m_desktop.userTypes(m_setup.windows.at(i).initialText);
        }
    }
    if (!m_windowIds.isEmpty())
        m_desktop.focus(m_windowIds.first());
    m_desktop.setUserKeysThroughXTest(m_setup.userKeysThroughXTest);
    m_desktop.setClipboardManager(m_setup.clipboardManager);
    const ClipboardSnapshot clip = initialClipboard(m_setup.clipboard);
    if (!clip.isEmpty())
        m_desktop.userCopies(clip);
    m_userClipboard = clip;

    const QString service = AppIdentity::bundleIdentifier();
    if (m_setup.speechKey) {
        m_secrets.put(service, KeychainHelper::kVolcSpeechSlot, QStringLiteral("speech-key"));
        m_secrets.put(service, KeychainHelper::kOpenAIASRSlot, QStringLiteral("sk-upload"));
    }
    if (m_setup.polish == SimSetup::Polish::model)
        m_secrets.put(service, KeychainHelper::providerSlot(LLMProviderOption::deepseek),
                      QStringLiteral("sk-chat"));

    if (m_setup.localModel) {
        const QString folder =
            senseVoiceModelsFolder() + QLatin1Char('/') + SenseVoiceFiles::fullPrecisionFolder();
        QDir().mkpath(folder);
        const QString fixtures = QStringLiteral(QB_FIXTURES_DIR "/sensevoice/");
        QFile::copy(fixtures + QStringLiteral("model.onnx"), folder + QStringLiteral("/model.onnx"));
        QFile::copy(fixtures + QStringLiteral("tokens.txt"), folder + QStringLiteral("/tokens.txt"));
    }

    const QString base = m_setup.servicesDown ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort())
                                              : m_services->httpBase();
    QString engine = QStringLiteral("volcSeedASR");
    if (m_setup.engine == SimSetup::Engine::openAI)
        engine = QStringLiteral("openAIWhisper");
    else if (m_setup.engine == SimSetup::Engine::local)
        engine = QStringLiteral("localSenseVoice");
    const QJsonObject config{
        {QStringLiteral("selectedProvider"), QStringLiteral("deepseek")},
        {QStringLiteral("baseURL"), base},
        {QStringLiteral("customBaseURL"), base + QStringLiteral("/custom")},
        {QStringLiteral("openAIASRBaseURL"), base},
        {QStringLiteral("asrProvider"), engine},
        {QStringLiteral("formattingStyle"), m_setup.polish == SimSetup::Polish::verbatim
                                                ? QStringLiteral("verbatimLocal")
                                                : QStringLiteral("structured")},
        {QStringLiteral("enableLiveInlineTyping"), m_setup.liveTyping},
        {QStringLiteral("enableAutoMuteDuringDictation"), m_setup.autoMute},
        {QStringLiteral("enableAutoLearn"), true},
        {QStringLiteral("enableFastBypassForShortPhrases"), false},
    };
    if (!FileIO::writeAtomically(m_data.filePath(QStringLiteral("config.json")),
                                 QJsonDocument(config).toJson()))
        violation(QStringLiteral("the settings file could not be written"));
    m_defaults.setValue(AppState::kTriggerKeyKey, QStringLiteral("rightControl"));
    m_defaults.setValue(AppState::kTriggerBehaviorKey,
                        m_setup.holdToTalk ? QStringLiteral("holdToTalk") : QStringLiteral("tapToggle"));
    m_defaults.setValue(AppState::kOnboardingDoneKey, true);
    m_defaults.sync();

    // As the desktop answers them: a microphone, and speech needs no permission here.
    m_permissions.setMicrophoneStatus(AuthorizationStatus::Authorized);
    m_permissions.setSpeechRecognitionStatus(AuthorizationStatus::Authorized);
    StreamingASREngine::Services engineServices;
    engineServices.scheduler = &m_scheduler;
    // The microphone delivers the recognisers' own rate: resampling has tests of its own, and three times the
    // samples would only slow every scenario.
    m_capture.setSource(kMicrophoneRate);
    engineServices.capture = &m_capture;
    engineServices.systemRecognizer = &m_recognizer;
    engineServices.permissions = &m_permissions;
    engineServices.levelBus = &m_levelBus;
    engineServices.keys = &m_keychain;
    engineServices.seedEndpoint = {m_services->seedUrl(), m_services->seedWarmUpUrl()};
    if (m_setup.servicesDown) {
        QUrl refused = m_services->seedUrl();
        refused.setPort(closedPort());
        engineServices.seedEndpoint = {refused, QUrl(base)};
    }
    // One thread: the fixture model is tiny, and idle decoder threads would only spin beside other runs.
    engineServices.localModelThreads = 1;
    auto engineOwned = std::make_unique<StreamingASREngine>(engineServices);
    m_engine = engineOwned.get();

    AppServices services;
    services.scheduler = &m_scheduler;
    services.accessibility = &m_desktop;
    services.workspace = &m_desktop;
    services.inputMethods = &m_desktop;
    services.permissions = &m_permissions;
    services.clipboard = &m_desktop.clipboard();
    services.inputSynth = &m_desktop;
    services.soundPlayer = &m_sounds;
    services.audioOutput = &m_audioOutput;
    services.keySource = &m_desktop;
    services.hotKeys = &m_hotKeys;
    services.localKeys = &m_localKeys;
    services.keyLedger = &m_ledger;
    services.defaults = &m_defaults;
    services.keychain = &m_keychain;
    services.levelBus = &m_levelBus;
    services.speechEngine = std::move(engineOwned);
    m_state = std::make_unique<AppState>(std::move(services));
    // Every change of the pill is seen, also one the app makes and takes back within one turn (a start that
    // shows listening and then its error).
    QObject::connect(m_state.get(), &AppState::phaseChanged, [this](const PipelinePhase& phase) {
        if (phase != m_lastEmittedPhase) {
            m_lastEmittedPhase = phase;
            ++m_visibleChanges;
        }
        // A new dictation shows listening, also while the last one's tail pause still shows it.
        Dictation* last = current();
        const bool notBegun = m_state->isStartAwaitingFinish() || m_state->isStartingSession();
        if (phase.isListening() && last && last->stopAt && !last->finishing && !last->endAt && notBegun) {
            // Pressed again before the dictation it stopped began: that one listens on.
            last->stopAt.reset();
            m_trace.append(QStringLiteral("   dictation %1 listens again").arg(last->id));
        } else if (phase.isListening() && (!last || last->stopAt || last->endAt)) {
            dictationStarted();
        } else if (!phase.isListening() && last && !last->stopAt && !last->endAt) {
            last->stopAt = now(); // the user's stop was taken, or the app ended the recording
            ++last->stops;
            noteStopByApp(*last);
        }
    });
    QObject::connect(m_state.get(), &AppState::finishStarted, [this] {
        if (Dictation* dictation = current(); dictation && !dictation->finishing && !dictation->endAt) {
            dictation->finishing = true;
            if (!dictation->stopAt) {
                dictation->stopAt = now();
                ++dictation->stops;
                noteStopByApp(*dictation);
            }
            m_finishes.push_back(dictation->id);
        }
    });
    QObject::connect(m_state.get(), &AppState::finishEnded, [this] {
        if (m_finishes.empty())
            return;
        Dictation& dictation = m_dictations.at(size_t(m_finishes.front() - 1));
        m_finishes.pop_front();
        dictation.finishEnded = true;
        noteEnd(dictation);
        // The next dictation may begin and type within the same turn.
        attributeAppKeys();
    });

    m_trace.append(QStringLiteral("t=0.000s  the app starts"));
    settle();
    for (int round = 0; round < 200 && (m_state->isRefreshingStatus() || !m_state->hasStarted()); ++round) {
        advance(10ms);
    }
    if (!m_state->hasStarted())
        violation(QStringLiteral("the app never finished starting"));
    m_lastPhase = m_state->phase();
    m_lastBanner = m_state->statusBanner();
    observe(QStringLiteral("the app is up"));
}

SimWorld::~SimWorld()
{
    // The state owns the engine.
    m_state.reset();
    m_engine = nullptr;
    settle();
    // What the app left waiting on the clock (the looks at the field after an end come up to 12.3 s later)
    // wakes, finds the app gone and ends, rather than stay suspended for ever.
    const Duration leftoversEnd = now() + 15s;
    while (const std::optional<Duration> due = m_scheduler.timeToNextDue()) {
        if (now() + *due > leftoversEnd)
            break;
        m_scheduler.advance(std::max(*due, Duration(1ms)));
        settle();
    }
}

// --- time ---

void SimWorld::advance(Duration by)
{
    const Duration target = now() + by;
    while (now() < target) {
        const bool capturing = m_engine->isCapturingForSession();
        const bool hotMic = m_capture.isRunning();
        Duration step = target - now();
        if (capturing)
            step = std::min(step, kSpeechStep);
        else if (hotMic)
            step = std::min(step, kHotMicStep);
        // Stop at every due timer, so what it sets off settles before the clock moves on.
        if (const std::optional<Duration> due = m_scheduler.timeToNextDue())
            step = std::min(step, std::max(*due, Duration(1ms)));
        if (hotMic)
            feedAudio(step);
        m_scheduler.advance(step);
        settle();
        observe(QString());
    }
}

void SimWorld::feedAudio(Duration length)
{
    const int rate = m_capture.sampleRate() > 0 ? m_capture.sampleRate() : kMicrophoneRate;
    const auto count = static_cast<size_t>(std::chrono::duration<double>(length).count() * rate);
    if (count == 0)
        return;
    // Voice while the user speaks to a dictation that listens, an aside while none does; while the pill shows
    // no dictation, the room (which no service may ever hear after a recording's end); silence otherwise.
    const bool room = !m_speaking && !isBusy(m_state->phase());
    const bool listening = m_state->phase().isListening();
    const double hz =
        m_speaking ? (listening ? SimServices::kVoiceHz : SimServices::kAsideHz) : SimServices::kRoomHz;
    const float amplitude = m_speaking ? kVoiceAmplitude : (room ? kRoomAmplitude : 0.0f);
    // The tones repeat every period: a table of one, read on.
    const auto period = static_cast<size_t>(std::lround(rate / hz));
    if (m_toneTable.size() != period || m_toneAmplitude != amplitude) {
        m_toneTable.resize(period);
        for (size_t i = 0; i < period; ++i)
            m_toneTable[i] =
                amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * double(i) / double(period)));
        m_toneAmplitude = amplitude;
        m_tonePosition = 0;
    }
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = m_toneTable[m_tonePosition];
        m_tonePosition = (m_tonePosition + 1) % period;
    }
    // A dictation stopped before it began has no tail pause: a listening pill then shows the last one's.
    if (m_speaking && !m_state->isStartStoppedBeforeBegin()) {
        if (Dictation* dictation = current();
            dictation && !dictation->endAt && m_state->phase().isListening())
            dictation->heardVoice = true;
    }
    m_capture.feed(samples);
}

void SimWorld::settle()
{
    // Everything already due or in flight runs until nothing moves: the main loop's events, the app's and the
    // engine's queues, the services' sockets. Virtual time stands still meanwhile.
    int quiet = 0;
    // Once something came over a socket, the app's network thread may still be handing it to the main thread
    // when the sockets are already empty: then the app gets a few more looks, a moment apart.
    bool networkActive = false;
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        bool moved = false;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        for (int i = 0; i < 1000 && dispatcher->processEvents(QEventLoop::AllEvents); ++i)
            moved = true;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_scheduler.timeToNextDue() == Duration::zero()) {
            m_scheduler.runDue();
            moved = true;
        }
        if (m_state) {
            moved = m_engine->waitForBackgroundWork() || moved;
            moved = m_state->waitForBackgroundWork() || moved;
        }
        if (!m_services->networkCaughtUp()) {
            moved = networkActive = true;
            QThread::usleep(50);
        }
        if (moved) {
            quiet = 0;
            continue;
        }
        if (++quiet >= (networkActive ? 3 : 1))
            return;
        QThread::usleep(50);
    }
    violation(QStringLiteral("the app never came to rest"));
}

// --- the user ---

void SimWorld::pressTrigger()
{
    const Look before = look();
    m_trace.append(QStringLiteral("t=%1  the user presses the trigger").arg(seconds(now())));
    m_userPresses = true;
    m_desktop.userModifier(KeyCode::RightControl, true);
    settle();
    m_userPresses = false;
    observe(QString());
    m_heldTriggerDictation = current() && current()->id != before.dictation ? current()->id : 0;
    // Held while a dictation already listens (the tray started it): its release is the stop, judged then.
    const bool listening = before.phase.isListening() && before.dictation && !before.stopped;
    if (m_setup.holdToTalk && !listening)
        judgePress(before, QStringLiteral("hold-to-talk press"));
}

void SimWorld::releaseTrigger()
{
    const Look before = look();
    m_trace.append(QStringLiteral("t=%1  the user releases the trigger").arg(seconds(now())));
    m_userPresses = true;
    m_desktop.userModifier(KeyCode::RightControl, false);
    settle();
    m_userPresses = false;
    observe(QString());
    if (m_setup.holdToTalk && before.phase.isListening() && before.dictation == m_heldTriggerDictation) {
        // Judged like a tap's stop, after the tail pause.
        PendingPress press;
        press.what = QStringLiteral("release of the held trigger");
        press.deadline = now() + 300ms;
        press.wasListening = before.dictation && !before.stopped;
        press.dictation = before.dictation;
        press.stopsBefore = before.stops;
        press.stopsBefore = before.stops;
        press.changesBefore = before.changes;
        press.countsAsPress = false;
        m_pendingPresses.push_back(press);
    }
}

void SimWorld::tapTrigger(int holdMs)
{
    const Look before = look();
    m_trace.append(QStringLiteral("t=%1  the user taps the trigger (%2 ms)").arg(seconds(now())).arg(holdMs));
    m_userPresses = true;
    m_desktop.userModifier(KeyCode::RightControl, true);
    settle();
    m_userPresses = false;
    observe(QString());
    advance(std::chrono::milliseconds(holdMs));
    m_userPresses = true;
    m_desktop.userModifier(KeyCode::RightControl, false);
    settle();
    m_userPresses = false;
    observe(QString());
    if (!m_setup.holdToTalk)
        judgePress(before, QStringLiteral("tap"));
}

void SimWorld::speak(int ms)
{
    m_trace.append(QStringLiteral("t=%1  the user speaks for %2 ms").arg(seconds(now())).arg(ms));
    m_speaking = true;
    advance(std::chrono::milliseconds(ms));
    m_speaking = false;
}

void SimWorld::pause(int ms)
{
    m_trace.append(QStringLiteral("t=%1  %2 ms pass").arg(seconds(now())).arg(ms));
    advance(std::chrono::milliseconds(ms));
}

void SimWorld::keyBesideTheTrigger()
{
    // Another key while the trigger is held makes a chord of it: its release is no longer a trigger's stop.
    if (m_desktop.userHeldFlags() & ModifierFlag::DeviceRightControl)
        m_heldTriggerDictation = 0;
}

void SimWorld::escape()
{
    m_trace.append(QStringLiteral("t=%1  the user presses Esc").arg(seconds(now())));
    m_userPresses = true;
    keyBesideTheTrigger();
    m_desktop.userEscape();
    settle();
    m_userPresses = false;
    observe(QString());
}

void SimWorld::trayToggle()
{
    const Look before = look();
    m_trace.append(QStringLiteral("t=%1  the user clicks the tray's start/stop").arg(seconds(now())));
    // What the tray menu's item does.
    m_userPresses = true;
    if (m_state->phase().isListening()) {
        [](AppState* state) -> QCoro::Task<> { co_await state->finishDictationSession(); }(m_state.get());
    } else {
        m_state->beginDictationSession();
    }
    settle();
    m_userPresses = false;
    observe(QString());
    judgePress(before, QStringLiteral("tray click"));
}

void SimWorld::userTypes(const QString& letters)
{
    m_trace.append(QStringLiteral("t=%1  the user types \"%2\"").arg(seconds(now()), letters));
    keyBesideTheTrigger();
    m_desktop.userTypes(letters);
    settle();
    observe(QString());
}

void SimWorld::userBackspace()
{
    m_trace.append(QStringLiteral("t=%1  the user presses Backspace").arg(seconds(now())));
    keyBesideTheTrigger();
    m_desktop.userBackspace();
    settle();
    observe(QString());
}

void SimWorld::userControlChord(QChar letter)
{
    m_trace.append(
        QStringLiteral("t=%1  the user presses Ctrl+%2").arg(seconds(now())).arg(letter.toUpper()));
    keyBesideTheTrigger();
    m_desktop.userControlChord(letter);
    settle();
    observe(QString());
}

void SimWorld::holdControl(bool down)
{
    m_trace.append(
        QStringLiteral("t=%1  the user %2 left Control")
            .arg(seconds(now()), down ? QStringLiteral("holds down") : QStringLiteral("lets go of")));
    if (down)
        keyBesideTheTrigger();
    m_desktop.userModifier(KeyCode::LeftControl, down);
    settle();
    observe(QString());
}

void SimWorld::focusWindow(int index)
{
    const int id = index >= 0 && index < m_windowIds.size() ? m_windowIds.at(index) : 0;
    m_trace.append(id ? QStringLiteral("t=%1  the user clicks into window #%2 (%3)")
                            .arg(seconds(now()))
                            .arg(index + 1)
                            .arg(m_desktop.window(id).app.name)
                      : QStringLiteral("t=%1  the user clicks on the desktop (no window has the focus)")
                            .arg(seconds(now())));
    m_desktop.focus(id);
    if (Dictation* dictation = current(); dictation && !dictation->endAt && id != dictation->home)
        dictation->focusLeft = true;
    settle();
    observe(QString());
}

void SimWorld::userCopies(SimDesktop::OwnerKind owner, int answerMs)
{
    const QString text = QStringLiteral("复制的内容%1").arg(++m_copies);
    QString how;
    switch (owner) {
    case SimDesktop::OwnerKind::slow:
        how = QStringLiteral(" (its owner takes %1 ms to hand it over)").arg(answerMs);
        break;
    case SimDesktop::OwnerKind::dying:
        how = QStringLiteral(" (its owner dies after %1 ms)").arg(answerMs);
        break;
    case SimDesktop::OwnerKind::huge:
        how = QStringLiteral(" (over 64 MB)");
        break;
    default:
        break;
    }
    m_trace.append(QStringLiteral("t=%1  the user copies \"%2\"%3").arg(seconds(now()), text, how));
    m_userClipboard = ClipboardSnapshot({{QStringLiteral("text/plain"), text.toUtf8()}});
    m_desktop.userCopies(m_userClipboard, owner, std::chrono::milliseconds(answerMs));
    for (Dictation& dictation : m_dictations) {
        if (!dictation.restoreChecked)
            dictation.userCopied = true;
    }
    settle();
    observe(QString());
}

void SimWorld::userComposes(const QString& pinyin)
{
    m_trace.append(QStringLiteral("t=%1  the user types \"%2\" into the input method, not committed")
                       .arg(seconds(now()), pinyin));
    keyBesideTheTrigger();
    m_desktop.userTypes(pinyin);
    settle();
    observe(QString());
}

void SimWorld::loseSoundServer()
{
    m_trace.append(QStringLiteral("t=%1  the sound server goes away").arg(seconds(now())));
    m_capture.loseSource();
    settle();
    observe(QString());
}

void SimWorld::bringSoundServerBack()
{
    m_trace.append(QStringLiteral("t=%1  the sound server is back").arg(seconds(now())));
    m_capture.setSource(kMicrophoneRate);
    settle();
    observe(QString());
}

void SimWorld::switchLiveTyping(bool on)
{
    m_trace.append(QStringLiteral("t=%1  the user switches live typing %2")
                       .arg(seconds(now()), on ? QStringLiteral("on") : QStringLiteral("off")));
    LLMConfig config = m_state->llmConfig();
    config.enableLiveInlineTyping = on;
    m_state->setLLMConfig(config);
    settle();
    observe(QString());
}

void SimWorld::finish()
{
    m_trace.append(QStringLiteral("t=%1  the user waits for everything to end").arg(seconds(now())));
    m_speaking = false;
    if (m_desktop.userHeldFlags()) {
        // Fingers off the keyboard: a held trigger is let go, as it would be.
        if (m_desktop.userHeldFlags() & ModifierFlag::DeviceRightControl)
            releaseTrigger();
        if (m_desktop.userHeldFlags() & ModifierFlag::DeviceLeftControl)
            holdControl(false);
    }
    const Duration limit = now() + endBound() + 15s; // the last auto-learn look comes 12.3 s after an end
    while (now() < limit) {
        advance(500ms);
        const bool open = std::any_of(m_dictations.begin(), m_dictations.end(),
                                      [](const Dictation& d) { return !d.endAt || !d.restoreChecked; });
        if (!open && !m_state->isSessionActive() && !m_state->isFinalizingSession() && now() > limit - 13s)
            break;
    }
    if (Dictation* dictation = current(); dictation && !dictation->endAt && m_state->isSessionActive() &&
                                          !m_state->isFinalizingSession() && m_state->phase().isListening()) {
        // Still recording because the user never stopped: that is theirs to do, not a fault.
        m_trace.append(QStringLiteral("   (the last dictation still records: the user never stopped it)"));
        return;
    }
    for (Dictation& dictation : m_dictations) {
        if (!dictation.endAt)
            violation(QStringLiteral("dictation %1 never ended (%2 after its stop)")
                          .arg(dictation.id)
                          .arg(dictation.stopAt ? seconds(now() - *dictation.stopAt) : QStringLiteral("-")));
        else if (!dictation.restoreChecked)
            checkRestore(dictation);
    }
}

// --- looking at the app ---

SimWorld::Look SimWorld::look() const
{
    const Dictation* shown = m_dictations.empty() ? nullptr : &m_dictations.back();
    Look seen;
    seen.phase = m_state->phase();
    seen.banner = m_state->statusBanner();
    seen.sounds = m_sounds.played().size();
    seen.changes = m_visibleChanges;
    if (shown) {
        seen.dictation = shown->id;
        seen.stopped = shown->stopAt.has_value();
        seen.stops = shown->stops;
        seen.endedByAppAfterShown = shown->endedByAppAfterShown;
    }
    return seen;
}

void SimWorld::noteStopByApp(Dictation& dictation)
{
    if (!m_userPresses && now() - dictation.shownAt >= 1s) {
        dictation.endedByAppAfterShown = true;
        m_pressesSinceAppEnd = 0;
    }
}

void SimWorld::judgePress(const Look& before, const QString& what)
{
    // With another modifier held the trigger is part of a shortcut, which the app leaves alone.
    if (m_desktop.userHeldFlags() & ~(ModifierFlag::Control | ModifierFlag::DeviceRightControl))
        return;
    PendingPress press;
    press.what = what;
    // The stop shows once the tail pause is over; the start as soon as the front window has been read.
    press.deadline = now() + 300ms;
    press.wasListening = before.phase.isListening() && before.dictation && !before.stopped;
    press.dictation = before.dictation;
    press.stopsBefore = before.stops;
    press.changesBefore = before.changes;
    press.mayDoNothing = before.endedByAppAfterShown && m_pressesSinceAppEnd++ == 0;
    m_pendingPresses.push_back(press);
    judgePendingPresses();
}

void SimWorld::judgePendingPresses()
{
    while (!m_pendingPresses.empty() && now() >= m_pendingPresses.front().deadline) {
        const PendingPress press = m_pendingPresses.front();
        m_pendingPresses.erase(m_pendingPresses.begin());
        const Dictation* dictation =
            press.dictation ? &m_dictations.at(size_t(press.dictation - 1)) : nullptr;
        if (press.wasListening && (!m_setup.holdToTalk || !press.countsAsPress) && dictation &&
            dictation->stops == press.stopsBefore)
            violation(QStringLiteral("a %1 while the pill showed listening did not stop the dictation")
                          .arg(press.what));
        if (!press.countsAsPress)
            continue;
        // A stop and the next start pressed within the stop's tail pause: the pill goes on listening, now
        // for the new dictation, which is what the user asked for.
        const Dictation* shown = current();
        const bool listensToANewDictation =
            m_state->phase().isListening() && shown && shown->id != press.dictation && !shown->stopAt;
        if (m_visibleChanges != press.changesBefore || listensToANewDictation) {
            m_invisiblePressesInARow = 0;
            continue;
        }
        if (++m_invisiblePressesInARow >= 2)
            violation(
                QStringLiteral("two presses in a row passed without anything visible (the pill shows %1)")
                    .arg(describe(m_state->phase())));
        else if (!press.mayDoNothing)
            violation(QStringLiteral("a %1 passed without anything visible (the pill shows %2)")
                          .arg(press.what, describe(m_state->phase())));
    }
}

QString SimWorld::phaseText() const
{
    return describe(m_state->phase());
}

SimWorld::Dictation* SimWorld::current()
{
    return m_dictations.empty() ? nullptr : &m_dictations.back();
}

void SimWorld::observe(const QString& action)
{
    if (!action.isEmpty())
        m_trace.append(QStringLiteral("t=%1  %2").arg(seconds(now()), action));
    const PipelinePhase phase = m_state->phase();
    if (phase != m_lastPhase) {
        m_trace.append(QStringLiteral("   pill: %1").arg(describe(phase)));
        m_lastPhase = phase;
        // An error's words, not a transcript (the user may well say one thing twice).
        if (const std::optional<QString> clause =
                phase.is<PipelinePhase::Error>() ? repeatedClause(describe(phase)) : std::nullopt)
            violation(QStringLiteral("the pill says \"%1\" twice").arg(*clause));
    }
    const QString banner = m_state->statusBanner();
    if (banner != m_lastBanner) {
        ++m_visibleChanges;
        m_trace.append(QStringLiteral("   banner: %1").arg(banner));
        m_lastBanner = banner;
        if (const std::optional<QString> clause = repeatedClause(banner))
            violation(QStringLiteral("the banner says \"%1\" twice").arg(*clause));
        if (!m_dictations.empty() && m_dictations.back().endAt && banner.contains(kLearnedBanner)) {
            Dictation& dictation = m_dictations.back();
            dictation.learnedAfter = true;
            if (dictation.userKeysInHome || dictation.focusLeft)
                violation(
                    QStringLiteral("the app learned from dictation %1, which the user's keys or a focus "
                                   "change touched: %2")
                        .arg(dictation.id)
                        .arg(banner));
        }
    }
    const QList<FakeSoundPlayer::Played> sounds = m_sounds.played();
    for (; m_soundsSeen < sounds.size(); ++m_soundsSeen) {
        ++m_visibleChanges;
        static const char* names[] = {"Tink", "Pop", "Funk"};
        const auto index = static_cast<size_t>(sounds.at(m_soundsSeen).sound);
        if (sounds.at(m_soundsSeen).sound == SystemSound::Funk && current() && !current()->endAt) {
            current()->cancelled = true;
            // A start cancelled before it began may leave the pill on the last dictation's tail pause,
            // listening: the cancel is its stop.
            if (!current()->stopAt) {
                current()->stopAt = now();
                ++current()->stops;
            }
        }
        m_trace.append(QStringLiteral("   sound: %1").arg(QLatin1String(index < 3 ? names[index] : "?")));
    }
    QStringList session;
    if (m_state->isStartingSession())
        session.append(QStringLiteral("starting"));
    if (m_state->isSessionActive())
        session.append(QStringLiteral("recording"));
    if (m_state->isFinalizingSession())
        session.append(QStringLiteral("finishing"));
    if (m_state->isStartAwaitingFinish())
        session.append(QStringLiteral("a start waits for the finish"));
    if (m_state->isStartStoppedBeforeBegin()) {
        session.append(QStringLiteral("stopped before it began"));
        // The pill may show the last dictation's tail pause on: this one's stop is seen here instead.
        if (Dictation* dictation = current(); dictation && !dictation->stopAt && !dictation->endAt) {
            dictation->stopAt = now();
            ++dictation->stops;
        }
    }
    if (m_engine->isCapturingForSession())
        session.append(QStringLiteral("microphone taken"));
    const QString sessionState =
        session.isEmpty() ? QStringLiteral("no session") : session.join(QStringLiteral(", "));
    if (sessionState != m_lastSessionState) {
        m_lastSessionState = sessionState;
        m_trace.append(QStringLiteral("   app: %1").arg(sessionState));
    }
    if (m_services->lastExchange() != m_lastExchange) {
        m_lastExchange = m_services->lastExchange();
        m_trace.append(QStringLiteral("   service: %1").arg(m_lastExchange));
    }
    checkDesktopEvents();
    judgePendingPresses();

    // The microphone records only for a dictation the pill shows, and for the tail pause after a stop, which
    // catches the last words.
    const bool inTail = std::any_of(m_dictations.begin(), m_dictations.end(), [&](const Dictation& d) {
        return d.stopAt && !d.endAt && now() - *d.stopAt <= 150ms;
    });
    if (m_engine->isCapturingForSession() && !m_state->phase().isListening() && !inTail)
        violation(QStringLiteral("the microphone records while the pill shows %1").arg(describe(phase)));
    for (const QString& leak : m_services->leaks()) {
        if (!m_leaksSeen.contains(leak)) {
            m_leaksSeen.append(leak);
            violation(QStringLiteral("audio after the end of a recording reached a service: %1").arg(leak));
        }
    }

    // A dictation ends when its finish is over, or, without one (a cancel, an error that ended the
    // recording), once its session no longer runs.
    for (Dictation& dictation : m_dictations) {
        if (dictation.endAt || !dictation.stopAt)
            continue;
        // A start cancelled before it began ends at once, also while the last dictation still finishes.
        const bool cancelledBeforeBegin =
            dictation.cancelled && !m_state->isStartAwaitingFinish() && !m_state->isStartingSession();
        const bool over =
            dictation.finishing
                ? dictation.finishEnded
                : &dictation == current() &&
                      (cancelledBeforeBegin ||
                       (!m_state->isSessionActive() && !m_state->isFinalizingSession() && !isBusy(phase)));
        if (!over)
            continue;
        if (!dictation.finishing)
            noteEnd(dictation);
        dictation.endAt = now();
        m_trace.append(QStringLiteral("   dictation %1 ended: %2").arg(dictation.id).arg(dictation.endPhase));
        // The text it left on the clipboard, said so, is what the user has there from now on.
        if (dictation.endPhase.startsWith(QStringLiteral("saved to clipboard")))
            m_userClipboard = m_desktop.clipboard().contents();
        checkEndedDictation(dictation);
        attributeAppKeys();
    }
    for (Dictation& dictation : m_dictations) {
        // The clipboard comes back at most a second after the paste: looked at once nothing is pending.
        if (dictation.endAt && !dictation.restoreChecked && now() - *dictation.endAt >= 1500ms &&
            !m_state->isSessionActive() && !m_state->isFinalizingSession() &&
            !m_state->contextInjector().hasPendingClipboardRestore())
            checkRestore(dictation);
        // A dictation waits for the one before it to end: its bound runs from its stop or from that end.
        std::optional<Duration> from = dictation.stopAt;
        if (from && dictation.id > 1) {
            const Dictation& before = m_dictations.at(size_t(dictation.id - 2));
            from = before.endAt ? std::max(*from, *before.endAt) : std::optional<Duration>();
        }
        if (from && !dictation.endAt && now() - *from > endBound()) {
            violation(QStringLiteral("dictation %1 has not ended %2 after its stop")
                          .arg(dictation.id)
                          .arg(seconds(now() - *dictation.stopAt)));
            dictation.endAt = now(); // reported once
            dictation.endPhase = QStringLiteral("(never ended)");
            dictation.restoreChecked = true;
        }
    }
}

void SimWorld::dictationStarted()
{
    Dictation dictation;
    dictation.id = static_cast<int>(m_dictations.size()) + 1;
    dictation.shownAt = now();
    dictation.home = m_desktop.focusedWindow();
    dictation.homeApp = m_desktop.window(dictation.home).app.name;
    dictation.historyBefore = m_state->history().size();
    m_dictations.push_back(dictation);
    attributeAppKeys();
    m_trace.append(QStringLiteral("   dictation %1 begins in window %2 (%3)")
                       .arg(dictation.id)
                       .arg(m_windowIds.indexOf(dictation.home) + 1)
                       .arg(dictation.homeApp));
}

void SimWorld::checkDesktopEvents()
{
    const std::vector<SimDesktop::Event> events = m_desktop.eventsSince(m_eventsSeen);
    m_eventsSeen += events.size();
    for (const SimDesktop::Event& event : events) {
        using Kind = SimDesktop::Event::Kind;
        const QString where =
            event.window ? m_desktop.window(event.window).app.name : QStringLiteral("no window");
        switch (event.kind) {
        case Kind::appText:
            m_trace.append(QStringLiteral("   app types \"%1\" into %2").arg(event.text, where));
            break;
        case Kind::appKey:
            m_trace.append(QStringLiteral("   app presses %1 in %2").arg(event.text, where));
            break;
        case Kind::pasted:
            m_trace.append(QStringLiteral("   %1 pastes \"%2\"").arg(where, event.text));
            break;
        case Kind::userKey:
            // A newer dictation may wait while this one is still delivered: the key touches every one that
            // has not ended in that window.
            for (Dictation& dictation : m_dictations) {
                if (!dictation.endAt && event.window == dictation.home)
                    dictation.userKeysInHome = true;
            }
            break;
        case Kind::userKeyChanged:
            violation(QStringLiteral("the user's key did something else than the user meant: %1 (in %2)")
                          .arg(event.text, where));
            break;
        case Kind::erasedUserText:
            violation(QStringLiteral("the app erased or replaced text it did not type: \"%1\" in %2")
                          .arg(event.text, where));
            break;
        case Kind::becameShortcut:
            violation(QStringLiteral("the app's key met a modifier the user held and became %1 in %2")
                          .arg(event.text, where));
            break;
        case Kind::composed:
            violation(QStringLiteral("the input method in %1 took the app's key %2 as composition")
                          .arg(where, event.text));
            break;
        }
        const bool fromApp = event.kind == Kind::appText || event.kind == Kind::appKey;
        if (!fromApp)
            continue;
        if (event.dictation == 0 || event.dictation > static_cast<int>(m_dictations.size())) {
            violation(QStringLiteral("the app sent keys to %1 outside any dictation").arg(where));
            continue;
        }
        Dictation& dictation = m_dictations.at(static_cast<size_t>(event.dictation - 1));
        if (event.window == 0)
            violation(QStringLiteral("the app sent keys while no window had the focus (dictation %1)")
                          .arg(dictation.id));
        else if (event.window != dictation.home && !event.text.startsWith(QStringLiteral("chord")))
            violation(QStringLiteral("the app typed into %1, not into %2 where dictation %3 began")
                          .arg(where, dictation.homeApp)
                          .arg(dictation.id));
    }
}

void SimWorld::attributeAppKeys()
{
    // The app's keys belong to the oldest dictation not yet over: a newer one begins only once it has ended.
    for (const Dictation& dictation : m_dictations) {
        if (!dictation.endAt && !dictation.finishEnded) {
            m_desktop.setCurrentDictation(dictation.id);
            return;
        }
    }
}

void SimWorld::noteEnd(Dictation& dictation)
{
    // A newer dictation the user asked for may be on the pill already: this one ended out of sight.
    const bool shownByNewer = &dictation != &m_dictations.back() && !m_dictations.back().endAt;
    dictation.endPhase = shownByNewer ? QStringLiteral("(out of sight)") : describe(m_state->phase());
    dictation.endBanner = m_state->statusBanner();
    if (!std::exchange(dictation.noticesTaken, true))
        dictation.notices = m_state->dictationNotices();
    if (m_state->history().size() > dictation.historyBefore)
        dictation.record = m_state->history().first();
    // A newer dictation shown already begins only now: no record there is yet is its own.
    for (Dictation& later : m_dictations) {
        if (later.id > dictation.id)
            later.historyBefore = std::max(later.historyBefore, m_state->history().size());
    }
}

void SimWorld::checkEndedDictation(Dictation& dictation)
{
    const int id = dictation.id;
    // What of this dictation landed, window by window.
    QMap<int, QString> landed;
    for (const SimDesktop::Window& window : m_desktop.windows()) {
        QString text;
        for (qsizetype i = 0; i < window.field.text.size(); ++i) {
            if (window.field.origins.at(i).dictation == id)
                text.append(window.field.text.at(i));
        }
        if (!text.isEmpty())
            landed.insert(window.id, text);
    }
    const std::optional<DictationRecord>& record = dictation.record;
    const QString clip = m_desktop.clipboard().text();
    const bool outOfSight = dictation.endPhase == QStringLiteral("(out of sight)");
    const bool saved = dictation.endPhase.startsWith(QStringLiteral("saved to clipboard")) ||
                       (outOfSight && record && landed.isEmpty() && clip == record->polishedText);
    // A text left on the clipboard while a newer dictation had the pill is said in the banner.
    if (outOfSight && saved &&
        std::none_of(dictation.notices.cbegin(), dictation.notices.cend(),
                     [](const Notice& n) { return n.text.contains(QStringLiteral("剪贴板")); }))
        violation(
            QStringLiteral("dictation %1 left its text on the clipboard out of the pill's sight, and no "
                           "banner says so")
                .arg(dictation.id));

    // Where the text went.
    for (auto it = landed.cbegin(); it != landed.cend(); ++it) {
        if (it.key() == dictation.home)
            continue;
        const QString app = m_desktop.window(it.key()).app.name;
        const bool named = std::any_of(dictation.notices.cbegin(), dictation.notices.cend(),
                                       [&](const Notice& n) { return n.text.contains(app); });
        if (!named)
            violation(
                QStringLiteral("dictation %1 landed \"%2\" in %3, not in %4 where it began, and no banner "
                               "says so")
                    .arg(id)
                    .arg(it.value(), app, dictation.homeApp));
    }
    if (record) {
        const QString home = landed.value(dictation.home);
        // The user copied between the paste keys and the target's late read: the target pasted that copy,
        // which no program can prevent; the app must then say the text did not arrive.
        const bool saidUsersCopyPasted =
            dictation.userCopied &&
            std::any_of(dictation.notices.cbegin(), dictation.notices.cend(),
                        [](const Notice& n) { return n.text.contains(u"你之后复制的内容"); });
        // Live typing stopped where the finish could not take its draft back, and the app said what stayed.
        const QString stayed = QStringLiteral("」留在「%1」").arg(dictation.homeApp);
        const bool saidDraftStayed = std::any_of(dictation.notices.cbegin(), dictation.notices.cend(),
                                                 [&](const Notice& n) { return n.text.contains(stayed); });
        if (!home.isEmpty() && landed.size() == 1 && home != record->polishedText &&
            !dictation.userKeysInHome && !saidUsersCopyPasted && !saidDraftStayed)
            violation(QStringLiteral("dictation %1 left \"%2\" in %3, but its record holds \"%4\"")
                          .arg(id)
                          .arg(home, dictation.homeApp, record->polishedText));
        if (landed.size() == 1) {
            const QString receiver = m_desktop.window(landed.firstKey()).app.name;
            if (record->targetAppName != receiver && landed.first() == record->polishedText)
                violation(QStringLiteral("dictation %1's record names %2, but the text went to %3")
                              .arg(id)
                              .arg(record->targetAppName, receiver));
        }
        if (saved && clip != record->polishedText)
            violation(
                QStringLiteral("dictation %1 says it left its text on the clipboard, which holds \"%2\"")
                    .arg(id)
                    .arg(clip));
        if (landed.isEmpty() && !saved && !record->polishedText.isEmpty() &&
            dictation.endPhase.startsWith(QStringLiteral("completed")))
            violation(
                QStringLiteral("dictation %1 shows it completed \"%2\", but nothing of it landed anywhere")
                    .arg(id)
                    .arg(record->polishedText));
    }
    QStringList losses;
    QStringList lostWords; // of the dictation's own words, not of the user's clipboard
    for (const Notice& notice : dictation.notices) {
        if (notice.weight != Notice::Weight::loss)
            continue;
        losses.append(notice.text);
        if (!notice.text.contains(QStringLiteral("剪贴板内容")))
            lostWords.append(notice.text);
    }
    // A dictation that lost words on the way never ends in ✓.
    if (!lostWords.isEmpty() && dictation.endPhase.startsWith(QStringLiteral("completed")))
        violation(QStringLiteral("dictation %1 said it lost something (%2) and still ended in ✓")
                      .arg(id)
                      .arg(lostWords.join(u'|')));
    // A dictation that heard the user and delivers nothing says so.
    const bool delivered = !landed.isEmpty() || saved;
    if (dictation.heardVoice && !delivered && !dictation.cancelled) {
        const bool said =
            dictation.endPhase.startsWith(QStringLiteral("error")) || !dictation.notices.isEmpty();
        if (!said)
            violation(
                QStringLiteral("dictation %1 heard the user and delivered nothing, without a word").arg(id));
    }
    // What the dictation says is still there to read when the user looks, also when a newer start already
    // had the pill and began as this one ended.
    const QString banner = m_state->statusBanner();
    for (const Notice& notice : dictation.notices) {
        if (!banner.contains(notice.text))
            violation(QStringLiteral("dictation %1 said \"%2\", but the banner shows: %3")
                          .arg(id)
                          .arg(notice.text, banner));
    }
    // A loss, once said, stays said at the end of the finish: no lesser notice of it replaces it.
    for (const QString& loss : losses) {
        if (!dictation.endBanner.contains(loss))
            violation(QStringLiteral("dictation %1 said \"%2\", but the banner ended with: %3")
                          .arg(id)
                          .arg(loss, dictation.endBanner));
    }
    std::optional<Duration> from = dictation.stopAt;
    if (from && id > 1 && m_dictations.at(size_t(id - 2)).endAt)
        from = std::max(*from, *m_dictations.at(size_t(id - 2)).endAt);
    if (from && *dictation.endAt - *from > endBound())
        violation(QStringLiteral("dictation %1 took %2 from its stop to its end")
                      .arg(id)
                      .arg(seconds(*dictation.endAt - *dictation.stopAt)));
}

void SimWorld::checkRestore(Dictation& dictation)
{
    dictation.restoreChecked = true;
    const ClipboardSnapshot now = m_desktop.clipboard().contents();
    const bool said = std::any_of(dictation.notices.cbegin(), dictation.notices.cend(),
                                  [](const Notice& n) { return n.text.contains(QStringLiteral("剪贴板")); });
    if (said) {
        // What was not kept is gone for the dictations after this one too: they keep what is there now.
        m_userClipboard = now;
        return;
    }
    if (dictation.userCopied || !dictation.endPhase.startsWith(QStringLiteral("completed")))
        return;
    // A later dictation left its own text on the clipboard, and said so on the pill or, when a newer start
    // had the pill, in the banner: that one is checked for it.
    for (const Dictation& later : m_dictations) {
        const bool toldInBanner =
            std::any_of(later.notices.cbegin(), later.notices.cend(),
                        [](const Notice& n) { return n.text.contains(QStringLiteral("已暂存剪贴板")); });
        if (later.id > dictation.id &&
            (later.endPhase.startsWith(QStringLiteral("saved to clipboard")) || toldInBanner))
            return;
    }
    if (now == m_userClipboard)
        return;
    // An empty clipboard has nothing to give back: the pasted text may stay there.
    if (m_userClipboard.isEmpty())
        return;
    QStringList formats;
    for (const ClipboardFormat& format : now.formats)
        formats.append(format.mimeType);
    violation(
        QStringLiteral("after dictation %1 the user's clipboard is not back (it holds %2 \"%3\") and no "
                       "banner says what was not kept")
            .arg(dictation.id)
            .arg(formats.join(u','), m_desktop.clipboard().text()));
}

Duration SimWorld::endBound() const
{
    // The tail pause, the longest wait for the recogniser (an upload's time-out, or the Seed service's final
    // answer), the polishing model's transfer limit, the paste's wait on the user's clipboard and the
    // clipboard's restore, and a little typing.
    const Duration recogniser = m_setup.engine == SimSetup::Engine::openAI ? 14s : 1200ms;
    return 100ms + recogniser + 10s + 3s + 1s + 2s;
}

void SimWorld::violation(const QString& what)
{
    const QString line = QStringLiteral("t=%1  VIOLATION: %2").arg(seconds(now()), what);
    m_trace.append(line);
    m_violations.append(line);
}
