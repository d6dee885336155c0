#include "platform/linux/X11Ping.h"

#include <algorithm>

#include "platform/linux/XlibIncludes.h"

const long X11Ping::kAnswerMask = StructureNotifyMask | SubstructureNotifyMask;

X11Ping::X11Ping(Display* display)
    : m_display(display), m_wmProtocols(XInternAtom(display, "WM_PROTOCOLS", False)),
      m_wmPing(XInternAtom(display, "_NET_WM_PING", False))
{
}

unsigned long X11Ping::pingableWindow(unsigned long window) const
{
    for (Window current = window; current != kXNone;) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(m_display, current, &protocols, &count)) {
            const bool takesPings = std::find(protocols, protocols + count, m_wmPing) != protocols + count;
            XFree(protocols);
            return takesPings ? current : kXNone;
        }
        Window root = kXNone, parent = kXNone;
        Window* children = nullptr;
        unsigned childCount = 0;
        if (!XQueryTree(m_display, current, &root, &parent, &children, &childCount))
            return kXNone;
        if (children)
            XFree(children);
        current = parent == root ? kXNone : parent;
    }
    return kXNone;
}

void X11Ping::send(unsigned long window, long serial) const
{
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = m_wmProtocols;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(m_wmPing);
    ping.xclient.data.l[1] = serial;
    ping.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(m_display, window, False, NoEventMask, &ping);
}

std::optional<X11Ping::Answer> X11Ping::answerIn(const XEvent& event) const
{
    if (event.type != ClientMessage || event.xclient.message_type != m_wmProtocols ||
        event.xclient.format != 32 || static_cast<Atom>(event.xclient.data.l[0]) != m_wmPing)
        return std::nullopt;
    return Answer{static_cast<Window>(event.xclient.data.l[2]), event.xclient.data.l[1]};
}

void X11Ping::listenForAnswers(bool listen)
{
    if (listen == m_listening)
        return;
    m_listening = listen;
    XSelectInput(m_display, DefaultRootWindow(m_display), listen ? kAnswerMask : NoEventMask);
    XFlush(m_display);
}
