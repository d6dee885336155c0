/*
 * Runs two speech self-test modes: a smoke benchmark that times the local recognizer on a sample
 * beside the model and then streams the same audio to the cloud recognizer, and an A/B run that
 * streams one recording through three cloud setups and then polishes a transcript. Both read a
 * recording, resample it to 16 kHz 16-bit PCM, read keys from the keyring within a time limit, and
 * block in QCoro::waitFor on coroutines driven by a main-thread scheduler. An EventLoopHost is
 * created before the scheduler so the clients' sockets have an event loop. Results go through the
 * context's print function, and read failures of a file that opened go to standard error.
 */
#include "selftest/SelfTestSuite.h"

#include "audio/Resampler.h"
#include "audio/SenseVoiceModel.h"
#include "core/KeychainHelper.h"
#include "lexicon/PersonalLexiconStore.h"
#include "llm/PolishEngine.h"
#include "platform/SecretStore.h"
#include "selftest/BoundedKeyRead.h"
#include "selftest/RecordingReader.h"
#include "sherpa/sherpa_bridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

using SelfTestSuite::PrintLine;
using SelfTestSuite::SpeechBenchContext;

const QString kDeepSeekBaseURL = QStringLiteral("https://api.deepseek.com/v1");
const QString kSeedASREnvironment = QStringLiteral("QUORBELL_SEEDASR_URL");
// A keyring that has not answered by then is not going to; the modes go on without its keys.
constexpr Duration kKeyringLimit = 5s;
// Thread count handed to the recognizer when it is created.
constexpr int kRecognizerThreads = 6;

// Benchmark pacing: 100 ms slices every 95 ms, as live capture delivers them.
constexpr size_t kBenchSliceSamples = 1600;
constexpr Duration kBenchSlicePause = 95ms;
constexpr Duration kBenchStartPause = 120ms;
// Longest wait, in milliseconds, for the final transcript once streaming ends; the start pause is
// the wait after startSession before the first slice.
constexpr quint64 kBenchFinalTimeoutMs = 1200;
// A/B pacing: 60 ms slices every 58 ms.
constexpr size_t kABSliceSamples = 960;
constexpr Duration kABSlicePause = 58ms;
constexpr quint64 kABFinalTimeoutMs = 950;
// Pause after prewarming the standby socket, before the first A/B case; the polish pause plays the
// same role after prewarmConnection.
constexpr Duration kWarmUpPause = 250ms;
constexpr Duration kPolishWarmUpPause = 150ms;
// Leading silence: the first sample louder than this is the onset; 30 ms are kept before it.
constexpr int kOnsetLevel = 650;
// At 16 kHz, 801 samples is about 50 ms and 480 is 30 ms. Because the minimum onset is above the
// kept count, the erase length never underflows.
constexpr size_t kMinimumOnsetIndex = 801;
constexpr size_t kKeptBeforeOnset = 480;

// duration_cast truncates, so 1.9 ms counts as 1.
qint64 millisecondsSince(const Scheduler& scheduler, MonotonicTime start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count();
}

// "48000.0": the rate as a fractional number, as the diagnostic line shows it.
QString rateText(double rate)
{
    // A whole rate keeps one decimal (48000 → "48000.0"); any other rate gets 17 significant
    // digits, so 44100.5 prints in full.
    return rate == std::floor(rate) ? QString::number(rate, 'f', 1) : QString::number(rate, 'g', 17);
}

