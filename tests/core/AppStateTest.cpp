/*
 * Tests AppState's lifetime through AppStateHarness: construction and the deferred start-up block,
 * settings persistence with debounced edits and a one-time migration, and recovery from damaged
 * settings, history and lexicon files. Damaged files are copied aside and reported in the status
 * banner. Further tests cover trigger-key defaults and problems, and the permission poll that
 * reads keys, trust and microphone state off the main thread. build() only constructs the state,
 * while tests that need the start-up block already run use start() or settleStartup().
 * settleSaves() lets queued writes reach disk before files are read back. The scheduler is a fake
 * clock advanced by hand, so debounce delays and poll intervals are stepped exactly.
 */
#include "AppStateHarness.h"
#include "support/DamagedList.h"
#include "support/QtPrinters.h"
#include "system/HotkeyMonitor.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace std::chrono_literals;

// A first run with no files: defaults in memory, nothing on disk, and the inline-typing migration
// already marked done so it never applies later.
TEST(AppStateConstruction, FirstRunStartsFromDefaultsAndWritesNothing)
{
    AppStateHarness h;
    AppState& state = h.build();
    EXPECT_EQ(state.llmConfig(), LLMConfig::defaults());
    EXPECT_FALSE(QFileInfo::exists(state.configPath())) << "no settings file until the first change";
    EXPECT_TRUE(h.defaults.value(AppState::kInlineOffMigrationKey).toBool());
    // The default trigger is right Control because fn cannot be seen under X11.
    EXPECT_EQ(state.triggerKey(), TriggerKeyOption::rightControl) << "fn cannot be seen on X11";
    EXPECT_EQ(h.engine->appliedSettings.size(), 1) << "the speech settings are pushed once at construction";
    EXPECT_TRUE(h.engine->warmUps.isEmpty()) << "the start-up block runs on the next turn";
}

// With Accessibility untrusted the start-up block warms the engine for zh-CN and opens the wizard
// without marking onboarding done.
TEST(AppStateConstruction, StartupBlockWarmsUpAndRunsTheFirstRunCheck)
{
    AppStateHarness h;
    h.accessibility.setTrusted(false);
    AppState& state = h.start();
    EXPECT_EQ(h.engine->warmUps, QStringList{QStringLiteral("zh-CN")});
    EXPECT_TRUE(state.showOnboardingSheet()) << "no Accessibility yet: the wizard opens";
    EXPECT_FALSE(h.defaults.contains(AppState::kOnboardingDoneKey));
    EXPECT_EQ(h.engine->permissionRequests, 0) << "microphone and speech were granted already";
}

// The Groq endpoint alone would not pass the first-run check; the model is put on disk after
// build() but before the start-up block, where the check runs.
TEST(AppStateConstruction, FirstRunCheckIsSatisfiedByALocalModel)
{
    AppStateHarness h;
    h.writeLocalConfig(
        {{QStringLiteral("openAIASRBaseURL"), QStringLiteral("https://api.groq.com/openai/v1")}});
    AppState& state = h.build();
    h.engine->localModelOnDisk = true;
    h.settleStartup();
    EXPECT_FALSE(state.showOnboardingSheet());
    EXPECT_TRUE(h.defaults.value(AppState::kOnboardingDoneKey).toBool());
}

// Without microphone access exactly one request is made at start. Granting it warms the engine a
// second time.
TEST(AppStateConstruction, MissingMicrophonePermissionIsRequestedAtStart)
{
    AppStateHarness h;
    h.microphoneAuthorized = false;
    AppState& state = h.start();
    ASSERT_EQ(h.engine->permissionRequests, 1);
    h.engine->answerPermissions(true, true);
    EXPECT_TRUE(state.micAuthorized());
    EXPECT_EQ(h.engine->warmUps.size(), 2) << "granted: the engine warms up again";
}

// The file asks for live typing. The first build turns it off and saves that, and the user then
// turns it back on. A rebuild keeps it on because the migration is recorded as done.
TEST(AppStateConfig, OneTimeMigrationSwitchesLiveTypingOffOnce)
{
    AppStateHarness h;
    h.writeLocalConfig({{QStringLiteral("enableLiveInlineTyping"), true}});
    {
        AppState& state = h.build();
        EXPECT_FALSE(state.llmConfig().enableLiveInlineTyping);
        EXPECT_EQ(h.savedConfig()[QStringLiteral("enableLiveInlineTyping")], false);
        h.changeConfig([](LLMConfig& config) { config.enableLiveInlineTyping = true; });
        // The reference is scoped to this block so it is not used after the state it names is
        // destroyed.
        h.state.reset();
    }
    AppState& again = h.build();
    EXPECT_TRUE(again.llmConfig().enableLiveInlineTyping) << "a later choice is never undone";
}

