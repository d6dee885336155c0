// Generated scenarios of the user, the desktop and the services, run through the real dictation path; every
// promise to the user is checked after every step. A failing scenario is shrunk to its fewest steps and
// printed with what happened, and can be replayed alone (scripts/simulate).
#include "sim/SimScenario.h"

#include <gtest/gtest.h>

#include <rapidcheck/gtest.h>

namespace {

using Command = rc::state::Command<SimModel, SimWorld>;

} // namespace

RC_GTEST_PROP(DictationSimulation, EveryInterleavingKeepsWhatTheUserReliesOn, ())
{
    const SimSetup setup = *genSetup();
    SimWorld world(setup);
    rc::state::check(initialModel(setup), world, [](const SimModel& model) {
        return rc::gen::map(
            genStep(model),
            [](std::shared_ptr<const SimStep> step) -> std::shared_ptr<const Command> { return step; });
    });
    world.finish();
    if (!world.violations().isEmpty())
        RC_FAIL((world.violations().first() + QStringLiteral("\n--- what happened ---\n") + world.trace())
                    .toStdString());
}

// --- written scenarios ---

namespace {

using namespace Steps;

void expectKept(SimWorld& world, const std::vector<std::shared_ptr<const SimStep>>& steps)
{
    runScenario(world, steps);
    EXPECT_TRUE(world.violations().isEmpty()) << world.trace().toStdString();
}

} // namespace

TEST(SimRegressions, APlainDictationKeepsEveryPromise)
{
    SimSetup setup;
    SimWorld world(setup);
    expectKept(world, {tap(), speak(1500), tap(), pause(3000)});
    EXPECT_EQ(world.state().history().size(), 1);
}

// A start and its stop pressed while the last dictation waits for a late final answer: the second dictation
// is finished with what was said for it, and never brings back the first one's words.
TEST(SimRegressions, AStartStoppedWhileTheLastFinishesNeverRepeatsItsWords)
{
    SimSetup setup;
    setup.localModel = true;
    setup.polish = SimSetup::Polish::model;
    SimSetup::WindowSetup terminal;
    terminal.kind = SimDesktop::WindowKind::terminal;
    setup.windows = {SimSetup::WindowSetup{}, terminal};
    setup.seed = {SimSetup::Seed::finalLate};
    setup.chat = {SimSetup::Chat::failsAtOnce};
    SimWorld world(setup);
    expectKept(world, {tap(70), speak(400), tap(70), tap(70), tap(200)});
}

// A dictation stopped while it waits for the last one to be delivered, then pressed again: the press shows
// listening, and what the user said between that stop and the press is never recorded.
TEST(SimRegressions, APressAfterAStopThatCameBeforeItsBeginListensAgainWithoutTheGap)
{
    SimSetup setup;
    setup.engine = SimSetup::Engine::openAI;
    setup.upload = {SimSetup::Upload::hangs, SimSetup::Upload::answers};
    SimWorld world(setup);
    expectKept(world, {tap(70), speak(600), tap(70), tap(70), speak(300), tap(70), speak(1500), tap(70),
                       speak(300), tap(70)});
}

// Nothing listens where the services are: with Qt speaking Chinese, the reason the banner gives is said once.
TEST(SimRegressions, ARefusedConnectionIsSaidOnce)
{
    SimSetup setup;
    setup.servicesDown = true;
    setup.polish = SimSetup::Polish::model;
    for (const SimSetup::Engine engine : {SimSetup::Engine::seed, SimSetup::Engine::openAI}) {
        setup.engine = engine;
        SimWorld world(setup);
        expectKept(world, {tap(), speak(800), tap()});
        EXPECT_TRUE(world.trace().contains(QStringLiteral("连接被拒绝"))) << world.trace().toStdString();
    }
}

// A start the lost sound server refused: what the microphone kept after that press is not handed to the next
// dictation, which hears only what was said to it.
TEST(SimRegressions, AFailedStartLeavesNothingHeldForTheNextDictation)
{
    SimSetup setup;
    setup.seed = {SimSetup::Seed::hangs};
    SimWorld world(setup);
    expectKept(world, {loseSoundServer(), tap(70), soundServerBack(), press(), speak(1200), release(),
                       speak(300), tap()});
}

