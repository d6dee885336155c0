#include "TargetProcess.h"
#include "X11Injector.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/EwmhWorkspace.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/QtLocalKeyCapture.h"
#include "platform/linux/X11GlobalKeySource.h"
#include "platform/linux/X11HotKeyRegistrar.h"
#include "platform/linux/XTestInputSynth.h"
#include "system/ContextInjector.h"
#include "system/HotkeyMonitor.h"
#include "system/LiveInputSession.h"
#include "system/SyntheticKeyLedger.h"
#include "util/SerialQueue.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

// Xlib last: its macros stay out of the headers above.
#include "DesktopWindows.h"

namespace {

// How late a main-thread timer that wants to fire every millisecond gets: the longest the main thread was
// kept from its event loop.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestGap = std::max(m_longestGap, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }

    double longestStallMs() const { return std::max<qint64>(0, m_longestGap - 1'000'000) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestGap = 0;
};

// Switches the accessibility bus on for one test and off again after it: the other tests on this bus start
// with it off.
class AccessibilityBusOn {
public:
    explicit AccessibilityBusOn(AtspiAccessibility& accessibility) : m_on(accessibility.requestTrust()) {}
    ~AccessibilityBusOn()
    {
        // A plain call: an interface object would introspect the bus and leave its parsed description behind.
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        message.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                              QVariant::fromValue(QDBusVariant(false))});
        QDBusConnection::sessionBus().call(message);
    }
    bool isOn() const { return m_on; }

private:
    bool m_on;
};

// QTest's waits sleep 10 ms between turns of the event loop, which the meter would count as stalls: this
// waits in the event loop itself, as waitPromptly does.
void runLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QCoro::Task<> store(QCoro::Task<bool> task, std::optional<bool>& result)
{
    result = co_await task;
}

QCoro::Task<> store(QCoro::Task<> task, bool& done)
{
    co_await task;
    done = true;
}

using DesktopWindows::TerminalWithReader;

// The user at the keyboard: another X client pressing keys through XTest, as a remote-desktop server (or
// xdotool) delivers them. They come to our key source from the XTEST device, as our own keys do, and are the
// user's to us because the synthetic-key ledger holds none of them: each key we post is recorded as it goes
// out and claimed once as it comes back. (Should the user press exactly a key of ours while its echo is still
// due, that press would be taken for ours and our echo for the user's: a press of the user's is seen all the
// same.) Keys still held are let go at the end.
class UserKeyboard {
public:
    UserKeyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~UserKeyboard()
    {
        if (!m_display)
            return;
        for (const KeySym keysym : std::exchange(m_held, {}))
            key(keysym, false);
        XCloseDisplay(m_display);
    }
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    void press(KeySym keysym)
    {
        key(keysym, true);
        m_held.push_back(keysym);
    }
    void release(KeySym keysym)
    {
        key(keysym, false);
        std::erase(m_held, keysym);
    }
    void tap(KeySym keysym)
    {
        press(keysym);
        release(keysym);
    }

private:
    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down ? True : False, CurrentTime);
        XSync(m_display, False);
    }

    ::Display* m_display;
    std::vector<KeySym> m_held;
};

const TerminalWithReader::Kind kXterm{
    QB_XTERM, {QStringLiteral("-u8"), QStringLiteral("-e")}, false, "XTerm"};
const QByteArray kPasteStart = "\x1b[200~";
const QByteArray kPasteEnd = "\x1b[201~";

// The desktop of the two tests below: the Qt editor on the accessibility bus and xterm running the tty
// reader (with pastes marked, as a shell has them), the real injector over XTest, EWMH and AT-SPI.
class TwoWindows : public X11Injector {
public:
    bool start()
    {
        if (!target.start() || !bus.isOn() ||
            !terminal.start(kXterm, {QStringLiteral("--bracketed-paste")}) || !display ||
            !synth.isAvailable())
            return false;
        return QTest::qWaitFor([&] { return accessibility.focusedElement(target.processId()).has_value(); },
                               30000) &&
               QTest::qWaitFor(
                   [&] {
                       return (terminalWindow = DesktopWindows::findWindowOfClass(display, "XTerm")) != 0;
                   },
                   30000);
    }
    ~TwoWindows()
    {
        injector.stopLiveTyping();
        if (display)
            XCloseDisplay(display);
    }

