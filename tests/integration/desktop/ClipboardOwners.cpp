/*
 * Test helpers that stand in for other X11 clients around the clipboard, each on its own Xlib
 * connection opened from the default display. The helpers watch who owns CLIPBOARD, take it
 * without ever answering, or request the selection as a paste target would. SlowOwnerProcess runs
 * an external owner program and learns its state from the lines it writes to stdout. Every helper
 * turns inert when its connection fails to open: methods return 0, empty or nothing.
 */
#include "ClipboardOwners.h"

#include <QTest>

#include "platform/linux/XlibIncludes.h"

#include <unistd.h>

ClipboardOwnerWatch::ClipboardOwnerWatch() : m_display(XOpenDisplay(nullptr)) {}

ClipboardOwnerWatch::~ClipboardOwnerWatch()
{
    if (m_display)
        XCloseDisplay(m_display);
}

unsigned long ClipboardOwnerWatch::owner()
{
    // The atom is interned on every call, and 0 comes back without a connection.
    return m_display ? XGetSelectionOwner(m_display, XInternAtom(m_display, "CLIPBOARD", 0)) : 0;
}

SilentOwner::SilentOwner() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    // Since this connection is never read, requests for the selection queue up unanswered.
    XSetSelectionOwner(m_display, XInternAtom(m_display, "CLIPBOARD", 0), window, CurrentTime);
    // Syncing makes ownership take effect on the server before the constructor returns.
    XSync(m_display, 0);
}

SilentOwner::~SilentOwner()
{
    if (m_display)
        XCloseDisplay(m_display);
}

PasteRequester::PasteRequester() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XSync(m_display, 0);
}

PasteRequester::~PasteRequester()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QByteArray PasteRequester::request(bool fromPrimary)
{
    if (!m_display)
        return {};
    const Atom selection = XInternAtom(m_display, fromPrimary ? "PRIMARY" : "CLIPBOARD", 0);
    const Atom property = XInternAtom(m_display, "QB_PASTED", 0);
    // Clearing first keeps a previous answer from being read as this one.
    XDeleteProperty(m_display, m_window, property);
    XConvertSelection(m_display, selection, XInternAtom(m_display, "UTF8_STRING", 0), property, m_window,
                      CurrentTime);
    XFlush(m_display);
    // About 600 polls of 5 ms each, so roughly three seconds before giving up.
    for (int waited = 0; waited < 3000; waited += 5) {
        XEvent event;
        if (XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &event)) {
            // A property of None means the owner refused the conversion.
            if (event.xselection.property == kXNone)
                return {};
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            QByteArray text;
            // The delete flag removes the property once read. For 8-bit UTF8_STRING data, the item
            // count equals the byte count.
            if (XGetWindowProperty(m_display, m_window, property, 0, 1 << 20, 1, AnyPropertyType, &type,
                                   &format, &items, &left, &data) == Success &&
                data)
                text = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(items));
            if (data)
                XFree(data);
            return text;
        }
        usleep(5000);
    }
    return {};
}

#ifdef QB_SLOW_CLIPBOARD_OWNER
SlowOwnerProcess::SlowOwnerProcess(const QStringList& arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QB_SLOW_CLIPBOARD_OWNER), arguments);
}

SlowOwnerProcess::~SlowOwnerProcess()
{
    m_process.kill();
    m_process.waitForFinished(30000);
}

void SlowOwnerProcess::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end = 0;
    // A partial tail stays in m_pending. For example, "OWNED\nSENT 4" sets m_owner and keeps "SENT
    // 4" until its newline arrives.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line == "OWNED")
            m_owner = true;
        else if (line.startsWith("SENT "))
            m_sent = line.mid(5).toLongLong();
        else if (line.startsWith("ASKED "))
            m_asked.append(QString::fromLatin1(line.mid(6)));
    }
}

bool SlowOwnerProcess::waitUntilOwner()
{
    return QTest::qWaitFor(
               [&] {
                   readLines();
                   // An exited process also ends the wait, but then m_owner stays false.
                   return m_owner || m_process.state() == QProcess::NotRunning;
               },
               30000) &&
           m_owner;
}

qint64 SlowOwnerProcess::sentBytes()
{
    readLines();
    return m_sent;
}

QStringList SlowOwnerProcess::asked()
{
    readLines();
    return m_asked;
}
#endif
