#include "AppStateHarness.h"
#include "lexicon/PersonalLexiconStore.h"
#include "support/QtPrinters.h"
#include "system/ContextInjector.h"
#include "system/LiveInputSession.h"
#include "util/AppIdentity.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Only ends a wait for an answer that will never come.
constexpr qint64 kAnswerWaitMs = 60000;

const FrontmostApplication kEditor{QStringLiteral("Kate"), QStringLiteral("org.kde.kate"),
                                   FakeTextField::kProcessId, QStringLiteral("notes.md — Kate")};
const FrontmostApplication kOwnWindow{QStringLiteral("Quorbell"), AppIdentity::bundleIdentifier(), 1,
                                      QStringLiteral("Quorbell")};

// Live typing on, into a real-behaving text field of another application; polishing stays local.
class LiveTypingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.workspace.setFrontmost(kEditor);
        h.useTextField(field);
        h.accessibilityOverride = &gate;
        h.start(AppStateHarness::verbatimDictation());
        h.state->lexiconStore().setEntries({});
        // The settings file cannot switch it on: the first start turns it off once.
        h.changeConfig([](LLMConfig& config) { config.enableLiveInlineTyping = true; });
    }

    void TearDown() override
    {
        gate.release();
        h.state.reset(); // its capture queue still holds the gate
    }

    AppState& state() { return *h.state; }

    // Lets virtual time pass in pacer steps, with every tick typed and the main loop run, until `done` (or a
    // bounded number of steps).
    bool pump(const std::function<bool()>& done, int steps = 200)
    {
        auto step = [&] {
            h.scheduler.advance(LiveInputSession::kPacerInterval);
            h.state->contextInjector().pacerQueue()->sync([] {});
            QCoreApplication::processEvents();
        };
        for (int i = 0; i < steps; ++i) {
            if (done && done())
                return true;
            step();
        }
        if (!done)
            return false;
        // The context capture runs on a thread of its own, in real time: on a busy machine it lags the steps.
        return QTest::qWaitFor(
            [&] {
                step();
                return done();
            },
            30000);
    }

    void finish()
    {
        auto finished = watch(state().finishDictationSession());
        ASSERT_TRUE(pump([&] { return finished->done; }, 2000));
    }

    // Finishes with the model answering over a real socket: virtual time never runs ahead of real time, so
    // the transfer's limit can only run out after as long a real wait, however slowly a busy machine reads
    // the answer. Whether the finish ended.
    bool finishWhileTheModelAnswers()
    {
        auto finished = watch(state().finishDictationSession());
        QElapsedTimer real;
        real.start();
        Duration advanced{};
        while (!finished->done && real.elapsed() < kAnswerWaitMs) {
            if (std::chrono::nanoseconds(real.nsecsElapsed()) - advanced >=
                LiveInputSession::kPacerInterval) {
                h.scheduler.advance(LiveInputSession::kPacerInterval);
                advanced += LiveInputSession::kPacerInterval;
            }
            h.state->contextInjector().pacerQueue()->sync([] {});
            QTest::qWait(1);
        }
        return finished->done;
    }

    // A key of the user's, as the key source reports it (not one of ours: the ledger holds none of it).
    void userKey(KeyEvent event)
    {
        ASSERT_TRUE(h.keySource.deliver(event));
        h.scheduler.runDue();
        QCoreApplication::processEvents();
    }
    static KeyEvent leftControl(bool down)
    {
        return {KeyEvent::Kind::FlagsChanged, KeyCode::LeftControl,
                down ? ModifierFlag::Control | ModifierFlag::DeviceLeftControl : 0};
    }

    // Whether anything was learned from the last dictation: the field is read again some seconds after an
    // insertion, to learn from the user's edits.
    bool fieldReadForLearning()
    {
        const int reads = field.valueReadCount();
        h.scheduler.advance(seconds(13.0));
        QCoreApplication::processEvents();
        h.state->contextInjector().pacerQueue()->sync([] {});
        QCoreApplication::processEvents();
        return field.valueReadCount() != reads;
    }

    FakeTextField field;
    CaptureGate gate{field};
    AppStateHarness h;
};

} // namespace

