// Dictations into GTK 3, Qt 5 and Qt 6 applications while the user types Chinese through an input method
// framework, fcitx5 or IBus, switched on in the window as the user switches it on: the text lands whole,
// by paste and by live typing, and an unfinished composition of the user's stays theirs. The real injector
// over XTest, the real clipboard, AT-SPI and the frameworks' own word of their state.
#include "InputMethodFramework.h"
#include "TargetProcess.h"
#include "WindowManager.h"
#include "X11Injector.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/EwmhWorkspace.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/XTestInputSynth.h"
#include "system/ContextInjector.h"
#include "system/LiveInputSession.h"
#include "system/SyntheticKeyLedger.h"
#include "util/SerialQueue.h"
#include "util/Text.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Xlib last: its macros stay out of the headers above.
#include "platform/linux/XlibIncludes.h"

namespace {

const QString kChineseAnswer = QStringLiteral("今天天气很好，我们去公园散步吧。");
const QString kMixedAnswer = QStringLiteral("我用 Python 写了个 demo，明天 push 到 GitHub，版本 3.12。");
constexpr int kWaitMs = 60000;
// How often a partial transcript arrives while the user speaks.
constexpr int kPartialIntervalMs = 40;

enum class Target { gtk3, qt5, qt6 };

const char* targetName(Target target)
{
    switch (target) {
    case Target::gtk3:
        return "GTK 3";
    case Target::qt5:
        return "Qt 5";
    case Target::qt6:
        return "Qt 6";
    }
    return "";
}

// The user presses a key: it reaches the focused window after every key posted before it.
void typeKey(::Display* display, KeySym keysym)
{
    const unsigned code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

std::unique_ptr<TargetProcess> makeTarget(Target target, const QProcessEnvironment& environment)
{
    switch (target) {
    case Target::gtk3:
        return std::make_unique<TargetProcess>(QStringList{QStringLiteral("3")}, environment,
                                               QStringLiteral(QB_GTK_TARGET));
    case Target::qt5:
        return std::make_unique<TargetProcess>(QStringList{QStringLiteral(QB_QT5_TARGET)}, environment,
                                               QStringLiteral(QB_SYSTEM_PYTHON));
    case Target::qt6:
        return std::make_unique<TargetProcess>(QStringList{QStringLiteral("textedit")}, environment);
    }
    return nullptr;
}

bool runUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    return waitPromptly(done, timeoutMs);
}

void runFor(int ms)
{
    const QDeadlineTimer deadline(ms);
    (void)runUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

template <typename T> QCoro::Task<> store(QCoro::Task<T> task, std::optional<T>& result)
{
    result = co_await task;
}

template <typename T> std::optional<T> finish(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto waiter = store(std::move(task), result);
    runUntil([&] { return result.has_value(); });
    return result;
}

struct Dictation {
    enum class Delivery { paste, liveTyping };
    Delivery delivery;
    QString answer;
    bool userComposing; // the user has typed "zhong" and not committed it when the dictation ends
};

std::string describe(const InputMethodStatus& status)
{
    const char* activity[] = {"off", "on", "unknown"};
    const char* composition[] = {"none", "open", "unknown"};
    return status.framework.toStdString() + ": input method " + activity[int(status.activity)] +
           ", composition " + composition[int(status.composition)];
}

std::string describe(const Dictation& dictation)
{
    return std::string(dictation.delivery == Dictation::Delivery::paste ? "paste" : "live typing") +
           " of \"" + dictation.answer.toStdString() + "\"" +
           (dictation.userComposing ? " with the user's \"zhong\" unfinished" : "");
}

// The desktop a dictation runs on: the real injector over XTest, the clipboard, EWMH and AT-SPI, typing
// into `target`.
class DictationDesktop : protected X11Injector {
protected:
    ~DictationDesktop()
    {
        injector.stopLiveTyping();
        target.reset();
        if (display)
            XCloseDisplay(display);
    }

    void dictate(const Dictation& dictation)
    {
        if (dictation.delivery == Dictation::Delivery::paste) {
            const std::optional<Status> pasted =
                finish(injector.pasteViaClipboardPreservingSnapshot(dictation.answer));
            ASSERT_TRUE(pasted && pasted->ok) << (pasted ? pasted->error.toStdString() : "the paste hung");
            return;
        }
        std::shared_ptr<LiveInputSession> session = LiveInputSession::create(injector, std::nullopt);
        capture.async([this, session] { session->updateContext(injector.captureCurrentContext()); });
        // The answer grows as the user speaks, a few characters per partial, as a cloud stream delivers it.
        const QStringList characters = Text::graphemes(dictation.answer);
        QString partial;
        for (qsizetype i = 0; i < characters.size(); ++i) {
            partial += characters[i];
            if (i % 3 == 2 || i + 1 == characters.size()) {
                session->updateLiveText(partial, false, true);
                runFor(kPartialIntervalMs);
            }
        }
        const std::optional<bool> inserted = finish(session->finalizeAfterKeyRelease(dictation.answer));
        ASSERT_TRUE(inserted.value_or(false)) << "the final text was not put in place";
    }

    ::Display* display = XOpenDisplay(nullptr);
    std::unique_ptr<TargetProcess> target;
    SerialQueue capture{QStringLiteral("test.capture")};
};

class InputMethodTest : public DictationDesktop,
                        public ::testing::TestWithParam<std::tuple<InputMethodFramework::Kind, Target>> {
protected:
    void SetUp() override
    {
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(synth.isAvailable());
        // A desktop as the user has it: IBus's panel switches engines only under a window manager.
        windowManager = std::make_unique<WindowManager>();
        ASSERT_TRUE(runUntil([&] { return hasWindowManager(); })) << windowManager->describe();
        framework = std::make_unique<InputMethodFramework>(std::get<0>(GetParam()));
        const QString why = framework->start();
        if (!why.isEmpty())
            GTEST_SKIP() << framework->name() << " cannot start here: " << why.toStdString();
        injector.setInputMethodState(&framework->state());
        target = makeTarget(std::get<1>(GetParam()), framework->targetEnvironment());
        ASSERT_TRUE(target->start()) << targetName(std::get<1>(GetParam())) << " target did not start";
        // Qt 5's bridge does not reach this session's accessibility bus (it reports the bus disconnected):
        // the dictation then takes its field for a text input it cannot read, as with any such application.
        if (std::get<1>(GetParam()) != Target::qt5) {
            ASSERT_TRUE(runUntil([&] {
                return accessibility.focusedElement(target->processId()).has_value();
            })) << "the target's field is not on the accessibility bus";
        }
        ASSERT_TRUE(framework->switchPinyinOn(display, target->processId()))
            << "pinyin did not switch on in the target; " << framework->name() << " says "
            << describe(framework->state().focusedWindow(target->processId()));
    }

    void TearDown() override
    {
        injector.stopLiveTyping();
        target.reset();
        framework.reset();
        windowManager.reset();
    }

    bool hasWindowManager()
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                              XA_WINDOW, &type, &format, &items, &after, &data) == 0 &&
                           items == 1;
        if (data)
            XFree(data);
        return found;
    }

