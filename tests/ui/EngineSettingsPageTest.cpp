/*
 * Tests for the engine settings page at two levels. EngineSettingsText's pure helpers for banners,
 * presets, button titles, pack status and provider card state are called directly with hand-built
 * inputs. EngineSettingsPageTest builds a full MainDashboardView on the settings tab. It sits over
 * a harness with a virtual scheduler, a local SeedASRTestServer and a scripted HTTP server, and
 * drives widgets found by object name with real mouse clicks and key strokes. Every UI test calls
 * open() first. click() and type() end with a turn(), so scheduled tasks, queued events and a view
 * refresh have happened before each assertion. Slow work such as handshakes, benchmarks and
 * downloads is awaited with settle() or settleWhileTimePasses(), which run a turn before each look
 * at the condition.
 */
#include "audio/SeedASRTestServer.h"
#include "audio/VolcSeedASRClient.h"
#include "platform/KeyEvent.h"
#include "ui/dashboard/MainDashboardView.h"
#include "ui/pages/settings/EngineSettingsSection.h"
#include "ui/pages/settings/EngineSettingsText.h"
#include "ui/support/DashboardFixture.h"
#include "ui/theme/QBTheme.h"
#include "ui/widgets/QBButton.h"
#include "ui/widgets/QBExpandableCard.h"
#include "ui/widgets/QBHotkeyPresetGrid.h"
#include "ui/widgets/QBPill.h"
#include "ui/widgets/QBSwitch.h"
#include "ui/widgets/SettingsControls.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace T = EngineSettingsText;
using Reply = ScriptedHttpServer::Reply;

