#include "InputMethodFramework.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>
#include <unistd.h>

#include "platform/linux/XlibIncludes.h"

namespace {

// Generous for a loaded machine: fcitx5 reads its pinyin dictionaries at start, in seconds when the machine
// is busy.
constexpr int kStartMs = 60000;
constexpr int kSwitchMs = 30000;
// A trigger pressed before the framework had its keys grabbed is pressed again after this.
constexpr int kTriggerRetryMs = 5000;

QString configHome()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// A user's hold of a shortcut's keys. IBus's panel takes the keyboard when the shortcut goes down and
// switches when it sees the keys go up: released sooner, the release comes before the grab and is never seen.
constexpr auto kShortcutHold = std::chrono::milliseconds(100);

// Presses the keys in order, holds them and releases them in reverse, as a user presses a shortcut.
void pressShortcut(Display* display, std::initializer_list<KeySym> keysyms)
{
    std::vector<unsigned> codes;
    for (KeySym keysym : keysyms)
        codes.push_back(XKeysymToKeycode(display, keysym));
    for (unsigned code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    QThread::msleep(static_cast<unsigned long>(kShortcutHold.count()));
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
}

} // namespace

QString InputMethodFramework::start()
{
    stop();
    const QString stateFolder = qEnvironmentVariable("QB_IM_SESSION_STATE");
    if (stateFolder.isEmpty() || configHome().isEmpty())
        return QStringLiteral("the im_session fixture's environment is missing");
    m_pidFile =
        stateFolder + QStringLiteral("/frameworks/") + QString::fromLatin1(name()) + QStringLiteral(".pid");
    // The framework and everything it starts in a process group of their own, which the session's stop
    // script ends should the test not get to.
    m_process.setChildProcessModifier([] { ::setsid(); });
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(stateFolder + QStringLiteral("/frameworks/") +
                                    QString::fromLatin1(name()) + QStringLiteral(".log"));
    const QString why = m_kind == Kind::fcitx5 ? startFcitx() : startIbus();
    if (!why.isEmpty())
        stop();
    return why;
}

QString InputMethodFramework::startFcitx()
{
    const QString program = QStringLiteral(QB_FCITX5);
    if (program.isEmpty() || !QFile::exists(program))
        return QStringLiteral("fcitx5 is not installed");
    // Two input methods in the group, the keyboard and pinyin, as a Chinese user has them; pinyin is
    // switched on with the trigger key. fcitx5 leaves the display's keyboard layout alone.
    const QString config = configHome() + QStringLiteral("/fcitx5");
    QDir(config).removeRecursively();
    if (!writeFile(config + QStringLiteral("/profile"),
                   "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                   "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                   "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
                   "[GroupOrder]\n0=Default\n") ||
        !writeFile(config + QStringLiteral("/conf/xcb.conf"), "Allow Overriding System XKB Settings=False\n"))
        return QStringLiteral("cannot write fcitx5's configuration");
    m_process.start(program, {QStringLiteral("--disable=wayland,waylandim")});
    if (!m_process.waitForStarted(kStartMs))
        return QStringLiteral("fcitx5 did not start: ") + m_process.errorString();
    writeFile(m_pidFile, QByteArray::number(m_process.processId()));
    const bool answers =
        waitUntil([&] { return m_state.focusedWindow(0).framework == QLatin1String("fcitx5"); }, kStartMs);
    if (!answers)
        return QStringLiteral("fcitx5 did not come up on the session bus");
    return answeredByThisOne(QStringLiteral("fcitx5"));
}

QString InputMethodFramework::startIbus()
{
    const QString program = QStringLiteral(QB_IBUS_DAEMON);
    if (program.isEmpty() || !QFile::exists(program))
        return QStringLiteral("ibus-daemon is not installed");
    // The US keyboard and libpinyin, switched between with Super+Space by the panel, as IBus sets a
    // Chinese user up. Settings are read from a key file in the session's own folders.
    QDir(configHome() + QStringLiteral("/ibus")).removeRecursively();
    if (!writeFile(configHome() + QStringLiteral("/glib-2.0/settings/keyfile"),
                   "[desktop/ibus/general]\npreload-engines=['xkb:us::eng', 'libpinyin']\n"
                   "engines-order=['xkb:us::eng', 'libpinyin']\n"))
        return QStringLiteral("cannot write IBus's settings");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    // Set but empty (to keep a developer's own IBus out of the test), it would leave the panel without a
    // bus: IBus's clients then find the daemon through the address file it writes.
    environment.remove(QStringLiteral("IBUS_ADDRESS"));
    m_process.setProcessEnvironment(environment);
    m_process.start(
        program, {QStringLiteral("--panel=") + QStringLiteral(QB_IBUS_PANEL), QStringLiteral("--replace")});
    if (!m_process.waitForStarted(kStartMs))
        return QStringLiteral("ibus-daemon did not start: ") + m_process.errorString();
    writeFile(m_pidFile, QByteArray::number(m_process.processId()));
    const bool answers =
        waitUntil([&] { return m_state.focusedWindow(0).framework == QLatin1String("IBus"); }, kStartMs);
    if (!answers)
        return QStringLiteral("IBus did not come up on its bus");
    return answeredByThisOne(QStringLiteral("IBus"));
}

// Another instance on the bus answers as well; the one started here then ends at once, and the test would
// drive a framework it cannot stop.
QString InputMethodFramework::answeredByThisOne(const QString& framework)
{
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(500))
        return {};
    return framework + QStringLiteral(" ended at once: another instance answers on this bus");
}

