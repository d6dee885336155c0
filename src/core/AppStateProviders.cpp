// Language-model providers: choosing, saving, verifying and activating them, and measuring their latency.

#include "core/AppState.h"
#include "core/KeychainHelper.h"
#include "llm/PolishEngine.h"
#include "util/Text.h"

#include <QPointer>
#include <QSettings>

namespace {

// Manages the language-model provider settings: it resolves a typed draft against provider
// defaults, saves the draft and its key through the keyring, checks a candidate with a latency
// benchmark before switching to it, and measures the live engine. Each coroutine holds a QPointer
// to the state and returns at once if the state was destroyed during an await. Most updates copy a
// map or the config, change the copy and publish it whole, so observers see a single change. The
// busy flags m_activatingLLMProvider and m_isBenchmarkingLLM stop a second activation or benchmark
// from starting, and every return made while the state still exists clears the flag it set.
const QString kArkEndpointPrefix = QStringLiteral("ep-");
// Shown instead of a success text when the keyring refused to store a key.
const QString kKeySaveFailedPrefix = QStringLiteral("❌ 密钥保存失败：");

// The draft after trimming and default fallback, so that saving, activating and benchmarking all
// use the same model, base URL and key.
struct ResolvedDraft {
    QString model;
    QString baseURL;
    QString key;
};

// Each field is trimmed and, when it ends up empty, replaced. The model and base URL fall back to
// the provider's defaults, so a model field of "  " becomes defaultModelName(). The key may still
// be empty if the environment has none.
ResolvedDraft resolveDraft(LLMProviderOption provider, const QString& baseURL, const QString& modelName,
                           const QString& apiKey)
{
    ResolvedDraft draft;
    draft.model = Text::trimmed(modelName);
    if (draft.model.isEmpty())
        draft.model = provider.defaultModelName();
    draft.baseURL = Text::trimmed(baseURL);
    if (draft.baseURL.isEmpty())
        draft.baseURL = provider.defaultBaseURL();
    draft.key = Text::trimmed(apiKey);
    // An empty field stands for the key a dictation would use: the environment's, where it is set.
    if (draft.key.isEmpty())
        draft.key = Text::trimmed(KeychainHelper::environmentKey());
    return draft;
}

// The sample answer kept on one line.
QString oneLine(const QString& sample)
{
    QString text = sample;
    return text.replace(QStringLiteral("\n"), QStringLiteral(" ↵ "));
}

QString benchmarkRunningText(const QString& model)
{
    return QStringLiteral("正在预热连接并实测 ") + model + QStringLiteral(" 首包延迟…");
}

// Builds the per-provider result line: the model, the TTFT and total milliseconds, and the sample
// answer flattened onto one line.
QString benchmarkDoneText(const QString& model, const PolishEngine::BenchmarkResult& result)
{
    return QStringLiteral("⚡ 实测通过（") + model + QStringLiteral("）：首字 TTFT ") +
           QString::number(result.ttftMs) + QStringLiteral("ms · 总耗时 ") + QString::number(result.totalMs) +
           QStringLiteral("ms · 样例：「") + oneLine(result.sampleOutput) + QStringLiteral("」");
}

QString benchmarkFailedText(const AppError& error)
{
    return QStringLiteral("❌ 测速未通过：") + error.description;
}

QString benchmarkBanner(LLMProviderOption provider, const PolishEngine::BenchmarkResult& result)
{
    return QStringLiteral("⚡ ") + provider.shortName() + QStringLiteral(" 实测成功：首字 TTFT ") +
           QString::number(result.ttftMs) + QStringLiteral("ms");
}

// The key field shows the environment's key when one is set; that key is never written to the keyring.
bool isEnvironmentKey(const QString& key)
{
    // Both keys are compared after KeychainHelper::normalizeKey, so a typed key that normalizes to
    // the environment's counts as the same key. With no environment key nothing matches, not even
    // an empty key.
    const QString environment = KeychainHelper::environmentKey();
    return !environment.isEmpty() &&
           KeychainHelper::normalizeKey(key, true) == KeychainHelper::normalizeKey(environment, true);
}

QString clearedKeyBanner(LLMProviderOption provider)
{
    return QStringLiteral("已清空「") + provider.shortName() + QStringLiteral("」API Key");
}

} // namespace

