/*
 * Tests how AppState switches, probes and saves its speech-recognition providers against two
 * fakes. One is a SeedASRTestServer streaming endpoint, reached through the engine's seedProbe
 * hook. The other is the harness's ScriptedHttpServer, which answers transcription uploads. Each
 * test starts an asynchronous AppState call and wraps it in watch(), whose done and ok flags
 * report when and how it finished. It then settles the harness event loop or advances its
 * scheduler. Finally it checks the status banner, the per-provider activation errors, the stored
 * LLMConfig and how many transcription requests went out.
 */
#include "AppStateHarness.h"
#include "audio/SeedASRTestServer.h"
#include "audio/VolcSeedASRClient.h"
#include "lexicon/PersonalLexiconStore.h"
#include "support/QtPrinters.h"
#include "support/TranscriptionNonAnswers.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Reply = ScriptedHttpServer::Reply;

namespace {

// Prefix of the banner when a check actually ran and failed, such as a stalled handshake or an
// unusable transcription reply. Refusals for a missing key or model use different wording and are
// matched in full.
const QString kRefused = QStringLiteral("❌ 校验未通过，未生效：");

// Fixture that owns one Seed-ASR test server and one AppState harness, plus helpers to activate a
// provider, edit the transcription endpoint and count transcription uploads.
class AppStateSpeechTest : public ::testing::Test {
protected:
    // The order matters: the seed server must listen before its url() is captured, and the HTTP
    // handler is set before build() so start-up requests are answered. The probe hook is set on
    // the built engine, and settleStartup() runs last so every test begins after the start-up
    // work.
    void SetUp() override
    {
        ASSERT_TRUE(seed.listen());
        // The service answers the probe's last audio frame.
        seed.onFrame = [](SeedASRTestServer::Connection& c, const SeedASRTestServer::ClientFrame& frame) {
            // Only the final audio frame of a probe gets a transcript frame back, which is the
            // reply the probe waits for. The earlier frames get no reply.
            if (frame.isLastAudio())
                c.send(SeedASRTestServer::transcriptFrame(1, QString()));
        };
        // Transcription uploads get a JSON body with a text field. Every other path gets an empty
        // object, so warm-ups and other start-up requests succeed.
        h.server.setHandler([](const ScriptedHttpServer::Request& request) {
            return Reply::json(200,
                               request.path.endsWith("/audio/transcriptions") ? R"({"text":"嗯"})" : "{}");
        });
        h.build();
        // Runs the real VolcSeedASRClient probe against the test server on the harness's fake
        // scheduler, so the probe's timeouts only pass when a test advances h.scheduler.
        h.engine->seedProbe = [this, url = seed.url()](QString key, QString resourceID) {
            return VolcSeedASRClient::probeHandshakeLatency(std::move(key), std::move(resourceID),
                                                            h.scheduler, url);
        };
        h.settleStartup();
    }

    AppState& state() { return *h.state; }
    // Entry count of the personal lexicon as text, spliced into expected summaries that report how
    // many hot words are attached or injected.
    QString lexiconCount() const { return QString::number(h.state->lexiconStore().entries().size()); }

    // Starts an activation and settles until its task is done. A hang is recorded with EXPECT, so
    // the calling test keeps running, and the task's ok flag is returned either way.
    bool activate(ASRProviderOption provider)
    {
        auto task = watch(state().activateASRProvider(provider));
        EXPECT_TRUE(h.settle([&] { return task->done; }));
        return task->ok;
    }

    // Writes both transcription fields as given, without trimming, so tests can feed blank or
    // padded values and check how activation and saving settle them.
    void setASRBase(const QString& base, const QString& model)
    {
        h.changeConfig([&](LLMConfig& config) {
            config.openAIASRBaseURL = base;
            config.openAIASRModel = model;
        });
    }