// Checks that each settings change triggers only the work it needs: a model-name change pushes
// settings without a cloud prewarm, while a change to the transcription endpoint prewarms.
TEST(AppStateConfig, ObserverWarmsOnlyWhatChanged)
{
    AppStateHarness h;
    AppState& state = h.start();
    // The start-up warm-up reaches the host first, so the request counted below is the provider's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.server.requests().isEmpty(); }, 30000));
    const int settingsBefore = h.engine->appliedSettings.size();
    const int prewarmsBefore = h.engine->cloudPrewarms;

    LLMConfig config = state.llmConfig();
    config.modelName = QStringLiteral("deepseek-pro");
    state.setLLMConfig(config);
    EXPECT_EQ(h.engine->appliedSettings.size(), settingsBefore + 1);
    EXPECT_EQ(h.engine->cloudPrewarms, prewarmsBefore);
    EXPECT_EQ(h.savedConfig()[QStringLiteral("modelName")], QStringLiteral("deepseek-pro"));

    // Endpoints are compared as written, so appending one space counts as a change and prewarms.
    config.openAIASRBaseURL = h.localBase + QLatin1Char(' ');
    state.setLLMConfig(config);
    EXPECT_EQ(h.engine->cloudPrewarms, prewarmsBefore + 1) << "a trailing space is a change";

    ASSERT_TRUE(h.await(h.keychain.saveAPIKey(QStringLiteral("sk-custom"), LLMProviderOption::custom)));
    state.setApiKeyInput(QStringLiteral("typed but not saved"));
    const qsizetype requestsBefore = h.server.requests().size();
    // Switching to the custom provider replaces the typed but unsaved field with the custom key
    // from the keychain and warms that provider with it as a Bearer token.
    config.selectProvider(LLMProviderOption::custom);
    state.setLLMConfig(config);
    EXPECT_EQ(state.apiKeyInput(), QStringLiteral("sk-custom"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.server.requests().size() > requestsBefore; }, 30000));
    EXPECT_TRUE(h.server.requests().last().path.startsWith("/v1/custom"))
        << h.server.requests().last().path.constData();
    EXPECT_EQ(h.server.requests().last().header("Authorization"), QByteArray("Bearer sk-custom"));

    // Turning showInDock on emits exactly one dockVisibilityRequested(true).
    QSignalSpy dock(&state, &AppState::dockVisibilityRequested);
    config.showInDock = true;
    state.setLLMConfig(config);
    EXPECT_EQ(dock, QList<QList<QVariant>>{{true}});
}

// editLLMConfig applies each keystroke to the record and the engine at once, but saves and
// prewarms only after a pause of kConfigEditSettleDelay.
TEST(AppStateConfig, KeystrokeEditsSaveAndWarmOncePerPause)
{
    AppStateHarness h;
    AppState& state = h.start();
    const QString configPath = h.data.filePath(QStringLiteral("config.json"));
    const auto modified = [&] { return QFileInfo(configPath).lastModified(); };
    const int prewarmsBefore = h.engine->cloudPrewarms;
    const qsizetype settingsBefore = h.engine->appliedSettings.size();

    // An address typed key by key: the record, the views and the engine follow each key; nothing is saved
    // or warmed while the keys keep coming.
    const QString typed = QStringLiteral("http://127.0.0.1:9/v1");
    // The file is removed only after pending saves finish, so any save during typing would be
    // visible as a new file.
    state.waitForSaves(); // a save of the start may still be on its way to the disk
    QFile::remove(configPath);
    for (int i = 1; i <= typed.size(); ++i) {
        LLMConfig config = state.llmConfig();
        config.openAIASRBaseURL = typed.left(i);
        state.editLLMConfig(config);
        EXPECT_EQ(state.llmConfig().openAIASRBaseURL, typed.left(i));
        h.scheduler.advance(AppState::kConfigEditSettleDelay / 2);
    }
    EXPECT_EQ(h.engine->appliedSettings.size(), settingsBefore + typed.size());
    EXPECT_EQ(h.engine->appliedSettings.last().openAIASRBaseURL, typed);
    EXPECT_EQ(h.engine->cloudPrewarms, prewarmsBefore);
    EXPECT_FALSE(QFileInfo::exists(configPath)) << "saved while typing";

    // The second half of the delay after the last key completes the pause: one prewarm and one
    // save of the full address.
    h.scheduler.advance(AppState::kConfigEditSettleDelay / 2);
    EXPECT_EQ(h.engine->cloudPrewarms, prewarmsBefore + 1);
    EXPECT_EQ(h.savedConfig()[QStringLiteral("openAIASRBaseURL")], typed);
    h.scheduler.advance(AppState::kConfigEditSettleDelay * 4);
    EXPECT_EQ(h.engine->cloudPrewarms, prewarmsBefore + 1) << "one settle per pause";

    // Another write of the record settles a pending edit at once, warming against the record before it.
    LLMConfig config = state.llmConfig();
    config.openAIASRModel = QStringLiteral("m");
    state.editLLMConfig(config);
    config.openAIASRModel = QStringLiteral("whisper-1");
    config.openAIASRBaseURL = h.localBase;
    state.setLLMConfig(config);
    EXPECT_EQ(h.engine->cloudPrewarms, prewarmsBefore + 2);
    EXPECT_EQ(h.savedConfig()[QStringLiteral("openAIASRModel")], QStringLiteral("whisper-1"));
    const QDateTime savedAt = modified();
    // Nothing is still pending: later time brings no prewarm, and the file's modification time
    // stays the same.
    h.scheduler.advance(AppState::kConfigEditSettleDelay * 2);
    EXPECT_EQ(h.engine->cloudPrewarms, prewarmsBefore + 2);
    EXPECT_EQ(modified(), savedAt);

    // A pending edit is not lost when the state ends before the pause.
    config.openAIASRModel = QStringLiteral("last-typed");
    state.editLLMConfig(config);
    // Destroying the state writes the pending edit before the pause ends.
    h.state.reset();
    EXPECT_EQ(h.savedConfig()[QStringLiteral("openAIASRModel")], QStringLiteral("last-typed"));
}