    // The user clicks into a window: it takes the keyboard, and every key from here on comes after that.
    bool focus(unsigned long window)
    {
        DesktopWindows::activate(display, window);
        return QTest::qWaitFor([&] { return DesktopWindows::hasFocus(display, window); }, 30000);
    }
    // What the terminal passed to the reader, once a paste has come in whole: a key typed into it last, once
    // it has arrived, marks the end of every key before it (a paste comes later than the keys after it, once
    // the terminal has fetched the selection, so it is waited for first).
    std::optional<QByteArray> terminalBytesAfterAPaste()
    {
        if (!QTest::qWaitFor([&] { return terminal.bytes().contains(kPasteEnd); }, 30000) ||
            !focus(terminalWindow))
            return std::nullopt;
        DesktopWindows::typeKey(display, XK_z);
        if (!QTest::qWaitFor([&] { return terminal.bytes().endsWith('z'); }, 30000))
            return std::nullopt;
        return terminal.bytes().chopped(1);
    }
    // The editor's text up to now, marked the same way.
    std::optional<QString> editorText(const QString& expectedBefore)
    {
        if (!focus(target.windowId()))
            return std::nullopt;
        DesktopWindows::typeKey(display, XK_q);
        const QString text = target.waitForText(expectedBefore + u'q');
        if (!text.endsWith(u'q'))
            return std::nullopt;
        return text.chopped(1);
    }
    bool runUntil(const std::function<bool()>& done) { return waitPromptly(done, 60000); }

    // The application's key monitor (right Control, tap to toggle), wired to live typing as the application
    // wires it: a press of the trigger while recording is the dictation's stop; any other press of the
    // user's stops live typing. The requests it sends are kept in order.
    bool listenToKeys()
    {
        monitor.setTriggerOption(TriggerKeyOption::rightControl);
        monitor.setBehavior(TriggerBehavior::tapToggle);
        monitor.onPrewarmMic = [this] { requests << QStringLiteral("prewarm"); };
        monitor.onTriggerStart = [this] { requests << QStringLiteral("start"); };
        monitor.onTriggerStop = [this] { requests << QStringLiteral("stop"); };
        monitor.onCancel = [this] { requests << QStringLiteral("cancel"); };
        monitor.onUserKeyPress = [this](const KeyEvent&, bool isTrigger) {
            ++userPresses;
            if (!(isTrigger && recording))
                injector.userPressedKey();
        };
        monitor.onUserKeyPressNow = [this] { injector.userPressedKey(); };
        monitor.start();
        return monitor.keySourceStatus().ok && user.isOpen();
    }
    template <typename T> bool finish(QCoro::Task<T> task, std::optional<T>& result)
    {
        auto waiter = store(std::move(task), result);
        return runUntil([&] { return result.has_value(); });
    }
    bool finish(QCoro::Task<> task)
    {
        bool done = false;
        auto waiter = store(std::move(task), done);
        return runUntil([&] { return done; });
    }

    TargetProcess target{{QStringLiteral("lineedit")}, accessibleEnvironment()};
    AccessibilityBusOn bus{accessibility};
    TerminalWithReader terminal;
    ::Display* display = XOpenDisplay(nullptr);
    unsigned long terminalWindow = 0;
    SerialQueue capture{QStringLiteral("test.capture")};
    UserKeyboard user;
    X11GlobalKeySource keySource;
    X11HotKeyRegistrar hotKeys;
    QtLocalKeyCapture localKeys;
    HotkeyMonitor monitor{scheduler, keySource, hotKeys, localKeys, &ledger};
    bool recording = false; // the dictation records, as the application knows it
    QStringList requests;
    int userPresses = 0; // the user's presses the monitor has handled
};

// Whether `bytes` are exactly one marked paste of `text` (its line breaks as the terminal sends them, CR).
bool isOneMarkedPaste(const QByteArray& bytes, const QString& text)
{
    QByteArray expected = text.toUtf8();
    expected.replace('\n', '\r');
    return bytes == kPasteStart + expected + kPasteEnd;
}

} // namespace

