#pragma once

#include <QtGlobal>
#include <functional>

// Tells when one of our windows is destroyed on the display by another program (`xdotool windowclose`, a
// session tool). The toolkit does not notice: it would go on showing, raising and drawing into a window that
// no longer exists, and the user would never see it again.
class WindowLossWatch {
public:
    using Handler = std::function<void(quint64 windowId)>;

    virtual ~WindowLossWatch() = default;

    // Calls `handler` on the main thread with the id of each of our windows destroyed on the display, also
    // of those the toolkit destroys itself (a window made anew): the caller compares it with the window it
    // uses now. Main thread only.
    virtual void setHandler(Handler handler) = 0;
};
