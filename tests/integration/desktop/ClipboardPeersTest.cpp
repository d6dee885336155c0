// A dictation's paste beside the programs users run around the clipboard: clipboard managers that read every
// new clipboard at once (and one that keeps the two selections alike), and terminals that watch the
// clipboard. Everything real but the rest of AppState: our clipboard, the keys (XTest), the targets.
#include "ClipboardOwners.h"
#include "DesktopWindows.h"
#include "TargetProcess.h"
#include "core/AppStateHarness.h"
#include "fakes/FakeAccessibility.h"
#include "platform/linux/EwmhWorkspace.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/XTestInputSynth.h"
#include "system/ContextInjector.h"
#include "system/SyntheticKeyLedger.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/XlibIncludes.h"

using namespace DesktopWindows;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 30000;

// A home and a session bus of the test's own, for the desktop programs that need them.
class DesktopSession {
public:
    DesktopSession()
    {
        if (!m_home.isValid() || !QDir(m_home.path()).mkpath(QStringLiteral("run")))
            return;
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        m_environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        // No accessibility bus: its launcher would outlive the test.
        m_environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        m_environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_bus.setProcessEnvironment(m_environment);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address")});
        if (!m_bus.waitForReadyRead(kWaitMs))
            return;
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QString::fromUtf8(m_bus.readLine().trimmed()));
        m_up = true;
    }
    ~DesktopSession()
    {
        for (QProcess* program : m_programs)
            stop(*program);
        qDeleteAll(m_programs);
        stop(m_bus);
    }
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool isUp() const { return m_up; }
    const QProcessEnvironment& environment() const { return m_environment; }

    // Runs a program in the session until the session ends; false when it does not start.
    bool run(const QString& program, const QStringList& arguments)
    {
        auto* process = new QProcess;
        m_programs.append(process);
        process->setProcessEnvironment(m_environment);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        return process->waitForStarted(kWaitMs);
    }

    // Runs a program in the session to its end; whether it succeeded.
    bool call(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        return process.waitForFinished(kWaitMs) && process.exitCode() == 0;
    }

private:
    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_bus;
    QList<QProcess*> m_programs;
    bool m_up = false;
};

// Whether a clipboard manager has come up: it asks a new clipboard's owner for the text at once. Some look
// only at changes once they are up: the clipboard changes until one asks.
bool clipboardManagerReads()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitMs) {
        SlowOwnerProcess probe({QStringLiteral("--text"), QStringLiteral("64")});
        if (!probe.waitUntilOwner())
            return false;
        if (QTest::qWaitFor(
                [&] {
                    const QStringList asked = probe.asked();
                    return asked.contains(QStringLiteral("UTF8_STRING")) ||
                           asked.contains(QStringLiteral("text/plain;charset=utf-8"));
                },
                1000))
            return true;
    }
    return false;
}

bool startClipboardManager(DesktopSession& session, const QString& name)
{
    if (name == QLatin1String("parcellite"))
        return session.run(QStringLiteral(QB_PARCELLITE), {QStringLiteral("-n")}) && clipboardManagerReads();
    if (name == QLatin1String("copyq"))
        return session.run(QStringLiteral(QB_COPYQ), {}) && clipboardManagerReads();
    return session.run(QStringLiteral(QB_XFCE4_CLIPMAN), {}) && clipboardManagerReads();
}

// The real keys, with a record of the chords: the test waits for the paste keys before it moves time on.
class RecordedKeys final : public InputSynth {
public:
    Status typeText(const QString& text) override { return m_keys.typeText(text); }
    Status pressChord(KeyChord chord) override
    {
        const Status pressed = m_keys.pressChord(chord);
        m_chords.fetch_add(1);
        return pressed;
    }
    Status prepareToType(const QString& upcoming) override { return m_keys.prepareToType(upcoming); }
    Status pressBackspace(int count) override { return m_keys.pressBackspace(count); }
    void setPostedKeyObserver(PostedKeyObserver observer) override
    {
        m_keys.setPostedKeyObserver(std::move(observer));
    }
    int chords() const { return m_chords.load(); }

private:
    XTestInputSynth m_keys;
    std::atomic<int> m_chords = 0;
};

// A dictation into a real window of another application, the rest of AppState on fakes.
class PeerDictation {
public:
    explicit PeerDictation(const FrontmostApplication& target)
    {
        h.clipboardOverride = &clipboard;
        h.inputSynthOverride = &keys;
        h.focusEmptyFieldOf(target);
        h.start(AppStateHarness::verbatimDictation());
        h.state->lexiconStore().setEntries({});
    }