// Live typing stops when the focus leaves; the focus comes back before the end: the text lands once.
TEST(SimRegressions, TheFocusBackBeforeTheEndLandsTheTextOnce)
{
    for (const SimSetup::Engine engine : {SimSetup::Engine::seed, SimSetup::Engine::local}) {
        SimSetup setup;
        setup.engine = engine;
        setup.localModel = true;
        setup.liveTyping = true;
        setup.polish = SimSetup::Polish::model;
        SimWorld world(setup);
        expectKept(world, {tap(), speak(1500), focus(1), pause(300), focus(0), speak(500), tap()});
    }
}

// No key and no local model, a new user's first minutes: every press shows why nothing records.
TEST(SimRegressions, EveryPressAfterAFailedStartShowsWhy)
{
    SimSetup setup;
    setup.speechKey = false;
    SimWorld world(setup);
    expectKept(world, {tap(), pause(5000), tap(), pause(5000), tap(), pause(5000), tap()});
}

// The user holds Ctrl (here the trigger, in hold-to-talk) while the paste waits to go out, and copies
// something meanwhile: once the key is let go, the paste pastes the dictation's text, and the user's newer
// copy is what the clipboard holds afterwards.
TEST(SimRegressions, ACopyMadeWhileThePasteWaitsForAHeldKeyIsNeitherPastedNorLost)
{
    SimSetup setup;
    setup.holdToTalk = true;
    setup.polish = SimSetup::Polish::model;
    SimWorld world(setup);
    expectKept(world, {press(), speak(1200), tray(), pause(2000), copies()});
    EXPECT_TRUE(world.trace().contains(QStringLiteral("Mousepad pastes \"今天天气。\"")))
        << world.trace().toStdString();
    EXPECT_EQ(world.desktop().clipboard().text(), QStringLiteral("复制的内容1"));
}

// The target reads the paste late, and the user copies something huge before it does: the text did not land,
// the user's copy stays on the clipboard, and the app does not say the text waits there.
TEST(SimRegressions, AHugeCopyBeforeALatePasteIsReadStaysAndTheTextIsNotSaidToBeOnTheClipboard)
{
    SimSetup setup;
    setup.windows.first().pasteDelayMs = 700;
    SimWorld world(setup);
    expectKept(world, {tap(), speak(1200), tap(), pause(400), copies(SimDesktop::OwnerKind::huge)});
    EXPECT_EQ(world.desktop().clipboard().owner(), SimDesktop::OwnerKind::huge);
    EXPECT_TRUE(world.trace().contains(QStringLiteral("剪贴板上是你之后复制的内容，全文已存入口述历史")))
        << world.trace().toStdString();
    ASSERT_EQ(world.state().history().size(), 1);
    EXPECT_EQ(world.state().history().first().polishedText, QStringLiteral("今天天气"));
}

// Started from the tray while a slow clipboard owner delays the start: the trigger's next tap is its stop.
TEST(SimRegressions, ATapAfterATrayStartStopsIt)
{
    SimSetup setup;
    SimWorld world(setup);
    expectKept(world, {copies(SimDesktop::OwnerKind::slow, 30000), tray(), tap(200), speak(400), tap()});
}

// Hold to talk: the trigger held while the tray stops and starts again; letting go of it stops the dictation
// the pill shows listening.
TEST(SimRegressions, LettingGoOfTheTriggerStopsWhatTheTrayStartedWhileItWasHeld)
{
    SimSetup setup;
    setup.holdToTalk = true;
    SimWorld world(setup);
    expectKept(world, {tap(70), press(), tray(), tray(), release(), pause(3000)});
}

// A start pressed during the last stop's tail pause and cancelled by a chord: the pill shows the finish that
// goes on, and the microphone takes nothing past that tail.
TEST(SimRegressions, AStartCancelledDuringTheLastTailShowsTheFinish)
{
    SimSetup setup;
    setup.engine = SimSetup::Engine::openAI;
    setup.holdToTalk = true;
    SimWorld world(setup);
    expectKept(world, {press(), speak(1200), release(), press(), holdControl(), release(), releaseControl()});
}

