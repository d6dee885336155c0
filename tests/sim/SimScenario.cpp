/*
 * Defines the steps of a simulated dictation session (trigger, speech, pauses, the user's keys,
 * focus, copies, input method composition, the sound server, live typing) and the RapidCheck
 * generators that draw random setups and step sequences. Each step checks its preconditions
 * against the SimModel, may update the model in apply, and acts on the SimWorld in perform. run
 * performs a step and fails the property as soon as the world has recorded a violation, with the
 * world's trace attached. genSetup draws settings, desktop and services, then strips the parts
 * QB_SIM_WITHOUT names; genStep draws a weighted kind of step for the current model. The Steps
 * functions build the same steps for written scenarios, which runScenario performs in order before
 * finishing the world.
 */
#include "sim/SimScenario.h"

#include <QtGlobal>

namespace {

using Step = std::shared_ptr<const SimStep>;

// Despite the name this returns the first recorded violation, or an empty string when there is
// none; run calls it only once the list is non-empty.
QString lastViolation(const SimWorld& world)
{
    return world.violations().isEmpty() ? QString() : world.violations().first();
}

// A tap is refused while the model holds the trigger down, so it never overlaps a Press that has
// no Release yet; holdMs is printed in the trace.
struct Tap final : SimStep {
    int holdMs;
    explicit Tap(int hold) : holdMs(hold) {}
    void checkPreconditions(const SimModel& model) const override { RC_PRE(!model.triggerDown); }
    void perform(SimWorld& world) const override { world.tapTrigger(holdMs); }
    void show(std::ostream& out) const override { out << "tap the trigger (" << holdMs << " ms)"; }
};

// Press and Release keep model.triggerDown in step: Press needs it up and sets it, Release needs
// it down and clears it, so a sequence never presses twice or releases without a press.
struct Press final : SimStep {
    void checkPreconditions(const SimModel& model) const override { RC_PRE(!model.triggerDown); }
    void apply(SimModel& model) const override { model.triggerDown = true; }
    void perform(SimWorld& world) const override { world.pressTrigger(); }
    void show(std::ostream& out) const override { out << "press the trigger"; }
};

struct Release final : SimStep {
    void checkPreconditions(const SimModel& model) const override { RC_PRE(model.triggerDown); }
    void apply(SimModel& model) const override { model.triggerDown = false; }
    void perform(SimWorld& world) const override { world.releaseTrigger(); }
    void show(std::ostream& out) const override { out << "release the trigger"; }
};

struct Speak final : SimStep {
    int ms;
    explicit Speak(int duration) : ms(duration) {}
    void perform(SimWorld& world) const override { world.speak(ms); }
    void show(std::ostream& out) const override { out << "speak for " << ms << " ms"; }
};

// No precondition, so a pause can come anywhere, including while the trigger is held.
struct Pause final : SimStep {
    int ms;
    explicit Pause(int duration) : ms(duration) {}
    void perform(SimWorld& world) const override { world.pause(ms); }
    void show(std::ostream& out) const override { out << "wait " << ms << " ms"; }
};

struct Escape final : SimStep {
    void perform(SimWorld& world) const override { world.escape(); }
    void show(std::ostream& out) const override { out << "press Esc"; }
};

struct Tray final : SimStep {
    void perform(SimWorld& world) const override { world.trayToggle(); }
    void show(std::ostream& out) const override { out << "click the tray's start/stop"; }
};

struct Types final : SimStep {
    QString letters;
    explicit Types(QString text) : letters(std::move(text)) {}
    void perform(SimWorld& world) const override { world.userTypes(letters); }
    void show(std::ostream& out) const override { out << "type \"" << letters.toStdString() << '"'; }
};

struct Backspace final : SimStep {
    void perform(SimWorld& world) const override { world.userBackspace(); }
    void show(std::ostream& out) const override { out << "press Backspace"; }
};

// Refused while the model says left Control is held by HoldControl, so the chord is never pressed
// on top of an already held Control.
struct Control final : SimStep {
    char letter;
    explicit Control(char key) : letter(key) {}
    void checkPreconditions(const SimModel& model) const override { RC_PRE(!model.controlDown); }
    void perform(SimWorld& world) const override { world.userControlChord(QChar::fromLatin1(letter)); }
    // The letter is shown upper-case, as on a key, though the world receives it as given.
    void show(std::ostream& out) const override { out << "press Ctrl+" << char(std::toupper(letter)); }
};

// The precondition demands a change (down must differ from model.controlDown), so holding and
// letting go alternate.
struct HoldControl final : SimStep {
    bool down;
    explicit HoldControl(bool press) : down(press) {}
    void checkPreconditions(const SimModel& model) const override { RC_PRE(model.controlDown != down); }
    void apply(SimModel& model) const override { model.controlDown = down; }
    void perform(SimWorld& world) const override { world.holdControl(down); }
    void show(std::ostream& out) const override
    {
        out << (down ? "hold down" : "let go of") << " left Control";
    }
};

// index counts windows from 0; -1 means clicking the desktop, which leaves nothing focused.
struct Focus final : SimStep {
    int index;
    explicit Focus(int window) : index(window) {}
    void checkPreconditions(const SimModel& model) const override
    {
        // A negative index passes the size check. With 3 windows and window 0 focused, Focus(2)
        // and Focus(-1) are allowed, Focus(0) repeats the focus and Focus(3) is out of range, so
        // both are refused.
        RC_PRE(index < model.setup.windows.size() && index != model.focused);
    }
    void apply(SimModel& model) const override { model.focused = index; }
    void perform(SimWorld& world) const override { world.focusWindow(index); }
    void show(std::ostream& out) const override
    {
        // The trace numbers windows from 1, so index 0 prints as window #1.
        if (index < 0)
            out << "click on the desktop";
        else
            out << "click into window #" << index + 1;
    }
};

// answerMs means different things per owner: a slow owner hands over after it, a dying one answers
// nothing after it, and the user's and the huge owner's copies are drawn with 0.
struct Copies final : SimStep {
    SimDesktop::OwnerKind owner;
    int answerMs;
    Copies(SimDesktop::OwnerKind kind, int ms) : owner(kind), answerMs(ms) {}
    void perform(SimWorld& world) const override { world.userCopies(owner, answerMs); }
    void show(std::ostream& out) const override
    {
        switch (owner) {
        case SimDesktop::OwnerKind::slow:
            out << "copy from a slow owner (" << answerMs << " ms to hand over)";
            break;
        case SimDesktop::OwnerKind::dying:
            out << "copy from an owner that dies after " << answerMs << " ms";
            break;
        case SimDesktop::OwnerKind::huge:
            out << "copy something over 64 MB";
            break;
        default:
            out << "copy some text";
            break;
        }
    }
};

struct Composes final : SimStep {
    QString pinyin;
    explicit Composes(QString letters) : pinyin(std::move(letters)) {}
    void checkPreconditions(const SimModel& model) const override
    {
        // RC_PRE takes its expression apart and evaluates every operand: the window is looked up only once
        // it is known to exist.
        const bool composing = model.focused >= 0 && model.focused < model.setup.windows.size() &&
                               model.setup.windows.at(model.focused).inputMethod != SimDesktop::InputMethod::none;
        // Composing needs a focused window with an input method, no Control held and the trigger
        // up.
        RC_PRE(composing && !model.controlDown && !model.triggerDown);
    }
    void perform(SimWorld& world) const override { world.userComposes(pinyin); }
    void show(std::ostream& out) const override
    {
        out << "type \"" << pinyin.toStdString() << "\" into the input method, not committed";
    }
};

// The precondition demands a change of state; genStep always passes the opposite of the model's
// soundServerLost, so its steps are never refused for this.
struct SoundServer final : SimStep {
    bool lose;
    explicit SoundServer(bool away) : lose(away) {}
    void checkPreconditions(const SimModel& model) const override { RC_PRE(model.soundServerLost != lose); }
    void apply(SimModel& model) const override { model.soundServerLost = lose; }
    void perform(SimWorld& world) const override
    {
        if (lose)
            world.loseSoundServer();
        else
            world.bringSoundServerBack();
    }
    void show(std::ostream& out) const override
    {
        out << (lose ? "the sound server goes away" : "the sound server is back");
    }
};

// No precondition: switching to the setting already in force is allowed.
struct LiveTyping final : SimStep {
    bool on;
    explicit LiveTyping(bool enable) : on(enable) {}
    void perform(SimWorld& world) const override { world.switchLiveTyping(on); }
    void show(std::ostream& out) const override { out << "switch live typing " << (on ? "on" : "off"); }
};

// Steps are held as shared pointers to const, so a drawn sequence and its shrunk copies can share
// them.
template <typename T, typename... Args> Step make(Args&&... args)
{
    return std::make_shared<const T>(std::forward<Args>(args)...);
}

} // namespace

