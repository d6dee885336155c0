#include "platform/linux/X11ToolkitConnection.h"

#include <QGuiApplication>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "platform/linux/XlibIncludes.h"

namespace {

// A full repaint of a large main window takes about this much; the system may allow less.
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

} // namespace

void X11ToolkitConnection::enlargeSendBuffer()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    // The kernel holds the size to what the system allows (net.core.wmem_max), without a failure.
    const int bytes = kSendBufferBytes;
    if (setsockopt(ConnectionNumber(display), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0)
        qWarning("The X connection's send buffer keeps its size: %s", strerror(errno));
}