// The app's live typing end to end: a session over the real injector, keys through XTest, the field read over
// AT-SPI. Forty Han characters, none of them on the keymap, stream in as partials and the stop key finalizes
// the rest, while the main thread keeps its timers.
TEST(LiveTyping, HanTextTypedLiveLandsWhileTheMainThreadStaysFree)
{
    TargetProcess target({QStringLiteral("lineedit")}, accessibleEnvironment());
    ASSERT_TRUE(target.start());
    AtspiAccessibility accessibility;
    const AccessibilityBusOn bus(accessibility);
    ASSERT_TRUE(bus.isOn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return accessibility.focusedElement(target.processId()).has_value(); }, 30000))
        << "the target joins the accessibility bus";

    XTestInputSynth synth;
    ASSERT_TRUE(synth.isAvailable());
    EwmhWorkspace workspace;
    QtClipboard clipboard;
    MainThreadScheduler scheduler;
    SyntheticKeyLedger ledger(scheduler.clock());
    ContextInjector injector(accessibility, synth, clipboard, workspace, scheduler, ledger);

    const QString text =
        QStringLiteral("今天下午三点我们在会议室讨论明年的预算和招聘计划请大家提前准备好材料并按时参加谢");
    ASSERT_EQ(text.size(), 40);
    const QString finalText = text + QStringLiteral("。");

    StallMeter meter;
    QElapsedTimer typing;
    typing.start();
    // As a dictation starts: the session first, the context captured in the background.
    auto session = LiveInputSession::create(injector, std::nullopt);
    SerialQueue capture(QStringLiteral("test.capture"));
    capture.async([&] { session->updateContext(injector.captureCurrentContext()); });
    // A cloud recogniser's partials, four characters at a time.
    for (qsizetype shown = 4; shown <= text.size(); shown += 4) {
        session->updateLiveText(text.first(shown), false, true);
        runLoopFor(25);
    }
    runLoopFor(100); // the tail pause after the stop key
    const qsizetype typedLive = target.text().size();
    std::optional<bool> inserted;
    auto finishing = store(session->finalizeAfterKeyRelease(finalText), inserted);
    ASSERT_TRUE(waitPromptly([&] { return inserted.has_value(); }, 60000)) << "finalizing never ended";
    EXPECT_TRUE(*inserted);
    EXPECT_EQ(target.waitForText(finalText), finalText);
    const double stall = meter.longestStallMs();
    std::printf("MAIN-THREAD-MAX-STALL-MS %.1f\n", stall);
    // How far live typing kept up: characters in the field at the stop key, and the time from the first
    // partial until the whole text was there (the partials alone span 350 ms).
    std::printf("TYPED-LIVE-BEFORE-STOP %lld of %lld\n", static_cast<long long>(typedLive),
                static_cast<long long>(text.size()));
    std::printf("FIRST-PARTIAL-TO-TEXT-MS %lld\n", static_cast<long long>(typing.elapsed()));
    std::fflush(stdout);
    injector.stopLiveTyping();
}

// The user dictates into the editor, then clicks into xterm while the polished answer is still streaming:
// nothing more is typed into either window; the answer goes into xterm as one marked paste, which a shell
// does not run, and the editor keeps what was typed before the click.
TEST(LiveTyping, AFocusChangeMidStreamTypesNoKeyIntoTheOtherWindow)
{
    TwoWindows desk;
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.focus(desk.target.windowId()));

    auto session = LiveInputSession::create(desk.injector, std::nullopt);
    desk.capture.async([&] { session->updateContext(desk.injector.captureCurrentContext()); });
    session->updateLiveText(QStringLiteral("今天天气"), false, true);
    ASSERT_EQ(desk.target.waitForText(QStringLiteral("今天天气")), QStringLiteral("今天天气"));
    std::optional<bool> streams;
    ASSERT_TRUE(desk.finish(session->prepareForSSEPolishStream(), streams));
    ASSERT_TRUE(*streams);
    ASSERT_TRUE(desk.finish(session->consumeSSEChunk(QStringLiteral("今天天气很好，"))));
    ASSERT_EQ(desk.target.waitForText(QStringLiteral("今天天气很好，")), QStringLiteral("今天天气很好，"));

    ASSERT_TRUE(desk.focus(desk.terminalWindow)); // the click, mid-stream
    ASSERT_TRUE(desk.finish(session->consumeSSEChunk(QStringLiteral("我们去公园散步吧。"))));
    ASSERT_TRUE(desk.finish(session->consumeSSEChunk(QStringLiteral("\nls -la /tmp\n"))));
    const QString answer = QStringLiteral("今天天气很好，我们去公园散步吧。\nls -la /tmp\n");
    std::optional<bool> inserted;
    ASSERT_TRUE(desk.finish(session->finishSSEPolishStream(answer), inserted));
    EXPECT_TRUE(*inserted);
    EXPECT_TRUE(session->focusEverLeftTarget());

    const std::optional<QByteArray> shell = desk.terminalBytesAfterAPaste();
    ASSERT_TRUE(shell.has_value()) << "no paste, or no marker key: " << desk.terminal.bytes().toStdString();
    EXPECT_TRUE(isOneMarkedPaste(*shell, answer))
        << "no key typed into the terminal: " << shell->toStdString();
    const std::optional<QString> editor = desk.editorText(QStringLiteral("今天天气很好，"));
    ASSERT_TRUE(editor.has_value()) << desk.target.text().toStdString();
    EXPECT_EQ(*editor, QStringLiteral("今天天气很好，")) << "nothing typed into the editor after the click";
    ASSERT_TRUE(desk.runUntil([&] { return !desk.injector.hasPendingClipboardRestore(); }));
}

