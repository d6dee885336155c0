#pragma once

#include "platform/WindowLossWatch.h"

#include <QAbstractNativeEventFilter>

// Reads the DestroyNotify events Qt's own connection receives for our top-level windows (Qt selects their
// structure events), on the main thread, as Qt reads them. Create it on the main thread once the application
// object exists.
class X11WindowLossWatch final : public WindowLossWatch, private QAbstractNativeEventFilter {
public:
    X11WindowLossWatch();
    ~X11WindowLossWatch() override;

    void setHandler(Handler handler) override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    Handler m_handler;
};
