#pragma once

#include "platform/OverlayWindow.h"

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <thread>

// The overlay as an X window of its own, on a connection of its own that only its thread uses: an
// override-redirect window (no window manager places, decorates or focuses it), with a 32-bit visual where
// the server has one so that a compositing manager can blend its soft edges, an empty input shape (clicks go
// through to the window beneath) and, when asked, a bounding shape cut to the picture. The thread creates the
// window at once and then, whenever woken, brings the window in step with the newest of what was asked, and
// puts the picture again when the server asks for a part of it. Nothing the caller does waits on the server.
class X11OverlayWindow final : public OverlayWindow {
public:
    // On `displayName`, or on $DISPLAY when empty.
    explicit X11OverlayWindow(QByteArray displayName = {});
    ~X11OverlayWindow() override; // takes the window down and ends the thread

    void setPicture(const QImage& picture) override;
    void moveTo(QPoint topLeft) override;
    void setShape(const QRegion& shape) override;
    void setOpacity(double opacity) override;
    void setVisible(bool visible) override;

    // The window once the thread has made it, else 0 (tests look at its pixels).
    unsigned long windowId() const { return m_window.load(); }

private:
    struct Wanted {
        QImage picture;
        quint64 pictureSerial = 0;
        QPoint position;
        QRegion shape;
        double opacity = 1.0;
        bool visible = false;
    };
    class Connection;

    void change(const std::function<void(Wanted&)>& edit);
    void run();

    QByteArray m_displayName;
    std::mutex m_mutex; // guards m_wanted and m_stopping
    Wanted m_wanted;
    bool m_stopping = false;
    int m_wakeFd = -1;
    std::atomic<unsigned long> m_window{0};
    std::thread m_thread; // last: started once the rest is set up
};
