// Speech engines: choosing, verifying and activating them, their keys and endpoints, the connection probes,
// the offline model download and the end of the first-run wizard.

#include "audio/OpenAITranscriptionClient.h"
#include "audio/VolcSeedASRClient.h"
#include "core/AppState.h"
#include "core/KeychainHelper.h"
#include "core/NoticeTexts.h"
#include "lexicon/PersonalLexiconStore.h"
#include "util/Text.h"

#include <QPointer>
#include <QSettings>

#include <algorithm>

namespace {

// Hotwords the services take at most: the personal lexicon is cut to these counts in the texts.
constexpr int kSeedASRHotwordCap = 65;
constexpr int kOpenAIASRHotwordCap = 40;

const QString kGroqDefaultModel = QStringLiteral("whisper-large-v3-turbo");
const QString kKeySaveFailedPrefix = QStringLiteral("❌ 密钥保存失败：");
const QString kActivationFailedPrefix = QStringLiteral("❌ 校验未通过，未生效：");

QString seedResourceID()
{
    return VolcSeedASRClient::defaultResourceID();
}

QString transcriptionTitle(bool groq)
{
    return groq ? QStringLiteral("Groq Whisper") : QStringLiteral("OpenAI 语音大模型");
}

QString transcriptionProbeTitle(bool groq)
{
    return groq ? QStringLiteral("Groq Whisper") : QStringLiteral("OpenAI 语音");
}

QString keySourceText(bool reusingLLMKey)
{
    return reusingLLMKey ? QStringLiteral("自动复用 OpenAI Key") : QStringLiteral("独立密钥");
}

} // namespace

// Builds a fingerprint of what a passed check covered: for Seed the trimmed typed key, for
// transcription the base URL, model and effective key joined by newlines. The "seed" and
// "transcription" tags keep the two from matching each other, and any change to these inputs makes
// isSpeechEngineChecked false until another check passes.
QString AppState::speechCheckSubject() const
{
    switch (m_llmConfig.asrProvider.value) {
    case ASRProviderOption::volcSeedASR:
        return QStringLiteral("seed\n") + Text::trimmed(m_volcSpeechKeyInput);
    case ASRProviderOption::openAIWhisper:
        return QStringLiteral("transcription\n") + m_llmConfig.openAIASRBaseURL + u'\n' +
               m_llmConfig.openAIASRModel + u'\n' + effectiveOpenAIASRKey();
    case ASRProviderOption::localSenseVoice:
        // The local model has no fingerprint: isSpeechEngineChecked answers for it from
        // m_senseVoiceLoaded and never compares this empty value.
        break;
    }
    return {};
}

// For cloud engines an empty m_checkedSpeech means no check has passed. Otherwise the stored
// fingerprint must equal the current one, so editing the key, URL or model after a probe counts as
// unchecked.
bool AppState::isSpeechEngineChecked() const
{
    if (m_llmConfig.asrProvider == ASRProviderOption::localSenseVoice)
        return m_senseVoiceLoaded;
    return !m_checkedSpeech.isEmpty() && m_checkedSpeech == speechCheckSubject();
}

// Caps the lexicon size for display, e.g. 12 entries with cap 40 gives 12, and 100 entries gives
// 40.
int AppState::lexiconHotwordCount(int cap) const
{
    return std::min(static_cast<int>(m_lexiconStore->entries().size()), cap);
}

// Re-reads the engine's authorization after keys or config change, so the published flag follows
// the stored key rather than the typed one.
void AppState::refreshSpeechAuthorized()
{
    publish(m_speechAuthorized, m_asrEngine->isSpeechAuthorized());
}