// Writes UTF-8 bytes plus a newline straight to stderr, bypassing the context's print function.
void reportToStandardError(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

// A file that opened but gave no samples ends the mode without an output line; the reason goes to standard
// error so the failure is never silent.
std::optional<Recording> takeRecording(std::variant<Recording, RecordingError> read, const QString& path)
{
    // Moves the samples out of the variant instead of copying them.
    if (auto* recording = std::get_if<Recording>(&read))
        return std::move(*recording);
    reportToStandardError(QStringLiteral("%1: %2").arg(path, std::get<RecordingError>(read).reason));
    return std::nullopt;
}

// Without a keyring this returns an empty key, which callers treat as no key. A reported problem
// is printed, but whatever key came back is still returned.
QString readKey(const SpeechBenchContext& context, std::function<QString(const KeychainHelper&)> read)
{
    if (!context.keyring)
        return {};
    const BoundedKeyRead result = readKeyWithin(context.keyring, std::move(read), kKeyringLimit);
    if (!result.problem.isEmpty())
        context.print(QStringLiteral("  ! Keyring unavailable: ") + result.problem);
    return result.key;
}

// A missing slot yields an empty string.
QString readSpeechKey(const SpeechBenchContext& context)
{
    return readKey(context, [](const KeychainHelper& keys) {
        return keys.readSlot(KeychainHelper::kVolcSpeechSlot).value_or(QString());
    });
}

// The modes need an event loop for their sockets; outside the app (or a test) there is none yet.
class EventLoopHost {
public:
    // Owns an application only when none exists yet; otherwise it holds nothing and its
    // destruction leaves the existing one alone. QCoreApplication keeps references to argc and
    // argv, so they are members that outlive it, and m_application is declared last so it is
    // destroyed first.
    EventLoopHost()
    {
        if (!QCoreApplication::instance())
            m_application = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }

private:
    int m_argc = 1;
    // Eight letters plus the terminator fill the nine bytes.
    char m_name[9] = "quorbell";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_application;
};

// --- dual-ASR benchmark ------------------------------------------------------------------------------------

QCoro::Task<int> benchmarkCloud(Scheduler& scheduler, const SpeechBenchContext& context, QString key,
                                const Recording& recording)
{
    const PrintLine& print = context.print;
    const QString resourceID = VolcSeedASRClient::defaultResourceID();
    // A failed handshake probe ends the benchmark with 1 before any audio is sent.
    const Result<qint64> handshake = co_await VolcSeedASRClient::probeHandshakeLatency(
        key, resourceID, scheduler, context.seedASR.webSocketUrl);
    if (!handshake) {
        print(QStringLiteral("  ✗ [Cloud Primary] Seed-ASR 2.0 error: ") + handshake.error().description);
        co_return 1;
    }

    const std::vector<int16_t> pcm =
        resampleFloatTo16kHzInt16(recording.samples, static_cast<int>(recording.sampleRate));
    print(QStringLiteral("  [diag] floatSamples=%1 sr=%2 -> pcm16=%3")
              .arg(recording.samples.size())
              .arg(rateText(recording.sampleRate))
              .arg(pcm.size()));

    VolcSeedASRClient client(scheduler, context.seedASR);
    int frames = 0;
    // Counts every streamed update, definite or not; the callback captures print and frames by
    // reference.
    client.onStreamingTranscript = [&print, &frames](quint64, const QString& text, bool definite) {
        ++frames;
        print(QStringLiteral("  [stream #%1 def=%2] %3")
                  .arg(frames)
                  .arg(definite ? QStringLiteral("true") : QStringLiteral("false"), text));
    };
    client.onConnectionFallbackNeeded = [&print](quint64, const QString& reason) {
        print(QStringLiteral("  [failover] ") + reason);
    };
    client.startSession(1, key,
                        {QStringLiteral("DeepSeek"), QStringLiteral("SwiftUI"), QStringLiteral("Quorbell"),
                         QStringLiteral("SEO")},
                        {QStringLiteral("我们刚刚确认了门店开放时间与海外 SEO 计划")}, true, true,
                        resourceID);
    co_await sleepFor(scheduler, kBenchStartPause);
    // Each slice holds at most 1600 samples, and the last one is whatever remains: 5000 samples go
    // out as 1600, 1600, 1600, 200.
    for (size_t offset = 0; offset < pcm.size(); offset += kBenchSliceSamples) {
        const std::span<const int16_t> all(pcm);
        client.appendPCM16Samples(all.subspan(offset, std::min(kBenchSliceSamples, pcm.size() - offset)));
        co_await sleepFor(scheduler, kBenchSlicePause);
    }
    // The tail time runs from the end of streaming until the final transcript arrives or the
    // timeout passes.
    const MonotonicTime tailStart = scheduler.now();
    const std::optional<QString> final = co_await client.finishAndAwaitFinalTranscript(kBenchFinalTimeoutMs);
    const qint64 tailMs = millisecondsSince(scheduler, tailStart);
    // Clearing the callbacks drops their references to print and frames, which live only in this
    // coroutine frame.
    client.onStreamingTranscript = nullptr;
    client.onConnectionFallbackNeeded = nullptr;
    // A timeout (no value) and an empty transcript both count as failure.
    if (!final || final->isEmpty()) {
        print(QStringLiteral("  ✗ [Cloud Primary] Seed-ASR 2.0 returned empty transcript"));
        co_return 1;
    }
    print(QStringLiteral(
              "  ✓ [Cloud Primary] Volcengine Seed-ASR 2.0 (%1): handshake_rtt=%2ms, tail_finalize=%3ms, "
              "streaming_frames=%4 -> 「%5」")
              .arg(resourceID, QString::number(handshake.value()), QString::number(tailMs),
                   QString::number(frames), *final));
    co_return 0;
}

// The local recognizer from create to destroy.
class Recognizer {
public:
    // A failed create leaves the handle null, which isLoaded reports.
    Recognizer(const SenseVoiceModelPaths& paths)
        : m_handle(qb_sensevoice_create(QFile::encodeName(paths.modelPath).constData(),
                                        QFile::encodeName(paths.tokensPath).constData(), kRecognizerThreads))
    {
    }
    ~Recognizer() { qb_sensevoice_destroy(m_handle); }
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    QString transcribe(const std::vector<float>& samples, int sampleRate) const
    {
        // The bridge returns a C string that is copied into a QString and then freed through the
        // bridge; a null result gives an empty QString.
        char* text = qb_sensevoice_transcribe(m_handle, samples.data(), static_cast<int32_t>(samples.size()),
                                              sampleRate);
        QString result = text ? QString::fromUtf8(text) : QString();
        qb_sensevoice_free_string(text);
        return result;
    }

private:
    qb_sensevoice* m_handle;
};

// --- A/B verification --------------------------------------------------------------------------------------

// Keeps 30 ms before the first loud sample, when the onset lies far enough in.
std::vector<int16_t> trimLeadingSilence(std::vector<int16_t> pcm)
{
    // Widening to int before abs keeps -32768 from overflowing.
    const auto onset = std::find_if(pcm.begin(), pcm.end(),
                                    [](int16_t s) { return std::abs(static_cast<int>(s)) > kOnsetLevel; });
    const auto index = static_cast<size_t>(onset - pcm.begin());
    // When no sample is loud enough, or the onset comes before sample 801, the audio is left
    // untouched. With the onset at 2000, the first 1520 samples are erased and 480 remain before
    // it.
    if (onset != pcm.end() && index >= kMinimumOnsetIndex)
        pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(index - kKeptBeforeOnset));
    return pcm;
}