    // Counts over every request the scripted server has recorded since the harness began, so the
    // result is a running total, not a per-call count.
    int transcriptionRequests() const
    {
        return int(
            std::count_if(h.server.requests().begin(), h.server.requests().end(), [](const auto& request) {
                return request.path.endsWith("/audio/transcriptions");
            }));
    }

    // Declared before h, so the harness is destroyed first and the state and scheduler that point
    // at this server are gone before the server is.
    SeedASRTestServer seed;
    AppStateHarness h;
};

} // namespace

// The local model is selected first, so a successful switch to Seed-ASR shows up as a change of
// asrProvider.
TEST_F(AppStateSpeechTest, SeedASRActivationProbesTheStoredKey)
{
    state().selectASRProvider(ASRProviderOption::localSenseVoice);
    // With no key stored, activation is refused before any connection, and the same text goes to
    // the banner and the error map.
    EXPECT_FALSE(activate(ASRProviderOption::volcSeedASR));
    const QString missing = QStringLiteral("❌ 无法生效：请先填入火山豆包语音 API Key（当前配置未生效）");
    EXPECT_EQ(state().statusBanner(), missing);
    EXPECT_EQ(state().asrActivationErrors().value(ASRProviderOption::volcSeedASR), missing);
    EXPECT_EQ(seed.connectionCount(), 0) << "nothing is sent without a key";

    // The key is stored in the keychain, not typed, so the activation must read it from storage;
    // seedProbeKeys records exactly what reached the probe.
    ASSERT_TRUE(h.await(h.keychain.saveVolcSpeechAPIKey(QStringLiteral("volc-stored"))));
    EXPECT_TRUE(activate(ASRProviderOption::volcSeedASR)) << state().statusBanner().toStdString();
    EXPECT_EQ(h.engine->seedProbeKeys, QStringList{QStringLiteral("volc-stored")});
    EXPECT_EQ(seed.connectionCount(), 1);
    EXPECT_EQ(state().llmConfig().asrProvider, ASRProviderOption::volcSeedASR);
    EXPECT_EQ(state().lastSeedASRProbeSummary(),
              QStringLiteral("⚡ 校验通过并已生效（volc.seedasr.sauc.duration）：国内直连首帧 1ms · 已挂载 ") +
                  lexiconCount() + QStringLiteral(" 个专属热词"));
    EXPECT_TRUE(state().statusBanner().startsWith(QStringLiteral("✅ 豆包流式语音大模型 2.0 校验通过")));
    EXPECT_TRUE(state().asrActivationErrors().isEmpty());
    // A finished activation clears the in-flight provider whatever the outcome.
    EXPECT_FALSE(state().activatingASRProvider().has_value());
}

// The stalled handshake keeps the Seed-ASR probe in flight, so a second activation started
// meanwhile can be checked for refusal.
TEST_F(AppStateSpeechTest, ConcurrentActivationIsRefusedAndAStalledProbeFailsWithoutSwitching)
{
    state().selectASRProvider(ASRProviderOption::localSenseVoice);
    seed.setHandshakes({SeedASRTestServer::Handshake::stall});
    // The typed key carries spaces. Starting the activation stores it trimmed and shows the stored
    // form in the field.
    state().setVolcSpeechKeyInput(QStringLiteral(" volc-typed "));
    auto task = watch(state().activateASRProvider(ASRProviderOption::volcSeedASR));
    // Waiting for the connection proves the probe is in flight before the competing activation
    // starts.
    ASSERT_TRUE(h.settle([&] { return seed.connectionCount() == 1; }));
    EXPECT_EQ(state().volcSpeechKeyInput(), QStringLiteral("volc-typed")) << "the field shows the stored key";

    const QString banner = state().statusBanner();
    // The local model is put on disk so the only reason for refusing the second activation is the
    // one already running. Then the banner is unchanged, no reload happens and no error is
    // recorded.
    h.engine->localModelOnDisk = true;
    EXPECT_FALSE(activate(ASRProviderOption::localSenseVoice));
    EXPECT_EQ(state().statusBanner(), banner);
    EXPECT_EQ(h.engine->modelReloads, 0);
    EXPECT_TRUE(state().asrActivationErrors().isEmpty());

    h.scheduler.advance(8s); // the probe's overall limit
    ASSERT_TRUE(h.settle([&] { return task->done; }));
    // A timeout leaves the previous provider active; the error stored for Seed-ASR is the same
    // text the banner shows.
    EXPECT_FALSE(task->ok);
    EXPECT_TRUE(state().statusBanner().startsWith(kRefused));
    EXPECT_EQ(state().asrActivationErrors().value(ASRProviderOption::volcSeedASR), state().statusBanner());
    EXPECT_EQ(state().llmConfig().asrProvider, ASRProviderOption::localSenseVoice);
    EXPECT_FALSE(state().activatingASRProvider().has_value());
}