// Fills a blank endpoint: trims both fields, uses the OpenAI default base URL when the URL is
// blank, then picks the Groq or client default model when the model is blank. The Groq test runs
// on the URL as settled, so a blank URL is tested as the OpenAI default.
void AppState::resolveOpenAIASREndpoint()
{
    LLMConfig config = m_llmConfig;
    config.openAIASRBaseURL = Text::trimmed(config.openAIASRBaseURL);
    if (config.openAIASRBaseURL.isEmpty())
        config.openAIASRBaseURL = LLMProviderOption(LLMProviderOption::openai).defaultBaseURL();
    config.openAIASRModel = Text::trimmed(config.openAIASRModel);
    if (config.openAIASRModel.isEmpty()) {
        // The Groq test looks at the settled base URL.
        config.openAIASRModel = KeychainHelper::isGroqURL(config.openAIASRBaseURL)
                                    ? kGroqDefaultModel
                                    : OpenAITranscriptionClient::defaultModel();
    }
    // setLLMConfig runs only when trimming or defaults changed something, so calling this on an
    // already complete endpoint has no side effects.
    if (config != m_llmConfig)
        setLLMConfig(std::move(config));
}

// Installs the engine's load-failure callback, replacing any earlier one. A failure is ignored
// once the local model is no longer the selected engine; otherwise it is stored as the local
// model's activation error, raised as a notice, and permission status is refreshed.
void AppState::watchLocalModelLoad()
{
    // A model reported ready that then fails to load must say so, not leave dictation silently on another
    // recognizer.
    QPointer<AppState> self(this);
    // The callback may fire after this object is gone; the QPointer turns that into a no-op
    // instead of a dangling access.
    m_asrEngine->onModelLoadFailed = [self](const QString& reason) {
        if (!self || self->m_llmConfig.asrProvider != ASRProviderOption::localSenseVoice)
            return;
        Notice notice = NoticeTexts::localModelFailedToLoad(reason);
        QMap<ASRProviderOption, QString> errors = self->m_asrActivationErrors;
        errors.insert(ASRProviderOption::localSenseVoice, notice.text);
        self->publish(self->m_asrActivationErrors, std::move(errors));
        self->raiseNotice(std::move(notice));
        self->refreshPermissionStatus();
    };
}

// Switches the engine with no key check or probe, unlike activateASRProvider. Selecting the
// current provider does nothing.
void AppState::selectASRProvider(ASRProviderOption provider)
{
    if (m_llmConfig.asrProvider == provider)
        return;
    LLMConfig config = m_llmConfig;
    config.selectASRProvider(provider);
    setLLMConfig(std::move(config));
}