    // Says `text`, and lets the paste keys go; virtual time stands until they have.
    std::shared_ptr<Watch> sayUntilThePasteKeys(const QString& text)
    {
        h.state->beginDictationSession();
        EXPECT_TRUE(h.settle([&] { return !h.state->isStartingSession(); }));
        h.engine->transcripts.push_back({text, 2});
        const int before = keys.chords();
        auto finished = watch(h.state->finishDictationSession());
        h.scheduler.advance(100ms);
        EXPECT_TRUE(h.settle([&] { return keys.chords() > before || finished->done; }));
        return finished;
    }

    // Lets the dictation end and the user's clipboard be given back, virtual time moving on no faster than
    // real time.
    bool finish(const std::shared_ptr<Watch>& finished)
    {
        return h.settleWhileTimePasses([&] { return finished->done; }, 10ms) &&
               h.settleWhileTimePasses(
                   [&] { return !h.state->contextInjector().hasPendingClipboardRestore(); }, 10ms);
    }

    QtClipboard clipboard;
    RecordedKeys keys;
    AppStateHarness h;
};

// What the user had on the clipboard: a text, a picture and a private format, copied in the Qt target.
void copyTheUsersClipboard(TargetProcess& owner, QtClipboard& clipboard)
{
    const quint64 before = clipboard.changeCount();
    ASSERT_TRUE(owner.request("COPY " + QStringLiteral("用户的剪贴板").toUtf8().toBase64(), "COPIED"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard.changeCount() > before; }, kWaitMs));
}

void expectTheUsersClipboard(TargetProcess& owner)
{
    const std::optional<QByteArrayList> now = owner.request("CLIPBOARD", "CLIPBOARD");
    ASSERT_TRUE(now.has_value());
    ASSERT_EQ(now->size(), 3);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(now->at(0))), QStringLiteral("用户的剪贴板"));
    EXPECT_EQ(now->at(1), "same-image") << "the picture was lost";
    EXPECT_EQ(QByteArray::fromBase64(now->at(2)), QByteArray("private \x01\x02 bytes"));
}

} // namespace

class ClipboardManagerBeside : public ::testing::TestWithParam<const char*> {};

// A clipboard manager reads the pasted text at once; the target, busy, reads it late. The manager's read
// is not the target's: the user's clipboard waits for the target, which gets the dictation, and then comes
// back whole.
TEST_P(ClipboardManagerBeside, ATargetThatReadsLateGetsTheDictationAndTheClipboardComesBack)
{
    DesktopSession session;
    ASSERT_TRUE(session.isUp());
    ASSERT_TRUE(startClipboardManager(session, QString::fromLatin1(GetParam())))
        << GetParam() << " did not come up";
    // Busy for a while at the paste keys, as a freshly started editor is.
    TargetProcess target(
        {QStringLiteral("lineedit"), QStringLiteral("--stall-at-first-key"), QStringLiteral("1200")});
    ASSERT_TRUE(target.start());
    PeerDictation dictation({QStringLiteral("Target"), QStringLiteral("qb_desktop_target"),
                             target.processId(), QStringLiteral("Target"), target.windowId()});
    ASSERT_NO_FATAL_FAILURE(copyTheUsersClipboard(target, dictation.clipboard));

    auto finished = dictation.sayUntilThePasteKeys(QStringLiteral("今天开会"));
    ASSERT_EQ(dictation.keys.chords(), 1);
    // The manager has read the pasted text well before the target gets to it (parcellite looks twice a
    // second); time for the restore passes.
    QTest::qWait(700);
    dictation.h.scheduler.advance(ContextInjector::kClipboardRestoreDelay +
                                  ContextInjector::kClipboardRequestPoll);
    EXPECT_EQ(target.waitForText(QStringLiteral("今天开会")), QStringLiteral("今天开会"));
    ASSERT_TRUE(dictation.finish(finished));
    EXPECT_TRUE(dictation.h.state->phase().is<PipelinePhase::Completed>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictation.clipboard.selectionTaken(); }, kWaitMs));
    // The target stamps its request with the last X event it saw: a key first, as a user's next paste has.
    ASSERT_TRUE(dictation.keys.typeText(QStringLiteral(" ")));
    EXPECT_EQ(target.waitForText(QStringLiteral("今天开会 ")), QStringLiteral("今天开会 "));
    expectTheUsersClipboard(target);
}

INSTANTIATE_TEST_SUITE_P(Managers, ClipboardManagerBeside,
                         ::testing::Values("xfce4-clipman", "copyq", "parcellite"));

