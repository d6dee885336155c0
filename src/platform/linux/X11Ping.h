#pragma once

#include <optional>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

// _NET_WM_PING, which a client answers from its event loop once it has handled every event sent to it
// before the ping. The client sends the answer to the root window for the window manager; a connection
// that wants it too selects kAnswerMask on the root while a ping is out.
class X11Ping {
public:
    // GTK sends the answer to those that select the root's substructure events, Qt to its structure events.
    static const long kAnswerMask;

    explicit X11Ping(Display* display);

    // The top-level window of the client `window` belongs to (the window itself or an ancestor listing
    // WM_PROTOCOLS) when it takes pings; 0 otherwise, or when the window is gone (that error stays on the
    // connection for the caller to take).
    unsigned long pingableWindow(unsigned long window) const;
    // Sends `window` the ping `serial`; a window that went away meanwhile leaves its error on the connection.
    void send(unsigned long window, long serial) const;

    struct Answer {
        unsigned long window = 0;
        long serial = 0;
    };
    // The answer `event` carries; nothing when it is no ping answer.
    std::optional<Answer> answerIn(const XEvent& event) const;
    // Selects kAnswerMask on the root while pings are out, and nothing once none is (the root's other events
    // are many and of no use here).
    void listenForAnswers(bool listen);

private:
    Display* m_display;
    unsigned long m_wmProtocols;
    unsigned long m_wmPing;
    bool m_listening = false;
};