// The model argument is not used. RC_FAIL stops the property at the first step after which the
// world holds a violation, so the report names that violation and carries the whole trace.
void SimStep::run(const SimModel&, SimWorld& world) const
{
    perform(world);
    if (!world.violations().isEmpty())
        RC_FAIL((lastViolation(world) + QStringLiteral("\n--- what happened ---\n") + world.trace())
                    .toStdString());
}

// --- generators ---

namespace {

// Lists have at least one element; RapidCheck's size is set to most to keep them short, and the
// result is copied into a QList.
template <typename T> rc::Gen<QList<T>> genList(rc::Gen<T> element, int most)
{
    return rc::gen::map(rc::gen::resize(most, rc::gen::nonEmpty(rc::gen::container<std::vector<T>>(element))),
                        [](const std::vector<T>& items) { return QList<T>(items.begin(), items.end()); });
}

rc::Gen<SimSetup::WindowSetup> genWindow(bool first)
{
    using Kind = SimDesktop::WindowKind;
    using IM = SimDesktop::InputMethod;
    // The first window is always an editor; later ones are editors 4 times in 8, terminals 2,
    // xterms and buttons 1 each.
    const rc::Gen<Kind> kind =
        first ? rc::gen::just(Kind::editor)
              : rc::gen::weightedElement<Kind>(
                    {{4, Kind::editor}, {2, Kind::terminal}, {1, Kind::xterm}, {1, Kind::button}});
    return rc::gen::apply(
        [](Kind k, IM im, bool lists, int delay, bool text) {
            SimSetup::WindowSetup window;
            window.kind = k;
            // Buttons never get an input method, whatever was drawn for them.
            window.inputMethod = k == Kind::button ? IM::none : im;
            // List continuation only ever applies to editors.
            window.listContinuation = k == Kind::editor && lists;
            // Most windows paste at once (8 in 10); the rest wait 400 or 700 ms before asking the
            // clipboard's owner.
            window.pasteDelayMs = delay;
            window.initialText = text ? QStringLiteral("开头。") : QString();
            return window;
        },
        kind, rc::gen::weightedElement<IM>({{6, IM::none}, {2, IM::composing}, {1, IM::swallowing}}),
        rc::gen::arbitrary<bool>(), rc::gen::weightedElement<int>({{8, 0}, {1, 400}, {1, 700}}),
        rc::gen::arbitrary<bool>());
}

} // namespace