    // The user types "zhong" and leaves it unfinished; true once the input method shows it.
    bool startComposition()
    {
        for (KeySym key : {XK_z, XK_h, XK_o, XK_n, XK_g})
            typeKey(display, key);
        return target->waitForPreedit(framework->preeditOfZhong()) == framework->preeditOfZhong();
    }

    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<InputMethodFramework> framework;
};

TEST_P(InputMethodTest, TheAnswerLandsWholeAndTheUsersCompositionStaysTheirs)
{
    const std::vector<Dictation> dictations = {
        {Dictation::Delivery::paste, kChineseAnswer, false},
        {Dictation::Delivery::paste, kMixedAnswer, false},
        {Dictation::Delivery::paste, kMixedAnswer, true},
        {Dictation::Delivery::paste, kChineseAnswer, true},
        {Dictation::Delivery::liveTyping, kChineseAnswer, false},
        {Dictation::Delivery::liveTyping, kMixedAnswer, false},
        {Dictation::Delivery::liveTyping, kMixedAnswer, true},
        {Dictation::Delivery::liveTyping, kChineseAnswer, true},
    };
    for (const Dictation& dictation : dictations) {
        SCOPED_TRACE(describe(dictation));
        target->setText(QString());
        ASSERT_EQ(target->text(), QString());
        if (dictation.userComposing) {
            ASSERT_TRUE(startComposition()) << "the input method did not show the user's \"zhong\"";
        }
        dictate(dictation);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(target->waitForText(dictation.answer), dictation.answer);
        if (!dictation.userComposing)
            continue;
        // The composition is still the user's: unchanged, and theirs to commit after the dictated text.
        EXPECT_EQ(target->preedit(), framework->preeditOfZhong());
        typeKey(display, XK_space);
        EXPECT_EQ(target->waitForText(dictation.answer + QStringLiteral("中")),
                  dictation.answer + QStringLiteral("中"));
        EXPECT_EQ(target->waitForPreedit(QString()), QString());
    }
    // The input method is on as the user left it, and takes the user's next keys.
    EXPECT_EQ(framework->state().focusedWindow(target->processId()).activity,
              InputMethodStatus::Activity::on);
    target->setText(QString());
    for (KeySym key : {XK_n, XK_i})
        typeKey(display, key);
    EXPECT_TRUE(runUntil([&] { return !target->preedit().isEmpty(); })) << "the input method took no keys";
}

