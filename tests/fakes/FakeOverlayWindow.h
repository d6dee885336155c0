#pragma once

#include "platform/OverlayWindow.h"

// Keeps what the caller asked the window to show, as the screen would show it; the test's thread only.
class FakeOverlayWindow final : public OverlayWindow {
public:
    void setPicture(const QImage& newPicture) override
    {
        picture = newPicture;
        ++pictures;
    }
    void moveTo(QPoint topLeft) override { position = topLeft; }
    void setShape(const QRegion& newShape) override { shape = newShape; }
    void setOpacity(double newOpacity) override { opacity = newOpacity; }
    void setVisible(bool shown) override { visible = shown; }

    QImage picture;
    int pictures = 0;
    QPoint position;
    QRegion shape;
    double opacity = 1.0;
    bool visible = false;
};