struct ABCase {
    QString title;
    // Not owned; the last two cases share the same client.
    VolcSeedASRClient* client;
    QStringList hotwords;
    QStringList dialogContext;
};

// What the transcripts of the case in progress told so far; callbacks of an earlier case are not counted.
struct CaseCounters {
    // Bumped for each case and used as that case's session tag, so it matches the tag of the
    // callbacks that case produces.
    quint64 tag = 0;
    MonotonicTime start;
    qint64 firstCharMs = 0; // 0: no text yet
    QString firstText;
    int updates = 0;
};

struct ABInputs {
    QString speechKey;
    QString deepSeekKey;
    std::vector<int16_t> pcm;
    const PersonalLexiconStore* lexicon = nullptr;
    QStringList topHotwords;
};

QCoro::Task<std::optional<QString>> runABCase(Scheduler& scheduler, const PrintLine& print,
                                              const ABInputs& inputs, const ABCase& abCase,
                                              CaseCounters& counters)
{
    // Replacing the counters resets updates, first text and first-character time, and the new tag
    // makes callbacks from the previous case's session fail the tag check.
    CaseCounters next;
    next.tag = counters.tag + 1;
    next.start = scheduler.now();
    counters = std::move(next);
    // The callback holds references to counters and scheduler, so both must outlive it; verifyAB
    // clears the callbacks after the last case.
    abCase.client->onStreamingTranscript = [&scheduler, &counters](quint64 tag, const QString& text, bool) {
        if (tag != counters.tag)
            return;
        ++counters.updates;
        if (!text.isEmpty() && counters.firstCharMs == 0) {
            counters.firstCharMs = millisecondsSince(scheduler, counters.start);
            counters.firstText = text;
        }
    };
    // Both flags are false here, whereas the smoke benchmark passes true for both.
    abCase.client->startSession(counters.tag, inputs.speechKey, abCase.hotwords, abCase.dialogContext, false,
                                false, VolcSeedASRClient::defaultResourceID());
    const std::span<const int16_t> all(inputs.pcm);
    for (size_t offset = 0; offset < all.size(); offset += kABSliceSamples) {
        abCase.client->appendPCM16Samples(
            all.subspan(offset, std::min(kABSliceSamples, all.size() - offset)));
        co_await sleepFor(scheduler, kABSlicePause);
    }
    const MonotonicTime tailStart = scheduler.now();
    // Returned as is, so the caller can tell a timeout (no value) from an empty transcript.
    std::optional<QString> final = co_await abCase.client->finishAndAwaitFinalTranscript(kABFinalTimeoutMs);
    const qint64 tailMs = millisecondsSince(scheduler, tailStart);
    // One substitution pass: a transcript holding "%4" is text, not a place for the next number.
    print(QStringLiteral("  [%1] first_char=%2ms (「%3」) | updates=%4 | tail_fin=%5ms | final=「%6」")
              .arg(abCase.title, QString::number(counters.firstCharMs), counters.firstText,
                   QString::number(counters.updates), QString::number(tailMs),
                   final.value_or(QStringLiteral("(nil)"))));
    co_return final;
}

