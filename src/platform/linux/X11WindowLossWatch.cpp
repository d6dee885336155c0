#include "platform/linux/X11WindowLossWatch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <cstring>

#include "platform/linux/XlibIncludes.h"

namespace {

quint32 readCard32(const unsigned char* at)
{
    quint32 value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

X11WindowLossWatch::X11WindowLossWatch()
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11WindowLossWatch::~X11WindowLossWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

void X11WindowLossWatch::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

bool X11WindowLossWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    // The wire layout: the type in the first byte, its top bit marking an event another client sent (which
    // destroyed nothing); a DestroyNotify names the destroyed window at byte 8.
    const auto* bytes = static_cast<const unsigned char*>(message);
    if (bytes[0] != DestroyNotify)
        return false;
    if (m_handler)
        m_handler(readCard32(bytes + 8));
    return false;
}
