/*
 * Tests the first-run onboarding wizard at two levels: pure OnboardingTexts functions checked
 * against case tables, and the live sheet driven through MainDashboardView over an AppState
 * started by DashboardFixture. In every widget test, open() must run first. It clears the done
 * flag and microphone permission, starts the state, shows the view, and only then lets the event
 * loop raise the sheet. Tests then act through widgets found by object name, or directly on
 * AppState. They pump events with turn() or the harness's settle loops and read results back from
 * widget visibility, the harness's secret store and its defaults. gtest builds a fresh fixture per
 * test, so no view or state carries over.
 */
#include "core/KeychainHelper.h"
#include "ui/dashboard/MainDashboardView.h"
#include "ui/onboarding/OnboardingTexts.h"
#include "ui/onboarding/OnboardingWizardSheet.h"
#include "ui/support/DashboardFixture.h"
#include "ui/theme/QBTheme.h"
#include "ui/widgets/QBButton.h"
#include "ui/widgets/QBHotkeyPresetGrid.h"
#include "ui/widgets/QBPill.h"
#include "ui/widgets/QBTextLabel.h"
#include "util/AppIdentity.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using OnboardingTexts::DownloadArea;
using OnboardingTexts::EngineInputs;

TEST(OnboardingTextsTest, EngineReadyAndTheStep2Badge)
{
    // Each row gives an input, the expected engineReady result and a reason string that is
    // streamed into every failure message so a failing row can be identified.
    struct Case {
        EngineInputs in;
        bool ready;
        const char* why;
    };
    const auto volc = ASRProviderOption::volcSeedASR;
    const auto openAI = ASRProviderOption::openAIWhisper;
    const auto local = ASRProviderOption::localSenseVoice;
    // The rows show each provider reading a different input. For Seed-ASR only the typed string
    // decides, and "   " still counts; with an empty string, both true flags still give false. For
    // OpenAI Whisper the string is ignored and the first flag decides. For local SenseVoice the
    // second flag decides. Every row keeps its last two flags true.
    const QList<Case> cases{
        {{volc, QStringLiteral("k"), false, false, true, true}, true, "a typed Seed-ASR key"},
        {{volc, QStringLiteral("   "), false, false, true, true}, true, "spaces count as typed"},
        {{volc, {}, true, true, true, true},
         false,
         "the other engines' readiness does not count for Seed-ASR"},
        {{openAI, QStringLiteral("k"), false, false, true, true}, false, "no transcription key"},
        {{openAI, {}, true, false, true, true}, true, "a usable transcription key"},
        {{local, QStringLiteral("k"), true, false, true, true}, false, "the local model is not loaded"},
        {{local, {}, false, true, true, true}, true, "the local model is loaded"},
    };
    // Each row is checked three ways. engineReady is checked alone. The badge with model key "sk"
    // must match engineReady. The badge with an empty model key must be off whatever the row says.
    for (const Case& c : cases) {
        EXPECT_EQ(OnboardingTexts::engineReady(c.in), c.ready) << c.why;
        EXPECT_EQ(OnboardingTexts::showsEnginesReadyBadge(c.in, QStringLiteral("sk")), c.ready) << c.why;
        EXPECT_FALSE(OnboardingTexts::showsEnginesReadyBadge(c.in, {})) << "no model key: " << c.why;
        // Keys saved but never tried are not called ready.
        for (const auto& [speech, model] : {std::pair{false, true}, std::pair{true, false}}) {
            EngineInputs unchecked = c.in;
            unchecked.speechChecked = speech;
            unchecked.modelChecked = model;
            EXPECT_FALSE(OnboardingTexts::showsEnginesReadyBadge(unchecked, QStringLiteral("sk"))) << c.why;
        }
    }
    // Row 0 is ready, so a model key of a single space must still light the badge: the key only
    // has to be non-empty, not non-blank.
    EXPECT_TRUE(OnboardingTexts::showsEnginesReadyBadge(cases[0].in, QStringLiteral(" ")))
        << "the model key counts as typed, spaces too";
}