// Walks one transcription provider through four cases: a blank endpoint, a save without a key, a
// Groq endpoint with only an OpenAI key, and a local endpoint that needs none.
TEST_F(AppStateSpeechTest, TranscriptionActivationSettlesTheEndpointAndChecksTheKey)
{
    // Blank endpoint, no key anywhere: settled to OpenAI's defaults, refused before any request.
    setASRBase(QStringLiteral("  "), QStringLiteral(" "));
    // Activation settles the blank fields to OpenAI's default base and gpt-4o-mini-transcribe
    // before it finds no key, so the defaults persist even though it is refused.
    EXPECT_FALSE(activate(ASRProviderOption::openAIWhisper));
    EXPECT_EQ(state().llmConfig().openAIASRBaseURL,
              LLMProviderOption(LLMProviderOption::openai).defaultBaseURL());
    EXPECT_EQ(state().llmConfig().openAIASRModel, QStringLiteral("gpt-4o-mini-transcribe"));
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("❌ 无法生效：缺少 OpenAI API Key，请先填入有效密钥（当前配置未生效）"));
    // Saved without a key: kept, and said not to work yet.
    h.await(state().saveOpenAIASRConfig());
    EXPECT_EQ(
        state().statusBanner(),
        QStringLiteral(
            "⚠️ 已保存 OpenAI 语音大模型 接口设置，但当前尚未填入有效 API Key"));

    // Groq never borrows the OpenAI key.
    ASSERT_TRUE(h.await(h.keychain.saveAPIKey(QStringLiteral("sk-openai"), LLMProviderOption::openai)));
    // The saved-key flags are refreshed so AppState sees the key just written behind its back.
    state().refreshSavedKeyFlags();
    // An empty model with the Groq base settles to whisper-large-v3-turbo: the default model
    // follows the endpoint. The OpenAI key stays unused, so activation is refused and no upload
    // goes out.
    setASRBase(QStringLiteral("https://api.groq.com/openai/v1"), {});
    EXPECT_FALSE(activate(ASRProviderOption::openAIWhisper));
    EXPECT_EQ(state().llmConfig().openAIASRModel, QStringLiteral("whisper-large-v3-turbo"));
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("❌ 无法生效：缺少 Groq API Key，请先填入有效密钥（当前配置未生效）"));
    EXPECT_NE(state().llmConfig().asrProvider, ASRProviderOption::openAIWhisper);
    EXPECT_EQ(transcriptionRequests(), 0);
    EXPECT_FALSE(state().isOpenAIASRReusingLLMKey());
    // A typed key is trimmed and takes precedence over stored ones. It is cleared again so the
    // local case below runs with no key anywhere.
    state().setOpenAIASRKeyInput(QStringLiteral("  gsk-typed "));
    EXPECT_EQ(state().effectiveOpenAIASRKey(), QStringLiteral("gsk-typed")) << "a typed key wins";
    state().setOpenAIASRKeyInput({});

    // A local service needs no key: the probe goes out and the engine is switched.
    ASSERT_TRUE(h.await(h.keychain.saveAPIKey({}, LLMProviderOption::openai)));
    state().refreshSavedKeyFlags();
    setASRBase(h.localBase, QStringLiteral("local-whisper"));
    EXPECT_TRUE(activate(ASRProviderOption::openAIWhisper)) << state().statusBanner().toStdString();
    EXPECT_EQ(transcriptionRequests(), 1);
    EXPECT_EQ(state().llmConfig().asrProvider, ASRProviderOption::openAIWhisper);
    const QString summary = state().lastOpenAIASRProbeSummary();
    // The measured latency varies, so the summary is checked by prefix and suffix only; the suffix
    // carries the lexicon count used as the prompt's Top-N.
    EXPECT_TRUE(summary.startsWith(QStringLiteral("⚡ 校验通过并已生效（local-whisper）：音频上传+转写 ")) &&
                summary.endsWith(QStringLiteral("ms · 独立密钥 · 将注入 Top-") + lexiconCount() +
                                 QStringLiteral(" 词库提示")))
        << summary.toStdString();
    EXPECT_TRUE(state().statusBanner().startsWith(QStringLiteral("✅ OpenAI 语音大模型 校验通过")));
}