// With "sync selections" on, xfce4-clipman copies what PRIMARY holds over the clipboard a moment after each
// change: the text pasted into xterm (through PRIMARY) and the selection given back after it. The user's
// clipboard, picture and all, is what stays.
TEST(ClipboardManagerSyncingSelections, APasteIntoXtermLeavesTheUsersClipboard)
{
    DesktopSession session;
    ASSERT_TRUE(session.isUp());
    ASSERT_TRUE(session.call(QStringLiteral("xfconf-query"),
                             {QStringLiteral("-c"), QStringLiteral("xfce4-panel"), QStringLiteral("-p"),
                              QStringLiteral("/plugins/clipman/settings/add-primary-clipboard"),
                              QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("bool"),
                              QStringLiteral("-s"), QStringLiteral("true")}));
    ASSERT_TRUE(startClipboardManager(session, QStringLiteral("xfce4-clipman")));
    TargetProcess owner({QStringLiteral("lineedit")});
    ASSERT_TRUE(owner.start());

    TerminalWithReader terminal;
    ASSERT_TRUE(terminal.start({QB_XTERM, {QStringLiteral("-u8"), QStringLiteral("-e")}, false, "XTerm"}));
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    unsigned long window = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (window = findWindowOfClass(display, "XTerm")); }, kWaitMs));
    PeerDictation dictation(
        {QStringLiteral("XTerm"), QStringLiteral("XTerm"), 0, QStringLiteral("xterm"), window});
    ASSERT_NO_FATAL_FAILURE(copyTheUsersClipboard(owner, dictation.clipboard));
    activate(display, window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasFocus(display, window); }, kWaitMs));

    auto finished = dictation.sayUntilThePasteKeys(QStringLiteral("echo 你好"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return terminal.bytes() == QStringLiteral("echo 你好").toUtf8(); }, kWaitMs))
        << terminal.bytes().constData();
    ASSERT_TRUE(dictation.finish(finished));
    EXPECT_TRUE(dictation.h.state->phase().is<PipelinePhase::Completed>());
    // The manager syncs after each change of PRIMARY; the guard against it runs its course.
    EXPECT_TRUE(dictation.h.settleWhileTimePasses(
        [&, until = dictation.h.scheduler.now() + ContextInjector::kSelectionSyncGuard + 500ms] {
            return dictation.h.scheduler.now() >= until;
        },
        10ms));
    activate(display, owner.windowId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasFocus(display, owner.windowId()); }, kWaitMs));
    ASSERT_TRUE(dictation.keys.typeText(QStringLiteral(" ")));
    EXPECT_EQ(owner.waitForText(QStringLiteral(" ")), QStringLiteral(" "));
    expectTheUsersClipboard(owner);
    XCloseDisplay(display);
}

// gnome-terminal asks for the new clipboard's formats at every change, and drops a paste whose keys come
// while it still waits for the answer: every paste lands all the same.
TEST(GnomeTerminal, EveryPasteLands)
{
    DesktopSession session;
    ASSERT_TRUE(session.isUp());
    TerminalWithReader terminal;
    ASSERT_TRUE(terminal.start(
        {QB_GNOME_TERMINAL, {QStringLiteral("--wait"), QStringLiteral("--")}, false, "Gnome-terminal"}, {},
        session.environment()))
        << "gnome-terminal did not run the reader";
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    unsigned long window = 0;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (window = findWindowOfClass(display, "Gnome-terminal")); }, kWaitMs));
    activate(display, window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasFocus(display, window); }, kWaitMs));

    QtClipboard clipboard;
    FakeAccessibility accessibility; // only asked whether we may post keys
    XTestInputSynth keys;
    EwmhWorkspace workspace;
    MainThreadScheduler scheduler;
    SyntheticKeyLedger ledger(scheduler.clock());
    ContextInjector injector(accessibility, keys, clipboard, workspace, scheduler, ledger);
    QByteArray expected;
    for (int i = 0; i < 8; ++i) {
        const QString text = QStringLiteral("第%1段 ").arg(i);
        expected += text.toUtf8();
        std::optional<PasteResult> pasted;
        auto paste = [](QCoro::Task<PasteResult> task, std::optional<PasteResult>& result) -> QCoro::Task<> {
            result = co_await task;
        }(injector.pasteViaClipboardPreservingSnapshot(text), pasted);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pasted.has_value(); }, kWaitMs));
        EXPECT_TRUE(pasted->ok()) << "paste " << i;
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminal.bytes() == expected; }, kWaitMs))
            << "paste " << i << " did not land: " << terminal.bytes().constData();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !injector.hasPendingClipboardRestore(); }, kWaitMs));
    }
    injector.stopLiveTyping();
    XCloseDisplay(display);
}