// Only a volcengine model that starts with kArkEndpointPrefix is written to m_defaults under
// kArkEndpointKey. Any other provider or model leaves the stored value untouched.
void AppState::rememberArkEndpoint(LLMProviderOption provider, const QString& model)
{
    if (provider == LLMProviderOption::volcengine && model.startsWith(kArkEndpointPrefix))
        m_defaults.setValue(kArkEndpointKey, model);
}

// Records the failure as the provider's summary, and as the last summary only while that provider
// is selected. It then clears the benchmark flag so another run can start.
void AppState::endBenchmarkWithSaveFailure(LLMProviderOption provider, const Status& saved)
{
    // A measurement after a failed save would check a key the keyring does not hold.
    const QString message = kKeySaveFailedPrefix + saved.error;
    QMap<LLMProviderOption, QString> summaries = m_llmProviderBenchmarkSummaries;
    summaries.insert(provider, message);
    publish(m_llmProviderBenchmarkSummaries, std::move(summaries));
    if (m_llmConfig.selectedProvider == provider)
        publish(m_lastBenchmarkSummary, message);
    setStatusBanner(message);
    publish(m_isBenchmarkingLLM, false);
}

void AppState::selectLLMProvider(LLMProviderOption provider)
{
    // Reselecting the current provider is a no-op, so it causes no config write and no key-flag
    // refresh.
    if (m_llmConfig.selectedProvider == provider)
        return;
    LLMConfig config = m_llmConfig;
    config.selectProvider(provider);
    setLLMConfig(std::move(config));
    refreshSavedKeyFlags();
}

QCoro::Task<> AppState::saveLLMProviderDraft(LLMProviderOption provider, QString baseURL, QString modelName,
                                             QString apiKey)
{
    const ResolvedDraft draft = resolveDraft(provider, baseURL, modelName, apiKey);
    // Only the selected provider gets its live modelName and baseURL overwritten. Other providers
    // keep the draft in providerModels, and in customBaseURL for custom, until they are activated.
    const bool isSelected = m_llmConfig.selectedProvider == provider;

    // The draft's fields go into the record in one assignment: one engine sync, one save.
    LLMConfig config = m_llmConfig;
    config.providerModels[provider.rawValue()] = draft.model;
    if (provider == LLMProviderOption::custom)
        config.customBaseURL = draft.baseURL;
    if (isSelected) {
        config.modelName = draft.model;
        config.baseURL = draft.baseURL;
    }
    setLLMConfig(std::move(config));
    rememberArkEndpoint(provider, draft.model);

    // Always stored: a blank key field deletes the stored key.
    QPointer<AppState> self(this);
    // The raw field is passed, not draft.key. A blank field would otherwise carry the environment
    // key, which saveDraftKey skips, and the stored key would survive a blank field.
    QCoro::Task<Status> save = saveDraftKey(apiKey, provider);
    const Status saved = co_await save;
    if (!self)
        co_return;
    if (isSelected) {
        // The typed key is reloaded from the keyring so the field shows what is now stored, and
        // the connection is warmed with that key.
        setApiKeyInput(m_keychain.loadAPIKey(provider));
        m_polishEngine->prewarmConnection(m_llmConfig.baseURL, m_apiKeyInput);
    }
    refreshSavedKeyFlags();
    syncASREngineConfig();
    refreshSpeechAuthorized();

    // Activation errors and benchmark summaries describe the previous draft, so they are dropped
    // for this provider.
    QMap<LLMProviderOption, QString> errors = m_llmActivationErrors;
    errors.remove(provider);
    publish(m_llmActivationErrors, std::move(errors));
    QMap<LLMProviderOption, QString> summaries = m_llmProviderBenchmarkSummaries;
    summaries.remove(provider);
    publish(m_llmProviderBenchmarkSummaries, std::move(summaries));
    if (isSelected)
        publish(m_lastBenchmarkSummary, QString());

    // Banners in priority order: a failed save, then a cleared key (no stored key and no keyless
    // local endpoint), then saved but not active, then saved and active.
    if (!saved) {
        setStatusBanner(kKeySaveFailedPrefix + saved.error);
    } else if (m_keychain.loadAPIKey(provider).isEmpty() &&
               !PolishEngine::isKeylessLocalEndpoint(draft.baseURL)) {
        setStatusBanner(clearedKeyBanner(provider));
    } else if (!isSelected) {
        setStatusBanner(QStringLiteral("💾 「") + provider.title() +
                        QStringLiteral("」配置已保存（尚未设为当前生效，点击「校验并生效」启用）"));
    } else {
        setStatusBanner(QStringLiteral("✅ 「") + provider.title() + QStringLiteral("」密钥与模型已保存"));
    }
}