// Caps Lock on while live typing puts a mixed answer into a Qt 5 application (KDE 5 applications are Qt 5):
// every capital keeps its case, also right after a character typed on a key remapped for it, when Qt 5
// rebuilds its keyboard state from the new keymap.
class CapsLockTest : public DictationDesktop, public ::testing::Test {
protected:
    void TearDown() override
    {
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
        XSync(display, False);
    }
};

TEST_F(CapsLockTest, CapitalsKeepTheirCaseInQt5AfterRemappedKeys)
{
    ASSERT_NE(display, nullptr);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    target = makeTarget(Target::qt5, environment);
    ASSERT_TRUE(target->start());
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    XSync(display, False);

    for (const QString& answer : {kMixedAnswer, QStringLiteral("你好 Hello 世界 World，再见 OK。")}) {
        SCOPED_TRACE(answer.toStdString());
        target->setText(QString());
        dictate({Dictation::Delivery::liveTyping, answer, false});
        if (HasFatalFailure())
            return;
        EXPECT_EQ(target->waitForText(answer), answer);
    }
    // The user's Caps Lock is still on.
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    EXPECT_TRUE(state.locked_mods & LockMask);
}

INSTANTIATE_TEST_SUITE_P(FrameworksAndToolkits, InputMethodTest,
                         ::testing::Combine(::testing::Values(InputMethodFramework::Kind::fcitx5,
                                                              InputMethodFramework::Kind::ibus),
                                            ::testing::Values(Target::gtk3, Target::qt5, Target::qt6)),
                         [](const ::testing::TestParamInfo<InputMethodTest::ParamType>& param) {
                             std::string name = std::get<0>(param.param) == InputMethodFramework::Kind::fcitx5
                                                    ? "fcitx5_"
                                                    : "IBus_";
                             switch (std::get<1>(param.param)) {
                             case Target::gtk3:
                                 return name + "Gtk3";
                             case Target::qt5:
                                 return name + "Qt5";
                             case Target::qt6:
                                 return name + "Qt6";
                             }
                             return name;
                         });

} // namespace