TEST_F(LiveTypingTest, PartialsAreTypedOnlyOnceTheCaptureHasDecided)
{
    field.setContent(QStringLiteral("前文"));
    gate.hold();
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1)); // the capture is looking for a selection
    h.engine->onPartialResult(QStringLiteral("你好世界"), true);
    pump({}, 50);
    EXPECT_EQ(field.content(), QStringLiteral("前文")) << "nothing typed while the mode is undecided";
    EXPECT_TRUE(field.actions().isEmpty());

    gate.release();
    ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("前文你好世界"); }))
        << field.content().toStdString();

    h.engine->transcripts.push_back({QStringLiteral("你好世界"), 1});
    finish();
    EXPECT_EQ(field.content(), QStringLiteral("前文你好世界")) << "the final text takes the draft's place";
    EXPECT_TRUE(state().phase().is<PipelinePhase::Completed>());
    ASSERT_EQ(state().history().size(), 1);
}

TEST_F(LiveTypingTest, ASelectionFoundByTheCaptureIsNeverTypedOver)
{
    field.setContent(QStringLiteral("周五之前交报告"));
    field.select(0, 7);
    gate.hold();
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1));
    // Arrives while the session still counts as a dictation.
    h.engine->onPartialResult(QStringLiteral("改得正式一点"), true);
    pump({}, 20);
    gate.release();
    // The capture answers from its own thread: wait for it in real time, not in pacer steps.
    ASSERT_TRUE(h.settle([&] {
        return state().phase() == PipelinePhase::listening(QString(), DictationMode::rewriteSelection);
    }));
    h.engine->onPartialResult(QStringLiteral("改得正式一点吧"), true);
    pump({}, 50);
    EXPECT_EQ(field.content(), QStringLiteral("周五之前交报告"));
    EXPECT_EQ(field.selectedContent(), QStringLiteral("周五之前交报告"));
    EXPECT_TRUE(field.actions().isEmpty());

    state().cancelDictationSession();
    pump({}, 50);
    EXPECT_EQ(field.content(), QStringLiteral("周五之前交报告"))
        << "a cancel erases nothing that was not typed";
    EXPECT_EQ(field.backspacePresses(), 0);
}

TEST_F(LiveTypingTest, CancelOrAnEmptyTranscriptErasesWhatWasTypedLive)
{
    int captures = 0;
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "empty transcript");
        field.setContent(QStringLiteral("前文"));
        const int backspacesBefore = field.backspacePresses();
        h.begin();
        // The capture runs in real time on its own thread; virtual time must not run ahead of it.
        ASSERT_TRUE(gate.waitForReads(++captures));
        h.engine->onPartialResult(QStringLiteral("今天开会"), true);
        ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("前文今天开会"); }))
            << field.content().toStdString();
        h.sounds.clear();
        if (cancel)
            state().cancelDictationSession();
        else
            finish(); // the engine's final transcript is empty
        ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("前文"); }))
            << field.content().toStdString();
        pump({}, 50);
        EXPECT_EQ(field.content(), QStringLiteral("前文"));
        EXPECT_EQ(field.backspacePresses() - backspacesBefore, 4) << "only the live-typed characters";
        EXPECT_EQ(state().phase(), PipelinePhase::idle());
        EXPECT_TRUE(state().history().isEmpty());
        ASSERT_EQ(h.sounds.played().size(), cancel ? 1 : 0);
        if (cancel) {
            EXPECT_EQ(h.sounds.played().first().sound, SystemSound::Funk);
        }
    }
}

TEST_F(LiveTypingTest, OwnWindowSessionShowsPartialsInTheTryOutBox)
{
    h.workspace.setFrontmost(kOwnWindow);
    state().setSandboxText(QStringLiteral("前文："));
    h.begin();
    h.engine->onPartialResult(QStringLiteral("你好"), false);
    EXPECT_EQ(state().sandboxText(), QStringLiteral("前文：你好"));
    h.engine->onPartialResult(QStringLiteral("你好世界"), true);
    EXPECT_EQ(state().sandboxText(), QStringLiteral("前文：你好世界"));
    pump({}, 50);
    EXPECT_TRUE(field.actions().isEmpty()) << "no keystrokes for our own window";

    state().cancelDictationSession();
    EXPECT_EQ(state().sandboxText(), QStringLiteral("前文：")) << "a cancel restores the box";
}