QCoro::Task<bool> AppState::activateLLMProvider(LLMProviderOption provider, QString baseURL,
                                                QString modelName, QString apiKey)
{
    // Only one activation runs at a time. A second call returns false without touching any state.
    if (m_activatingLLMProvider)
        co_return false;
    publish(m_activatingLLMProvider, std::optional<LLMProviderOption>(provider));
    QMap<LLMProviderOption, QString> errors = m_llmActivationErrors;
    errors.remove(provider);
    publish(m_llmActivationErrors, std::move(errors));

    // Records the message as the provider's activation error, shows it, and clears the busy flag.
    // Every failing return below goes through it.
    auto fail = [this, provider](const QString& message) {
        QMap<LLMProviderOption, QString> failed = m_llmActivationErrors;
        failed.insert(provider, message);
        publish(m_llmActivationErrors, std::move(failed));
        setStatusBanner(message);
        publish(m_activatingLLMProvider, std::optional<LLMProviderOption>());
    };

    const ResolvedDraft draft = resolveDraft(provider, baseURL, modelName, apiKey);
    // A key is required unless PolishEngine treats the base URL as a keyless local endpoint.
    if (draft.key.isEmpty() && !PolishEngine::isKeylessLocalEndpoint(draft.baseURL)) {
        fail(QStringLiteral("❌ 无法生效：请先填入「") + provider.shortName() +
             QStringLiteral("」API Key（当前配置未生效）"));
        co_return false;
    }

    // The active provider keeps working with its old key if the new one does not pass the check.
    const bool wasActive = m_llmConfig.selectedProvider == provider;
    // The old key is read only when this provider is active, because only then must it be restored
    // after a failed check. A missing slot gives nullopt.
    const std::optional<QString> previousKey =
        wasActive ? m_keychain.readSlot(KeychainHelper::providerSlot(provider)) : std::nullopt;
    QPointer<AppState> self(this);
    // When draft.key is the environment key, saveDraftKey stores nothing and reports success.
    QCoro::Task<Status> save = saveDraftKey(draft.key, provider);
    const Status saved = co_await save;
    if (!self)
        co_return false;
    if (!saved) {
        // Activating would run on a key the keyring does not hold.
        refreshSavedKeyFlags();
        fail(kKeySaveFailedPrefix + saved.error);
        co_return false;
    }

    // The model and custom URL are recorded before the check and stay recorded even if the check
    // fails.
    LLMConfig drafted = m_llmConfig;
    drafted.providerModels[provider.rawValue()] = draft.model;
    if (provider == LLMProviderOption::custom)
        drafted.customBaseURL = draft.baseURL;
    setLLMConfig(std::move(drafted));
    rememberArkEndpoint(provider, draft.model);
    refreshSavedKeyFlags();

    // The candidate is never assigned to m_llmConfig. Only the benchmark sees it, so a failed
    // check leaves the live selection as it was.
    LLMConfig candidate = m_llmConfig;
    candidate.selectedProvider = provider;
    candidate.baseURL = draft.baseURL;
    candidate.modelName = draft.model;

    const Result<PolishEngine::BenchmarkResult> result =
        co_await m_polishEngine->benchmarkLatency(std::move(candidate), draft.key);
    if (!self)
        co_return false; // the state went away meanwhile: nothing left to report to

    if (!result) {
        QString message = QStringLiteral("❌ 校验未通过，未生效：") + result.error().description;
        if (wasActive) {
            // A missing previous slot is restored as an empty string.
            const Status restored = co_await m_keychain.saveAPIKey(previousKey.value_or(QString()), provider);
            if (!self)
                co_return false;
            refreshSavedKeyFlags();
            // The keyring now holds the key that failed the check: the user must know.
            if (!restored)
                message += QStringLiteral("；") + kKeySaveFailedPrefix + restored.error;
        }
        fail(message);
        co_return false;
    }

    // One assignment built from the live record as it is now, so edits made during the check survive; the
    // observer saves once and warms the new host when the provider changed.
    const bool providerChanges = m_llmConfig.selectedProvider != provider;
    LLMConfig activated = m_llmConfig;
    activated.selectProvider(provider);
    activated.baseURL = draft.baseURL;
    activated.modelName = draft.model;
    activated.syncActiveEndpointEdits();
    setLLMConfig(std::move(activated));
    setApiKeyInput(m_keychain.loadAPIKey(provider));
    refreshSavedKeyFlags();
    syncASREngineConfig();
    // When the provider changes, the config observer warms the new host. Only an unchanged
    // provider needs the explicit warm-up here.
    if (!providerChanges)
        m_polishEngine->prewarmConnection(m_llmConfig.baseURL, m_apiKeyInput);

    // isPolishingModelChecked compares the live selection and key against this subject.
    publish(m_checkedModel, modelCheckSubject(provider, draft.baseURL, draft.model, draft.key));
    const PolishEngine::BenchmarkResult& figures = result.value();
    const QString summary =
        QStringLiteral("⚡ 校验通过并已生效（") + draft.model + QStringLiteral("）：首字 TTFT ") +
        QString::number(figures.ttftMs) + QStringLiteral("ms · 总耗时 ") + QString::number(figures.totalMs) +
        QStringLiteral("ms · 样例：「") + oneLine(figures.sampleOutput) + QStringLiteral("」");
    QMap<LLMProviderOption, QString> summaries = m_llmProviderBenchmarkSummaries;
    summaries.insert(provider, summary);
    publish(m_llmProviderBenchmarkSummaries, std::move(summaries));
    publish(m_lastBenchmarkSummary, summary);
    setStatusBanner(QStringLiteral("✅ 「") + provider.title() +
                    QStringLiteral("」校验通过，已切换为当前唯一生效排版模型"));
    publish(m_activatingLLMProvider, std::optional<LLMProviderOption>());
    co_return true;
}