// Dictated into xterm itself, a multi-line answer with live typing on: nothing is typed while it is spoken,
// and it arrives as one marked paste, with no Return the shell would run.
TEST(LiveTyping, AMultiLineAnswerReachesATerminalWithNoBareReturn)
{
    TwoWindows desk;
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.focus(desk.terminalWindow));

    auto session = LiveInputSession::create(desk.injector, std::nullopt);
    desk.capture.async([&] { session->updateContext(desk.injector.captureCurrentContext()); });
    session->updateLiveText(QStringLiteral("ls -la /tmp"), false, true);
    session->updateLiveText(QStringLiteral("ls -la /tmp\necho 完成"), false, true);
    runLoopFor(300);
    std::optional<bool> streams;
    ASSERT_TRUE(desk.finish(session->prepareForSSEPolishStream(), streams));
    EXPECT_FALSE(*streams) << "no stream into a terminal";
    const QString answer = QStringLiteral("ls -la /tmp\necho 完成");
    std::optional<bool> inserted;
    ASSERT_TRUE(desk.finish(session->finalizeAfterKeyRelease(answer), inserted));
    EXPECT_TRUE(*inserted);

    const std::optional<QByteArray> shell = desk.terminalBytesAfterAPaste();
    ASSERT_TRUE(shell.has_value()) << "no paste, or no marker key: " << desk.terminal.bytes().toStdString();
    EXPECT_TRUE(isOneMarkedPaste(*shell, answer)) << shell->toStdString();
    ASSERT_TRUE(desk.runUntil([&] { return !desk.injector.hasPendingClipboardRestore(); }));
}

