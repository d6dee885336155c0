#include "platform/linux/X11PrivateDisplay.h"

#include <cstdlib>
#include <cstring>
#include <utility>

// As in XlibIncludes.h, plus Xlib's internal header and XTEST's protocol, which only this file needs.
#define KeyCode XKeyCode
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/xtestproto.h>
#undef KeyCode
#undef Status
#undef Bool
#undef None

namespace {

// Xlib calls the hook on whichever thread made the failing request, with the display locked. The first
// error code since it was last taken lives on the connection itself (an extension data record Xlib frees
// with the display), so no table shared by all connections is needed: a connection opened at the address of
// one just closed starts with a record of its own.
int recordError(Display* display, xError* error, XExtCodes* codes, int* returnCode)
{
    XExtData* record = XFindOnExtensionList(&display->ext_data, codes->extension);
    if (!record)
        return 0; // not ours after all: let Xlib's handler have it
    int& firstError = *reinterpret_cast<int*>(record->private_data);
    if (firstError == 0)
        firstError = error->errorCode;
    *returnCode = 0;
    return 1; // handled: Xlib's process-wide handler is not called
}

} // namespace

std::unique_ptr<X11PrivateDisplay> X11PrivateDisplay::open(const QByteArray& displayName, QString* error)
{
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) {
        if (error) {
            const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
            *error = name.isEmpty() ? QStringLiteral("没有设置 X 显示（DISPLAY 为空）")
                                    : QStringLiteral("无法连接 X 显示 %1").arg(QString::fromLocal8Bit(name));
        }
        return nullptr;
    }
    // An extension record of our own carries the per-connection error hook; Xlib asks every extension's
    // hook about an error before its global handler.
    XExtCodes* codes = XAddExtension(display);
    auto* record = static_cast<XExtData*>(std::calloc(1, sizeof(XExtData)));
    auto* firstError = static_cast<int*>(std::calloc(1, sizeof(int)));
    if (!codes || !record || !firstError) {
        std::free(record);
        std::free(firstError);
        XCloseDisplay(display);
        if (error)
            *error = QStringLiteral("无法建立 X 连接");
        return nullptr;
    }
    record->number = codes->extension;
    record->private_data = reinterpret_cast<XPointer>(firstError); // Xlib frees both when the display closes
    XAddToExtensionList(&display->ext_data, record);
    XESetError(display, codes->extension, &recordError);
    return std::unique_ptr<X11PrivateDisplay>(new X11PrivateDisplay(display, firstError));
}

X11PrivateDisplay::X11PrivateDisplay(Display* display, int* firstError)
    : m_display(display), m_firstError(firstError)
{
}

X11PrivateDisplay::~X11PrivateDisplay()
{
    XCloseDisplay(m_display);
}

unsigned long X11PrivateDisplay::resourceMask() const
{
    return m_display->resource_mask;
}

int X11PrivateDisplay::syncAndTakeError()
{
    XSync(m_display, 0);
    LockDisplay(m_display); // the hook writes under the same lock
    const int first = std::exchange(*m_firstError, 0);
    UnlockDisplay(m_display);
    return first;
}

bool X11PrivateDisplay::hasXTest()
{
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(m_display, XTestExtensionName, &opcode, &firstEvent, &firstError))
        return false;
    m_xtestOpcode = opcode;
    return true;
}

void X11PrivateDisplay::fakeKeyEvent(unsigned keycode, bool press)
{
    if (m_xtestOpcode == 0)
        return;
    LockDisplay(m_display);
    auto* request = static_cast<xXTestFakeInputReq*>(
        _XGetRequest(m_display, X_XTestFakeInput, sz_xXTestFakeInputReq)); // as GetReq does
    // Everything after the header zero: no root window, position or device for a key.
    std::memset(reinterpret_cast<char*>(request) + sz_xReq, 0, sz_xXTestFakeInputReq - sz_xReq);
    request->reqType = static_cast<CARD8>(m_xtestOpcode);
    request->xtReqType = X_XTestFakeInput;
    request->type = press ? KeyPress : KeyRelease;
    request->detail = static_cast<CARD8>(keycode);
    request->time = CurrentTime; // no delay
    UnlockDisplay(m_display);
    if (m_display->synchandler) // as SyncHandle(): synchronous mode, if someone switched it on
        m_display->synchandler(m_display);
}
