#include "platform/linux/LinuxInputMethodState.h"

#include "platform/linux/X11PrivateDisplay.h"
#include "platform/linux/X11WindowProperty.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>

#include "platform/linux/XlibIncludes.h"

namespace {

using Activity = InputMethodStatus::Activity;
using Composition = InputMethodStatus::Composition;

const QString kFcitxService = QStringLiteral("org.fcitx.Fcitx5");
const QString kFcitxController = QStringLiteral("/controller");
const QString kFcitxControllerInterface = QStringLiteral("org.fcitx.Fcitx.Controller1");
// fcitx5's State(): no input context has the focus, the focused one types plain keys, or an input method
// is switched on in it.
constexpr int kFcitxNoFocusedContext = 0;
constexpr int kFcitxActive = 2;

const QString kIbusService = QStringLiteral("org.freedesktop.IBus");
const QString kIbusPath = QStringLiteral("/org/freedesktop/IBus");
// IBus engines that only map the keyboard layout; every other engine composes.
const QString kIbusLayoutEnginePrefix = QStringLiteral("xkb:");

InputMethodStatus status(Activity activity, const QString& framework)
{
    return {activity, activity == Activity::on ? Composition::unknown : Composition::none, framework};
}

// "@im=fcitx" -> "fcitx"; empty for none.
QByteArray ximServerName(const QByteArray& xmodifiers)
{
    const qsizetype at = xmodifiers.indexOf("@im=");
    if (at < 0)
        return {};
    QByteArray name = xmodifiers.mid(at + 4);
    if (const qsizetype end = name.indexOf('@'); end >= 0)
        name.truncate(end);
    name = name.trimmed();
    return name == "none" ? QByteArray() : name;
}

// The display number of ":0.0" or "host:12": IBus names its address file after it.
QByteArray displayNumber(const QByteArray& display)
{
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return {};
    QByteArray number = display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    return number;
}

QByteArray machineId()
{
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray id = file.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

bool isTimeout(const QDBusMessage& reply)
{
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

// The name of the engine in an IBusEngineDesc as IBus sends it: (s a{sv} s …), the name right after the
// type name and the attachments.
QString engineName(const QVariant& reply)
{
    QVariant value = reply;
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType)
        return {};
    QString typeName;
    QString name;
    argument.beginStructure();
    argument >> typeName;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant attachment;
        argument.beginMapEntry();
        argument >> key >> attachment;
        argument.endMapEntry();
    }
    argument.endMap();
    argument >> name;
    argument.endStructure();
    return name;
}

} // namespace

// The target's choice of input method, from its environment.
struct LinuxInputMethodState::TargetEnvironment {
    bool readable = false;
    bool namesFcitx = false;
    bool namesIbus = false;
    QByteArray ximServer; // from XMODIFIERS
    QByteArray ibusAddress;

    // Whether the target may talk to the framework: it names it, or names none (toolkits then pick one by
    // themselves), or cannot be read.
    bool mayUse(bool names) const { return !readable || names || !namesAny(); }
    bool namesAny() const { return namesFcitx || namesIbus || !ximServer.isEmpty(); }

    static TargetEnvironment of(qint64 processId)
    {
        TargetEnvironment environment;
        if (processId <= 0)
            return environment;
        QFile file(QStringLiteral("/proc/%1/environ").arg(processId));
        if (!file.open(QIODevice::ReadOnly))
            return environment;
        environment.readable = true;
        for (const QByteArray& entry : file.readAll().split('\0')) {
            const qsizetype equals = entry.indexOf('=');
            if (equals <= 0)
                continue;
            const QByteArray name = entry.first(equals);
            const QByteArray value = entry.mid(equals + 1);
            if (name == "GTK_IM_MODULE" || name == "QT_IM_MODULE" || name == "XMODIFIERS") {
                const QByteArray lower = value.toLower();
                environment.namesFcitx = environment.namesFcitx || lower.contains("fcitx");
                environment.namesIbus = environment.namesIbus || lower.contains("ibus");
                if (name == "XMODIFIERS")
                    environment.ximServer = ximServerName(value);
            } else if (name == "IBUS_ADDRESS") {
                environment.ibusAddress = value;
            }
        }
        return environment;
    }
};

LinuxInputMethodState::LinuxInputMethodState(QByteArray displayName)
    : m_displayName(displayName.isEmpty() ? qgetenv("DISPLAY") : std::move(displayName))
{
}

LinuxInputMethodState::~LinuxInputMethodState()
{
    if (!m_ibusConnectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_ibusConnectionName);
}

InputMethodStatus LinuxInputMethodState::focusedWindow(qint64 processId)
{
    const TargetEnvironment environment = TargetEnvironment::of(processId);
    const QByteArray xim = environment.ximServer.toLower();
    const bool namesFcitx = environment.namesFcitx || xim == "fcitx";
    if (environment.mayUse(namesFcitx)) {
        // fcitx5 also serves IBus's clients (and publishes an IBus address of its own): its word stands,
        // unless the target asks for IBus and fcitx5 knows no input context of it.
        if (const std::optional<InputMethodStatus> fcitx = askFcitx(namesFcitx);
            fcitx && (fcitx->activity != Activity::off || !environment.namesIbus || namesFcitx))
            return *fcitx;
    }
    if (environment.mayUse(environment.namesIbus || xim == "ibus")) {
        if (std::optional<InputMethodStatus> ibus = askIbus(environment))
            return *ibus;
    }
    // Another XIM server (uim, kinput2, …) cannot be asked what it does.
    if (!xim.isEmpty() && xim != "fcitx" && xim != "ibus" && ximServerRuns(environment.ximServer))
        return status(Activity::unknown, QStringLiteral("XIM"));
    return {};
}