// The local model cannot be activated until its files are on disk. Once they are, activation
// reports success before the background load finishes.
TEST_F(AppStateSpeechTest, LocalModelActivationAndALoadThatFailsLater)
{
    EXPECT_FALSE(activate(ASRProviderOption::localSenseVoice));
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("❌ 无法生效：本机 SenseVoice 离线模型尚未下载就绪，请先下载离线模型包"));

    h.engine->localModelOnDisk = true;
    EXPECT_TRUE(activate(ASRProviderOption::localSenseVoice));
    EXPECT_EQ(h.engine->modelReloads, 1) << "the model loads in the background";
    EXPECT_EQ(state().llmConfig().asrProvider, ASRProviderOption::localSenseVoice);

    // The background load fails after "ready" was shown: the user hears about it.
    ASSERT_TRUE(h.engine->onModelLoadFailed);
    // The test calls the engine's failure callback by hand to simulate a load that fails after
    // success was reported. Both the banner and the error map must then show the cause.
    h.engine->onModelLoadFailed(QStringLiteral("model.onnx 无法读取"));
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("❌ 本机 SenseVoice 离线模型加载失败：model.onnx 无法读取"));
    EXPECT_EQ(state().asrActivationErrors().value(ASRProviderOption::localSenseVoice),
              state().statusBanner());
}