// QB_SIM_WITHOUT leaves parts of the model out while a fault they bring out is being mended, so a longer
// search can find the next one: clipboard-manager, late-paste, xtest-keys, input-method, slow-owner,
// dying-owner, huge-owner, sound-server, focus-nowhere, user-keys (letters, Backspace and shortcuts while
// dictating).
bool without(const char* part)
{
    // Read once on the first call: later changes to the variable are not seen. Empty items are
    // skipped, so "late-paste,,xtest-keys" gives two parts.
    static const QStringList parts = qEnvironmentVariable("QB_SIM_WITHOUT").split(u',', Qt::SkipEmptyParts);
    return parts.contains(QLatin1String(part));
}

// Only ever switches parts off: a flag already false stays false, and a drawn setup is otherwise
// left as it was.
void applyWithout(SimSetup& setup)
{
    setup.clipboardManager = setup.clipboardManager && !without("clipboard-manager");
    setup.userKeysThroughXTest = setup.userKeysThroughXTest && !without("xtest-keys");
    for (SimSetup::WindowSetup& window : setup.windows) {
        // Every window loses its paste delay and input method when those parts are left out.
        if (without("late-paste"))
            window.pasteDelayMs = 0;
        if (without("input-method"))
            window.inputMethod = SimDesktop::InputMethod::none;
    }
}