QCoro::Task<> verifyAB(Scheduler& scheduler, const SpeechBenchContext& context, const ABInputs& inputs)
{
    const PrintLine& print = context.print;
    // The bare client starts cold; the warm client gets a standby socket and a pause before any
    // case runs.
    VolcSeedASRClient bareClient(scheduler, context.seedASR);
    VolcSeedASRClient warmClient(scheduler, context.seedASR);
    warmClient.prewarmStandbySocket(inputs.speechKey, VolcSeedASRClient::defaultResourceID());
    co_await sleepFor(scheduler, kWarmUpPause);

    // Puts the first four ranked hotwords (or fewer, if there are fewer) into the dialog context
    // line, joined by an ideographic comma.
    const QString dialogLine = QStringLiteral("正在讨论美国与日本的 SEO 增长以及 ") +
                               inputs.topHotwords.mid(0, 4).join(QStringLiteral("、")) +
                               QStringLiteral(" 项目进度");
    // Dereferences inputs.lexicon, so the caller must set it first.
    print(
        QStringLiteral("==> Running Empirical A/B Verification (Loaded Lexicon=%1 terms, TopHotwords=%2)...")
            .arg(inputs.lexicon->entries().size())
            .arg(inputs.topHotwords.size()));

    CaseCounters counters;
    const ABCase cases[] = {
        {QStringLiteral("1: Bare (No Hotwords)"), &bareClient, {}, {}},
        {QStringLiteral("2: WarmTLS + Hotwords ONLY"), &warmClient, inputs.topHotwords, {}},
        {QStringLiteral("3: WarmTLS + Hotwords + DialogCtx"), &warmClient, inputs.topHotwords, {dialogLine}},
    };
    std::optional<QString> finals[3];
    // The cases run one after another and share one counters object, which each case resets.
    for (int i = 0; i < 3; ++i)
        finals[i] = co_await runABCase(scheduler, print, inputs, cases[i], counters);
    bareClient.onStreamingTranscript = nullptr;
    warmClient.onStreamingTranscript = nullptr;

    // Case 3's final is used only when case 2 returned an empty string. A case 2 timeout yields
    // the literal "(nil)", which is not empty, so that text gets polished.
    QString input = finals[1].value_or(QStringLiteral("(nil)"));
    if (input.isEmpty())
        input = finals[2].value_or(QStringLiteral("(nil)"));
    const ActiveScreenContext target = ActiveScreenContext::empty();
    const LLMConfig config = LLMConfig::defaults();
    // The instant pass is computed first, but with no DeepSeek key the mode returns before either
    // pass is printed.
    const QString instant =
        PolishEngine::applyInstantLocalDictionary(input, inputs.lexicon->entries(), target, config, false);
    if (inputs.deepSeekKey.isEmpty())
        co_return;

    PolishEngine engine(scheduler);
    engine.prewarmConnection(kDeepSeekBaseURL, inputs.deepSeekKey);
    co_await sleepFor(scheduler, kPolishWarmUpPause);
    const QList<LexiconEntry> recalled = inputs.lexicon->recallRelevantTerms(input, {}, 26);
    const PolishEngine::PolishResult polished = co_await engine.polish(
        input, DictationMode::dictate, target, recalled, {}, config, inputs.deepSeekKey, true, false);
    print(QStringLiteral("  [E2E Pass1 Instant] 「%1」").arg(instant));
    print(
        QStringLiteral("  [E2E Pass2 DeepSeek TTFT=%1ms] 「%2」").arg(polished.latencyMs).arg(polished.text));
}

} // namespace