namespace {

// The first two texts outrank each other in argument order. A non-empty first text wins even over
// a non-empty second. The fourth argument only shows, as a warn banner, when both texts are empty
// and the flag is false.
TEST(EngineSettingsTextTest, BannerOrderAndPresets)
{
    using K = T::Banner::Kind;
    EXPECT_EQ(T::cardBanner(QStringLiteral("❌ e"), QStringLiteral("⚡ s"), false, QStringLiteral("w")),
              (T::Banner{K::probe, QStringLiteral("❌ e")}));
    EXPECT_EQ(T::cardBanner({}, QStringLiteral("⚡ s"), false, QStringLiteral("w")),
              (T::Banner{K::probe, QStringLiteral("⚡ s")}));
    EXPECT_EQ(T::cardBanner({}, {}, false, QStringLiteral("w")), (T::Banner{K::warn, QStringLiteral("w")}));
    // With the flag true and both texts empty there is no banner, even though a warning text is
    // passed.
    EXPECT_EQ(T::cardBanner({}, {}, true, QStringLiteral("w")).kind, K::none);
    // A whitespace-only key counts as no key, so spaces in a key field never pass as a filled key.
    EXPECT_FALSE(T::hasSeedASRKey(QStringLiteral(" \n ")));

    // Groq's pill follows the host whatever the model; the OpenAI pills their exact model only.
    const QList<T::ASRPreset> presets = T::asrPresets();
    // The index-based checks below depend on exactly three presets in this order.
    ASSERT_EQ(presets.size(), 3);
    // presets[2] is active with the flag true even for an OpenAI model name, so it matches on the
    // flag alone. presets[1] with the same model is active only while the flag is false.
    EXPECT_TRUE(T::isASRPresetActive(presets[2], true, QStringLiteral("gpt-4o-transcribe")));
    EXPECT_FALSE(T::isASRPresetActive(presets[1], true, QStringLiteral("gpt-4o-transcribe")));
    EXPECT_TRUE(T::isASRPresetActive(presets[1], false, QStringLiteral("gpt-4o-transcribe")));
    // The capitalised "GPT-4o-mini-transcribe" does not activate presets[0], so model matching is
    // exact, case included.
    EXPECT_FALSE(T::isASRPresetActive(presets[0], false, QStringLiteral("GPT-4o-mini-transcribe")));
    // Only the custom option puts the recorded combination into the title. Any other option shows
    // the prompt to record, whatever spec is passed.
    EXPECT_EQ(T::recordButtonTitle(TriggerKeyOption::custom, CustomHotkeySpec::defaults()),
              QStringLiteral("重录快捷键 (⌃ + Space)"));
    EXPECT_EQ(T::recordButtonTitle(TriggerKeyOption::rightControl, {}), QStringLiteral("点击录制自定义键"));
    // The first flag is checked before the second: (true, true), (true, false) and (false, false)
    // give three distinct texts.
    EXPECT_EQ(T::packStatusText(true, true), QStringLiteral("满血包已就绪"));
    EXPECT_EQ(T::packStatusText(true, false), QStringLiteral("基础包已就绪"));
    EXPECT_EQ(T::packStatusText(false, false), QStringLiteral("待下载模型"));
    // A pack that is not ready but has the second flag set is drawn in amber.
    EXPECT_EQ(T::packStatusLook(false, true).text, QBTheme::amber());
}

TEST(EngineSettingsTextTest, ProviderCardState)
{
    // The live modelName differs from the remembered providerModels entry for deepseek, so the
    // checks can tell which of the two the card shows.
    LLMConfig config;
    config.selectedProvider = LLMProviderOption::deepseek;
    config.modelName = QStringLiteral("live-model");
    config.providerModels = {{QStringLiteral("deepseek"), QStringLiteral("remembered")}};
    config.customBaseURL.clear();
    // Only openai has a saved-key flag, and no provider's key is loaded into a draft here.
    const QMap<LLMProviderOption, bool> saved{{LLMProviderOption::openai, true}};
    bool environmentKey = false;
    // environmentKey is captured by reference, so flipping it further down changes the result of
    // later calls.
    const auto state = [&](LLMProviderOption p, const T::ProviderDrafts& d,
                           QMap<LLMProviderOption, QString> summaries = {}) {
        return T::providerCardState(p, config, d, saved, environmentKey, {}, summaries,
                                    QStringLiteral("last"));
    };
    // The selected provider shows the live modelName rather than its remembered entry.
    EXPECT_EQ(state(LLMProviderOption::deepseek, {}).shownModel, QStringLiteral("live-model"));
    // An unselected provider with no remembered model falls back to its own default model.
    EXPECT_EQ(state(LLMProviderOption::gemini, {}).shownModel, QStringLiteral("gemini-3.8-flash"));
    EXPECT_TRUE(state(LLMProviderOption::openai, {}).keyReady) << "not loaded: the saved flag";
    // The fallback summary belongs to the selected provider only; openai, not selected, gets an
    // empty one.
    EXPECT_EQ(state(LLMProviderOption::deepseek, {}).summary, QStringLiteral("last"));
    EXPECT_EQ(state(LLMProviderOption::openai, {}).summary, QString());
    EXPECT_EQ(state(LLMProviderOption::deepseek, {}, {{LLMProviderOption::deepseek, QString()}}).summary,
              QString())
        << "an entry, even empty, wins over the last summary";

    // Loaded drafts: a key of spaces is none; a local address needs none.
    T::ProviderDrafts drafts = T::draftsFromStore(LLMProviderOption::custom, config, QStringLiteral("  "));
    // With customBaseURL cleared, the drafts take the custom option's default base URL and default
    // model. The stored key of two spaces still gives keyReady false below.
    EXPECT_EQ(drafts.baseURL, LLMProviderOption(LLMProviderOption::custom).defaultBaseURL());
    EXPECT_EQ(drafts.modelName, QStringLiteral("deepseek-ai/DeepSeek-V3"));
    EXPECT_FALSE(state(LLMProviderOption::custom, drafts).keyReady);
    // A key in the environment is the one used when the field is empty: not a missing key.
    environmentKey = true;
    EXPECT_TRUE(state(LLMProviderOption::custom, drafts).keyReady);
    environmentKey = false;
    // A localhost address marks the card keyless, with no key at all.
    drafts.baseURL = QStringLiteral("http://localhost:11434/v1");
    EXPECT_TRUE(state(LLMProviderOption::custom, drafts).keyless);
    // A stored customBaseURL wins over the default. For the selected deepseek, the draft model is
    // the live modelName, not the remembered one.
    config.customBaseURL = QStringLiteral("https://relay.example/v1");
    EXPECT_EQ(T::draftsFromStore(LLMProviderOption::custom, config, {}).baseURL, config.customBaseURL);
    EXPECT_EQ(T::draftsFromStore(LLMProviderOption::deepseek, config, {}).modelName,
              QStringLiteral("live-model"));
}

// Builds a full dashboard per test. Members are destroyed in reverse order, so view goes before
// the state it shows, and seed outlives the harness whose engine probes it.
class EngineSettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server must listen before open() reads seed.url() into the probe.
        ASSERT_TRUE(seed.listen());
        // By default, the last audio frame of a session is answered with transcriptFrame(1,
        // empty), so a check that reaches the audio stage gets a reply and completes.
        seed.onFrame = [](SeedASRTestServer::Connection& c, const SeedASRTestServer::ClientFrame& frame) {
            if (frame.isLastAudio())
                c.send(SeedASRTestServer::transcriptFrame(1, QString()));
        };
    }

    void open()
    {
        // Written into defaults and the local config before build(), so the state built next
        // starts from them.
        h().defaults.setValue(AppState::kOnboardingDoneKey, true);
        h().writeLocalConfig();
        h().build();
        // Probes go to the local test server on the harness scheduler. The lambda captures this,
        // which the fixture keeps alive for as long as the engine exists.
        h().engine->seedProbe = [this, url = seed.url()](QString key, QString resourceID) {
            return VolcSeedASRClient::probeHandshakeLatency(std::move(key), std::move(resourceID),
                                                            h().scheduler, url);
        };
        // Startup work settles before the tab is chosen and the view is built.
        h().settleStartup();
        state().setSelectedTab(SidebarTab::settings);
        // The tab is selected before the view exists, so the settings page is what the view shows
        // from its first turn.
        view = std::make_unique<MainDashboardView>(state());
        // A fixed window size gives every widget a layout, so click() finds them visible with a
        // real height.
        view->resize(1100, 760);
        view->show();
        turn();
    }
    AppStateHarness& h() { return fixture.harness; }
    AppState& state() { return *fixture.harness.state; }
    void turn()
    {
        // Runs only tasks already due; virtual time does not move here.
        h().scheduler.runDue();
        // Twice: a page added to the shown window is shown by a call queued while the first turn runs.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Refreshing last makes widgets reflect every state change made during this turn.
        view->refreshNow();
    }
    // Returns the harness's verdict. false means the condition never held, and callers wrap it in
    // ASSERT_TRUE.
    bool settle(const std::function<bool()>& done)
    {
        return h().settle([&] {
            turn();
            return done();
        });
    }
    // The same, with virtual time moving on between looks (a measurement pauses before it starts its clock),
    // never faster than real time, so the exchange's limits cannot run out while a busy machine answers.
    bool settleWhileTimePasses(const std::function<bool()>& done)
    {
        return h().settleWhileTimePasses(
            [&] {
                turn();
                return done();
            },
            50ms);
    }
    // Searches inside `in` when given, else the whole view. A missing widget records a non-fatal
    // failure naming it and returns null.
    template <typename T> T* find(const QString& name, QWidget* in = nullptr)
    {
        T* found = (in ? in : view.get())->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QBExpandableCard* card(const QString& name) { return find<QBExpandableCard>(name); }
    // The ASSERT returns from this helper, so an invisible widget is never clicked. Clicking 4
    // pixels from the left edge at mid-height lands inside narrow pills and segments.
    void click(QWidget* widget)
    {

        ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(4, widget->height() / 2));
        turn();
    }
    // Clearing first makes the text replace the old value. keyClicks sends one key per character,
    // so per-keystroke handlers run as they would for a user.
    void type(QLineEdit* field, const QString& text)
    {
        field->clear();
        QTest::keyClicks(field, text);
        turn();
    }
    // Looks up the key pill inside the given card only, since every card has one named keyPill.
    QString pillText(QBExpandableCard* c) { return find<QBPill>(QStringLiteral("keyPill"), c)->text(); }

    SeedASRTestServer seed;
    DashboardFixture fixture;
    std::unique_ptr<MainDashboardView> view;
};