// Folds pending endpoint edits into the config, then saves the selected provider's typed key. The
// banner reports a failure, an active key, or a cleared key.
QCoro::Task<> AppState::saveAPIKey()
{
    LLMConfig config = m_llmConfig;
    config.syncActiveEndpointEdits();
    setLLMConfig(std::move(config));
    const LLMProviderOption provider = m_llmConfig.selectedProvider;
    rememberArkEndpoint(provider, m_llmConfig.modelName);

    QPointer<AppState> self(this);
    QCoro::Task<Status> save = saveTypedAPIKey(provider);
    const Status saved = co_await save;
    if (!self)
        co_return;
    syncASREngineConfig();
    refreshSpeechAuthorized();
    // m_apiKeyInput was reloaded from the keyring by saveTypedAPIKey, so the warm-up uses the
    // stored key.
    m_polishEngine->prewarmConnection(m_llmConfig.baseURL, m_apiKeyInput);
    // The previous summary may describe a different model or key, so it is cleared.
    publish(m_lastBenchmarkSummary, QString());

    if (!saved)
        setStatusBanner(kKeySaveFailedPrefix + saved.error);
    else if (!m_apiKeyInput.isEmpty())
        setStatusBanner(QStringLiteral("✅ 「") + provider.title() +
                        QStringLiteral("」密钥与模型已保存并立即生效"));
    else
        setStatusBanner(clearedKeyBanner(provider));
}