TEST(OnboardingTextsTest, PlaceholdersPickerPlacesAndDownloadArea)
{
    // Placeholders are pinned as exact strings, including the provider name that is spliced into
    // the shared "paste key" phrasing.
    EXPECT_EQ(OnboardingTexts::modelKeyPlaceholder(LLMProviderOption::anthropic),
              QStringLiteral("粘贴 Claude API Key"));
    EXPECT_EQ(OnboardingTexts::modelKeyPlaceholder(LLMProviderOption::custom),
              QStringLiteral("粘贴 自定义接口 API Key"));
    // custom has no picker entry, so its index is -1; the widget test below expects the combo to
    // show no selection for it.
    EXPECT_EQ(OnboardingTexts::modelIndex(LLMProviderOption::custom), -1);
    EXPECT_EQ(OnboardingTexts::modelIndex(LLMProviderOption::volcengine), 4);
    EXPECT_EQ(OnboardingTexts::speechIndex(ASRProviderOption::localSenseVoice), 2);
    // For OpenAI Whisper the placeholder depends on the second argument, the reuse flag: one text
    // says the field may stay empty, the other says the key may be shared.
    EXPECT_EQ(OnboardingTexts::speechKeyPlaceholder(ASRProviderOption::openAIWhisper, true),
              QStringLiteral("已自动复用下方 OpenAI Key（留空即可）"));
    EXPECT_EQ(OnboardingTexts::speechKeyPlaceholder(ASRProviderOption::openAIWhisper, false),
              QStringLiteral("粘贴 OpenAI / Groq Key（与下方 OpenAI Key 可共用）"));

    // The first argument wins: when true the area is progress whatever the second is. When false
    // the second picks button (false) or none (true). The widget test maps these to
    // downloadProgressRow, downloadRow, and neither once the full model is present.
    EXPECT_EQ(OnboardingTexts::downloadArea(true, false), DownloadArea::progress);
    EXPECT_EQ(OnboardingTexts::downloadArea(true, true), DownloadArea::progress);
    EXPECT_EQ(OnboardingTexts::downloadArea(false, false), DownloadArea::button);
    EXPECT_EQ(OnboardingTexts::downloadArea(false, true), DownloadArea::none);
}