TEST_F(EngineSettingsPageTest, ShortcutCaptureEndsWithItsResultOrWhenThePageIsLeft)
{
    // The record button shows the prompt text because the default trigger key is not the custom
    // option.
    open();
    auto* record = find<QBButton>(QStringLiteral("recordShortcut"));
    EXPECT_EQ(record->text(), QStringLiteral("点击录制自定义键"));
    EXPECT_EQ(find<QBPill>(QStringLiteral("currentTrigger"))->text(),
              QStringLiteral("当前生效：") + state().activeTriggerDisplayName());

    // Esc ends the capture with nothing changed.
    click(record);
    // Recording swaps the record button for the recording controls.
    EXPECT_TRUE(state().isRecordingShortcut());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("recordingControls"))->isVisible());
    EXPECT_FALSE(record->isVisible());
    // Captured so the checks after Esc can prove nothing changed.
    const QString banner = state().statusBanner();
    const TriggerKeyOption key = state().triggerKey();
    // Esc arrives through the harness's local key source; settle waits for the capture to react.
    h().localKeys.deliver({KeyEvent::Kind::KeyDown, KeyCode::Escape, 0});
    ASSERT_TRUE(settle([&] { return !state().isRecordingShortcut(); }));
    EXPECT_EQ(state().triggerKey(), key);
    EXPECT_EQ(state().statusBanner(), banner);
    EXPECT_TRUE(record->isVisible());

    // A preset picked while recording ends the capture first.
    click(record);
    auto* grid = find<QBHotkeyPresetGrid>(QStringLiteral("presetGrid"));
    // Picking a preset mid-capture stops the key capture and applies the preset at once, in the
    // same turn.
    click(grid->cell(TriggerKeyOption::rightShift));
    EXPECT_FALSE(state().isRecordingShortcut());
    EXPECT_FALSE(h().localKeys.isActive());
    EXPECT_EQ(state().triggerKey(), TriggerKeyOption::rightShift);

    // Leaving the page, by another tab or by hiding the window, cancels a running capture.
    click(record);
    ASSERT_TRUE(h().localKeys.isActive());
    // Leaving by tab needs a turn before the capture shows as ended.
    state().setSelectedTab(SidebarTab::home);
    turn();
    EXPECT_FALSE(state().isRecordingShortcut());
    EXPECT_FALSE(h().localKeys.isActive());
    state().setSelectedTab(SidebarTab::settings);
    turn();
    // The button is looked up again after the tab round trip rather than reusing `record`.
    click(find<QBButton>(QStringLiteral("recordShortcut")));
    // Hiding the window ends the capture at once, with no turn in between.
    view->hide();
    EXPECT_FALSE(state().isRecordingShortcut());
    EXPECT_FALSE(h().localKeys.isActive());

    // The page outlived by the state does not reach for it.
    view->show();
    turn();
    click(find<QBButton>(QStringLiteral("recordShortcut")));
    // The state is destroyed while a capture runs and the view still exists. The test passes if
    // tearing the view down afterwards touches nothing freed.
    fixture.harness.state.reset();
    view.reset();
}