// Runs one activation at a time and returns false at once while another is running. Each branch
// clears the provider's old error, checks what it needs (a key and a probe for cloud engines,
// model files for the local one), then makes the provider active. Every exit either goes through
// fail or clears m_activatingASRProvider before returning true, except when the object was
// destroyed during an await.
QCoro::Task<bool> AppState::activateASRProvider(ASRProviderOption provider)
{
    if (m_activatingASRProvider)
        co_return false;
    publish(m_activatingASRProvider, std::optional<ASRProviderOption>(provider));
    {
        QMap<ASRProviderOption, QString> errors = m_asrActivationErrors;
        errors.remove(provider);
        publish(m_asrActivationErrors, std::move(errors));
    }

    // Leaves the current engine as it was: it records the message under this provider, shows it as
    // the banner and ends the activation.
    auto fail = [this, provider](const QString& message) {
        QMap<ASRProviderOption, QString> errors = m_asrActivationErrors;
        errors.insert(provider, message);
        publish(m_asrActivationErrors, std::move(errors));
        setStatusBanner(message);
        publish(m_activatingASRProvider, std::optional<ASRProviderOption>());
    };
    // The order matters: the config must hold the new provider before the engine is synced and
    // authorization re-read.
    auto makeActive = [this, provider] {
        LLMConfig config = m_llmConfig;
        config.selectASRProvider(provider);
        setLLMConfig(std::move(config));
        syncASREngineConfig();
        refreshSpeechAuthorized();
    };
    // Checked after every co_await: if the object was destroyed while suspended, the coroutine
    // returns without touching any member.
    QPointer<AppState> self(this);

    if (provider == ASRProviderOption::volcSeedASR) {
        // A blank field keeps the stored key here, whereas saveVolcSpeechAPIKey stores it as
        // typed.
        if (!Text::isBlank(m_volcSpeechKeyInput)) {
            const Status saved = co_await m_keychain.saveVolcSpeechAPIKey(m_volcSpeechKeyInput);
            if (!self)
                co_return false;
            // The input is reloaded from the keychain and the engine synced even when saving
            // failed, so both show what is actually stored.
            setVolcSpeechKeyInput(m_keychain.loadVolcSpeechAPIKey());
            syncASREngineConfig();
            if (!saved) {
                fail(kKeySaveFailedPrefix + saved.error);
                co_return false;
            }
        }
        // The probe uses the key read back from the keychain, not the typed text, so it tests what
        // dictation will use.
        const QString key = Text::trimmed(m_keychain.loadVolcSpeechAPIKey());
        if (key.isEmpty()) {
            fail(QStringLiteral("❌ 无法生效：请先填入火山豆包语音 API Key（当前配置未生效）"));
            co_return false;
        }
        const Result<qint64> probe = co_await m_asrEngine->probeSeedASRHandshake(key, seedResourceID());
        if (!self)
            co_return false;
        if (!probe) {
            fail(kActivationFailedPrefix + probe.error().description);
            co_return false;
        }
        // makeActive must come first: speechCheckSubject switches on the current provider, so
        // recording it earlier would fingerprint the previous engine.
        makeActive();
        publish(m_checkedSpeech, speechCheckSubject());
        publish(m_lastSeedASRProbeSummary,
                QStringLiteral("⚡ 校验通过并已生效（") + seedResourceID() +
                    QStringLiteral("）：国内直连首帧 ") + QString::number(probe.value()) +
                    QStringLiteral("ms · 已挂载 ") +
                    QString::number(lexiconHotwordCount(kSeedASRHotwordCap)) + QStringLiteral(" 个专属热词"));
        setStatusBanner(QStringLiteral("✅ 豆包流式语音大模型 2.0 校验通过，已切换为当前唯一生效引擎"));
        publish(m_activatingASRProvider, std::optional<ASRProviderOption>());
        co_return true;
    }

    if (provider == ASRProviderOption::openAIWhisper) {
        // Filled in before the key is saved and the probe runs, so the probe never gets a blank
        // URL or model here.
        resolveOpenAIASREndpoint();
        const QString typed = Text::trimmed(m_openAIASRKeyInput);
        // Trimmed and skipped when blank, so an empty field keeps the stored dedicated key instead
        // of deleting it.
        if (!typed.isEmpty()) {
            const Status saved = co_await m_keychain.saveOpenAIASRAPIKey(typed);
            if (!self)
                co_return false;
            setOpenAIASRKeyInput(m_keychain.loadOpenAIASROverrideKey());
            if (!saved) {
                // Synced on the failure path too, so the engine holds whatever key is still
                // stored.
                syncASREngineConfig();
                fail(kKeySaveFailedPrefix + saved.error);
                co_return false;
            }
        }
        syncASREngineConfig();
        const bool groq = isGroqASRSelected();
        // The effective key may be the reused OpenAI LLM key, so a blank dedicated key can still
        // pass.
        if (!hasEffectiveOpenAIASRKey()) {
            fail(groq
                     ? QStringLiteral("❌ 无法生效：缺少 Groq API Key，请先填入有效密钥（当前配置未生效）")
                     : QStringLiteral("❌ 无法生效：缺少 OpenAI API Key，请先填入有效密钥（当前配置未生效）"));
            co_return false;
        }
        const Result<qint64> probe = co_await OpenAITranscriptionClient::probeLatency(
            m_llmConfig.openAIASRBaseURL, m_llmConfig.openAIASRModel, effectiveOpenAIASRKey(), m_scheduler);
        if (!self)
            co_return false;
        if (!probe) {
            fail(kActivationFailedPrefix + probe.error().description);
            co_return false;
        }
        // Same order as the Seed branch: activate first, then fingerprint the now-current
        // provider.
        makeActive();
        publish(m_checkedSpeech, speechCheckSubject());
        publish(m_lastOpenAIASRProbeSummary,
                QStringLiteral("⚡ 校验通过并已生效（") + m_llmConfig.openAIASRModel +
                    QStringLiteral("）：音频上传+转写 ") + QString::number(probe.value()) +
                    QStringLiteral("ms · ") + keySourceText(isOpenAIASRReusingLLMKey()) +
                    QStringLiteral(" · 将注入 Top-") +
                    QString::number(lexiconHotwordCount(kOpenAIASRHotwordCap)) + QStringLiteral(" 词库提示"));
        setStatusBanner(QStringLiteral("✅ ") + transcriptionTitle(groq) +
                        QStringLiteral(" 校验通过，已切换为当前唯一生效引擎"));
        publish(m_activatingASRProvider, std::optional<ASRProviderOption>());
        co_return true;
    }

    // The local model: no network, only its files.
    if (!m_asrEngine->hasLocalModel()) {
        fail(QStringLiteral("❌ 无法生效：本机 SenseVoice 离线模型尚未下载就绪，请先下载离线模型包"));
        co_return false;
    }
    if (!m_senseVoiceLoaded) {
        // The watcher is installed before the reload starts, so a failure during this load is
        // caught.
        watchLocalModelLoad();
        m_asrEngine->reloadSenseVoiceModelAsync();
        refreshPermissionStatus();
    }
    makeActive();
    setStatusBanner(QStringLiteral("✅ 纯本机 SenseVoice 离线模型已校验就绪并设为当前唯一生效引擎"));
    publish(m_activatingASRProvider, std::optional<ASRProviderOption>());
    co_return true;
}