// The wizard as a first run meets it: the sheet over the main window, on an AppState on fakes.
class OnboardingWizardTest : public ::testing::Test {
protected:
    // Forces the first-run condition (done flag false, microphone not authorized), so
    // showOnboardingSheet must be true after start; config is handed on to fixture.start. The
    // returned reference is to a widget the view owns.
    OnboardingWizardSheet& open(QJsonObject config = {})
    {
        fixture.onboardingDone = false;
        fixture.harness.microphoneAuthorized = false;
        AppState& state = fixture.start(0, 0, std::move(config));
        EXPECT_TRUE(state.showOnboardingSheet()) << "the first-run check asks for the wizard";
        view = std::make_unique<MainDashboardView>(state);
        view->resize(960, 650);
        view->show();
        // The sheet's window comes after the main window's: a window manager that met the dialog before its
        // parent would not keep it above the window it blocks.
        EXPECT_TRUE(view->windowHandle() && view->windowHandle()->isVisible());
        // Before any event round, the sheet must still be hidden: its show is deferred so that the
        // main window's native window exists first.
        EXPECT_FALSE(view->onboardingSheet() && view->onboardingSheet()->isVisible())
            << "the sheet was shown before the window it belongs to";
        // One processEvents round is enough for the deferred sheet to appear, and the checks below
        // rely on that.
        turn();
        EXPECT_NE(view->onboardingSheet(), nullptr);
        EXPECT_TRUE(view->onboardingSheet() && view->onboardingSheet()->isVisible());
        return *view->onboardingWizard();
    }
    AppState& state() { return *fixture.harness.state; }
    void turn() { QCoreApplication::processEvents(); }
    // Looks up by object name anywhere under the wizard. A missing object records a non-fatal
    // failure naming it, and find returns null.
    template <typename T> T* find(const QString& name)
    {
        T* found = view->onboardingWizard()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // QWidget::isVisible is false while any ancestor is hidden, so this reflects what is on
    // screen, not just the widget's own flag.
    bool visible(const QString& name) { return find<QWidget>(name)->isVisible(); }
    // Reads the harness's secret store under the app's bundle identifier; an empty optional means
    // the slot was never written.
    std::optional<QString> stored(const QString& slot) const
    {
        return fixture.harness.secrets.secret(AppIdentity::bundleIdentifier(), slot);
    }
    bool onboardingDone() { return fixture.harness.defaults.value(AppState::kOnboardingDoneKey).toBool(); }
    // A badge counts as OK only when its pill is filled with the emerald tint; any other fill
    // reads as not OK.
    bool badgeOk(const QString& name) { return find<QBPill>(name)->look().fill == QBTheme::emeraldTint(); }
    // fixture is declared before view, so view is destroyed first, while the AppState it was built
    // on still exists.
    DashboardFixture fixture;
    std::unique_ptr<MainDashboardView> view;
};

TEST_F(OnboardingWizardTest, BadgesFollowTheStateLive)
{
    // Accessibility is denied with a reason before open(), so the first render must already show
    // both red badges and the reason text.
    fixture.harness.accessibility.setTrusted(false);
    fixture.harness.accessibility.setUntrustedReason(
        QStringLiteral("当前是 Wayland 会话：向其他应用输入文字需要 X11 会话"));
    open();
    EXPECT_FALSE(badgeOk(QStringLiteral("micBadge")));
    EXPECT_FALSE(badgeOk(QStringLiteral("accessibilityBadge")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("accessibilityReason"))->text(),
              QStringLiteral("当前是 Wayland 会话：向其他应用输入文字需要 X11 会话"));
    EXPECT_TRUE(visible(QStringLiteral("accessibilityReason")));
    EXPECT_FALSE(visible(QStringLiteral("enginesReadyBadge")));
    EXPECT_FALSE(visible(QStringLiteral("fullModelBadge")));

    // Granted meanwhile: the badges turn green and the reason goes.
    fixture.harness.accessibility.setTrusted(true);
    // The microphone grant goes on the engine, not on the harness flag open() cleared. pollRound
    // plus one event round must carry both changes to the badges.
    fixture.harness.engine->microphoneAuthorized = true;
    fixture.harness.pollRound();
    turn();
    EXPECT_TRUE(badgeOk(QStringLiteral("micBadge")));
    EXPECT_TRUE(badgeOk(QStringLiteral("accessibilityBadge")));
    EXPECT_FALSE(visible(QStringLiteral("accessibilityReason")));

    // Both keys typed and saved, never tried: nothing is called ready.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("volcKeyField")), QStringLiteral("volc-1"));
    QTest::mouseClick(find<QBButton>(QStringLiteral("speechSaveButton")), Qt::LeftButton);
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("modelKeyField")), QStringLiteral("sk-1"));
    QTest::mouseClick(find<QBButton>(QStringLiteral("modelSaveButton")), Qt::LeftButton);
    // settle repeats the predicate until it holds, and the turn() inside lets queued saves run.
    // The model key lands in the deepseek slot because that is the provider selected at open.
    ASSERT_TRUE(fixture.harness.settle([&] {
        turn();
        return stored(KeychainHelper::kVolcSpeechSlot) &&
               stored(KeychainHelper::providerSlot(LLMProviderOption::deepseek));
    })) << "the keys were never saved";
    turn();
    EXPECT_FALSE(visible(QStringLiteral("enginesReadyBadge"))) << "saved is not checked";

    // The speech key passes its handshake: still one engine short.
    fixture.harness.engine->seedProbe = [](QString, QString) -> QCoro::Task<Result<qint64>> {
        co_return qint64(80);
    };
    EXPECT_TRUE(fixture.harness.await(state().activateASRProvider(ASRProviderOption::volcSeedASR)));
    turn();
    EXPECT_FALSE(visible(QStringLiteral("enginesReadyBadge"))) << "the model key was never tried";

    // The model answers with its key: both engines have worked, as set now.
    fixture.harness.server.setHandler([](const ScriptedHttpServer::Request& request) {
        // Anything other than chat completions gets an empty JSON list. Completions stream one
        // content chunk then [DONE], which is enough for the benchmark to finish.
        if (!request.path.endsWith("/chat/completions"))
            return ScriptedHttpServer::Reply::json(200, R"({"data":[]})");
        return ScriptedHttpServer::Reply::sse({R"(data: {"choices":[{"delta":{"content":"好的"}}]})"
                                               "\n\n",
                                               "data: [DONE]\n\n"});
    });
    const LLMConfig& config = state().llmConfig();
    // The benchmark runs with the selected provider, base URL, model and the key still in the
    // input field, so the key that worked is the typed one. watch lets checked->done be polled
    // while settleWhileTimePasses lets 50 ms pass between checks.
    auto checked = watch(state().runLLMProviderBenchmark(config.selectedProvider, config.baseURL,
                                                         config.modelName, state().apiKeyInput()));
    ASSERT_TRUE(
        fixture.harness.settleWhileTimePasses([&] { return checked->done; }, std::chrono::milliseconds(50)));
    turn();
    EXPECT_TRUE(visible(QStringLiteral("enginesReadyBadge")));
    // Another key typed is not the one that worked.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("modelKeyField")), QStringLiteral("x"));
    turn();
    EXPECT_FALSE(visible(QStringLiteral("enginesReadyBadge")));
    QTest::keyClick(find<QLineEdit>(QStringLiteral("modelKeyField")), Qt::Key_Backspace);
    turn();
    EXPECT_TRUE(visible(QStringLiteral("enginesReadyBadge")));

    // The local engine counts only once its model is loaded.
    state().selectASRProvider(ASRProviderOption::localSenseVoice);
    turn();
    EXPECT_FALSE(visible(QStringLiteral("enginesReadyBadge")));
    fixture.harness.engine->usingSenseVoice = true;
    fixture.harness.engine->fullPrecision = true;
    state().refreshPermissionStatus();
    turn();
    EXPECT_TRUE(visible(QStringLiteral("enginesReadyBadge")));
    EXPECT_TRUE(visible(QStringLiteral("fullModelBadge")));
    EXPECT_FALSE(visible(QStringLiteral("downloadRow")))
        << "the full model is installed: nothing to download";
    EXPECT_FALSE(visible(QStringLiteral("downloadProgressRow")));
}