TEST_F(EngineSettingsPageTest, SegmentsAndSwitchesWriteExactlyTheirField)
{
    open();
    // Clicking a segment writes the trigger behaviour into the state.
    click(find<QWidget>(QStringLiteral("behaviorHold")));
    EXPECT_EQ(state().triggerBehavior(), TriggerBehavior::holdToTalk);
    // The selected segment writes again, so its value is stored again.
    h().defaults.remove(AppState::kTriggerBehaviorKey);
    click(find<QWidget>(QStringLiteral("behaviorHold")));
    EXPECT_EQ(h().defaults.value(AppState::kTriggerBehaviorKey).toString(), QStringLiteral("holdToTalk"));
    // The live output segment writes enableLiveInlineTyping both into the state and into the saved
    // config file.
    click(find<QWidget>(QStringLiteral("outputLive")));
    EXPECT_TRUE(state().llmConfig().enableLiveInlineTyping);
    EXPECT_EQ(h().savedConfig()[QStringLiteral("enableLiveInlineTyping")], true);

    // Pairs of switch row object name and the LLMConfig JSON field it must own.
    const QList<QPair<QString, QString>> switches{
        {QStringLiteral("switchAutoMute"), QStringLiteral("enableAutoMuteDuringDictation")},
        {QStringLiteral("switchFastBypass"), QStringLiteral("enableFastBypassForShortPhrases")},
        {QStringLiteral("switchWhisperAGC"), QStringLiteral("enableWhisperAGC")},
        {QStringLiteral("switchPangu"), QStringLiteral("enablePanguSpacing")},
        {QStringLiteral("switchAutoLearn"), QStringLiteral("enableAutoLearn")},
        {QStringLiteral("switchStripPeriod"), QStringLiteral("stripTrailingPeriodInChatApps")},
        {QStringLiteral("switchShowInDock"), QStringLiteral("showInDock")},
    };
    // Each toggle must flip its own field in the state, in the saved file and on the row.
    // Comparing the whole JSON after putting that field back catches any write to another field.
    for (const auto& [name, field] : switches) {
        const QJsonObject before = state().llmConfig().toJson();
        auto* row = find<CompactSwitchRow>(name);
        // A row that starts out of step with the config stops the test, since the flip checks
        // would mean nothing.
        ASSERT_EQ(row->isOn(), before[field].toBool()) << name.toStdString();
        click(row->toggle());
        QJsonObject after = state().llmConfig().toJson();
        EXPECT_EQ(after[field].toBool(), !before[field].toBool()) << name.toStdString();
        after[field] = before[field];
        EXPECT_EQ(after, before) << name.toStdString() << " wrote another field";
        EXPECT_EQ(h().savedConfig()[field].toBool(), !before[field].toBool());
        EXPECT_EQ(row->isOn(), !before[field].toBool());
    }

    // Polishing off shows its note; the onboarding entry asks for the sheet.
    click(find<QWidget>(QStringLiteral("styleVerbatim")));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("verbatimNote"))->isVisible());
    click(find<QWidget>(QStringLiteral("styleLight")));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("verbatimNote"))->isVisible());
    EXPECT_EQ(state().llmConfig().formattingStyle, FormattingStyle::lightPolish);
    // The onboarding entry only sets the flag that asks for the sheet; the check reads it off the
    // state.
    click(find<QWidget>(QStringLiteral("openOnboarding")));
    EXPECT_TRUE(state().showOnboardingSheet());
}