// Saving the Seed-ASR key: an empty field clears it, a key for an inactive engine is stored and
// still pushed to the engine, and a failed write keeps the old key.
TEST_F(AppStateSpeechTest, SavingKeysAndEndpoints)
{
    state().setVolcSpeechKeyInput({});
    h.await(state().saveVolcSpeechAPIKey());
    EXPECT_EQ(state().statusBanner(), QStringLiteral("已清空豆包语音密钥"));

    state().selectASRProvider(ASRProviderOption::openAIWhisper);
    state().setVolcSpeechKeyInput(QStringLiteral("volc-1"));
    h.await(state().saveVolcSpeechAPIKey());
    EXPECT_TRUE(state().statusBanner().startsWith(QStringLiteral("💾 豆包语音密钥已保存（尚未设为当前生效")))
        << "not the active engine";
    EXPECT_EQ(h.keychain.loadVolcSpeechAPIKey(), QStringLiteral("volc-1"));
    EXPECT_EQ(h.engine->appliedSettings.last().volcSpeechAPIKey, QStringLiteral("volc-1"));

    h.secrets.setWriteFailure(QStringLiteral("locked"));
    state().setVolcSpeechKeyInput(QStringLiteral("volc-2"));
    h.await(state().saveVolcSpeechAPIKey());
    EXPECT_EQ(state().statusBanner(), QStringLiteral("❌ 密钥保存失败：locked"));
    // After the failed write the field falls back to the last stored key, volc-1, rather than
    // keeping the unsaved volc-2.
    EXPECT_EQ(state().volcSpeechKeyInput(), QStringLiteral("volc-1"));
    // Write failures are switched off again so the config saves below reach disk.
    h.secrets.setWriteFailure(std::nullopt);

    // The transcription endpoint is trimmed and an empty model means the default one.
    setASRBase(QStringLiteral(" ") + h.localBase + QStringLiteral(" "), {});
    h.await(state().saveOpenAIASRConfig());
    EXPECT_EQ(state().llmConfig().openAIASRBaseURL, h.localBase);
    EXPECT_EQ(state().llmConfig().openAIASRModel, QStringLiteral("gpt-4o-mini-transcribe"));

    // With the local engine active, applying a preset rewrites the endpoint and model only.
    state().selectASRProvider(ASRProviderOption::localSenseVoice);
    state().applyOpenAIASRPreset(QStringLiteral("https://api.groq.com/openai/v1"),
                                 QStringLiteral("whisper-large-v3"));
    EXPECT_EQ(state().llmConfig().openAIASRBaseURL, QStringLiteral("https://api.groq.com/openai/v1"));
    EXPECT_EQ(state().llmConfig().openAIASRModel, QStringLiteral("whisper-large-v3"));
    EXPECT_EQ(state().llmConfig().asrProvider, ASRProviderOption::localSenseVoice)
        << "a preset activates nothing";
}

// Probes measure without switching: the transcription probe stores the key field first, a second
// probe while one runs is dropped, and the Seed-ASR probe reports through its summary.
TEST_F(AppStateSpeechTest, Probes)
{
    // The transcription probe stores the field as it is: blank deletes the dedicated key first.
    ASSERT_TRUE(h.await(h.keychain.saveOpenAIASRAPIKey(QStringLiteral("sk-old-asr"))));
    setASRBase(h.localBase, QStringLiteral("local-whisper"));
    state().setOpenAIASRKeyInput({});
    auto probe = watch(state().runOpenAIASRProbe());
    // The blank field deletes the dedicated key before the request goes out. Waiting on that
    // deletion puts the first probe mid-flight when the second starts.
    EXPECT_TRUE(h.settle([&] { return h.keychain.loadOpenAIASROverrideKey().isEmpty(); }));
    auto second = watch(state().runOpenAIASRProbe());
    EXPECT_TRUE(second->done) << "a second probe returns at once";
    ASSERT_TRUE(h.settle([&] { return probe->done; }));
    // Only one upload went out, so the second probe sent nothing.
    EXPECT_EQ(transcriptionRequests(), 1);
    EXPECT_TRUE(state().lastOpenAIASRProbeSummary().startsWith(QStringLiteral("⚡ 实测通过（local-whisper）")))
        << state().lastOpenAIASRProbeSummary().toStdString();
    EXPECT_FALSE(state().isProbingOpenAIASR());
    EXPECT_NE(state().llmConfig().asrProvider, ASRProviderOption::openAIWhisper)
        << "a probe activates nothing";

    // The Seed-ASR probe with no key: the client's own error, the banner left alone.
    state().setStatusBanner(QStringLiteral("kept"));
    probe = watch(state().runSeedASRProbe());
    ASSERT_TRUE(h.settle([&] { return probe->done; }));
    EXPECT_EQ(state().lastSeedASRProbeSummary(),
              QStringLiteral("❌ 豆包语音连通未通过：请先粘贴豆包语音 API Key"));
    EXPECT_EQ(state().statusBanner(), QStringLiteral("kept"));

    // With a typed key the probe succeeds, sets the banner and pushes the typed key into the
    // engine settings.
    state().setVolcSpeechKeyInput(QStringLiteral("volc-p"));
    probe = watch(state().runSeedASRProbe());
    ASSERT_TRUE(h.settle([&] { return probe->done; }));
    EXPECT_EQ(state().lastSeedASRProbeSummary(),
              QStringLiteral("⚡ 实测通过（volc.seedasr.sauc.duration）：国内直连握手+首帧 1ms · 已挂载 ") +
                  lexiconCount() + QStringLiteral(" 个专属热词"));
    EXPECT_EQ(state().statusBanner(), QStringLiteral("⚡ 豆包 Seed-ASR 2.0 连通成功：首帧 1ms"));
    EXPECT_EQ(h.engine->appliedSettings.last().volcSpeechAPIKey, QStringLiteral("volc-p"));
    EXPECT_FALSE(state().isProbingSeedASR());
}