// Stores the input as it is, so a blank field clears the key. The Seed probe summary and
// activation error are cleared because they described the previous key. The check fingerprint is
// left alone, but it no longer matches if the stored key changed.
QCoro::Task<> AppState::saveVolcSpeechAPIKey()
{
    QPointer<AppState> self(this);
    const Status saved = co_await m_keychain.saveVolcSpeechAPIKey(m_volcSpeechKeyInput);
    if (!self)
        co_return;
    setVolcSpeechKeyInput(m_keychain.loadVolcSpeechAPIKey());
    syncASREngineConfig();
    refreshSpeechAuthorized();
    publish(m_lastSeedASRProbeSummary, QString());
    QMap<ASRProviderOption, QString> errors = m_asrActivationErrors;
    errors.remove(ASRProviderOption::volcSeedASR);
    publish(m_asrActivationErrors, std::move(errors));

    // Banner priority: save failure, then a cleared key, then saved for the active engine, then
    // saved but not yet active.
    if (!saved)
        setStatusBanner(kKeySaveFailedPrefix + saved.error);
    else if (m_volcSpeechKeyInput.isEmpty())
        setStatusBanner(QStringLiteral("已清空豆包语音密钥"));
    else if (m_llmConfig.asrProvider == ASRProviderOption::volcSeedASR)
        setStatusBanner(QStringLiteral("✅ 豆包 Seed-ASR 2.0 语音密钥已保存"));
    else
        setStatusBanner(QStringLiteral("💾 豆包语音密钥已保存（尚未设为当前生效，点击「校验并生效」启用）"));
}

// Saves endpoint and key without a probe. It clears the transcription summary and error, then
// prewarms the cloud socket only after the engine has been given the new config.
QCoro::Task<> AppState::saveOpenAIASRConfig()
{
    resolveOpenAIASREndpoint();
    // Always stored: a blank field deletes the dedicated key and transcription falls back to the OpenAI key.
    QPointer<AppState> self(this);
    const Status saved = co_await m_keychain.saveOpenAIASRAPIKey(m_openAIASRKeyInput);
    if (!self)
        co_return;
    setOpenAIASRKeyInput(m_keychain.loadOpenAIASROverrideKey());
    syncASREngineConfig();
    refreshSpeechAuthorized();
    publish(m_lastOpenAIASRProbeSummary, QString());
    QMap<ASRProviderOption, QString> errors = m_asrActivationErrors;
    errors.remove(ASRProviderOption::openAIWhisper);
    publish(m_asrActivationErrors, std::move(errors));
    m_asrEngine->prewarmCloudSocketIfReady();

    const QString title = transcriptionTitle(isGroqASRSelected());
    // The note appears only when transcription falls back to the LLM key.
    const QString note = isOpenAIASRReusingLLMKey() ? QStringLiteral("（自动复用 OpenAI 密钥）") : QString();
    if (!saved)
        setStatusBanner(kKeySaveFailedPrefix + saved.error);
    else if (!hasEffectiveOpenAIASRKey())
        setStatusBanner(QStringLiteral("⚠️ 已保存 ") + title +
                        QStringLiteral(" 接口设置，但当前尚未填入有效 API Key"));
    else if (m_llmConfig.asrProvider == ASRProviderOption::openAIWhisper)
        setStatusBanner(QStringLiteral("✅ ") + title + QStringLiteral("（") + m_llmConfig.openAIASRModel +
                        QStringLiteral("）已保存") + note);
    else
        setStatusBanner(QStringLiteral("💾 ") + title + QStringLiteral("（") + m_llmConfig.openAIASRModel +
                        QStringLiteral("）已保存") + note + QStringLiteral("（点击「校验并生效」启用）"));
}