rc::Gen<SimSetup> genSetup()
{
    using Engine = SimSetup::Engine;
    using Polish = SimSetup::Polish;
    using Seed = SimSetup::Seed;
    using Upload = SimSetup::Upload;
    using Chat = SimSetup::Chat;
    using Clip = SimSetup::Clip;
    // often(p) is true with weight p out of 100; often(15) is true about 15 times in 100.
    const auto often = [](int percent) {
        return rc::gen::weightedElement<bool>({{percent, true}, {100 - percent, false}});
    };
    const rc::Gen<Seed> seed = rc::gen::weightedElement<Seed>({{8, Seed::answers},
                                                               {1, Seed::refusesKey},
                                                               {1, Seed::unavailable},
                                                               {2, Seed::errorMidway},
                                                               {2, Seed::closes1011},
                                                               {1, Seed::slowFirstText},
                                                               {1, Seed::finalLate},
                                                               {1, Seed::finalBroken},
                                                               {1, Seed::hangs}});
    const rc::Gen<Upload> upload = rc::gen::weightedElement<Upload>({{6, Upload::answers},
                                                                     {1, Upload::serverError},
                                                                     {1, Upload::unavailable},
                                                                     {1, Upload::hangs},
                                                                     {1, Upload::pageInstead}});
    const rc::Gen<Chat> chat = rc::gen::weightedElement<Chat>({{8, Chat::streams},
                                                               {1, Chat::failsAtOnce},
                                                               {1, Chat::unauthorized},
                                                               {1, Chat::cutMidway},
                                                               {1, Chat::slowFirstToken},
                                                               {1, Chat::hangs},
                                                               {1, Chat::onlyDone},
                                                               {1, Chat::emptyPieces}});
    // The first window is an editor from genWindow(true); at least one more follows, with
    // RapidCheck's size held at 2 to keep the count small.
    const rc::Gen<QList<SimSetup::WindowSetup>> windows = rc::gen::apply(
        [](const SimSetup::WindowSetup& first, const std::vector<SimSetup::WindowSetup>& others) {
            QList<SimSetup::WindowSetup> all{first};
            all.append(QList<SimSetup::WindowSetup>(others.begin(), others.end()));
            return all;
        },
        genWindow(true),
        rc::gen::resize(
            2, rc::gen::nonEmpty(rc::gen::container<std::vector<SimSetup::WindowSetup>>(genWindow(false)))));

    // Each of the three services gets a non-empty list of up to 3 behaviours.
    const auto services = rc::gen::tuple(genList(seed, 3), genList(upload, 3), genList(chat, 3));
    const auto settings = rc::gen::tuple(
        rc::gen::weightedElement<Engine>({{5, Engine::seed}, {2, Engine::openAI}, {2, Engine::local}}),
        often(85), often(40), often(50), often(30),
        rc::gen::weightedElement<Polish>(
            {{4, Polish::verbatim}, {5, Polish::model}, {1, Polish::modelWithoutKey}}));
    const auto desktop =
        rc::gen::tuple(often(15), often(15), often(20), often(5),
                       rc::gen::weightedElement<Clip>(
                           {{2, Clip::empty}, {5, Clip::text}, {2, Clip::imageAndText}, {1, Clip::secret}}),
                       windows);
    // The order of each tuple must match its std::tie: in settings, often(85) lands in speechKey
    // and often(40) in localModel; in desktop, the 5 percent draw lands in servicesDown.
    return rc::gen::apply(
        [](const auto& s, const auto& d, const auto& v) {
            SimSetup setup;
            std::tie(setup.engine, setup.speechKey, setup.localModel, setup.liveTyping, setup.holdToTalk,
                     setup.polish) = s;
            std::tie(setup.autoMute, setup.userKeysThroughXTest, setup.clipboardManager, setup.servicesDown,
                     setup.clipboard, setup.windows) = d;
            std::tie(setup.seed, setup.upload, setup.chat) = v;
            // The left-out parts are removed from the drawn setup itself, so shrinking and the
            // printed setup never show them.
            applyWithout(setup);
            return setup;
        },
        settings, desktop, services);
}