TEST_F(LiveTypingTest, LiveTypingSwitchedOnMidSessionFallsThroughToPaste)
{
    h.changeConfig([](LLMConfig& config) { config.enableLiveInlineTyping = false; });
    h.begin();
    h.changeConfig([](LLMConfig& config) { config.enableLiveInlineTyping = true; });
    h.engine->onPartialResult(QStringLiteral("今天开会"), true);
    pump({}, 50);
    EXPECT_EQ(field.content(), QString()) << "this session has no live typing";

    h.engine->transcripts.push_back({QStringLiteral("今天开会"), 1});
    finish();
    EXPECT_EQ(field.content(), QStringLiteral("今天开会"));
    EXPECT_EQ(field.actions(), QList{SynthAction::pressed({KeyCode::V, ModifierFlag::Control})})
        << "pasted once, nothing typed";
    EXPECT_TRUE(state().phase().is<PipelinePhase::Completed>());
    ASSERT_EQ(state().history().size(), 1);
}

TEST_F(LiveTypingTest, PolishedTextStreamsIntoTheFieldInPlaceOfTheLiveDraft)
{
    h.changeConfig([](LLMConfig& config) { config.formattingStyle = FormattingStyle::structured; });
    auto chunk = [](const char* text) -> QByteArray {
        const QJsonObject delta{{QStringLiteral("content"), QString::fromUtf8(text)}};
        const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
        return "data: " +
               QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}})
                   .toJson(QJsonDocument::Compact) +
               "\n\n";
    };
    h.server.setHandler([&](const ScriptedHttpServer::Request& request) {
        if (request.path.endsWith("/chat/completions"))
            return ScriptedHttpServer::Reply::sse(
                {chunk("今天开会，"), chunk("讨论预算。"), "data: [DONE]\n\n"});
        return ScriptedHttpServer::Reply::json(200, R"({"data":[]})");
    });
    field.setContent(QStringLiteral("前文"));
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1)); // the capture, on its own thread
    h.engine->onPartialResult(QStringLiteral("今天开会讨论预算"), true);
    ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("前文今天开会讨论预算"); }))
        << field.content().toStdString();

    h.engine->transcripts.push_back({QStringLiteral("今天开会讨论预算"), 1});
    ASSERT_TRUE(finishWhileTheModelAnswers());
    EXPECT_EQ(field.content(), QStringLiteral("前文今天开会，讨论预算。"));
    EXPECT_FALSE(field.actions().contains(SynthAction::pressed({KeyCode::V, ModifierFlag::Control})))
        << "streamed, not pasted";
    ASSERT_EQ(state().history().size(), 1);
    EXPECT_EQ(state().history().first().polishedText, QStringLiteral("今天开会，讨论预算。"));
}

// The user clicks into a terminal while the words are being typed: nothing more is typed, into either window;
// the finish pastes the text once where the focus is now; the banner says what stayed in the first window and
// where the text went, and the record names the terminal.
TEST_F(LiveTypingTest, LiveTypingStopsWhenTheFocusLeavesAndTheTextGoesInAsOnePaste)
{
    FrontmostApplication editor = kEditor;
    editor.windowId = 11;
    const FrontmostApplication terminal{QStringLiteral("Terminal"), QStringLiteral("org.gnome.Terminal"),
                                        FakeTextField::kProcessId, QStringLiteral("~ - bash"), 21};
    h.workspace.setFrontmost(editor);
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1));
    h.engine->onPartialResult(QStringLiteral("今天天气"), true);
    ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("今天天气"); }))
        << field.content().toStdString();
    field.clearActions();

    h.workspace.setFrontmost(terminal);
    field.setTerminalMode(true);
    h.engine->onPartialResult(QStringLiteral("今天天气很好，\nls -la /tmp"), true);
    pump({}, 50);
    EXPECT_TRUE(field.actions().isEmpty()) << "no key after the focus left";

    const QString finalText = QStringLiteral("今天天气很好，\nls -la /tmp");
    h.engine->transcripts.push_back({finalText, 2});
    finish();
    EXPECT_EQ(field.actions(),
              QList{SynthAction::pressed({KeyCode::V, ModifierFlag::Control | ModifierFlag::Shift})})
        << "one paste into the terminal, no key typed";
    EXPECT_EQ(field.content(), QStringLiteral("今天天气") + finalText);
    EXPECT_TRUE(state().phase().is<PipelinePhase::Completed>());
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("⚠️ 输入焦点离开了「Kate」，实时输入已停止：已输入的"
                             "「今天天气」留在「Kate」，全文已作为一次粘贴送入「Terminal」"))
        << "what stayed where, and where the text went";
    ASSERT_EQ(state().history().size(), 1);
    EXPECT_EQ(state().history().first().targetAppName, QStringLiteral("Terminal"))
        << "the application that received the text";
}