TEST_F(OnboardingWizardTest, PickersActAtOnceAndTheSpeechRowFollows)
{
    open();
    auto* speech = find<QComboBox>(QStringLiteral("speechPicker"));
    EXPECT_EQ(speech->currentText(), QStringLiteral("豆包语音"));
    EXPECT_TRUE(visible(QStringLiteral("volcKeyField")));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("volcKeyField"))->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(visible(QStringLiteral("openAIKeyField")));

    // The keyboard picks the next entry, as the pop-up does.
    speech->setFocus();
    QTest::keyClick(speech, Qt::Key_Down);
    EXPECT_EQ(state().llmConfig().asrProvider, ASRProviderOption::openAIWhisper);
    EXPECT_EQ(fixture.harness.savedConfig().value(QStringLiteral("asrProvider")).toString(),
              QStringLiteral("openAIWhisper"));
    turn();
    EXPECT_FALSE(visible(QStringLiteral("volcKeyField")));
    EXPECT_TRUE(visible(QStringLiteral("openAIKeyField")));
    // The expected text comes from the same function fed the state's current reuse flag, so the
    // check holds whichever way reuse turns out.
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("openAIKeyField"))->placeholderText(),
              OnboardingTexts::speechKeyPlaceholder(ASRProviderOption::openAIWhisper,
                                                    state().isOpenAIASRReusingLLMKey()));
    QTest::keyClick(speech, Qt::Key_Down);
    EXPECT_EQ(state().llmConfig().asrProvider, ASRProviderOption::localSenseVoice);
    turn();
    EXPECT_TRUE(visible(QStringLiteral("localEngineNote")));
    EXPECT_FALSE(visible(QStringLiteral("speechSaveButton"))) << "the local engine has no key to save";

    auto* model = find<QComboBox>(QStringLiteral("modelPicker"));
    model->setFocus();
    // From deepseek, selected at open, the next entry down is openai.
    QTest::keyClick(model, Qt::Key_Down);
    EXPECT_EQ(state().llmConfig().selectedProvider, LLMProviderOption::openai);
    turn();
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("modelKeyField"))->placeholderText(),
              QStringLiteral("粘贴 OpenAI API Key"));

    // The custom endpoint, chosen on the settings page, is no entry: the picker shows none.
    state().selectLLMProvider(LLMProviderOption::custom);
    turn();
    EXPECT_EQ(model->currentIndex(), -1);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("modelKeyField"))->placeholderText(),
              QStringLiteral("粘贴 自定义接口 API Key"));

    // The preset grid of step 3 sets the trigger key.
    QTest::mouseClick(
        find<QBHotkeyPresetGrid>(QStringLiteral("hotkeyPresetGrid"))->cell(TriggerKeyOption::leftOption),
        Qt::LeftButton);
    EXPECT_EQ(state().triggerKey(), TriggerKeyOption::leftOption);
}