TEST_F(EngineSettingsPageTest, SpeechCardsCheckBeforeSwitchingAndShowWhatRuns)
{
    open();
    QBExpandableCard* seedCard = card(QStringLiteral("engineCard-volcSeedASR"));
    QBExpandableCard* openAICard = card(QStringLiteral("engineCard-openAIWhisper"));
    QBExpandableCard* localCard = card(QStringLiteral("engineCard-localSenseVoice"));
    // With the local engine selected, the seed card is not active and still offers its switch
    // button.
    state().selectASRProvider(ASRProviderOption::localSenseVoice);

    // One engine card open at a time.
    click(seedCard->header());
    click(openAICard->header());
    EXPECT_FALSE(seedCard->isExpanded());
    EXPECT_TRUE(openAICard->isExpanded());
    click(seedCard->header());
    EXPECT_FALSE(openAICard->isExpanded());

    // A key of spaces is no key: amber pill and the warning.
    type(find<QLineEdit>(QStringLiteral("keyField"), seedCard), QStringLiteral("   "));
    EXPECT_EQ(pillText(seedCard), QStringLiteral("待填密钥"));
    EXPECT_TRUE(find<QBInlineBanner>(QStringLiteral("warnBanner"), seedCard)->isVisible());
    EXPECT_EQ(find<QBInlineBanner>(QStringLiteral("warnBanner"), seedCard)->message(),
              QStringLiteral("⚠️ 尚未填入火山语音 API "
                             "Key；填入后点击「校验并切换」通过验证才会点亮生效。"));

    // Check-and-switch against a stalled service: busy titles, every speech button disabled meanwhile.
    type(find<QLineEdit>(QStringLiteral("keyField"), seedCard), QStringLiteral("volc-key"));
    EXPECT_EQ(pillText(seedCard), QStringLiteral("密钥已存"));
    // Only the next handshake is scripted to stall, so the check stays in flight.
    seed.setHandshakes({SeedASRTestServer::Handshake::stall});
    auto* activate = find<QBButton>(QStringLiteral("activateButton"), seedCard);
    click(activate);
    // Waiting for the server's first connection proves the check has started before the busy state
    // is read.
    ASSERT_TRUE(settle([&] { return seed.connectionCount() == 1; }));
    EXPECT_EQ(activate->text(), QStringLiteral("校验中…"));
    EXPECT_FALSE(activate->isEnabled());
    EXPECT_FALSE(find<QBButton>(QStringLiteral("probeButton"), seedCard)->isEnabled());
    // While one check runs, another card's switch is disabled but keeps its normal title; only the
    // running card shows the busy text.
    click(localCard->header());
    EXPECT_FALSE(find<QBButton>(QStringLiteral("activateButton"), localCard)->isEnabled());
    EXPECT_EQ(find<QBButton>(QStringLiteral("activateButton"), localCard)->text(),
              QStringLiteral("校验并切换"));
    click(seedCard->header());
    // Moves virtual time far enough that the stalled check ends. The settle then sees it finish
    // with a crimson failure banner and no selection.
    h().scheduler.advance(8s);
    ASSERT_TRUE(settle([&] { return !state().activatingASRProvider(); }));
    auto* probeBanner = find<QBInlineBanner>(QStringLiteral("probeBanner"), seedCard);
    EXPECT_TRUE(probeBanner->isVisible());
    EXPECT_TRUE(probeBanner->message().startsWith(QStringLiteral("❌ 校验未通过")));
    EXPECT_EQ(probeBanner->textColor(), QBTheme::crimson());
    EXPECT_FALSE(seedCard->isSelected());

    // A speed test runs with its busy title; its summary stays under the error until the error is cleared.
    auto* probe = find<QBButton>(QStringLiteral("probeButton"), seedCard);
    click(probe);
    EXPECT_EQ(probe->text(), QStringLiteral("测速中…"));
    EXPECT_FALSE(probe->isEnabled());
    ASSERT_TRUE(settle([&] { return !state().isProbingSeedASR(); }));
    EXPECT_EQ(probe->text(), QStringLiteral("⚡ 测速"));
    EXPECT_TRUE(probeBanner->message().startsWith(QStringLiteral("❌")));
    // A successful switch replaces the error with the pass message, marks the card selected and
    // hides its switch button.
    click(activate);
    ASSERT_TRUE(settle([&] { return seedCard->isSelected(); }));
    EXPECT_TRUE(probeBanner->message().startsWith(QStringLiteral("⚡ 校验通过并已生效")));
    EXPECT_FALSE(activate->isVisible()) << "the active engine's card offers no switch";
    EXPECT_EQ(find<QBPill>(QStringLiteral("cardStatusBadge"), seedCard)->text(), QStringLiteral("当前生效"));
}