// Sets URL and model through two setLLMConfig calls. The second starts again from m_llmConfig, so
// the model change builds on what the first call stored rather than on the local copy. The probe
// summary is cleared because it described the previous endpoint.
void AppState::applyOpenAIASRPreset(QString baseURL, QString model)
{
    LLMConfig config = m_llmConfig;
    config.openAIASRBaseURL = std::move(baseURL);
    setLLMConfig(config);
    config = m_llmConfig;
    config.openAIASRModel = std::move(model);
    setLLMConfig(std::move(config));
    publish(m_lastOpenAIASRProbeSummary, QString());
    syncASREngineConfig();
}

// Tests the Seed connection without changing the engine. Overlapping runs are dropped, and the
// typed key is saved first only when non-blank. A success marks the engine checked only when Seed
// is the current provider; a failure updates the summary but leaves the banner alone.
QCoro::Task<> AppState::runSeedASRProbe()
{
    if (m_isProbingSeedASR)
        co_return;
    publish(m_isProbingSeedASR, true);
    publish(m_lastSeedASRProbeSummary, QStringLiteral("正在通过国内直连通道实测豆包 Seed-ASR 2.0 双向流…"));
    QPointer<AppState> self(this);
    if (!Text::isBlank(m_volcSpeechKeyInput)) {
        const Status saved = co_await m_keychain.saveVolcSpeechAPIKey(m_volcSpeechKeyInput);
        if (!self)
            co_return;
        setVolcSpeechKeyInput(m_keychain.loadVolcSpeechAPIKey());
        syncASREngineConfig(); // hands the stored key to the engine
        if (!saved) {
            // The probe would check the key stored before, not the one typed.
            publish(m_lastSeedASRProbeSummary, kKeySaveFailedPrefix + saved.error);
            setStatusBanner(kKeySaveFailedPrefix + saved.error);
            publish(m_isProbingSeedASR, false);
            co_return;
        }
    }

    // No key check here: the client reports a missing key as its own error.
    const Result<qint64> probe =
        co_await m_asrEngine->probeSeedASRHandshake(m_keychain.loadVolcSpeechAPIKey(), seedResourceID());
    if (!self)
        co_return;
    if (probe) {
        const QString ms = QString::number(probe.value());
        // Only the current provider is fingerprinted, since speechCheckSubject describes the
        // current provider.
        if (m_llmConfig.asrProvider == ASRProviderOption::volcSeedASR)
            publish(m_checkedSpeech, speechCheckSubject());
        publish(m_lastSeedASRProbeSummary,
                QStringLiteral("⚡ 实测通过（") + seedResourceID() + QStringLiteral("）：国内直连握手+首帧 ") +
                    ms + QStringLiteral("ms · 已挂载 ") +
                    QString::number(lexiconHotwordCount(kSeedASRHotwordCap)) + QStringLiteral(" 个专属热词"));
        setStatusBanner(QStringLiteral("⚡ 豆包 Seed-ASR 2.0 连通成功：首帧 ") + ms + QStringLiteral("ms"));
    } else {
        publish(m_lastSeedASRProbeSummary,
                QStringLiteral("❌ 豆包语音连通未通过：") + probe.error().description);
    }
    // Cleared on every path except destruction, so the next probe can start.
    publish(m_isProbingSeedASR, false);
}