namespace SelfTestSuite {

VolcSeedASRClient::Endpoint seedASREndpointFromEnvironment()
{
    const QString override = qEnvironmentVariable(kSeedASREnvironment.toLatin1().constData());
    if (override.isEmpty())
        return VolcSeedASRClient::Endpoint::volcengine();
    const QUrl webSocket(override);
    QUrl root = webSocket.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    root.setScheme(webSocket.scheme() == QStringLiteral("wss") ? QStringLiteral("https")
                                                               : QStringLiteral("http"));
    root.setPath(QStringLiteral("/"));
    return {webSocket, root};
}

// Returns 1 when the model or sample is missing, the model fails to load, or the cloud benchmark
// fails. Returns 0 when the cloud part is skipped for lack of a key.
int runDualASRSmokeBenchmark(const SpeechBenchContext& context)
{
    const PrintLine& print = context.print;
    print(QStringLiteral("==> Running Dual-ASR Live Smoke Benchmark (Seed-ASR 2.0 + Local 886MB FP32)..."));
    const std::optional<SenseVoiceModelPaths> model = senseVoiceModelPaths();
    if (!model) {
        print(QStringLiteral("  ✗ Local SenseVoice model not found."));
        return 1;
    }
    const QString samplePath = QFileInfo(model->modelPath).dir().filePath(QStringLiteral("test_wavs/zh.wav"));
    std::variant<Recording, RecordingError> read = readRecording(samplePath);
    // Only a file that cannot be opened is reported here; other read errors go to standard error
    // through takeRecording.
    if (const auto* error = std::get_if<RecordingError>(&read);
        error && error->kind == RecordingError::Kind::cannotOpen) {
        print(QStringLiteral("  ✗ Sample test_wavs/zh.wav not found at ") + samplePath);
        return 1;
    }
    const std::optional<Recording> recording = takeRecording(std::move(read), samplePath);
    if (!recording)
        return 1;
    const auto sampleRate = static_cast<int>(recording->sampleRate);

    EventLoopHost loopHost;
    MainThreadScheduler scheduler;
    const MonotonicTime loadStart = scheduler.now();
    // Load time covers construction of the recognizer, which includes creating the native handle.
    const Recognizer recognizer(*model);
    const qint64 loadMs = millisecondsSince(scheduler, loadStart);
    if (!recognizer.isLoaded()) {
        print(QStringLiteral("  ✗ Failed to load SenseVoice model (%1)")
                  .arg(model->isFullPrecision ? QStringLiteral("FP32") : QStringLiteral("INT8")));
        return 1;
    }
    recognizer.transcribe(recording->samples, sampleRate); // warm-up, untimed
    const MonotonicTime inferStart = scheduler.now();
    const QString text = recognizer.transcribe(recording->samples, sampleRate);
    const qint64 inferMs = millisecondsSince(scheduler, inferStart);
    print(QStringLiteral("  ✓ [Local Standby] SenseVoice (%1): load=%2ms, infer=%3ms -> 「%4」")
              .arg(model->isFullPrecision ? QStringLiteral("886MB FP32 Full") : QStringLiteral("INT8"))
              .arg(loadMs)
              .arg(inferMs)
              .arg(text));

    const QString key = readSpeechKey(context);
    if (key.isEmpty()) {
        print(QStringLiteral("  ! Volcengine Speech API Key not set in Keychain; skipping cloud benchmark."));
        return 0;
    }
    // Blocks until the coroutine completes and returns its exit code.
    return QCoro::waitFor(benchmarkCloud(scheduler, context, key, *recording));
}

// Returns 1 for an unreadable file or a missing speech key, and 0 once the A/B run has been
// carried out. A missing DeepSeek key only skips the polish pass.
int runEmpiricalABVerification(const QString& wavPath, const SpeechBenchContext& context)
{
    std::variant<Recording, RecordingError> read = readRecording(wavPath);
    if (const auto* error = std::get_if<RecordingError>(&read);
        error && error->kind == RecordingError::Kind::cannotOpen) {
        context.print(QStringLiteral("  ✗ Could not read ") + wavPath);
        return 1;
    }
    const std::optional<Recording> recording = takeRecording(std::move(read), wavPath);
    if (!recording)
        return 1;

    ABInputs inputs;
    // Trimming happens after resampling, so the onset thresholds are counted in 16 kHz samples.
    inputs.pcm = trimLeadingSilence(
        resampleFloatTo16kHzInt16(recording->samples, static_cast<int>(recording->sampleRate)));
    inputs.speechKey = readSpeechKey(context);
    if (inputs.speechKey.isEmpty()) {
        context.print(QStringLiteral("  ✗ Speech key empty"));
        return 1;
    }
    inputs.deepSeekKey = readKey(context, [](const KeychainHelper& keys) {
        return keys.loadAPIKey(LLMProviderOption::infer(kDeepSeekBaseURL));
    });

    EventLoopHost loopHost;
    // Lives on this stack frame, which outlasts the waitFor below; inputs.lexicon points to it.
    const PersonalLexiconStore lexicon;
    inputs.lexicon = &lexicon;
    inputs.topHotwords =
        PersonalLexiconStore::rankHotwords(lexicon.entries(), QStringLiteral("海外 SEO 投放增长"), 65);
    MainThreadScheduler scheduler;
    QCoro::waitFor(verifyAB(scheduler, context, inputs));
    return 0;
}

} // namespace SelfTestSuite