QCoro::Task<> AppState::runLLMProviderBenchmark(LLMProviderOption provider, QString baseURL,
                                                QString modelName, QString apiKey)
{
    // Shares m_isBenchmarkingLLM with runLiveEngineBenchmark, so only one measurement of either
    // kind runs at a time.
    if (m_isBenchmarkingLLM)
        co_return;
    publish(m_isBenchmarkingLLM, true);
    QMap<LLMProviderOption, QString> errors = m_llmActivationErrors;
    errors.remove(provider);
    publish(m_llmActivationErrors, std::move(errors));

    const ResolvedDraft draft = resolveDraft(provider, baseURL, modelName, apiKey);
    const QString running = benchmarkRunningText(draft.model);
    // The running text goes into the per-provider map at once, so the provider's row shows
    // progress even when it is not selected.
    QMap<LLMProviderOption, QString> summaries = m_llmProviderBenchmarkSummaries;
    summaries.insert(provider, running);
    publish(m_llmProviderBenchmarkSummaries, std::move(summaries));
    if (m_llmConfig.selectedProvider == provider)
        publish(m_lastBenchmarkSummary, running);

    // A blank field measures with no key and leaves the stored one alone.
    QPointer<AppState> self(this);
    // When the field was blank and the environment has a key, draft.key holds that key, and
    // saveDraftKey then stores nothing.
    if (!draft.key.isEmpty()) {
        QCoro::Task<Status> save = saveDraftKey(draft.key, provider);
        const Status saved = co_await save;
        if (!self)
            co_return;
        refreshSavedKeyFlags();
        if (!saved) {
            endBenchmarkWithSaveFailure(provider, saved);
            co_return;
        }
    }

    LLMConfig candidate = m_llmConfig;
    candidate.selectedProvider = provider;
    candidate.baseURL = draft.baseURL;
    candidate.modelName = draft.model;

    const Result<PolishEngine::BenchmarkResult> result =
        co_await m_polishEngine->benchmarkLatency(std::move(candidate), draft.key);
    if (!self)
        co_return;

    const QString summary =
        result ? benchmarkDoneText(draft.model, result.value()) : benchmarkFailedText(result.error());
    // The map is read again after the await. Reusing the earlier copy would discard changes other
    // calls published in the meantime.
    summaries = m_llmProviderBenchmarkSummaries;
    summaries.insert(provider, summary);
    publish(m_llmProviderBenchmarkSummaries, std::move(summaries));
    // The user may have switched providers meanwhile: the summary shows only with its own provider.
    if (m_llmConfig.selectedProvider == provider)
        publish(m_lastBenchmarkSummary, summary);
    // Only a success updates m_checkedModel and the banner. A failure shows only in the summaries.
    if (result) {
        publish(m_checkedModel, modelCheckSubject(provider, draft.baseURL, draft.model, draft.key));
        setStatusBanner(benchmarkBanner(provider, result.value()));
    }
    publish(m_isBenchmarkingLLM, false);
}

