#include "platform/linux/X11OverlayWindow.h"

#include "platform/linux/X11PrivateDisplay.h"

#include <QString>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/XlibIncludes.h"
#include <X11/extensions/shapeconst.h>

namespace {

constexpr unsigned long kFullOpacity = 0xFFFFFFFFul;

} // namespace

// The window and what it shows now, on the thread's own connection; the thread's alone.
class X11OverlayWindow::Connection {
public:
    static std::unique_ptr<Connection> open(const QByteArray& displayName, QString* error)
    {
        std::unique_ptr<X11PrivateDisplay> display = X11PrivateDisplay::open(displayName, error);
        if (!display)
            return nullptr;
        auto connection = std::unique_ptr<Connection>(new Connection(std::move(display)));
        *error = connection->create();
        return error->isEmpty() ? std::move(connection) : nullptr;
    }
    ~Connection()
    {
        Display* display = m_display->display();
        if (m_gc)
            XFreeGC(display, m_gc);
        if (m_window)
            XDestroyWindow(display, m_window);
        if (m_colormap)
            XFreeColormap(display, m_colormap);
        XFlush(display);
    }

    Window window() const { return m_window; }
    int fd() const { return ConnectionNumber(m_display->display()); }

    // Reads what the server sent; true when it asked for the picture again.
    bool takeEvents()
    {
        Display* display = m_display->display();
        bool exposed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            exposed = exposed || event.type == Expose;
        }
        return exposed;
    }

    // Brings the window in step with `wanted`: what changed since last time, the picture again when asked.
    void apply(const Wanted& wanted, bool putPictureAgain)
    {
        Display* display = m_display->display();
        if (!wanted.visible) {
            if (m_mapped)
                XUnmapWindow(display, m_window);
            m_mapped = false;
            XFlush(display);
            return;
        }
        const QSize size = wanted.picture.size();
        if (!m_size || *m_size != size || !m_position || *m_position != wanted.position) {
            if (!size.isEmpty())
                XMoveResizeWindow(display, m_window, wanted.position.x(), wanted.position.y(),
                                  static_cast<unsigned>(size.width()), static_cast<unsigned>(size.height()));
            else
                XMoveWindow(display, m_window, wanted.position.x(), wanted.position.y());
            m_size = size;
            m_position = wanted.position;
        }
        if (!m_shape || *m_shape != wanted.shape) {
            setBoundingShape(wanted.shape);
            m_shape = wanted.shape;
        }
        if (!m_opacity || *m_opacity != wanted.opacity) {
            setOpacity(wanted.opacity);
            m_opacity = wanted.opacity;
        }
        // Drawn before the window is mapped, so it never shows an empty frame.
        if (m_pictureSerial != wanted.pictureSerial || putPictureAgain || !m_mapped) {
            putPicture(wanted.picture);
            m_pictureSerial = wanted.pictureSerial;
        }
        if (!m_mapped) {
            XMapRaised(display, m_window);
            m_mapped = true;
        }
        XFlush(display);
    }