// Destroying the AppState while its probe is stalled must still let the returned task finish with
// ok false once the probe's time limit passes.
TEST_F(AppStateSpeechTest, ActivationOutlivedByItsStateEndsQuietly)
{
    seed.setHandshakes({SeedASRTestServer::Handshake::stall});
    ASSERT_TRUE(h.await(h.keychain.saveVolcSpeechAPIKey(QStringLiteral("volc-stored"))));
    auto orphan = watch(state().activateASRProvider(ASRProviderOption::volcSeedASR));
    ASSERT_TRUE(h.settle([&] { return seed.connectionCount() == 1; }));
    h.state.reset();
    h.scheduler.advance(8s);
    ASSERT_TRUE(h.settle([&] { return orphan->done; }));
    EXPECT_FALSE(orphan->ok);
}

// "⚡ 测速" and "校验并切换" accept exactly what dictation accepts: a 200 that is an error, an empty or
// wrongly typed object or a web page fails them and says what came back; a plain-text answer passes.
TEST_F(AppStateSpeechTest, TranscriptionChecksAcceptOnlyWhatDictationAccepts)
{
    // Each case replaces the transcription reply and checks that the probe and the activation both
    // fail with that case's reason. The shared reply table keeps these checks in step with what
    // dictation accepts.
    setASRBase(h.localBase, QStringLiteral("local-whisper"));
    for (const TranscriptionNonAnswer& c : transcriptionNonAnswers()) {
        SCOPED_TRACE(c.reason.toStdString());
        // The reply is captured by value, so each handler outlives the loop variable it came from.
        h.server.setHandler([reply = c.reply](const ScriptedHttpServer::Request& request) {
            return request.path.endsWith("/audio/transcriptions") ? reply : Reply::json(200, "{}");
        });
        auto probe = watch(state().runOpenAIASRProbe());
        ASSERT_TRUE(h.settle([&] { return probe->done; }));
        EXPECT_EQ(state().lastOpenAIASRProbeSummary(),
                  QStringLiteral("❌ OpenAI 语音 连通未通过：") + c.reason);

        EXPECT_FALSE(activate(ASRProviderOption::openAIWhisper));
        EXPECT_EQ(state().statusBanner(), kRefused + c.reason);
        EXPECT_EQ(state().asrActivationErrors().value(ASRProviderOption::openAIWhisper), kRefused + c.reason);
        // A failed activation leaves the previous provider active even after earlier cases.
        EXPECT_NE(state().llmConfig().asrProvider, ASRProviderOption::openAIWhisper) << "not switched";
    }

    // A server that ignores "response_format" and answers plain text is a working service.
    h.server.setHandler([](const ScriptedHttpServer::Request& request) {
        // A reply built only from body pieces, with no JSON helper, so the transcription path
        // answers bare text; other paths get an empty body.
        Reply plain;
        plain.pieces = {{request.path.endsWith("/audio/transcriptions") ? "嗯" : "", {}}};
        return plain;
    });
    EXPECT_TRUE(activate(ASRProviderOption::openAIWhisper)) << state().statusBanner().toStdString();
    EXPECT_EQ(state().llmConfig().asrProvider, ASRProviderOption::openAIWhisper);
}