// A start pressed and let go during the last stop's tail pause: the pill shows that tail listening until it
// ends, so what the user says then is not taken by a dictation the pill said was over.
TEST(SimRegressions, AStartStoppedDuringTheLastTailShowsThatTailListening)
{
    SimSetup setup;
    setup.engine = SimSetup::Engine::openAI;
    setup.holdToTalk = true;
    SimWorld world(setup);
    expectKept(world, {press(), speak(1200), release(), tap(70), speak(400)});
}

// A start pressed in one editor while the last dictation finishes, the user then in another: the text is
// not typed or pasted there, since the dictation began in the first.
TEST(SimRegressions, AStartThatWaitsForTheFinishBelongsToTheWindowItWasPressedIn)
{
    for (const bool liveTyping : {false, true}) {
        SimSetup setup;
        setup.engine = SimSetup::Engine::openAI;
        setup.polish = SimSetup::Polish::model;
        setup.liveTyping = liveTyping;
        SimWorld world(setup);
        expectKept(world, {tap(200), focus(0), speak(2500), tap(70), tap(70), focus(1), speak(400), tap(70)});
    }
}

// A start pressed as the last dictation stops and cancelled at once by a key typed with the trigger held:
// what ends then is the last dictation, delivered, and the cancelled start, which delivers nothing.
TEST(SimRegressions, AStartCancelledAsTheLastStopsLeavesTheLastOneItsText)
{
    SimSetup setup;
    setup.localModel = true;
    setup.polish = SimSetup::Polish::verbatim;
    setup.holdToTalk = true;
    setup.liveTyping = true;
    SimWorld world(setup);
    expectKept(world, {tap(200), speak(1200), tap(400), press(), types(QStringLiteral("x")), release()});
}

// Live typing stopped by the user's key, its text then pasted where the focus is: the paste waits on a
// slow clipboard owner while the user clicks on the desktop, and its keys go nowhere.
TEST(SimRegressions, APasteWhereTheFocusWasGoesNowhereOnceTheUserLeft)
{
    SimSetup setup;
    setup.engine = SimSetup::Engine::openAI;
    setup.polish = SimSetup::Polish::model;
    setup.holdToTalk = true;
    SimWorld world(setup);
    expectKept(world, {liveTyping(true), press(), speak(2500), copies(SimDesktop::OwnerKind::slow, 2000),
                       release(), types(QStringLiteral("x")), speak(1200), focus(-1)});
}

// A dictation begun on the desktop leaves its text on the clipboard while a newer start has the pill: the
// banner says where the text is, since the pill cannot.
TEST(SimRegressions, TextLeftOnTheClipboardOutOfTheSightOfThePillIsSaidInTheBanner)
{
    SimSetup setup;
    setup.polish = SimSetup::Polish::model;
    setup.holdToTalk = true;
    setup.clipboard = SimSetup::Clip::text;
    SimWorld world(setup);
    expectKept(world, {press(), speak(1200), release(), focus(-1), press(), speak(400), release(), tap(200)});
}

// A start from the tray while the last dictation finishes, the user then a moment on the desktop: the
// look at the desktop when it begins is not taken for its window, whose name its record keeps.
TEST(SimRegressions, ALookAtAnotherApplicationIsNotTheDictationsContext)
{
    SimSetup setup;
    setup.engine = SimSetup::Engine::local;
    setup.localModel = true;
    setup.polish = SimSetup::Polish::verbatim;
    setup.clipboard = SimSetup::Clip::text;
    SimWorld world(setup);
    expectKept(world,
               {tap(200), press(), speak(400), tray(), focus(-1), pause(50), release(), focus(0), tap(70)});
}

// Live typing switched off while a live-typed dictation records: it ends as it began, its draft replaced by
// the text, not followed by a paste of it.
TEST(SimRegressions, LiveTypingSwitchedOffMidwayEndsTheDictationAsItBegan)
{
    SimSetup setup;
    setup.speechKey = false;
    setup.localModel = true;
    setup.polish = SimSetup::Polish::model;
    setup.holdToTalk = true;
    setup.autoMute = true;
    setup.userKeysThroughXTest = true;
    setup.clipboard = SimSetup::Clip::imageAndText;
    SimSetup::WindowSetup terminal;
    terminal.kind = SimDesktop::WindowKind::terminal;
    setup.windows = {SimSetup::WindowSetup{}, terminal};
    SimWorld world(setup);
    expectKept(world,
               {tap(70), copies(SimDesktop::OwnerKind::dying, 5000), speak(1200), tap(400), liveTyping(true),
                speak(1200), tray(), speak(1200), press(), liveTyping(false), release()});
}

