#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <cstdint>

// A small window above the others that never takes the focus and lets every click through: where the
// floating pill shows. The caller never waits on the display server for it: each call records what should
// show and returns at once, and the backend brings the screen in step on a thread of its own; when the
// server is slow it shows the newest picture and skips the ones between.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;

    // The picture to show, premultiplied ARGB in screen pixels; the window takes its size.
    virtual void setPicture(const QImage& picture) = 0;
    // The window's top-left corner on the desktop, in screen pixels.
    virtual void moveTo(QPoint topLeft) = 0;
    // Where no compositing manager blends the window's soft edges: the pixels of the picture that show
    // (screen pixels). Empty: all of them, for a compositor to blend.
    virtual void setShape(const QRegion& shape) = 0;
    // How opaque a compositing manager draws the window, 0 to 1 (without one it is drawn as it is).
    virtual void setOpacity(double opacity) = 0;
    // Shown above the other windows, or gone from the screen.
    virtual void setVisible(bool visible) = 0;
};