// One Backspace of the user's while the words are typed: typing stops there and the edit stands; the finish
// erases nothing it cannot see is still its own, the text goes in once at the caret, the banner says what
// stayed, and nothing is learned from the dictation.
TEST_F(LiveTypingTest, ABackspaceWhileTypingStopsItAndTheFinishErasesNothingOfTheUsers)
{
    h.changeConfig([](LLMConfig& config) { config.enableAutoLearn = true; });
    field.setContent(QStringLiteral("前文。"));
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1));
    h.engine->onPartialResult(QStringLiteral("今天天气很好"), true);
    ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("前文。今天天气"); }))
        << field.content().toStdString();

    field.userPressesBackspace();
    userKey({KeyEvent::Kind::KeyDown, KeyCode::Delete, 0});
    pump({}, 50);
    EXPECT_EQ(field.content(), QStringLiteral("前文。今天天")) << "nothing typed after the user's key";

    h.engine->transcripts.push_back({QStringLiteral("今天天气很好"), 1});
    finish();
    EXPECT_EQ(field.content(), QStringLiteral("前文。今天天今天天气很好"))
        << "the user's text and edit kept, the whole text once at the caret";
    EXPECT_EQ(field.backspacePresses(), 0);
    EXPECT_EQ(
        state().statusBanner(),
        QStringLiteral(
            "⚠️ 实时输入时你按了键，实时输入已停止：已输入的「今天天气」"
            "留在「Kate」，全文已作为一次粘贴送入光标处"));
    ASSERT_EQ(state().history().size(), 1);
    EXPECT_EQ(state().history().first().polishedText, QStringLiteral("今天天气很好"));
    EXPECT_FALSE(fieldReadForLearning()) << "nothing is learned from a dictation the user's keys touched";
}

// Ctrl+S while the words are typed is the user's shortcut: nothing is typed beside the held Control (it is
// never released for our keys), typing stops, and the finish waits for the user to let go and completes the
// untouched draft in place. Held past the wait, the text is left on the clipboard and the banner says why.
TEST_F(LiveTypingTest, CtrlSWhileTypingIsTheUsersAndTheFinishWaitsForControlToBeLetGo)
{
    constexpr std::uint16_t kKeyS = 1;
    h.changeConfig([](LLMConfig& config) { config.enableAutoLearn = true; });
    int captures = 0;
    for (bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "lets go" : "holds on");
        field.setContent(QStringLiteral("前文。"));
        field.clearActions();
        h.begin();
        ASSERT_TRUE(gate.waitForReads(++captures));
        h.engine->onPartialResult(QStringLiteral("今天天气很好"), true);
        ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("前文。今天天气"); }))
            << field.content().toStdString();
        const auto typedBefore = field.actions().size();

        field.setUserHoldsModifier(true);
        userKey(leftControl(true));
        userKey({KeyEvent::Kind::KeyDown, kKeyS, ModifierFlag::Control});
        pump({}, 50);
        EXPECT_EQ(field.actions().size(), typedBefore) << "no key beside the user's Control";

        h.engine->transcripts.push_back({QStringLiteral("今天天气很好"), 1});
        auto finished = watch(state().finishDictationSession());
        pump({}, 100);
        EXPECT_FALSE(finished->done) << "the finish waits for the user to let go";
        EXPECT_EQ(field.content(), QStringLiteral("前文。今天天气"));
        if (letsGo) {
            field.setUserHoldsModifier(false);
            userKey(leftControl(false));
        }
        ASSERT_TRUE(pump([&] { return finished->done; }, 2000));
        EXPECT_EQ(field.content(),
                  letsGo ? QStringLiteral("前文。今天天气很好") : QStringLiteral("前文。今天天气"));
        EXPECT_EQ(field.actions().size(), typedBefore + (letsGo ? 1 : 0)) << "the rest, typed once";
        if (letsGo) {
            EXPECT_TRUE(state().phase().is<PipelinePhase::Completed>());
        } else {
            EXPECT_TRUE(state().phase().is<PipelinePhase::SavedToClipboard>());
            EXPECT_EQ(field.text(), QStringLiteral("今天天气很好"));
            EXPECT_EQ(
                state().statusBanner(),
                QStringLiteral(
                    "⚠️ 按住的按键一直没有松开，无法输入：已输入的「今天天气」"
                    "留在「Kate」，全文已暂存剪贴板"));
        }
        EXPECT_FALSE(fieldReadForLearning()) << "nothing is learned from it";
        field.setUserHoldsModifier(false);
        state().setStatusBanner(QString());
    }
}

