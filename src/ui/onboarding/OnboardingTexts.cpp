/*
 * Turns application state into what the first-run wizard shows, with no widgets involved: whether
 * the speech engine is ready, the step-2 badge, the pickers' entries and their positions, the key
 * placeholders, the download area and whether a typed key counts. EngineInputs::from copies the
 * few state values the readiness tests read, so those tests work on a plain struct. The entry
 * lists are built anew on each call, and the index lookups scan them in order.
 */
#include "ui/onboarding/OnboardingTexts.h"

#include "core/AppState.h"
#include "util/Text.h"

namespace OnboardingTexts {

EngineInputs EngineInputs::from(const AppState& state)
{
    return {state.llmConfig().asrProvider, state.volcSpeechKeyInput(),    state.hasEffectiveOpenAIASRKey(),
            state.senseVoiceLoaded(),      state.isSpeechEngineChecked(), state.isPolishingModelChecked()};
}

bool engineReady(const EngineInputs& in)
{
    // Each provider has its own test; the volcSeedASR key counts as soon as it is non-empty,
    // spaces included.
    switch (in.provider.value) {
    case ASRProviderOption::volcSeedASR:
        return !in.volcSpeechKeyInput.isEmpty();
    case ASRProviderOption::openAIWhisper:
        return in.hasEffectiveOpenAIASRKey;
    case ASRProviderOption::localSenseVoice:
        return in.senseVoiceLoaded;
    }
    // Reached only by a provider value outside the three cases, and such a value never counts as
    // ready.
    return false;
}

bool showsEnginesReadyBadge(const EngineInputs& in, const QString& apiKeyInput)
{
    // Typed keys alone do not show the badge: both live checks must have passed too. Example: a
    // ready engine, a typed model key and modelChecked false show no badge.
    return engineReady(in) && !apiKeyInput.isEmpty() && in.speechChecked && in.modelChecked;
}

QList<SpeechEntry> speechEntries()
{
    return {{ASRProviderOption::volcSeedASR, QStringLiteral("豆包语音")},
            {ASRProviderOption::openAIWhisper, QStringLiteral("OpenAI语音")},
            {ASRProviderOption::localSenseVoice, QStringLiteral("仅本机离线")}};
}

QList<ModelEntry> modelEntries()
{
    return {{LLMProviderOption::deepseek, QStringLiteral("DeepSeek")},
            {LLMProviderOption::openai, QStringLiteral("OpenAI")},
            {LLMProviderOption::gemini, QStringLiteral("Gemini")},
            {LLMProviderOption::anthropic, QStringLiteral("Claude")},
            {LLMProviderOption::volcengine, QStringLiteral("火山方舟")},
            {LLMProviderOption::dashscope, QStringLiteral("阿里百炼")}};
}

int speechIndex(ASRProviderOption provider)
{
    const QList<SpeechEntry> entries = speechEntries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].provider == provider)
            return int(i);
    }
    // -1 for an unlisted provider; when this is passed to QComboBox::setCurrentIndex, the picker
    // is left with no selection.
    return -1;
}

int modelIndex(LLMProviderOption provider)
{
    const QList<ModelEntry> entries = modelEntries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].provider == provider)
            return int(i);
    }
    return -1;
}

QString speechKeyPlaceholder(ASRProviderOption provider, bool reusingLLMKey)
{
    switch (provider.value) {
    case ASRProviderOption::volcSeedASR:
        return QStringLiteral("粘贴火山豆包语音 API Key");
    case ASRProviderOption::openAIWhisper:
        return reusingLLMKey ? QStringLiteral("已自动复用下方 OpenAI Key（留空即可）")
                             : QStringLiteral("粘贴 OpenAI / Groq Key（与下方 OpenAI Key 可共用）");
    case ASRProviderOption::localSenseVoice:
        break;
    }
    return {};
}

QString modelKeyPlaceholder(LLMProviderOption provider)
{
    const int index = modelIndex(provider);
    // An unlisted provider takes the custom-endpoint name in place of a picker label.
    const QString name = index >= 0 ? modelEntries()[index].label : QStringLiteral("自定义接口");
    return QStringLiteral("粘贴 ") + name + QStringLiteral(" API Key");
}

DownloadArea downloadArea(bool isDownloading, bool fullModelInstalled)
{
    // A running download comes first, so the bar shows even when the full model is already
    // installed.
    if (isDownloading)
        return DownloadArea::progress;
    return fullModelInstalled ? DownloadArea::none : DownloadArea::button;
}

bool isEntered(const QString& key)
{
    // Judged by Text::isBlank, not by the isEmpty test that engineReady applies to the volcSeedASR
    // key.
    return !Text::isBlank(key);
}

} // namespace OnboardingTexts