TEST_F(OnboardingWizardTest, FinishSavesEveryEnteredKeyTrimmedAndMarksTheFirstRunDone)
{
    open();
    // The Seed-ASR input is only whitespace and a newline, so it must not be saved, and the model
    // key's surrounding spaces must be trimmed. The transcription key is set for an engine that is
    // not selected, and Finish must still store it.
    state().setVolcSpeechKeyInput(QStringLiteral(" \n "));
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("modelKeyField")), QStringLiteral("  sk-model  "));
    state().setOpenAIASRKeyInput(QStringLiteral("asr-key"));

    QTest::mouseClick(find<QBButton>(QStringLiteral("finishButton")), Qt::LeftButton);
    // The done flag is written as soon as Finish is clicked, but the keychain saves land later,
    // hence the settle below.
    EXPECT_TRUE(onboardingDone());
    EXPECT_FALSE(state().showOnboardingSheet());
    ASSERT_TRUE(fixture.harness.settle([&] {
        return stored(QStringLiteral("deepseek_api_key")) && stored(QStringLiteral("openai_asr_api_key"));
    })) << "the saves never reached the keychain";
    EXPECT_EQ(stored(QStringLiteral("deepseek_api_key")), QStringLiteral("sk-model")) << "stored trimmed";
    EXPECT_EQ(stored(QStringLiteral("openai_asr_api_key")), QStringLiteral("asr-key"))
        << "a typed transcription key is not dropped";
    EXPECT_EQ(stored(QStringLiteral("volc_speech_api_key")), std::nullopt) << "a blank key is not saved";
    // The sheet is removed only after an event round, not during the click.
    turn();
    EXPECT_EQ(view->onboardingSheet(), nullptr) << "the sheet closed";
}

TEST_F(OnboardingWizardTest, FinishWithEmptyFieldsSavesNothing)
{
    open();
    QTest::mouseClick(find<QBButton>(QStringLiteral("finishButton")), Qt::LeftButton);
    EXPECT_TRUE(onboardingDone());
    EXPECT_FALSE(state().showOnboardingSheet());
    // pollRound and one event round give any queued save a chance to run. An empty store and an
    // empty banner then show that none was started.
    fixture.harness.pollRound();
    turn();
    EXPECT_EQ(fixture.harness.secrets.itemCount(), 0);
    EXPECT_EQ(state().statusBanner(), QString()) << "every save reports on the banner; none ran";
    EXPECT_EQ(view->onboardingSheet(), nullptr);
}

TEST_F(OnboardingWizardTest, EscapeClosesWithoutMarkingDoneAndTheSheetOpensAgain)
{
    open();
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("modelKeyField")), QStringLiteral("sk-typed"));
    // Escape hides the sheet without writing the done flag or saving. The typed key survives in
    // apiKeyInput, so the field's text is held by AppState rather than by the sheet.
    QTest::keyClick(view->onboardingSheet(), Qt::Key_Escape);
    EXPECT_FALSE(state().showOnboardingSheet());
    EXPECT_FALSE(onboardingDone()) << "the next start may show the wizard again";
    fixture.harness.pollRound();
    turn();
    EXPECT_EQ(view->onboardingSheet(), nullptr);
    EXPECT_EQ(fixture.harness.secrets.itemCount(), 0) << "Escape saves nothing";
    EXPECT_EQ(state().statusBanner(), QString());
    EXPECT_EQ(state().apiKeyInput(), QStringLiteral("sk-typed")) << "what was typed stays in the field";

    // The settings page's entry asks again: a fresh sheet opens over the window, showing the field.
    state().setShowOnboardingSheet(true);
    turn();
    ASSERT_NE(view->onboardingSheet(), nullptr);
    EXPECT_TRUE(view->onboardingSheet()->isVisible());
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("modelKeyField"))->text(), QStringLiteral("sk-typed"));
}