// The user types in the editor while a live-typed dictation, its microphone lost, is still delivered and a
// start from the tray waits for it: the draft is theirs to keep, the text goes in beside it at the caret,
// and the banner says so.
TEST(SimRegressions, KeysTypedWhileAStartWaitsForTheFinishLeaveTheDraftAndSayWhere)
{
    SimSetup setup;
    setup.polish = SimSetup::Polish::model;
    setup.seed = {SimSetup::Seed::finalLate};
    SimWorld world(setup);
    expectKept(world, {liveTyping(true), tap(70), speak(1200), loseSoundServer(), tray(),
                       types(QStringLiteral("ab"))});
    const QString field = world.desktop().window(world.desktop().focusedWindow()).field.text;
    ASSERT_FALSE(world.state().history().isEmpty());
    const QString text = world.state().history().first().polishedText;
    EXPECT_TRUE(field.endsWith(QStringLiteral("ab") + text)) << field.toStdString();
}

// A tap on the desktop, then a click into an editor while the start still waits on a dying clipboard owner:
// the dictation is the desktop's, where no key goes, not the editor's the user clicked into afterwards.
TEST(SimRegressions, ADictationBelongsToWhereTheTriggerWasPressedNotWhereTheUserClickedWhileItBegan)
{
    SimSetup setup;
    SimWorld world(setup);
    expectKept(world, {copies(SimDesktop::OwnerKind::dying, 5000), focus(-1), liveTyping(true), tap(70),
                       focus(0), speak(400), tap(70)});
}

// Presses while the last dictation finishes, the user then on the desktop: the waiting dictation hears only
// silence and delivers nothing, and the last one's text, left on the clipboard and said so, is not its own.
TEST(SimRegressions, AStartThatHeardNothingIsNotCreditedWithTheLastOnesText)
{
    SimSetup setup;
    setup.localModel = true;
    setup.polish = SimSetup::Polish::model;
    setup.holdToTalk = true;
    setup.seed = {SimSetup::Seed::finalBroken};
    SimWorld world(setup);
    expectKept(world, {tap(400), speak(2500), tap(70), tap(200), tap(200), focus(-1), tap(70), press()});
}

// The sound server goes away while the microphone keeps what the user says for a dictation that waits for the
// last one's hanging upload: that dictation is stopped there and says why, and what was kept stays its own.
TEST(SimRegressions, AMicrophoneLostWhileAStartWaitsEndsItWithWhatItKept)
{
    SimSetup setup;
    setup.engine = SimSetup::Engine::openAI;
    setup.polish = SimSetup::Polish::model;
    setup.upload = {SimSetup::Upload::hangs};
    SimWorld world(setup);
    expectKept(world, {tap(70), tap(70), speak(400), tap(200), speak(1200), loseSoundServer(), tap(200),
                       soundServerBack()});
}

// A live-typed dictation into a terminal whose paste waits for the trigger the user still holds; the user
// copies something meanwhile and leaves: the text is not on the clipboard, and the app does not say it is.
TEST(SimRegressions, AUsersCopyDuringTheHeldPasteIsNotCalledTheDictationsText)
{
    SimSetup setup;
    setup.engine = SimSetup::Engine::openAI;
    setup.localModel = true;
    setup.polish = SimSetup::Polish::model;
    setup.userKeysThroughXTest = true;
    setup.upload = {SimSetup::Upload::hangs};
    SimSetup::WindowSetup terminal;
    terminal.kind = SimDesktop::WindowKind::terminal;
    setup.windows = {SimSetup::WindowSetup{}, terminal};
    SimWorld world(setup);
    expectKept(world,
               {liveTyping(true), focus(1), tap(70), press(), speak(2500), pause(8000), copies(), focus(-1)});
}