TEST_F(EngineSettingsPageTest, TranscriptionCardPresetsEndpointAndKeys)
{
    open();
    QBExpandableCard* c = card(QStringLiteral("engineCard-openAIWhisper"));
    click(c->header());
    // The Groq preset writes its base URL and model into the config in one click.
    click(find<QBPill>(QStringLiteral("presetGroq"), c));
    EXPECT_EQ(state().llmConfig().openAIASRBaseURL, T::groqBaseURL());
    EXPECT_EQ(state().llmConfig().openAIASRModel, QStringLiteral("whisper-large-v3-turbo"));
    // The active preset pill is drawn violet and the others in the secondary ink.
    EXPECT_EQ(find<QBPill>(QStringLiteral("presetGroq"), c)->look().text, QBTheme::violet());
    EXPECT_EQ(find<QBPill>(QStringLiteral("presetOpenAIMini"), c)->look().text, QBTheme::inkSecondary());
    // The placeholder and the warning name the preset's vendor. The OpenAI preset's warning below
    // has different wording.
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("keyField"), c)->placeholderText(),
              QStringLiteral("粘贴 Groq API Key (gsk_...)"));
    EXPECT_EQ(find<QBInlineBanner>(QStringLiteral("warnBanner"), c)->message(),
              QStringLiteral("⚠️ 尚未填入 Groq API "
                             "Key；填入后点击「校验并切换」通过验证才会点亮生效。"));
    click(find<QBPill>(QStringLiteral("presetOpenAIMini"), c));
    EXPECT_EQ(find<QBInlineBanner>(QStringLiteral("warnBanner"), c)->message(),
              QStringLiteral("⚠️ 尚未检测到 OpenAI API "
                             "Key；请在此填入后点击「校验并切换」（无密钥时不会生效）。"));
    // Back on Groq, so the model and base URL typing below starts from its values.
    click(find<QBPill>(QStringLiteral("presetGroq"), c));

    // Typed into the model field: the tag follows each key, the file only once the typing pauses.
    type(find<QLineEdit>(QStringLiteral("modelField"), c), QStringLiteral("whisper-x"));
    EXPECT_EQ(find<QBPill>(QStringLiteral("cardTag"), c)->text(), QStringLiteral("whisper-x"));
    EXPECT_NE(h().savedConfig()[QStringLiteral("openAIASRModel")], QStringLiteral("whisper-x"));
    h().scheduler.advance(AppState::kConfigEditSettleDelay);
    EXPECT_EQ(h().savedConfig()[QStringLiteral("openAIASRModel")], QStringLiteral("whisper-x"));

    // A local server needs no key; the OpenAI LLM key is reused for OpenAI itself.
    type(find<QLineEdit>(QStringLiteral("baseURLField"), c), h().localBase);
    EXPECT_EQ(pillText(c), QStringLiteral("本地免密"));
    EXPECT_FALSE(find<QBInlineBanner>(QStringLiteral("warnBanner"), c)->isVisible());
    // Saving an OpenAI key for the LLM and refreshing the flags lets the OpenAI transcription
    // preset reuse it, shown in the pill and in the placeholder.
    ASSERT_TRUE(h().await(h().keychain.saveAPIKey(QStringLiteral("sk-openai"), LLMProviderOption::openai)));
    state().refreshSavedKeyFlags();
    click(find<QBPill>(QStringLiteral("presetOpenAIMini"), c));
    EXPECT_EQ(pillText(c), QStringLiteral("复用 OpenAI 密钥"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("keyField"), c)->placeholderText(),
              T::openAIASRKeyPlaceholder(false, true));
}