// Keys of the user's while the words are typed live: Ctrl+S is the user's shortcut (nothing is typed beside
// the held Control, which is never released for our keys, so no "s" lands and the editor saves), a Backspace
// is the user's edit; either stops live typing there. The finish completes an untouched draft in place, and
// leaves a touched one as the user left it, the text going in once at the caret.
TEST(LiveTyping, TheUsersKeysStopLiveTypingAndStayTheirs)
{
    TwoWindows desk;
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.focus(desk.target.windowId()));
    ASSERT_TRUE(desk.listenToKeys());
    const QString before = QStringLiteral("前文。");
    const QString spoken =
        QStringLiteral("今天天气很好我们下午去公园散步然后一起去吃晚饭再看一场电影最后早点回家休息吧");
    const QString finalText = QStringLiteral(
        "今天天气很好，我们下午去公园散步，然后一起去吃晚饭，再看一场电影，最后早点回家休息吧。");
    // What the field may show after the user's Backspace: the words typed up to it, one character less (a
    // character of ours already on its way may land after the Backspace, so not always the last one).
    auto isTypedPrefixLessOne = [&](const QString& typed) {
        const QString prefix = spoken.first(std::min(spoken.size(), typed.size() + 1));
        for (qsizetype i = 0; i < prefix.size(); ++i) {
            if (QString(prefix).remove(i, 1) == typed)
                return true;
        }
        return false;
    };
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "Ctrl+S" : "Backspace");
        desk.target.setText(before);
        auto session = LiveInputSession::create(desk.injector, std::nullopt);
        desk.capture.async([&] { session->updateContext(desk.injector.captureCurrentContext()); });
        desk.recording = true;
        // The rest of the words come only after the user's key: on a loaded machine the first part may all be
        // typed before the key lands, and the rest must still not be.
        const qsizetype firstPart = spoken.size() / 2;
        session->updateLiveText(spoken.first(firstPart), true, true);
        ASSERT_TRUE(desk.runUntil([&] { return desk.target.text().size() >= before.size() + 3; }))
            << "typing began";
        // Ctrl+S as people press it, Control down a moment before the letter.
        // Once the editor has saved, and the monitor has had both keys: the keys reach the two over
        // connections of their own, in no fixed order.
        auto pressCtrlS = [&] {
            const int pressesBefore = desk.userPresses;
            desk.user.press(XK_Control_L);
            runLoopFor(150);
            desk.user.tap(XK_s);
            desk.user.release(XK_Control_L);
            return desk.target.waitForLine("SAVED").has_value() &&
                   desk.runUntil([&] { return desk.userPresses >= pressesBefore + 2; });
        };
        if (save)
            EXPECT_TRUE(pressCtrlS()) << "the editor got Ctrl+S";
        else
            desk.user.tap(XK_BackSpace);
        ASSERT_TRUE(desk.runUntil([&] { return session->interruptedByUserKey(); }));
        session->updateLiveText(spoken, true, true); // its ticks come while the next Ctrl+S is pressed
        desk.injector.pacerQueue()->sync([] {});     // a tick under way has ended; none types from here
        // One more Ctrl+S marks the end: the editor answers it after every key that came before.
        ASSERT_TRUE(pressCtrlS());
        const QString left = desk.target.text();
        ASSERT_TRUE(left.startsWith(before)) << left.toStdString();
        const QString typed = left.sliced(before.size());
        EXPECT_TRUE(save ? spoken.startsWith(typed) : isTypedPrefixLessOne(typed)) << left.toStdString();
        EXPECT_LE(typed.size(), firstPart)
            << "typing stopped at the user's key; none of the later words typed";
        EXPECT_FALSE(left.contains(u's')) << "no letter of a shortcut typed";
        desk.recording = false;

        std::optional<bool> inserted;
        ASSERT_TRUE(desk.finish(session->finalizeAfterKeyRelease(finalText), inserted));
        EXPECT_TRUE(*inserted);
        EXPECT_TRUE(session->interruptedByUserKey());
        QString expected = save ? before + finalText : left + finalText;
        // On a loaded machine the editor may still not show the draft as the session typed it when the finish
        // looks: the session then leaves the draft, pastes the text at the caret and reports the draft it
        // left, which the banner names. Anything else is a fault.
        if (save && session->report().pastedAtCaret && !session->report().strandedDraft.isEmpty())
            expected = left + finalText;
        EXPECT_EQ(desk.target.waitForText(expected), expected)
            << (save ? "the untouched draft completed in place, or left and said so"
                     : "the user's edit kept, the text once at the caret");
        ASSERT_TRUE(desk.runUntil([&] { return !desk.injector.hasPendingClipboardRestore(); }));
    }
}