void InputMethodFramework::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        const qint64 group = m_process.processId();
        ::kill(-static_cast<pid_t>(group), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            ::kill(-static_cast<pid_t>(group), SIGKILL);
            m_process.waitForFinished(10000);
        }
        // What the framework started is in its group too, and may outlive it by a moment.
        ::kill(-static_cast<pid_t>(group), SIGKILL);
    }
    if (!m_pidFile.isEmpty())
        QFile::remove(m_pidFile);
}

QProcessEnvironment InputMethodFramework::targetEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString module = m_kind == Kind::fcitx5 ? QStringLiteral("fcitx") : QStringLiteral("ibus");
    environment.insert(QStringLiteral("GTK_IM_MODULE"), module);
    environment.insert(QStringLiteral("QT_IM_MODULE"), module);
    environment.insert(QStringLiteral("XMODIFIERS"), QStringLiteral("@im=") + module);
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("NO_AT_BRIDGE"));
    environment.remove(QStringLiteral("IBUS_ADDRESS"));
    return environment;
}

bool InputMethodFramework::switchPinyinOn(Display* display, qint64 processId)
{
    using Activity = InputMethodStatus::Activity;
    // A framework slow to answer on a busy machine says neither on nor off: the trigger is pressed again
    // only once it says off, or it would switch pinyin off again.
    Activity activity = Activity::unknown;
    auto answered = [&] {
        activity = m_state.focusedWindow(processId).activity;
        return activity != Activity::unknown;
    };
    const QDeadlineTimer deadline(kSwitchMs);
    if (!waitUntil(answered, kSwitchMs))
        return false;
    while (activity != Activity::on && !deadline.hasExpired()) {
        if (m_kind == Kind::fcitx5)
            pressShortcut(display, {XK_Control_L, XK_space});
        else
            pressShortcut(display, {XK_Super_L, XK_space});
        const QDeadlineTimer retry(kTriggerRetryMs);
        while (!retry.hasExpired() && !deadline.hasExpired()) {
            if (waitUntil(answered, static_cast<int>(deadline.remainingTime())) && activity == Activity::on)
                return true;
            if (activity == Activity::off)
                QThread::msleep(50);
        }
    }
    return activity == Activity::on;
}

bool InputMethodFramework::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired() || (m_process.state() == QProcess::NotRunning))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}