std::optional<InputMethodStatus> LinuxInputMethodState::askFcitx(bool targetNamesIt)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kFcitxService, kFcitxController,
                                                       kFcitxControllerInterface, QStringLiteral("State"));
    call.setAutoStartService(false);
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, static_cast<int>(kCallTimeout.count()));
    const QString fcitx = QStringLiteral("fcitx5");
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return std::nullopt;
        qWarning("fcitx5 did not say whether an input method is on: %s",
                 qUtf8Printable(reply.errorMessage()));
        return status(Activity::unknown, fcitx);
    }
    if (reply.arguments().size() != 1)
        return status(Activity::unknown, fcitx);
    const int state = reply.arguments().first().toInt();
    if (state == kFcitxActive)
        return status(Activity::on, fcitx);
    // No focused context: the target is no client of fcitx5, unless it says it is and has not told fcitx5
    // of its focus yet.
    if (state == kFcitxNoFocusedContext && targetNamesIt)
        return status(Activity::unknown, fcitx);
    return status(Activity::off, fcitx);
}

std::optional<InputMethodStatus> LinuxInputMethodState::askIbus(const TargetEnvironment& environment)
{
    QByteArray address = environment.ibusAddress;
    if (address.isEmpty())
        address = qgetenv("IBUS_ADDRESS");
    if (address.isEmpty())
        address = ibusAddressFile();
    if (address.isEmpty())
        return std::nullopt;
    const std::optional<QDBusConnection> bus = ibusBus(address);
    if (!bus)
        return std::nullopt; // an address left behind by an IBus that is gone
    const QString ibus = QStringLiteral("IBus");
    const int timeout = static_cast<int>(kCallTimeout.count());
    const QDBusMessage context =
        bus->call(QDBusMessage::createMethodCall(kIbusService, kIbusPath, kIbusService,
                                                 QStringLiteral("CurrentInputContext")),
                  QDBus::Block, timeout);
    // IBus answers with an error when no input context has the focus: the target is no client of it.
    if (context.type() == QDBusMessage::ErrorMessage)
        return status(isTimeout(context) ? Activity::unknown : Activity::off, ibus);
    // The focused context's engine is the global one (IBus's default); another client may not ask the
    // context itself.
    const QDBusMessage engine =
        bus->call(QDBusMessage::createMethodCall(kIbusService, kIbusPath, kIbusService,
                                                 QStringLiteral("GetGlobalEngine")),
                  QDBus::Block, timeout);
    // An error other than a time-out: no engine has been set yet, and keys pass as they are.
    if (engine.type() == QDBusMessage::ErrorMessage)
        return status(isTimeout(engine) ? Activity::unknown : Activity::off, ibus);
    if (engine.arguments().size() != 1)
        return status(Activity::unknown, ibus);
    const QString name = engineName(engine.arguments().first());
    if (name.isEmpty())
        return status(Activity::unknown, ibus);
    return status(name.startsWith(kIbusLayoutEnginePrefix) ? Activity::off : Activity::on, ibus);
}

std::optional<QDBusConnection> LinuxInputMethodState::ibusBus(const QByteArray& address)
{
    std::lock_guard lock(m_mutex);
    if (!m_ibusConnectionName.isEmpty()) {
        QDBusConnection existing(m_ibusConnectionName);
        if (m_ibusAddress == address && existing.isConnected())
            return existing;
        QDBusConnection::disconnectFromBus(m_ibusConnectionName);
        m_ibusConnectionName.clear();
    }
    static std::atomic<int> s_connections = 0;
    const QString name = QStringLiteral("qb-ibus-%1").arg(++s_connections);
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    if (!connection.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    m_ibusConnectionName = name;
    m_ibusAddress = address;
    return connection;
}

QByteArray LinuxInputMethodState::ibusAddressFile() const
{
    const QByteArray number = displayNumber(m_displayName);
    if (number.isEmpty())
        return {};
    QByteArray host = m_displayName.first(m_displayName.lastIndexOf(':'));
    if (host.isEmpty())
        host = "unix";
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.config");
    folder += QStringLiteral("/ibus/bus");
    const QString suffix = QString::fromUtf8("-" + host + "-" + number);
    // IBus names the file after the machine id; look for another one of this display where that is missing.
    QString path = folder + u'/' + QString::fromUtf8(machineId()) + suffix;
    if (!QFileInfo::exists(path)) {
        const QFileInfoList candidates = QDir(folder).entryInfoList({u'*' + suffix}, QDir::Files, QDir::Time);
        if (candidates.isEmpty())
            return {};
        path = candidates.first().filePath();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("IBUS_ADDRESS="))
            return line.mid(13).trimmed();
    }
    return {};
}

bool LinuxInputMethodState::ximServerRuns(const QByteArray& name) const
{
    QString error;
    const std::unique_ptr<X11PrivateDisplay> connection = X11PrivateDisplay::open(m_displayName, &error);
    if (!connection)
        return false;
    Display* display = connection->display();
    const Atom serversAtom = XInternAtom(display, "XIM_SERVERS", True);
    if (serversAtom == kXNone)
        return false;
    const std::optional<X11WindowProperty> servers =
        X11WindowProperty::read(display, DefaultRootWindow(display), serversAtom);
    if (!servers)
        return false;
    const QByteArray wanted = "@server=" + name;
    for (unsigned long atom : servers->longs()) {
        char* atomName = XGetAtomName(display, atom);
        const bool found = atomName && wanted == atomName;
        if (atomName)
            XFree(atomName);
        if (found)
            return true;
    }
    connection->syncAndTakeError();
    return false;
}