// The trigger pressed again through XTest (as a remote-desktop server sends it) while the answer streams in,
// to start the next dictation: nothing of the answer is typed while it is held, so no character goes out
// with Control; the app never releases it, so the monitor sees the whole tap (no start is lost, none comes
// unasked); once it is let go the answer completes in place.
TEST(LiveTyping, TheTriggerPressedWhileTheAnswerIsTypedIsNeitherLostNorMixedIn)
{
    TwoWindows desk;
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.focus(desk.target.windowId()));
    ASSERT_TRUE(desk.listenToKeys());
    desk.target.setText(QString());
    auto session = LiveInputSession::create(desk.injector, std::nullopt);
    desk.capture.async([&] { session->updateContext(desk.injector.captureCurrentContext()); });
    desk.recording = true;
    session->updateLiveText(QStringLiteral("save the draft"), true, true);
    ASSERT_EQ(desk.target.waitForText(QStringLiteral("save the draft")), QStringLiteral("save the draft"));
    desk.recording = false; // stopped: the answer is being polished
    std::optional<bool> streams;
    ASSERT_TRUE(desk.finish(session->prepareForSSEPolishStream(), streams));
    ASSERT_TRUE(*streams);

    desk.user.press(XK_Control_R);
    ASSERT_TRUE(desk.runUntil([&] { return desk.requests == QStringList{QStringLiteral("prewarm")}; }));
    bool streamed = false;
    auto pieces = [](std::shared_ptr<LiveInputSession> live) -> QCoro::Task<> {
        co_await live->consumeSSEChunk(QStringLiteral("Save the draft, "));
        co_await live->consumeSSEChunk(QStringLiteral("vivid and available."));
    }(session);
    auto piecesDone = store(std::move(pieces), streamed);
    ASSERT_TRUE(desk.runUntil([&] { return streamed; }));
    // The answer is complete while the trigger is still held: the finish waits for it to be let go.
    const QString answer = QStringLiteral("Save the draft, vivid and available.");
    std::optional<bool> inserted;
    auto finishing = store(session->finishSSEPolishStream(answer), inserted);
    runLoopFor(300);
    EXPECT_FALSE(inserted.has_value());
    EXPECT_EQ(desk.target.text(), QStringLiteral("save the draft")) << "nothing typed while Control is held";
    desk.user.release(XK_Control_R);
    ASSERT_TRUE(desk.runUntil([&] { return inserted.has_value(); }));
    EXPECT_TRUE(*inserted);
    EXPECT_EQ(desk.target.waitForText(answer), answer);
    EXPECT_TRUE(desk.runUntil([&] { return desk.requests.size() >= 2; }));
    EXPECT_EQ(desk.requests, (QStringList{QStringLiteral("prewarm"), QStringLiteral("start")}))
        << "the tap reached the monitor whole";
    // The next tap is that dictation's stop, as the user means it.
    desk.requests.clear();
    desk.user.tap(XK_Control_R);
    EXPECT_TRUE(desk.runUntil([&] { return !desk.requests.isEmpty(); }));
    EXPECT_EQ(desk.requests, QStringList{QStringLiteral("stop")});
    ASSERT_TRUE(desk.runUntil([&] { return !desk.injector.hasPendingClipboardRestore(); }));
}

// The user glances at another window and comes back before the end: nothing more is typed while away, and the
// finish completes in the first window as if the focus had never left: once.
TEST(LiveTyping, AGlanceAtAnotherWindowAndBackFinishesInTheFirstWindowOnce)
{
    TwoWindows desk;
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.focus(desk.target.windowId()));
    auto session = LiveInputSession::create(desk.injector, std::nullopt);
    desk.capture.async([&] { session->updateContext(desk.injector.captureCurrentContext()); });
    session->updateLiveText(QStringLiteral("今天天气"), true, true);
    ASSERT_EQ(desk.target.waitForText(QStringLiteral("今天天气")), QStringLiteral("今天天气"));
    const QString spoken = QStringLiteral("今天天气很好我们去公园散步然后一起去吃晚饭再看一场电影吧");
    session->updateLiveText(spoken, true, true);
    ASSERT_TRUE(desk.focus(desk.terminalWindow)); // the glance, while the words are still being typed
    ASSERT_TRUE(desk.runUntil([&] { return session->focusEverLeftTarget(); }))
        << "typing went on, and found the focus elsewhere";
    ASSERT_TRUE(desk.focus(desk.target.windowId())); // and back

    const QString finalText =
        QStringLiteral("今天天气很好，我们去公园散步，然后一起去吃晚饭，再看一场电影吧。");
    std::optional<bool> inserted;
    ASSERT_TRUE(desk.finish(session->finalizeAfterKeyRelease(finalText), inserted));
    EXPECT_TRUE(*inserted);
    EXPECT_TRUE(session->focusEverLeftTarget());
    EXPECT_EQ(desk.target.waitForText(finalText), finalText) << "once, in place of the draft";
    // At most a key already on its way as the focus moved reaches the other window, never the text.
    EXPECT_FALSE(desk.terminal.bytes().contains(kPasteStart));
    ASSERT_TRUE(desk.runUntil([&] { return !desk.injector.hasPendingClipboardRestore(); }));
}