// The first window starts focused; -1 (nothing focused) only when the setup has no windows, which
// genSetup never produces.
SimModel initialModel(const SimSetup& setup)
{
    SimModel model;
    model.setup = setup;
    model.focused = setup.windows.isEmpty() ? -1 : 0;
    return model;
}

// A kind is drawn by weight (54 in all; speaking is 12 of them), then mapcat draws that kind's
// payload. Steps are drawn without looking at the model's state; their preconditions refuse the
// ones that don't fit.
rc::Gen<Step> genStep(const SimModel& model)
{
    using Owner = SimDesktop::OwnerKind;
    enum class Kind {
        tap,
        press,
        release,
        speak,
        pause,
        escape,
        tray,
        types,
        backspace,
        control,
        holdControl,
        releaseControl,
        focus,
        copies,
        composes,
        soundServer,
        liveTyping
    };
    // The window count and the sound server state are copied into the lambda, so the drawn steps
    // match the model they were drawn for.
    const int windows = static_cast<int>(model.setup.windows.size());
    const bool lost = model.soundServerLost;
    const rc::Gen<Kind> kind = rc::gen::weightedElement<Kind>({
        {10, Kind::tap},
        {4, Kind::press},
        {4, Kind::release},
        {12, Kind::speak},
        {8, Kind::pause},
        {1, Kind::escape},
        {1, Kind::tray},
        {2, Kind::types},
        {1, Kind::backspace},
        {1, Kind::control},
        {1, Kind::holdControl},
        {1, Kind::releaseControl},
        {3, Kind::focus},
        {2, Kind::copies},
        {1, Kind::composes},
        {1, Kind::soundServer},
        {1, Kind::liveTyping},
    });
    return rc::gen::mapcat(kind, [windows, lost](Kind k) -> rc::Gen<Step> {
        switch (k) {
        case Kind::tap:
            return rc::gen::map(rc::gen::weightedElement<int>({{6, 70}, {2, 200}, {1, 400}}),
                                [](int hold) { return make<Tap>(hold); });
        case Kind::press:
            return rc::gen::just(make<Press>());
        case Kind::release:
            return rc::gen::just(make<Release>());
        case Kind::speak:
            return rc::gen::map(rc::gen::weightedElement<int>({{3, 400}, {4, 1200}, {2, 2500}, {1, 5000}}),
                                [](int ms) { return make<Speak>(ms); });
        case Kind::pause:
            return rc::gen::map(rc::gen::weightedElement<int>(
                                    {{4, 50}, {3, 150}, {3, 600}, {2, 2000}, {1, 8000}, {1, 16000}}),
                                [](int ms) { return make<Pause>(ms); });
        case Kind::escape:
            return rc::gen::just(make<Escape>());
        case Kind::tray:
            return rc::gen::just(make<Tray>());
        case Kind::types:
            // A left-out part yields a 50 ms pause instead, so the kind's weight still turns into
            // a step.
            if (without("user-keys"))
                return rc::gen::just(make<Pause>(50));
            return rc::gen::map(rc::gen::element<QString>(QStringLiteral("x"), QStringLiteral("ab")),
                                [](const QString& t) { return make<Types>(t); });
        case Kind::backspace:
            if (without("user-keys"))
                return rc::gen::just(make<Pause>(50));
            return rc::gen::just(make<Backspace>());
        case Kind::control:
            if (without("user-keys"))
                return rc::gen::just(make<Pause>(50));
            // Only save, select all and undo are drawn; paste and copy chords are never drawn
            // here.
            return rc::gen::map(rc::gen::element('s', 'a', 'z'), [](char c) { return make<Control>(c); });
        case Kind::holdControl:
            return rc::gen::just(make<HoldControl>(true));
        case Kind::releaseControl:
            return rc::gen::just(make<HoldControl>(false));
        case Kind::focus:
            // inRange excludes its upper bound: with 3 windows it draws -1 to 2, or 0 to 2 when
            // focus-nowhere is left out.
            return rc::gen::map(rc::gen::inRange(without("focus-nowhere") ? 0 : -1, windows),
                                [](int i) { return make<Focus>(i); });
        case Kind::copies:
            // A user copy answers at once; slow owners take 30 s or 2 s, a dying one dies after 5
            // s.
            return rc::gen::map(rc::gen::weightedElement<std::pair<Owner, int>>({{4, {Owner::user, 0}},
                                                                                 {2, {Owner::slow, 30000}},
                                                                                 {1, {Owner::slow, 2000}},
                                                                                 {1, {Owner::dying, 5000}},
                                                                                 {1, {Owner::huge, 0}}}),
                                [](std::pair<Owner, int> o) {
                                    // An owner kind that is left out becomes an immediate copy by
                                    // the user, keeping the copy in the sequence.
                                    if ((o.first == Owner::slow && without("slow-owner")) ||
                                        (o.first == Owner::dying && without("dying-owner")) ||
                                        (o.first == Owner::huge && without("huge-owner")))
                                        o = {Owner::user, 0};
                                    return make<Copies>(o.first, o.second);
                                });
        case Kind::composes:
            return rc::gen::map(rc::gen::element<QString>(QStringLiteral("zhong"), QStringLiteral("ni")),
                                [](const QString& p) { return make<Composes>(p); });
        case Kind::soundServer:
            if (without("sound-server"))
                return rc::gen::just(make<Pause>(50));
            // Always the opposite of the current state, so the step passes its precondition.
            return rc::gen::just(make<SoundServer>(!lost));
        case Kind::liveTyping:
            return rc::gen::map(rc::gen::arbitrary<bool>(), [](bool on) { return make<LiveTyping>(on); });
        }
        // Reached only for a value outside the enum; it gives the switch a return on every path.
        return rc::gen::just(make<Pause>(50));
    });
}