// Measures the live selection rather than a draft, after saving a typed key. Edits to the active
// endpoint are folded into the config first, so the measurement covers them.
QCoro::Task<> AppState::runLiveEngineBenchmark()
{
    if (m_isBenchmarkingLLM)
        co_return;
    publish(m_isBenchmarkingLLM, true);

    LLMConfig config = m_llmConfig;
    config.syncActiveEndpointEdits();
    setLLMConfig(std::move(config));
    publish(m_lastBenchmarkSummary, benchmarkRunningText(m_llmConfig.modelName));

    const LLMProviderOption provider = m_llmConfig.selectedProvider;
    QPointer<AppState> self(this);
    // A blank typed key skips the save, so the keyring stays unchanged.
    if (!Text::isBlank(m_apiKeyInput)) {
        QCoro::Task<Status> save = saveTypedAPIKey(provider);
        const Status saved = co_await save;
        if (!self)
            co_return;
        if (!saved) {
            endBenchmarkWithSaveFailure(provider, saved);
            co_return;
        }
    }
    // Read back, so a key set in the environment is the one measured.
    const QString key = m_keychain.loadAPIKey(provider);

    // The config is snapshotted, so the recorded subject matches what was measured even if the
    // config changes during the await.
    const LLMConfig measured = m_llmConfig;
    const Result<PolishEngine::BenchmarkResult> result =
        co_await m_polishEngine->benchmarkLatency(measured, key);
    if (!self)
        co_return;

    if (result) {
        publish(m_checkedModel, modelCheckSubject(provider, measured.baseURL, measured.modelName, key));
        publish(m_lastBenchmarkSummary, benchmarkDoneText(m_llmConfig.modelName, result.value()));
        setStatusBanner(benchmarkBanner(m_llmConfig.selectedProvider, result.value()));
    } else {
        publish(m_lastBenchmarkSummary, benchmarkFailedText(result.error()));
    }
    publish(m_isBenchmarkingLLM, false);
}

// Joins the four parts with newlines. For example, provider raw value "custom", base URL "B",
// model "m" and key "k" give "custom\nB\nm\nk". Because the key is included, changing the key
// invalidates an earlier check.
QString AppState::modelCheckSubject(LLMProviderOption provider, const QString& baseURL, const QString& model,
                                    const QString& key)
{
    return QStringList{provider.rawValue(), baseURL, model, key}.join(u'\n');
}

bool AppState::isPolishingModelChecked() const
{
    // The key a dictation polishes with: the typed one, else the stored one.
    QString key = Text::trimmed(m_apiKeyInput);
    if (key.isEmpty())
        key = m_keychain.loadAPIKey(m_llmConfig.selectedProvider);
    // An empty m_checkedModel never counts as checked, even if every part of the live subject were
    // empty.
    return !m_checkedModel.isEmpty() &&
           m_checkedModel == modelCheckSubject(m_llmConfig.selectedProvider, m_llmConfig.baseURL,
                                               m_llmConfig.modelName, key);
}

bool AppState::hasEnvironmentAPIKey() const
{
    // A key made only of whitespace counts as absent.
    return !Text::isBlank(KeychainHelper::environmentKey());
}

QString AppState::storedAPIKey(LLMProviderOption provider) const
{
    // Reads the provider's own keyring slot. A missing slot yields an empty string.
    return m_keychain.readSlot(KeychainHelper::providerSlot(provider)).value_or(QString());
}

// The environment's key returns success without touching the keyring. Any other key, empty
// included, goes to saveAPIKey, and its status is passed on.
QCoro::Task<Status> AppState::saveDraftKey(QString key, LLMProviderOption provider)
{
    if (isEnvironmentKey(key)) // the environment's key is used where it is set, never stored
        co_return Status::success();
    QCoro::Task<Status> save = m_keychain.saveAPIKey(std::move(key), provider);
    co_return co_await save;
}

QCoro::Task<Status> AppState::saveTypedAPIKey(LLMProviderOption provider)
{
    QPointer<AppState> self(this);
    Status saved = Status::success();
    if (!isEnvironmentKey(m_apiKeyInput)) { // a key from the environment is never stored
        QCoro::Task<Status> save = m_keychain.saveAPIKey(m_apiKeyInput, provider);
        saved = co_await save;
        if (!self)
            co_return saved;
    }
    // The typed key is reloaded even after a failed save, so the field always shows what the
    // keyring holds.
    setApiKeyInput(m_keychain.loadAPIKey(provider));
    refreshSavedKeyFlags();
    co_return saved;
}
