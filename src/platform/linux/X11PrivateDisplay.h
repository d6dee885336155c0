#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

typedef struct _XDisplay Display;

// A connection of our own to the X server for one key backend. X errors on it are recorded for the owner to
// read instead of going to Xlib's process-wide handler (whose default ends the process); the hook and the
// record belong to this connection alone, so other threads' connections and handlers are untouched.
//
// XTEST goes through this class, not libXtst: libXtst (like every extension library built on libXext's
// per-display registry) also registers each display with libXext's generic-event registry, which is created
// and destroyed without a lock when the first display registers and the last one closes. Connections
// opened, used and closed on several threads at once then corrupt the heap.
class X11PrivateDisplay {
public:
    // Connects to `displayName`, or to $DISPLAY when empty; null with `error` set when that fails.
    static std::unique_ptr<X11PrivateDisplay> open(const QByteArray& displayName, QString* error);
    ~X11PrivateDisplay(); // closes the connection
    X11PrivateDisplay(const X11PrivateDisplay&) = delete;
    X11PrivateDisplay& operator=(const X11PrivateDisplay&) = delete;

    Display* display() const { return m_display; }
    // The bits of a resource id (a window's, say) that vary within one client's ids: ids that agree on all
    // the other bits were made by the same client. The server gives every client the same mask.
    unsigned long resourceMask() const;

    // Waits until the server has handled every request sent so far, then returns the first error code
    // recorded since the last call (0 for none) and forgets it.
    int syncAndTakeError();

    // Whether the server has the XTEST extension; asked once, before fakeKeyEvent.
    bool hasXTest();
    // Queues an XTEST key press or release on this connection (sent at the next flush or sync).
    void fakeKeyEvent(unsigned keycode, bool press);

private:
    X11PrivateDisplay(Display* display, int* firstError);

    Display* m_display;
    int* m_firstError; // kept on the connection, freed by Xlib when it closes
    int m_xtestOpcode = 0;
};