// --- written scenarios ---

namespace Steps {
// These build the same steps as genStep for hand-written scenarios; when such steps go through
// runScenario, their preconditions and apply are not consulted.
Step tap(int holdMs)
{
    return make<Tap>(holdMs);
}
Step press()
{
    return make<Press>();
}
Step release()
{
    return make<Release>();
}
Step speak(int ms)
{
    return make<Speak>(ms);
}
Step pause(int ms)
{
    return make<Pause>(ms);
}
Step escape()
{
    return make<Escape>();
}
Step tray()
{
    return make<Tray>();
}
Step types(const QString& letters)
{
    return make<Types>(letters);
}
Step backspace()
{
    return make<Backspace>();
}
Step control(char letter)
{
    return make<Control>(letter);
}
Step holdControl()
{
    return make<HoldControl>(true);
}
Step releaseControl()
{
    return make<HoldControl>(false);
}
Step focus(int index)
{
    return make<Focus>(index);
}
Step copies(SimDesktop::OwnerKind owner, int answerMs)
{
    return make<Copies>(owner, answerMs);
}
Step composes(const QString& pinyin)
{
    return make<Composes>(pinyin);
}
Step loseSoundServer()
{
    return make<SoundServer>(true);
}
Step soundServerBack()
{
    return make<SoundServer>(false);
}
Step liveTyping(bool on)
{
    return make<LiveTyping>(on);
}
} // namespace Steps

// Calls perform directly, not run: nothing is checked between steps, and the world's finish runs
// after the last step.
void runScenario(SimWorld& world, const std::vector<Step>& steps)
{
    for (const Step& step : steps)
        step->perform(world);
    world.finish();
}

// The overload RapidCheck uses to print a drawn SimSetup in a counterexample; it hands the work to
// showSetup.
void showValue(const SimSetup& setup, std::ostream& out)
{
    showSetup(setup, out);
}