// A download that fails says so in the sheet, where the user asked for it, not only in the banner the sheet
// covers; and in words about the download: no Base URL is involved. A new download clears it.
TEST_F(OnboardingWizardTest, AFailedDownloadIsShownInTheSheet)
{
    // The only download source is on the reserved .invalid domain, which never resolves, so the
    // download fails at name lookup.
    fixture.harness.downloaderOptions.sources = {
        QUrl(QStringLiteral("http://models.invalid/sensevoice.tar.bz2"))};
    open();
    EXPECT_TRUE(visible(QStringLiteral("downloadNote")));
    EXPECT_FALSE(visible(QStringLiteral("downloadFailure")));
    QTest::mouseClick(find<QBButton>(QStringLiteral("downloadButton")), Qt::LeftButton);
    ASSERT_TRUE(fixture.harness.settle([&] {
        turn();
        return !state().isDownloadingOfflineModel();
    })) << "the download never ended";
    // refreshNow brings the sheet up to date before its failure label is read. The failure text
    // replaces the download note, and the button stays for a retry.
    view->refreshNow();
    const QString said = find<QLabel>(QStringLiteral("downloadFailure"))->text();
    EXPECT_TRUE(visible(QStringLiteral("downloadFailure")));
    EXPECT_FALSE(visible(QStringLiteral("downloadNote")));
    EXPECT_TRUE(
        said.startsWith(QStringLiteral("❌ 离线模型下载失败：找不到服务器，主机名无法解析，请检查网络")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("Base URL"))) << said.toStdString();
    EXPECT_TRUE(visible(QStringLiteral("downloadButton"))) << "the user may try again";

    // A second click must clear the stored failure at once. The settle after it waits for that
    // attempt to end so no download outlives the test.
    QTest::mouseClick(find<QBButton>(QStringLiteral("downloadButton")), Qt::LeftButton);
    view->refreshNow();
    EXPECT_TRUE(state().offlineDownloadFailure().isEmpty()) << "a new download starts with a clean slate";
    ASSERT_TRUE(fixture.harness.settle([&] {
        turn();
        return !state().isDownloadingOfflineModel();
    }));
}

TEST_F(OnboardingWizardTest, DownloadRowShowsTheButtonThenTheRunningDownload)
{
    // The local server starts sending the archive and then stalls: the download stays running.
    fixture.harness.server.setHandler([](const ScriptedHttpServer::Request& request) {
        // Anything other than the model archive gets an empty JSON list.
        if (!request.path.contains("/models/sensevoice"))
            return ScriptedHttpServer::Reply::json(200, R"({"data":[]})");
        ScriptedHttpServer::Reply stalled;
        // 100,000 bytes are sent against a declared length of 1,000,000, then the reply stalls
        // with a close-delimited body. Progress reaches 0.1 and the download never completes on
        // its own.
        stalled.pieces = {{QByteArray(100'000, 'x'), {}}};
        stalled.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("1000000")));
        stalled.framing = ScriptedHttpServer::Reply::Framing::closeDelimited;
        stalled.stallAfterPieces = true;
        return stalled;
    });
    open();
    EXPECT_TRUE(visible(QStringLiteral("downloadRow")));
    EXPECT_FALSE(visible(QStringLiteral("downloadProgressRow")));

    QTest::mouseClick(find<QBButton>(QStringLiteral("downloadButton")), Qt::LeftButton);
    EXPECT_TRUE(state().isDownloadingOfflineModel());
    view->refreshNow(); // the downloader's own events may follow in the same turn
    EXPECT_FALSE(visible(QStringLiteral("downloadRow"))) << "the progress replaces the button at once";
    EXPECT_TRUE(visible(QStringLiteral("downloadProgressRow")));
    EXPECT_EQ(find<QBTextLabel>(QStringLiteral("downloadStatus"))->text(),
              state().offlineDownloadStatusText());

    auto* progress = find<QProgressBar>(QStringLiteral("downloadProgress"));
    ASSERT_TRUE(fixture.harness.settle([&] {
        turn();
        return state().offlineDownloadProgress() >= 0.1;
    })) << "the downloader reported no progress";
    EXPECT_TRUE(state().isDownloadingOfflineModel()) << "the stalled archive is still coming";
    view->refreshNow();
    // The bar's value is the progress fraction times its maximum, rounded; for example, 0.1 with a
    // maximum of 1000 gives 100.
    EXPECT_EQ(progress->value(), int(std::lround(state().offlineDownloadProgress() * progress->maximum())));
    EXPECT_EQ(find<QBTextLabel>(QStringLiteral("downloadStatus"))->text(),
              state().offlineDownloadStatusText());

    // Cancelled: the button comes back.
    state().cancelOfflineModelDownload();
    ASSERT_TRUE(fixture.harness.settle([&] { return !state().isDownloadingOfflineModel(); }));
    turn();
    EXPECT_TRUE(visible(QStringLiteral("downloadRow")));
    EXPECT_FALSE(visible(QStringLiteral("downloadProgressRow")));
}

} // namespace