private:
    explicit Connection(std::unique_ptr<X11PrivateDisplay> display) : m_display(std::move(display)) {}

    QString create()
    {
        Display* display = m_display->display();
        const int screen = DefaultScreen(display);
        const Window root = RootWindow(display, screen);
        // A visual with alpha lets a compositing manager blend the soft edges; without one the pixels are
        // drawn as they are, and the caller cuts the window to its shape.
        XVisualInfo argb{};
        const bool hasAlpha = XMatchVisualInfo(display, screen, 32, TrueColor, &argb) != 0;
        m_visual = hasAlpha ? argb.visual : DefaultVisual(display, screen);
        m_depth = hasAlpha ? 32 : DefaultDepth(display, screen);
        m_colormap = XCreateColormap(display, root, m_visual, AllocNone);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.colormap = m_colormap;
        attributes.event_mask = ExposureMask;
        m_window = XCreateWindow(display, root, 0, 0, 1, 1, 0, m_depth, InputOutput, m_visual,
                                 CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                                 &attributes);
        // Clicks go through to the window beneath.
        const XserverRegion nothing = XFixesCreateRegion(display, nullptr, 0);
        XFixesSetWindowShapeRegion(display, m_window, ShapeInput, 0, 0, nothing);
        XFixesDestroyRegion(display, nothing);
        // Names, for the tools that list windows and the compositors that style them by kind.
        XClassHint classHint{const_cast<char*>("quorbell"), const_cast<char*>("Quorbell")};
        XSetClassHint(display, m_window, &classHint);
        const QByteArray title = "Quorbell";
        XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.constData()), int(title.size()));
        const Atom notification = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
        XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&notification), 1);
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        m_opacityAtom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
        m_gc = XCreateGC(display, m_window, 0, nullptr);
        if (const int code = m_display->syncAndTakeError())
            return QStringLiteral("X 服务器拒绝了浮动胶囊的窗口（错误 %1）").arg(code);
        return {};
    }

    void setBoundingShape(const QRegion& shape)
    {
        Display* display = m_display->display();
        if (shape.isEmpty()) {
            XFixesSetWindowShapeRegion(display, m_window, ShapeBounding, 0, 0, kXNone);
            return;
        }
        std::vector<XRectangle> rectangles;
        for (const QRect& rect : shape)
            rectangles.push_back({static_cast<short>(rect.x()), static_cast<short>(rect.y()),
                                  static_cast<unsigned short>(rect.width()),
                                  static_cast<unsigned short>(rect.height())});
        const XserverRegion region =
            XFixesCreateRegion(display, rectangles.data(), static_cast<int>(rectangles.size()));
        XFixesSetWindowShapeRegion(display, m_window, ShapeBounding, 0, 0, region);
        XFixesDestroyRegion(display, region);
    }

    void setOpacity(double opacity)
    {
        Display* display = m_display->display();
        if (opacity >= 1.0) {
            XDeleteProperty(display, m_window, m_opacityAtom);
            return;
        }
        const unsigned long value =
            static_cast<unsigned long>(std::lround(std::clamp(opacity, 0.0, 1.0) * double(kFullOpacity)));
        XChangeProperty(display, m_window, m_opacityAtom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }

    void putPicture(const QImage& picture)
    {
        if (picture.isNull())
            return;
        // The server's pixels are 0xAARRGGBB in the client's byte order on every visual we meet; one that
        // keeps blue at the top swaps.
        QImage pixels = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (m_visual->red_mask == 0xff)
            pixels = std::move(pixels).rgbSwapped();
        Display* display = m_display->display();
        // Xlib only reads the pixels, and never frees them (data is taken back below).
        char* data = const_cast<char*>(reinterpret_cast<const char*>(pixels.constBits()));
        XImage* image =
            XCreateImage(display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0, data,
                         static_cast<unsigned>(pixels.width()), static_cast<unsigned>(pixels.height()), 32,
                         static_cast<int>(pixels.bytesPerLine()));
        if (!image)
            return;
        image->byte_order = LSBFirst;
        XPutImage(display, m_window, m_gc, image, 0, 0, 0, 0, static_cast<unsigned>(pixels.width()),
                  static_cast<unsigned>(pixels.height()));
        image->data = nullptr; // the picture's, not Xlib's to free
        XDestroyImage(image);
    }

    std::unique_ptr<X11PrivateDisplay> m_display;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    Colormap m_colormap = 0;
    Window m_window = 0;
    GC m_gc = nullptr;
    Atom m_opacityAtom = 0;

    // What the window shows now; unknown until first set.
    bool m_mapped = false;
    std::optional<QSize> m_size;
    std::optional<QPoint> m_position;
    std::optional<QRegion> m_shape;
    std::optional<double> m_opacity;
    quint64 m_pictureSerial = 0;
};

X11OverlayWindow::X11OverlayWindow(QByteArray displayName) : m_displayName(std::move(displayName))
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        qWarning("The floating pill cannot be shown: no wake-up descriptor for its thread");
        return;
    }
    m_thread = std::thread([this] { run(); });
}

X11OverlayWindow::~X11OverlayWindow()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void X11OverlayWindow::change(const std::function<void(Wanted&)>& edit)
{
    {
        std::lock_guard lock(m_mutex);
        edit(m_wanted);
    }
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_wakeFd, &one, sizeof one);
    }
}

void X11OverlayWindow::setPicture(const QImage& picture)
{
    change([&](Wanted& wanted) {
        wanted.picture = picture;
        ++wanted.pictureSerial;
    });
}

void X11OverlayWindow::moveTo(QPoint topLeft)
{
    change([&](Wanted& wanted) { wanted.position = topLeft; });
}

void X11OverlayWindow::setShape(const QRegion& shape)
{
    change([&](Wanted& wanted) { wanted.shape = shape; });
}

void X11OverlayWindow::setOpacity(double opacity)
{
    change([&](Wanted& wanted) { wanted.opacity = opacity; });
}

void X11OverlayWindow::setVisible(bool visible)
{
    change([&](Wanted& wanted) { wanted.visible = visible; });
}

void X11OverlayWindow::run()
{
    pthread_setname_np(pthread_self(), "qb.overlay");
    QString error;
    std::unique_ptr<Connection> connection = Connection::open(m_displayName, &error);
    if (!connection) {
        qWarning("The floating pill cannot be shown: %s", qPrintable(error));
        return;
    }
    m_window = connection->window();
    pollfd fds[2] = {{connection->fd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        const bool exposed = connection->takeEvents();
        Wanted wanted;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            wanted = m_wanted; // the picture is shared, not copied
        }
        connection->apply(wanted, exposed);
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break; // the server went away
    }
    m_window = 0;
}