// The trigger pressed again while the finish types the answer, to start the next dictation: typing stops
// while the user holds it (no character goes out with Control held), the answer completes once it is let go,
// and the next dictation begins after it. The stop press itself, while recording, is no key for the window.
TEST_F(LiveTypingTest, TheTriggerPressedAgainWhileTheAnswerIsTypedWaitsForItsRelease)
{
    field.setContent(QStringLiteral("前文。"));
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1));
    h.engine->onPartialResult(QStringLiteral("今天天气很好"), true);
    ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("前文。今天天"); }));
    h.engine->transcripts.push_back({QStringLiteral("今天天气很好。"), 1});
    h.tapTrigger(); // the stop
    ASSERT_TRUE(state().isFinalizingSession());
    // The next dictation's press, held, while the draft is still being typed.
    field.setUserHoldsModifier(true);
    h.pressTrigger();
    pump({}, 100);
    EXPECT_TRUE(state().isFinalizingSession()) << "the finish waits for the trigger's release";
    EXPECT_EQ(field.content(), QStringLiteral("前文。今天天")) << "nothing typed while it is held";

    field.setUserHoldsModifier(false);
    h.releaseTrigger();
    ASSERT_TRUE(pump([&] { return !state().isFinalizingSession() && state().isSessionActive(); }, 2000));
    EXPECT_EQ(field.content(), QStringLiteral("前文。今天天气很好。")) << "the answer once, in place";
    ASSERT_EQ(state().history().size(), 1);
    EXPECT_EQ(h.sessionsOpened, 2) << "the next dictation began after the answer";
    state().cancelDictationSession();
    pump({}, 20);
}

// The user glances at another window and comes back before the end: nothing was typed while away, and the
// finish completes in the first window as if the focus had never left: the text is there once.
TEST_F(LiveTypingTest, AGlanceAtAnotherWindowAndBackFinishesInTheFirstWindowOnce)
{
    h.changeConfig([](LLMConfig& config) { config.enableAutoLearn = true; });
    FrontmostApplication editor = kEditor;
    editor.windowId = 11;
    const FrontmostApplication browser{QStringLiteral("Chromium"), QStringLiteral("chromium"), 77,
                                       QStringLiteral("新标签页"), 31};
    h.workspace.setFrontmost(editor);
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1));
    h.engine->onPartialResult(QStringLiteral("今天天气"), true);
    ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("今天天气"); }));
    h.workspace.setFrontmost(browser);
    h.engine->onPartialResult(QStringLiteral("今天天气很好"), true);
    pump({}, 50);
    EXPECT_EQ(field.content(), QStringLiteral("今天天气")) << "nothing typed while away";
    h.workspace.setFrontmost(editor);

    h.engine->transcripts.push_back({QStringLiteral("今天天气很好，我们去公园。"), 2});
    finish();
    EXPECT_EQ(field.content(), QStringLiteral("今天天气很好，我们去公园。")) << "once, not after the draft";
    EXPECT_TRUE(state().phase().is<PipelinePhase::Completed>());
    EXPECT_TRUE(state().statusBanner().isEmpty()) << state().statusBanner().toStdString();
    ASSERT_EQ(state().history().size(), 1);
    EXPECT_EQ(state().history().first().targetAppName, QStringLiteral("Kate"));
    EXPECT_FALSE(fieldReadForLearning()) << "nothing is learned from a dictation the focus left";
}

// Without live typing, a dictation whose focus moved on before the paste pastes nowhere: the window the user
// moved to gets no keys, the text waits on the clipboard, said so, and the record names the dictation's
// window.
TEST_F(LiveTypingTest, APasteAfterTheFocusMovedOnGoesToTheClipboardNotToTheNewWindow)
{
    h.changeConfig([](LLMConfig& config) { config.enableLiveInlineTyping = false; });
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1));
    pump({}, 5);
    h.workspace.setFrontmost(FrontmostApplication{QStringLiteral("Terminal"),
                                                  QStringLiteral("org.gnome.Terminal"),
                                                  FakeTextField::kProcessId, QStringLiteral("~ - bash"), 21});
    h.engine->transcripts.push_back({QStringLiteral("今天开会"), 1});
    finish();
    EXPECT_TRUE(field.content().isEmpty());
    EXPECT_EQ(field.text(), QStringLiteral("今天开会")) << "on the clipboard";
    EXPECT_TRUE(state().phase().is<PipelinePhase::SavedToClipboard>());
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("⚠️ 输入焦点离开了「Kate」，全文已暂存剪贴板"));
    ASSERT_EQ(state().history().size(), 1);
    EXPECT_EQ(state().history().first().targetAppName, QStringLiteral("Kate"));
}

