#pragma once

#include "platform/CompositorWatch.h"

#include <QByteArray>
#include <memory>

// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs. A thread of its own waits on a
// connection of its own for XFixes' news of the selection's owner: taken, or let go by its window or client.
// The owner alone is not trusted: a client that holds the selection but draws nothing (a manager with its
// compositing suspended, one that has stepped aside for a full-screen window, a program that only took the
// selection) would leave a shapeless window in a black box. A manager that draws redirects the root
// window's children by hand; the watch sees that by asking the same of a window of its own, which the X
// server then refuses.
class X11CompositorWatch final : public CompositorWatch {
public:
    // Watches `displayName`, or $DISPLAY when empty.
    explicit X11CompositorWatch(QByteArray displayName = {});
    ~X11CompositorWatch() override; // stop()

    Status start(Handler handler) override;
    void recheck() override;
    void stop() override;

private:
    class Reader;

    QByteArray m_displayName;
    std::unique_ptr<Reader> m_reader; // the caller's thread
};