// Tests the transcription endpoint without changing the engine. Unlike activation, it always saves
// the typed key, so a blank field deletes the dedicated key before probing. The model named in the
// progress text is the one stored, with no defaults filled in.
QCoro::Task<> AppState::runOpenAIASRProbe()
{
    if (m_isProbingOpenAIASR)
        co_return;
    publish(m_isProbingOpenAIASR, true);
    // Computed before any await, so the title follows the URL selected when the probe started.
    const QString title = transcriptionProbeTitle(isGroqASRSelected());
    publish(m_lastOpenAIASRProbeSummary, QStringLiteral("正在向 ") + m_llmConfig.openAIASRModel +
                                             QStringLiteral(" 发送 0.35s 音频实测端到端延迟…"));
    QPointer<AppState> self(this);
    const Status saved = co_await m_keychain.saveOpenAIASRAPIKey(m_openAIASRKeyInput);
    if (!self)
        co_return;
    setOpenAIASRKeyInput(m_keychain.loadOpenAIASROverrideKey());
    syncASREngineConfig();
    if (!saved) {
        // The probe would check the key stored before, not the one typed.
        publish(m_lastOpenAIASRProbeSummary, kKeySaveFailedPrefix + saved.error);
        setStatusBanner(kKeySaveFailedPrefix + saved.error);
        publish(m_isProbingOpenAIASR, false);
        co_return;
    }

    // The endpoint goes as it is: a blank base URL or model is the client's to report.
    const Result<qint64> probe = co_await OpenAITranscriptionClient::probeLatency(
        m_llmConfig.openAIASRBaseURL, m_llmConfig.openAIASRModel, effectiveOpenAIASRKey(), m_scheduler);
    if (!self)
        co_return;
    if (probe) {
        const QString ms = QString::number(probe.value());
        // As with Seed, a passed probe marks the engine checked only when transcription is the
        // current provider.
        if (m_llmConfig.asrProvider == ASRProviderOption::openAIWhisper)
            publish(m_checkedSpeech, speechCheckSubject());
        publish(m_lastOpenAIASRProbeSummary,
                QStringLiteral("⚡ 实测通过（") + m_llmConfig.openAIASRModel +
                    QStringLiteral("）：音频上传+转写 ") + ms + QStringLiteral("ms · ") +
                    keySourceText(isOpenAIASRReusingLLMKey()) + QStringLiteral(" · 将注入 Top-") +
                    QString::number(lexiconHotwordCount(kOpenAIASRHotwordCap)) + QStringLiteral(" 词库提示"));
        setStatusBanner(QStringLiteral("⚡ ") + title + QStringLiteral(" 连通成功：实测 ") + ms +
                        QStringLiteral("ms"));
    } else {
        publish(m_lastOpenAIASRProbeSummary,
                QStringLiteral("❌ ") + title + QStringLiteral(" 连通未通过：") + probe.error().description);
    }
    publish(m_isProbingOpenAIASR, false);
}

// Ignores repeat starts while a download runs. It resets failure, progress and status before
// asking the downloader to start; later progress, failure and completion are not set here.
void AppState::startOfflineModelDownload()
{
    if (m_isDownloadingOfflineModel)
        return;
    publish(m_isDownloadingOfflineModel, true);
    publish(m_offlineDownloadFailure, QString());
    publish(m_offlineDownloadProgress, 0.01);
    publish(m_offlineDownloadStatusText, QStringLiteral("正在初始化 886MB 离线满血包下载…"));
    m_modelDownloader->startDownload();
}

// Clears the downloading flag at once without waiting for the downloader; the progress and status
// text keep their last values.
void AppState::cancelOfflineModelDownload()
{
    m_modelDownloader->cancelDownload();
    publish(m_isDownloadingOfflineModel, false);
}

// Persists the done flag before hiding the sheet, so the wizard does not come back on the next
// launch.
void AppState::completeOnboarding()
{
    m_defaults.setValue(kOnboardingDoneKey, true);
    setShowOnboardingSheet(false);
}