TEST_F(EngineSettingsPageTest, LocalModelCardDownloadsWithProgressWhetherOpenOrNot)
{
    // The download stalls after its first bytes, so it stays running until cancelled.
    h().server.setHandler([](const ScriptedHttpServer::Request& request) {
        // Requests other than the model archive get an empty JSON reply.
        if (!request.path.endsWith(".tar.bz2"))
            return Reply::json(200, "{}");
        // Announces 1,000,000 bytes, sends 300,000, then stalls. Progress sits near 0.3, well
        // above the 0.01 the settle waits for, and never completes.
        Reply stalled;
        stalled.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("1000000")));
        stalled.pieces.append({QByteArray(300000, 'x'), {}});
        stalled.framing = Reply::Framing::closeDelimited;
        stalled.stallAfterPieces = true;
        return stalled;
    });
    open();
    QBExpandableCard* c = card(QStringLiteral("engineCard-localSenseVoice"));
    // With no model installed, the pack pill waits for a download and the tag names the local
    // engine.
    EXPECT_EQ(find<QBPill>(QStringLiteral("packPill"), c)->text(), QStringLiteral("待下载模型"));
    EXPECT_EQ(find<QBPill>(QStringLiteral("cardTag"), c)->text(), QStringLiteral("本机引擎"));
    click(c->header());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("missingText"), c)->isVisible());

    // Without a model the check fails before anything loads, and says so under the card.
    click(find<QBButton>(QStringLiteral("activateButton"), c));
    ASSERT_TRUE(settle([&] { return !state().activatingASRProvider(); }));
    EXPECT_TRUE(
        find<QBInlineBanner>(QStringLiteral("probeBanner"), c)->message().startsWith(QStringLiteral("❌")));

    // Starting the download replaces the button with the progress row.
    click(find<QBButton>(QStringLiteral("downloadButton"), c));
    auto* row = find<QWidget>(QStringLiteral("downloadRow"), c);
    EXPECT_TRUE(row->isVisible());
    EXPECT_FALSE(find<QWidget>(QStringLiteral("downloadButton"), c)->isVisible())
        << "replaced by the progress";
    ASSERT_TRUE(settle([&] { return state().offlineDownloadProgress() > 0.01; }));
    // The progress bar and the status label mirror the state's download progress and text.
    EXPECT_GT(find<QProgressBar>(QStringLiteral("downloadProgress"), c)->value(), 0);
    EXPECT_EQ(find<QLabel>(QStringLiteral("downloadStatus"), c)->text(), state().offlineDownloadStatusText());
    // Collapsing the card hides its details but not the download row.
    click(c->header());
    EXPECT_FALSE(c->isExpanded());
    EXPECT_TRUE(row->isVisible()) << "the progress stays with the card closed";
    // Cancelling stops the download and hides the row within the click's own turn.
    click(find<QBButton>(QStringLiteral("cancelDownload"), c));
    EXPECT_FALSE(state().isDownloadingOfflineModel());
    EXPECT_FALSE(row->isVisible());

    // A full pack installed: the ready text, no download offer.
    h().engine->usingSenseVoice = true;
    h().engine->fullPrecision = true;
    state().refreshPermissionStatus();
    click(c->header());
    EXPECT_EQ(find<QBPill>(QStringLiteral("packPill"), c)->text(), QStringLiteral("满血包已就绪"));
    EXPECT_EQ(find<QBPill>(QStringLiteral("cardTag"), c)->text(), QStringLiteral("886MB FP32"));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("readyText"), c)->isVisible());
    EXPECT_FALSE(find<QWidget>(QStringLiteral("downloadButton"), c)->isVisible());
}

TEST_F(EngineSettingsPageTest, ProviderCardsKeepDraftsAndSendThemRaw)
{
    // A stored key and an environment key are both present; the field must show the stored one.
    ASSERT_TRUE(h().await(h().keychain.saveAPIKey(QStringLiteral("sk-stored"), LLMProviderOption::openai)));
    qputenv("QUORBELL_API_KEY", "sk-env");
    open();
    QBExpandableCard* openai = card(QStringLiteral("providerCard-openai"));
    QBExpandableCard* custom = card(QStringLiteral("providerCard-custom"));
    click(openai->header());
    auto* key = find<QLineEdit>(QStringLiteral("keyField"), openai);
    EXPECT_EQ(key->text(), QStringLiteral("sk-stored")) << "the stored key, not the environment's";
    // Unset after open() has read it, so the rest of the test runs without it.
    qunsetenv("QUORBELL_API_KEY");

    // Unsaved drafts go when the card closes and opens again; one card open at a time.
    type(key, QStringLiteral("  "));
    EXPECT_EQ(pillText(openai), QStringLiteral("待填密钥"));
    EXPECT_TRUE(find<QBInlineBanner>(QStringLiteral("warnBanner"), openai)->isVisible());
    EXPECT_EQ(find<QBInlineBanner>(QStringLiteral("warnBanner"), openai)->message(),
              QStringLiteral("⚠️ 尚未填入「OpenAI」API "
                             "Key；填入后点击「校验并切换」通过验证才会点亮生效。"));
    // Opening the custom card collapses openai and drops its unsaved draft, so reopening shows the
    // stored key again.
    click(custom->header());
    EXPECT_FALSE(openai->isExpanded());
    click(openai->header());
    EXPECT_EQ(key->text(), QStringLiteral("sk-stored"));
    EXPECT_EQ(pillText(openai), QStringLiteral("密钥已存"));
    // Clicking an open card's header closes it, leaving no card open.
    click(openai->header());
    EXPECT_FALSE(openai->isExpanded());
    EXPECT_FALSE(custom->isExpanded());

    // The custom card against the local server: a keyless address, saved raw, measured, then switched to.
    h().server.setHandler([](const ScriptedHttpServer::Request& request) {
        if (request.path.endsWith("/chat/completions"))
            return Reply::sse({R"(data: {"choices":[{"delta":{"content":"好"}}]})"
                               "\n\n",
                               "data: [DONE]\n\n"});
        return Reply::json(200, R"({"data":[]})");
    });
    click(custom->header());
    // The trailing space checks trimming, because the settle below waits for customBaseURL to
    // equal base.trimmed().
    const QString base = h().localBase + QStringLiteral("/relay ");
    type(find<QLineEdit>(QStringLiteral("baseURLField"), custom), base);
    type(find<QLineEdit>(QStringLiteral("modelField"), custom), QStringLiteral("qwen-local"));
    EXPECT_EQ(pillText(custom), QStringLiteral("本地免密"));
    EXPECT_FALSE(find<QBInlineBanner>(QStringLiteral("warnBanner"), custom)->isVisible());
    // Saving writes the base URL and the custom model without changing the selected provider.
    click(find<QBButton>(QStringLiteral("saveButton"), custom));
    ASSERT_TRUE(settle([&] { return state().llmConfig().customBaseURL == base.trimmed(); }));
    EXPECT_EQ(state().llmConfig().providerModels.value(QStringLiteral("custom")),
              QStringLiteral("qwen-local"));
    EXPECT_EQ(state().llmConfig().selectedProvider, LLMProviderOption::deepseek) << "saving switches nothing";

    // Benchmark and switch wait with virtual time moving, because their measurement waits on the
    // clock.
    auto* benchmark = find<QBButton>(QStringLiteral("benchmarkButton"), custom);
    click(benchmark);
    EXPECT_EQ(benchmark->text(), QStringLiteral("测速中…"));
    EXPECT_FALSE(benchmark->isEnabled());
    ASSERT_TRUE(settleWhileTimePasses([&] { return !state().isBenchmarkingLLM(); }));
    EXPECT_TRUE(find<QBInlineBanner>(QStringLiteral("probeBanner"), custom)
                    ->message()
                    .startsWith(QStringLiteral("⚡ 实测通过")))
        << "the model streamed text";

    // Switching selects custom with its saved model, hides the switch button and shows the model
    // as the card tag.
    click(find<QBButton>(QStringLiteral("activateButton"), custom));
    ASSERT_TRUE(settleWhileTimePasses([&] { return custom->isSelected(); }));
    EXPECT_EQ(state().llmConfig().selectedProvider, LLMProviderOption::custom);
    EXPECT_EQ(state().llmConfig().modelName, QStringLiteral("qwen-local"));
    EXPECT_FALSE(find<QBButton>(QStringLiteral("activateButton"), custom)->isVisible());
    EXPECT_EQ(find<QBPill>(QStringLiteral("cardTag"), custom)->text(), QStringLiteral("qwen-local"));
}