// Rows of broken history files, each paired with the same truncated settings file. A start reads
// what it can and copies each damaged file aside once.
TEST(AppStateFiles, UnreadableFilesAreKeptAsideAtStartAndTheBannerNamesTheCopies)
{
    const QByteArray brokenConfig = "{\"baseURL\": \"half";
    const QByteArray brokenHistory = "[{\"id\": ";
    const QByteArray partlyBadHistory =
        FileIO::readAll(QStringLiteral(QB_FIXTURES_DIR "/core/history.json")).value_or(QByteArray());
    // A history cut in the middle of its array keeps the records before the cut.
    const QByteArray cutHistory =
        partlyBadHistory.left(partlyBadHistory.lastIndexOf("},") + 2) + "{\"id\":\"0F";
    struct Row {
        const char* name;
        QByteArray history;
        int recordsRead;
    } rows[] = {{"unreadable", brokenHistory, 0},
                {"some records bad", partlyBadHistory, 3},
                {"cut short", cutHistory, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppStateHarness h;
        const QString configPath = h.data.filePath(QStringLiteral("config.json"));
        const QString historyPath = h.data.filePath(QStringLiteral("history.json"));
        ASSERT_TRUE(FileIO::writeAtomically(configPath, brokenConfig));
        ASSERT_TRUE(FileIO::writeAtomically(historyPath, row.history));
        AppState& state = h.build();
        // The settings file cannot be read, so the whole config falls back to defaults.
        EXPECT_EQ(state.llmConfig(), LLMConfig::defaults());
        EXPECT_EQ(state.history().size(), row.recordsRead);
        // The start writes nothing: the damaged settings file is still byte for byte on disk.
        EXPECT_EQ(FileIO::readAll(configPath), brokenConfig) << "nothing is written at start";

        // Copied at start, without waiting for a save, and said so with where the copies are.
        h.settleSaves();
        const QStringList configCopies = FileIO::keptCopies(configPath);
        const QStringList historyCopies = FileIO::keptCopies(historyPath);
        ASSERT_EQ(configCopies.size(), 1);
        ASSERT_EQ(historyCopies.size(), 1);
        EXPECT_EQ(FileIO::readAll(configCopies[0]), brokenConfig);
        EXPECT_EQ(FileIO::readAll(historyCopies[0]), row.history);
        const QString banner = state.statusBanner();
        EXPECT_TRUE(banner.contains(QStringLiteral("config.json")) && banner.contains(configCopies[0]))
            << banner.toStdString();
        EXPECT_TRUE(banner.contains(QStringLiteral("history.json")) && banner.contains(historyCopies[0]))
            << banner.toStdString();
        // The count of kept records is stated only when some were read.
        if (row.recordsRead > 0) {
            EXPECT_TRUE(banner.contains(QStringLiteral("已保留可读的 %1 条记录").arg(row.recordsRead)))
                << banner.toStdString();
        }

        // Normal saving resumes: settings and a history one record longer are written, and no
        // further copy is made.
        h.changeConfig([&](LLMConfig& config) {
            config.baseURL = h.localBase;
            config.selectedProvider = LLMProviderOption::custom;
        });
        QList<DictationRecord> history = state.history();
        history.prepend(DictationRecord(QUuid::createUuid(), Timestamp{1}, QStringLiteral("r"),
                                        QStringLiteral("p"), 1, 2, QStringLiteral("Kate"),
                                        DictationMode::dictate, {}));
        state.setHistory(history);
        EXPECT_TRUE(state.saveHistory());
        EXPECT_EQ(h.savedConfig()[QStringLiteral("baseURL")], h.localBase);
        EXPECT_EQ(decodeHistory(FileIO::readAll(historyPath).value_or(QByteArray())).records.size(),
                  row.recordsRead + 1);
        EXPECT_EQ(FileIO::keptCopies(historyPath), historyCopies) << "one copy per damaged start";
    }
}

// Each way a settings, history or lexicon file can be found damaged, said in full in the banner with the copy
// kept.
TEST(AppStateFiles, EachDamageFoundAtStartIsSaidInFull)
{
    // Builds the JSON of a valid record, optionally replacing one field, so each row damages
    // exactly one thing.
    const auto record = [](const char* field, const QJsonValue& value) {
        QJsonObject json =
            DictationRecord(QUuid::createUuid(), Timestamp{1}, QStringLiteral("r"), QStringLiteral("p"), 1, 2,
                            QStringLiteral("Kate"), DictationMode::dictate, {})
                .toJson();
        if (field)
            json.insert(QLatin1String(field), value);
        return json;
    };
    const auto list = [](std::initializer_list<QJsonValue> values) {
        return QJsonDocument(QJsonArray(values)).toJson();
    };
    // Each row names a file, its content and the exact text the banner must carry; empty content
    // means a directory is created where the file should be.
    const struct {
        const char* file;
        QByteArray content; // empty: a folder in the file's place
        const char* said;
    } rows[] = {
        {"config.json", "[1]", "config.json 不是完整的设置文件（内容不是 JSON 对象），设置已恢复为默认值"},
        {"config.json", {}, "config.json 无法读取（该位置是一个文件夹，不是文件），设置已恢复为默认值"},
        {"history.json", "{}", "history.json 不是记录列表，无法读取"},
        {"history.json", {}, "history.json 无法读取（该位置是一个文件夹，不是文件）"},
        {"history.json", list({record(nullptr, {}), 5}),
         "history.json 有 1 处记录无法读取，已保留可读的 1 条记录"},
        {"history.json", list({record("durationSeconds", -3)}),
         "history.json 1 条记录的录音时长或耗时超出范围，已重置"},
        {"history.json", list({record("mode", QStringLiteral("nope")), record(nullptr, {})}),
         "history.json 1 条记录的编号或模式无法识别，已换用新编号、按口述成稿保留"},
        {"lexicon.json", {}, "lexicon.json 无法读取（该位置是一个文件夹，不是文件）"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        AppStateHarness h;
        // Rows for other files get a valid settings file, so the banner carries only that row's
        // message.
        if (QLatin1String(row.file) != QLatin1String("config.json"))
            h.writeLocalConfig();
        const QString path = h.data.filePath(QString::fromUtf8(row.file));
        if (row.content.isEmpty())
            ASSERT_TRUE(QDir().mkdir(path));
        else
            ASSERT_TRUE(FileIO::writeAtomically(path, row.content));
        AppState& state = h.build();
        h.settleStartup();
        h.settleSaves();
        const QStringList copies = FileIO::keptCopies(path);
        ASSERT_EQ(copies.size(), 1);
        // The banner is the warning sign, the row's message, then the path of the single copy.
        EXPECT_EQ(state.statusBanner(), QStringLiteral("⚠️ ") + QString::fromUtf8(row.said) +
                                            QStringLiteral("；原文件已另存为 ") + copies[0]);
    }
    // Unusable values of a settings file that reads: named by their keys.
    AppStateHarness h;
    // The file parses, but asrProvider holds an unusable number: the banner names the key and the
    // file is still copied.
    h.writeLocalConfig({{QStringLiteral("asrProvider"), 7}});
    AppState& state = h.build();
    h.settleStartup();
    h.settleSaves();
    const QStringList copies = FileIO::keptCopies(h.data.filePath(QStringLiteral("config.json")));
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(state.statusBanner(), QStringLiteral("⚠️ config.json 中的 asrProvider "
                                                   "无法使用，已改用默认值；原文件已另存为 ") +
                                        copies[0]);
}

// Damaged settings are copied, then written back as complete defaults. The next start therefore
// finds a whole file with nothing to copy or report.
TEST(AppStateFiles, DamagedSettingsAreWrittenBackOnceKeptSoTheNextStartIsClean)
{
    for (const QByteArray& damaged :
         {QByteArray("{\"baseURL\": \"half"), QByteArray("[\"not\", \"settings\"]")}) {
        SCOPED_TRACE(damaged.toStdString());
        AppStateHarness h;
        const QString configPath = h.data.filePath(QStringLiteral("config.json"));
        ASSERT_TRUE(FileIO::writeAtomically(configPath, damaged));
        h.build();
        h.settleStartup();
        h.settleSaves();
        const QStringList copies = FileIO::keptCopies(configPath);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(FileIO::readAll(copies[0]), damaged);
        // The second settle lets the write-back queued behind the copy reach disk.
        h.settleSaves(); // the write-back the copy let go
        EXPECT_TRUE(h.state->statusBanner().startsWith(
            QStringLiteral("⚠️ config.json 不是完整的设置文件（")))
            << h.state->statusBanner().toStdString();
        EXPECT_TRUE(h.state->statusBanner().endsWith(QStringLiteral("设置已恢复为默认值；原文件已另存为 ") +
                                                     copies[0]))
            << h.state->statusBanner().toStdString();
        QJsonParseError error{};
        const QJsonDocument written =
            QJsonDocument::fromJson(FileIO::readAll(configPath).value_or(QByteArray()), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "the damaged file is written over";
        // The rewritten file must read back as defaults, with no unusable key and one entry per
        // default key.
        QStringList unusable;
        EXPECT_EQ(LLMConfig::fromJson(written.object(), {}, &unusable), LLMConfig::defaults());
        EXPECT_TRUE(unusable.isEmpty()) << unusable.join(u' ').toStdString();
        EXPECT_EQ(written.object().size(), LLMConfig::defaults().toJson().size());

        // The next start reads a whole file: no second copy, nothing to report.
        h.state.reset();
        h.build();
        h.settleStartup();
        h.settleSaves();
        EXPECT_EQ(FileIO::keptCopies(configPath), copies);
        EXPECT_FALSE(h.state->statusBanner().contains(QStringLiteral("config.json")))
            << h.state->statusBanner().toStdString();
        EXPECT_EQ(h.state->llmConfig(), LLMConfig::defaults());
    }
}

// 500 records with damage at indices 1, 2, 4, 5 and 7, including adjacent ones. Each damage costs
// only its own record.
TEST(AppStateFiles, DamagedHistoryRecordsCostOnlyThemselvesHoweverCloseTogether)
{
    using DamagedList::Damage;
    QList<DictationRecord> records;
    for (int i = 0; i < 500; ++i)
        records.append(
            DictationRecord(QUuid::createUuid(), Timestamp{1000.0 - i}, QStringLiteral("原话%1").arg(i),
                            QStringLiteral("成稿%1，[括号]").arg(i), 1.5, 20, QStringLiteral("Kate"),
                            DictationMode::dictate, {QStringLiteral("词条")}));
    const std::set<int> damaged{1, 2, 4, 5, 7};
    // With a missing closing brace the five damaged records are lost, leaving 495. An extra
    // opening brace still lets all 500 be read, yet the banner reports five unreadable places in
    // both cases.
    for (const Damage damage : {Damage::noClosingBrace, Damage::extraOpeningBrace}) {
        const QByteArray file = DamagedList::damaged(encodeHistory(records), damaged, damage);
        // The trace shows the file's first 400 bytes, where the damage lies.
        SCOPED_TRACE(file.left(400).toStdString());
        AppStateHarness h;
        const QString historyPath = h.data.filePath(QStringLiteral("history.json"));
        ASSERT_TRUE(FileIO::writeAtomically(historyPath, file));
        AppState& state = h.start();
        QList<DictationRecord> kept;
        for (int i = 0; i < records.size(); ++i) {
            if (damage == Damage::extraOpeningBrace || !damaged.count(i))
                kept.append(records[i]);
        }
        EXPECT_EQ(state.history().size(), kept.size());
        EXPECT_TRUE(state.history() == kept) << "every complete record, as it was";
        h.settleSaves();
        const QString banner = state.statusBanner();
        EXPECT_TRUE(banner.contains(QStringLiteral("有 5 处记录无法读取")) &&
                    banner.contains(QStringLiteral("已保留可读的 %1 条记录").arg(kept.size())))
            << banner.toStdString();
        ASSERT_EQ(FileIO::keptCopies(historyPath).size(), 1);
        EXPECT_EQ(FileIO::readAll(FileIO::keptCopies(historyPath)[0]), file);
    }
}

// kHistoryCap + 500 records, newest first by falling timestamps. Loading keeps the first
// kHistoryCap and resets out-of-range values to their minimums.
TEST(AppStateFiles, HistoryIsCappedAndValuesOutOfRangeAreResetAtLoadWithACopy)
{
    AppStateHarness h;
    const QString historyPath = h.data.filePath(QStringLiteral("history.json"));
    QList<DictationRecord> records;
    for (int i = 0; i < AppState::kHistoryCap + 500; ++i)
        records.append(DictationRecord(QUuid::createUuid(), Timestamp{1000.0 - i}, QStringLiteral("r"),
                                       QStringLiteral("p%1").arg(i), 1, 2, QStringLiteral("Kate"),
                                       DictationMode::dictate, {}));
    records[0].durationSeconds = 1e308;
    records[1].durationSeconds = -3;
    records[2].polishLatencyMs = -40;
    const QByteArray original = encodeHistory(records);
    ASSERT_TRUE(FileIO::writeAtomically(historyPath, original));
    AppState& state = h.start();
    ASSERT_EQ(state.history().size(), AppState::kHistoryCap);
    EXPECT_EQ(state.history().front().polishedText, QStringLiteral("p0")) << "the newest records stay";
    // Both an overflowing and a negative duration reset to kMinimumDurationSeconds, a negative
    // latency resets to 0, and the fourth record keeps its duration of 1.
    EXPECT_EQ(state.history()[0].durationSeconds, DictationRecord::kMinimumDurationSeconds);
    EXPECT_EQ(state.history()[1].durationSeconds, DictationRecord::kMinimumDurationSeconds);
    EXPECT_EQ(state.history()[2].polishLatencyMs, 0);
    EXPECT_EQ(state.history()[3].durationSeconds, 1);
    h.settleSaves();
    ASSERT_EQ(FileIO::keptCopies(historyPath).size(), 1);
    EXPECT_EQ(FileIO::readAll(FileIO::keptCopies(historyPath)[0]), original);
    // A single banner reports both the three reset records and the cut from the full count to the
    // cap, followed by the copy's path.
    EXPECT_EQ(state.statusBanner(),
              QStringLiteral("⚠️ history.json 3 条记录的录音时长或耗时超出范围，已重置，共 %1 "
                             "条记录，只保留最新的 %2 "
                             "条；原文件已另存为 %3")
                  .arg(AppState::kHistoryCap + 500)
                  .arg(AppState::kHistoryCap)
                  .arg(FileIO::keptCopies(historyPath)[0]));
}

// Unknown or wrongly typed settings are kept aside and named by key, while the model the file had
// under its unknown provider is preserved.
TEST(AppStateFiles, UnusableSettingsAreKeptAsideAndAnUnknownProviderKeepsItsOwnModel)
{
    AppStateHarness h;
    const QString configPath = h.data.filePath(QStringLiteral("config.json"));
    h.writeLocalConfig({{QStringLiteral("selectedProvider"), QStringLiteral("nope")},
                        {QStringLiteral("modelName"), QStringLiteral("my-custom-model")},
                        {QStringLiteral("asrProvider"), 7},
                        {QStringLiteral("enableAutoLearn"), QStringLiteral("yes")}});
    const QByteArray original = FileIO::readAll(configPath).value_or(QByteArray());
    AppState& state = h.build();
    h.settleStartup();
    const LLMConfig& config = state.llmConfig();
    // The model stays filed under the unknown provider name. The active provider shows its own
    // model, which must match its providerModels entry.
    EXPECT_EQ(config.providerModels.value(QStringLiteral("nope")), QStringLiteral("my-custom-model"));
    EXPECT_NE(config.modelName, QStringLiteral("my-custom-model")) << "the stand-in keeps its own model";
    EXPECT_EQ(config.providerModels.value(config.selectedProvider.rawValue()), config.modelName);
    h.settleSaves();
    const QStringList copies = FileIO::keptCopies(configPath);
    ASSERT_EQ(copies.size(), 1);
    // The copy holds the file exactly as written, taken before any rewrite.
    EXPECT_EQ(FileIO::readAll(copies[0]), original) << "copied before the first rewrite";
    for (const char* key : {"selectedProvider", "asrProvider", "enableAutoLearn"})
        EXPECT_TRUE(state.statusBanner().contains(QLatin1String(key))) << state.statusBanner().toStdString();

    // A missing key is only an older file: no copy, no banner.
    AppStateHarness older;
    older.writeLocalConfig();
    AppState& olderState = older.build();
    older.settleStartup();
    older.settleSaves();
    EXPECT_TRUE(FileIO::keptCopies(older.data.filePath(QStringLiteral("config.json"))).isEmpty());
    EXPECT_TRUE(olderState.statusBanner().isEmpty()) << olderState.statusBanner().toStdString();
}

// A FIFO created at each data path would block a plain open(); start must still finish, set each
// pipe aside and name it in the banner.
TEST(AppStateFiles, ANamedPipeInPlaceOfADataFileNeitherHangsTheStartNorIsLost)
{
    AppStateHarness h;
    for (const char* name : {"history.json", "config.json", "lexicon.json"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(h.data.filePath(QLatin1String(name))).constData(), 0600), 0);
    AppState& state = h.build(); // would block in open() for ever
    h.settleStartup();
    h.settleSaves();
    for (const char* name : {"history.json", "config.json", "lexicon.json"}) {
        const QStringList copies = FileIO::keptCopies(h.data.filePath(QLatin1String(name)));
        ASSERT_EQ(copies.size(), 1) << name;
        EXPECT_TRUE(state.statusBanner().contains(copies[0])) << state.statusBanner().toStdString();
    }
    EXPECT_TRUE(state.statusBanner().contains(QStringLiteral("管道"))) << state.statusBanner().toStdString();
    EXPECT_TRUE(state.saveHistory());
    EXPECT_TRUE(state.saveConfig());
    // The saves after the pipe was set aside produce ordinary files.
    EXPECT_TRUE(QFileInfo(h.data.filePath(QStringLiteral("history.json"))).isFile());
}

// Trigger defaults are read strictly: a case mismatch falls back and is left unrewritten, and a
// shortcut without a label is ignored.
TEST(AppStateTrigger, DefaultsAreReadStrictlyAndMirrored)
{
    AppStateHarness h;
    h.writeLocalConfig();
    h.defaults.setValue(AppState::kTriggerKeyKey, QStringLiteral("leftOption"));
    h.defaults.setValue(AppState::kTriggerBehaviorKey, QStringLiteral("HoldToTalk"));
    h.defaults.setValue(AppState::kCustomHotkeySpecKey, QByteArray(R"({"keyCode":9,"carbonModifiers":256})"));
    AppState& state = h.build();
    EXPECT_EQ(state.triggerKey(), TriggerKeyOption::leftOption);
    EXPECT_EQ(state.triggerBehavior(), TriggerBehavior::tapToggle) << "raw values are case-sensitive";
    EXPECT_EQ(state.customHotkey(), CustomHotkeySpec::defaults()) << "a shortcut without a label is ignored";
    EXPECT_EQ(h.defaults.value(AppState::kTriggerBehaviorKey).toString(), QStringLiteral("HoldToTalk"))
        << "an unreadable entry is not rewritten";

    // Setting a custom shortcut and choosing it mirrors both into defaults. The stored shortcut is
    // JSON that round-trips, and its label appears in the display name.
    state.setCustomHotkey({9, 0x0900, QStringLiteral("⌥ ⌘ + V")});
    state.setTriggerKey(TriggerKeyOption::custom);
    EXPECT_EQ(h.defaults.value(AppState::kTriggerKeyKey).toString(), QStringLiteral("custom"));
    const QByteArray mirrored = h.defaults.value(AppState::kCustomHotkeySpecKey).toByteArray();
    EXPECT_EQ(CustomHotkeySpec::fromJson(QJsonDocument::fromJson(mirrored).object()), state.customHotkey());
    EXPECT_EQ(state.activeTriggerDisplayName(), QStringLiteral("自定义快捷键 (⌥ ⌘ + V)"));
}

// The permission poll refreshes while something is missing. Once everything is granted and the
// wizard is closed, it stops asking.
TEST(AppStatePermissions, PollRefreshesOnlyWhileSomethingIsMissing)
{
    AppStateHarness h;
    h.accessibility.setTrusted(false);
    AppState& state = h.start();
    EXPECT_FALSE(state.accessibilityGranted());
    h.accessibility.setTrusted(true);
    h.pollRound();
    EXPECT_TRUE(state.accessibilityGranted()) << "the poll picked up the grant";

    state.setShowOnboardingSheet(false);
    // Marking SenseVoice in use and polling once loads it, so nothing remains missing.
    h.engine->usingSenseVoice = true;
    h.pollRound();
    ASSERT_TRUE(state.senseVoiceLoaded());
    // Trust is revoked, but three more rounds leave the refresh count unchanged, so the revocation
    // goes unseen.
    h.accessibility.setTrusted(false);
    const int refreshes = h.trust.refreshCount();
    for (int round = 0; round < 3; ++round)
        h.pollRound();
    EXPECT_TRUE(state.accessibilityGranted()) << "all granted and no wizard: the poll stops asking";
    EXPECT_EQ(h.trust.refreshCount(), refreshes);
}

// Checks that keys, trust and microphone state are read off the main thread and then published to
// the fields and the engine.
TEST(AppStatePermissions, KeysTrustAndMicrophoneAreAskedOffTheMainThreadAndPublished)
{
    AppStateHarness h;
    h.writeLocalConfig();
    h.accessibility.setTrusted(false);
    h.secrets.put(AppIdentity::bundleIdentifier(), KeychainHelper::kVolcSpeechSlot,
                  QStringLiteral("volc-cli"));
    // The held keyring lets the test see the state in the middle of its start.
    h.secrets.hold(); // the keyring answers only once the constructor has returned
    AppState& state = h.build();
    EXPECT_TRUE(state.isRefreshingStatus()) << "the constructor does not wait for the keyring";
    EXPECT_TRUE(state.volcSpeechKeyInput().isEmpty());
    // Running due work while the keyring is held shows the start-up block waits for the keys.
    h.scheduler.runDue();
    EXPECT_TRUE(h.engine->warmUps.isEmpty()) << "the start-up block waits for the keys";
    h.secrets.release();

    h.settleStartup();
    EXPECT_EQ(state.volcSpeechKeyInput(), QStringLiteral("volc-cli"));
    EXPECT_EQ(h.engine->appliedSettings.last().volcSpeechAPIKey, QStringLiteral("volc-cli"));
    EXPECT_EQ(h.engine->warmUps.size(), 1);
    // The first-run check ran after the refresh, so it saw the untrusted Accessibility the desktop
    // reported.
    EXPECT_TRUE(state.showOnboardingSheet()) << "the first-run check saw the trust the desktop reported";
    EXPECT_EQ(h.trust.refreshCount(), 1);
    EXPECT_EQ(h.microphone.refreshCount(), 1);

    // Another keyring client stores a key and the desktop grants trust: one poll round sees both.
    h.secrets.put(AppIdentity::bundleIdentifier(), KeychainHelper::providerSlot(LLMProviderOption::openai),
                  QStringLiteral("sk-cli"));
    h.accessibility.setTrusted(true);
    h.pollRound();
    EXPECT_TRUE(state.accessibilityGranted());
    EXPECT_TRUE(state.savedProviderKeyFlags().value(LLMProviderOption::openai));
    EXPECT_EQ(h.keychain.loadAPIKey(LLMProviderOption::openai), QStringLiteral("sk-cli"));

    // A keyring that hangs holds its round, not the main thread, and no second round starts meanwhile.
    const int callsBefore = h.secrets.callCount();
    h.secrets.hold();
    h.scheduler.advance(AppState::kPermissionPollInterval);
    ASSERT_TRUE(h.settle([&] { return h.secrets.callCount() == callsBefore + 1; }));
    h.scheduler.advance(AppState::kPermissionPollInterval * 3);
    EXPECT_TRUE(state.isRefreshingStatus());
    h.secrets.release();
    ASSERT_TRUE(h.settle([&] { return !state.isRefreshingStatus(); }));
    // After release the round reads each keychain slot once, so calls rise by the slot count in
    // total.
    EXPECT_EQ(h.secrets.callCount(), callsBefore + KeychainHelper::allSlots().size()) << "one round's reads";

    h.await(state.requestAllPermissions());
    EXPECT_EQ(h.trust.requestCount(), 1);
    EXPECT_EQ(h.secrets.mainThreadCallCount(), 0);
    EXPECT_EQ(h.trust.mainThreadCallCount(), 0);
    EXPECT_EQ(h.microphone.mainThreadCallCount(), 0);
}

// A keyring read that fails at start is reported and never taken for an empty keyring.
TEST(AppStatePermissions, AKeyringThatCannotBeReadAtStartIsReportedAndLosesNoKeyLater)
{
    AppStateHarness h;
    h.secrets.put(AppIdentity::bundleIdentifier(), KeychainHelper::providerSlot(LLMProviderOption::deepseek),
                  QStringLiteral("sk-stored"));
    h.secrets.setReadFailure(QStringLiteral("the keyring is locked"));
    AppState& state = h.start();
    EXPECT_EQ(state.statusBanner(), QStringLiteral("❌ 密钥读取失败：the keyring is locked"));
    EXPECT_TRUE(state.apiKeyInput().isEmpty());

    h.secrets.setReadFailure(std::nullopt);
    // The next successful round fills the field and the saved flag from storage.
    h.pollRound();
    EXPECT_EQ(state.apiKeyInput(), QStringLiteral("sk-stored")) << "the fields fill once the keys are read";
    EXPECT_TRUE(state.savedProviderKeyFlags().value(LLMProviderOption::deepseek));

    // A later read failure keeps the saved flag and the stored key.
    h.secrets.setReadFailure(QStringLiteral("the keyring is locked"));
    h.pollRound();
    EXPECT_TRUE(state.savedProviderKeyFlags().value(LLMProviderOption::deepseek))
        << "a failed read is no deletion";
    EXPECT_EQ(h.keychain.loadAPIKey(LLMProviderOption::deepseek), QStringLiteral("sk-stored"));
}

// The desktop's settings or a shortcut recording that cannot be opened: the banner says why.
TEST(AppStatePermissions, SettingsOrARecordingThatCannotOpenSayWhy)
{
    AppStateHarness h;
    h.permissions.setSettingsFailure(QStringLiteral("没有找到桌面的辅助功能设置"));
    AppState& state = h.start();
    h.await(state.resetStaleTCCAndOpenSettings());
    EXPECT_EQ(state.statusBanner(), QStringLiteral("❌ 没有找到桌面的辅助功能设置"));

    h.localKeys.setBeginFailure(QStringLiteral("没有可以接收按键的应用窗口，无法录制快捷键"));
    state.startShortcutCapture();
    // A recording that cannot begin leaves recording off.
    EXPECT_FALSE(state.isRecordingShortcut());
    EXPECT_EQ(state.statusBanner(), QStringLiteral("❌ 没有可以接收按键的应用窗口，无法录制快捷键"));
}

// A trigger key that cannot work is reported once per cause and cleared when a working choice is
// made.
TEST(AppStateProblems, ATriggerKeyThatCannotWorkIsNamedOnceInTheBanner)
{
    const QString wayland = QStringLiteral("Wayland 会话中无法监听其他应用的按键，需要 X11 会话");
    AppStateHarness h;
    h.keySource.setStartFailure(wayland);
    AppState& state = h.start();
    EXPECT_EQ(state.triggerKeyProblem(), wayland);
    EXPECT_EQ(state.statusBanner(),
              QStringLiteral("⚠️ 触发键「右侧 Control (⌃)」无法使用：") + wayland);
    state.setStatusBanner(QString());
    // After the banner is cleared, ten seconds of polling do not bring the same cause back.
    h.scheduler.advance(10s);
    EXPECT_TRUE(state.statusBanner().isEmpty()) << "the same cause is told once";

    AppStateHarness taken;
    // The default custom shortcut, shown as ⌃ + Space, is the combination marked taken, so
    // choosing custom reports it as taken.
    taken.hotKeys.setTaken(HotKey{49, CustomHotkeySpec::kControlMask});
    AppState& other = taken.start();
    EXPECT_TRUE(other.triggerKeyProblem().isEmpty());
    other.setTriggerKey(TriggerKeyOption::custom);
    EXPECT_EQ(other.statusBanner(), QStringLiteral("⚠️ 触发键「自定义快捷键 (⌃ + "
                                                   "Space)」无法使用：该组合键已被其他应用占用"));
    // The same key with other modifiers is free, which clears the problem.
    other.setCustomHotkey(CustomHotkeySpec{49, 0x0800, QStringLiteral("⌥ + Space")});
    EXPECT_TRUE(other.triggerKeyProblem().isEmpty()) << "a free combination works again";
    other.setTriggerKey(TriggerKeyOption::fnKey);
    EXPECT_EQ(other.triggerKeyProblem(), QStringLiteral("X11 无法识别 Fn 键，请换一个触发键"));
}

// A layout option that gives right Control another job (grp:rctrl_toggle, compose:rctrl, lv3:switch,
// ctrl:rctrl_ralt) leaves no key that is right Control: told like a trigger that cannot be grabbed.
TEST(AppStateProblems, ALayoutWithoutTheTriggerKeyIsNamedLikeATriggerThatCannotBeGrabbed)
{
    const QString reason =
        QStringLiteral("当前键盘布局中没有按键产生它（布局选项可能把它改作切换布局、组合键或第三层"
                       "键），请换一个触发键或修改布局选项");
    AppStateHarness h;
    h.keySource.setKeyMissing(KeyCode::RightControl, true);
    AppState& state = h.start();
    EXPECT_EQ(state.triggerKeyProblem(), reason);
    EXPECT_EQ(state.statusBanner(),
              QStringLiteral("⚠️ 触发键「右侧 Control (⌃)」无法使用：") + reason);

    // The user drops the layout option: the problem goes as soon as the keymap changes.
    h.keySource.setKeyMissing(KeyCode::RightControl, false);
    // The problem is re-checked when a keymap-change event is delivered and the due work runs.
    h.keySource.deliver({KeyEvent::Kind::KeymapChanged});
    h.scheduler.runDue();
    EXPECT_TRUE(state.triggerKeyProblem().isEmpty());
    h.keySource.setKeyMissing(KeyCode::RightControl, true);
    h.keySource.deliver({KeyEvent::Kind::KeymapChanged});
    h.scheduler.runDue();
    EXPECT_EQ(state.triggerKeyProblem(), reason);
    state.setTriggerKey(TriggerKeyOption::leftControl);
    EXPECT_TRUE(state.triggerKeyProblem().isEmpty()) << "left Control is on the keyboard";
}

// The reason for missing Accessibility comes from the desktop. An untrusted state with no reason
// gets a fallback text, and trust clears it.
TEST(AppStateProblems, TheReasonAccessibilityIsMissingIsPublished)
{
    AppStateHarness h;
    h.accessibility.setTrusted(false);
    h.accessibility.setUntrustedReason(QStringLiteral("Wayland 会话中无法向其他应用输入文字"));
    AppState& state = h.start();
    EXPECT_EQ(state.accessibilityReason(), QStringLiteral("Wayland 会话中无法向其他应用输入文字"));
    h.accessibility.setUntrustedReason(QString());
    // The refresh is checked right after the call, without settling.
    state.refreshPermissionStatus();
    EXPECT_EQ(state.accessibilityReason(), QStringLiteral("桌面的辅助功能（AT-SPI）尚未开启"))
        << "a bus that is only switched off still gets a reason";
    h.accessibility.setTrusted(true);
    state.refreshPermissionStatus();
    EXPECT_TRUE(state.accessibilityReason().isEmpty());
}