// The focus leaves for a window with no field to take text: the text waits on the clipboard, and the
// banner says so, and what stayed in the first window.
TEST_F(LiveTypingTest, TheFocusLeavingForAWindowWithoutAFieldLeavesTheTextOnTheClipboard)
{
    FrontmostApplication editor = kEditor;
    editor.windowId = 11;
    const FrontmostApplication files{QStringLiteral("Files"), QStringLiteral("org.gnome.Nautilus"), 777,
                                     QStringLiteral("Home"), 31};
    h.workspace.setFrontmost(editor);
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1));
    h.engine->onPartialResult(QStringLiteral("今天天气"), true);
    ASSERT_TRUE(pump([&] { return field.content() == QStringLiteral("今天天气"); }))
        << field.content().toStdString();
    h.workspace.setFrontmost(files);
    h.engine->transcripts.push_back({QStringLiteral("今天天气很好"), 1});
    finish();
    EXPECT_EQ(field.text(), QStringLiteral("今天天气很好")) << "on the clipboard";
    EXPECT_TRUE(state().phase().is<PipelinePhase::SavedToClipboard>());
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("⚠️ "
                             "输入焦点离开了「Kate」，实时输入已停止：已输入的「今天天气」留在「Kate」，"
                             "全文已暂存剪贴板"))
        << "what stayed where, and where the text is";
    EXPECT_EQ(state().dictationNotices().value(0).weight, Notice::Weight::loss);
}

// The focus leaves for a terminal just as the finish looks at a list the editor numbered twice: the repair
// stops, nothing is pasted into either window, and the banner says where the text is, never that it was
// pasted.
TEST_F(LiveTypingTest, TheFocusLeavingDuringAListRepairIsNotCalledAPaste)
{
    FrontmostApplication editor = kEditor;
    editor.windowId = 11;
    const FrontmostApplication terminal{QStringLiteral("Terminal"), QStringLiteral("org.gnome.Terminal"),
                                        FakeTextField::kProcessId, QStringLiteral("~ - bash"), 21};
    h.workspace.setFrontmost(editor);
    field.setListContinuation(true);
    h.changeConfig([](LLMConfig& config) {
        config.formattingStyle = FormattingStyle::structured;
        config.enableFastBypassForShortPhrases = false;
    });
    const QString finalText = QStringLiteral("1. 买菜\n2. 做饭");
    h.server.setHandler([&](const ScriptedHttpServer::Request& request) {
        if (!request.path.endsWith("/chat/completions"))
            return ScriptedHttpServer::Reply::json(200, R"({"data":[]})");
        const QJsonObject delta{{QStringLiteral("content"), finalText}};
        const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
        return ScriptedHttpServer::Reply::sse(
            {"data: " +
                 QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}})
                     .toJson(QJsonDocument::Compact) +
                 "\n\n",
             "data: [DONE]\n\n"});
    });
    // The field holds the whole text when the finish looks: the editor shows a marker twice, and the user
    // has just clicked into the terminal.
    gate.beforeValueRead([&] { return field.content() == finalText; },
                         [&] {
                             field.setContent(QStringLiteral("1. 买菜\n2. 2. 做饭"));
                             h.workspace.setFrontmost(terminal);
                         });
    h.begin();
    ASSERT_TRUE(gate.waitForReads(1));
    h.engine->transcripts.push_back({QStringLiteral("一买菜二做饭"), 1});
    ASSERT_TRUE(finishWhileTheModelAnswers());
    ASSERT_EQ(h.workspace.frontmostApplication().value_or(FrontmostApplication{}).bundleIdentifier,
              terminal.bundleIdentifier)
        << "the repair was never reached; the field holds " << field.content().toStdString();
    for (const KeyChord paste : {KeyChord{KeyCode::V, ModifierFlag::Control},
                                 KeyChord{KeyCode::V, ModifierFlag::Control | ModifierFlag::Shift}})
        EXPECT_FALSE(field.actions().contains(SynthAction::pressed(paste))) << "nothing was pasted";
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("⚠️ "
                             "输入焦点离开了「Kate」，实时输入已停止，全文已留在「Kate」中，请核对"));
    ASSERT_EQ(state().history().size(), 1);
}