TEST_F(EngineSettingsPageTest, ProviderCardKeepsTypedDraftsOverAMinimisedWindow)
{
    open();
    QBExpandableCard* openai = card(QStringLiteral("providerCard-openai"));
    click(openai->header());
    auto* key = find<QLineEdit>(QStringLiteral("keyField"), openai);
    auto* model = find<QLineEdit>(QStringLiteral("modelField"), openai);
    type(key, QStringLiteral("sk-typed"));
    type(model, QStringLiteral("gpt-typed"));

    // Minimised and restored: the window's widgets get spontaneous hide and show events.
    view->setWindowState(Qt::WindowMinimized);
    turn();
    view->setWindowState(Qt::WindowNoState);
    turn();
    ASSERT_TRUE(openai->isExpanded());
    EXPECT_EQ(key->text(), QStringLiteral("sk-typed"));
    EXPECT_EQ(model->text(), QStringLiteral("gpt-typed"));
    // The pill follows the typed key draft even though nothing is saved.
    EXPECT_EQ(pillText(openai), QStringLiteral("密钥已存"));

    // Shown for the page again (the tab left and selected anew), the card shows what is stored.
    state().setSelectedTab(SidebarTab::home);
    turn();
    state().setSelectedTab(SidebarTab::settings);
    turn();
    openai = card(QStringLiteral("providerCard-openai"));
    click(openai->header());
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("keyField"), openai)->text(), QString());
}

TEST_F(EngineSettingsPageTest, ProviderCardTakesTheEnvironmentsKeyForAnEmptyField)
{
    // The destructor unsets the variable even when an ASSERT ends the test early.
    struct EnvironmentKey {
        EnvironmentKey() { qputenv("QUORBELL_API_KEY", "sk-env"); }
        ~EnvironmentKey() { qunsetenv("QUORBELL_API_KEY"); }
    } environment;
    open();
    QBExpandableCard* openai = card(QStringLiteral("providerCard-openai"));
    click(openai->header());
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("keyField"), openai)->text(), QString())
        << "the field never shows the environment's key";
    // The environment key satisfies the key check, with no pending pill and no warning, while the
    // field stays empty.
    EXPECT_NE(pillText(openai), QStringLiteral("待填密钥"));
    EXPECT_FALSE(find<QBInlineBanner>(QStringLiteral("warnBanner"), openai)->isVisible());
}

} // namespace
