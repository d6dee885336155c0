// A clipboard owner that hands its contents over slowly, as the clipboard of a remote or virtual machine
// does over its link: it takes the CLIPBOARD selection and serves a text, and optionally a picture, in pieces
// (INCR) at a set rate, to every requestor at once. Prints "OWNED" once the selection is its own, "ASKED
// <target>" for each request, and "SENT <bytes>" after each piece.
//   --text <bytes>        the plain text's size (numbered lines), sent whole when it fits in one piece
//   --image <bytes>       an image/png of that size (not a real picture: only its size and bytes matter)
//   --rate <bytes/s>      the link's rate, shared by all transfers under way
//   --piece <bytes>       the size of one piece (and the largest format sent whole)
//   --quiet-size          announce no size in the INCR header, as xclip does
//   --die-after <bytes>   end the process abruptly once that many bytes of pieces went out, as an owner that
//                         crashes mid-transfer
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Format {
    Atom target;
    std::string bytes;
};

struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    const std::string* bytes;
    size_t sent = 0;
    bool deleted = false; // the requestor took the last piece: the next may go
    Clock::time_point lastActivity;
};

// Numbered lines, cut to `bytes`: ASCII, so that any cut leaves valid text.
std::string numberedText(size_t bytes)
{
    std::string text;
    text.reserve(bytes + 64);
    char line[64];
    for (int number = 0; text.size() < bytes; ++number)
        text.append(line,
                    std::snprintf(line, sizeof line, "%08d the clipboard of a remote machine\n", number));
    text.resize(bytes);
    return text;
}

std::string imageBytes(size_t bytes)
{
    std::string image = "\x89PNG\r\n\x1a\n";
    while (image.size() < bytes)
        image.push_back(static_cast<char>(image.size() * 31 % 251));
    image.resize(bytes);
    return image;
}

size_t argument(int argc, char** argv, const char* name, size_t fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return static_cast<size_t>(std::strtoull(argv[i + 1], nullptr, 10));
    }
    return fallback;
}

bool flag(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t textBytes = argument(argc, argv, "--text", 1024);
    const size_t image = argument(argc, argv, "--image", 0);
    const double rate = static_cast<double>(argument(argc, argv, "--rate", 640 * 1024));
    const size_t pieceBytes = argument(argc, argv, "--piece", 64 * 1024);
    const size_t dieAfter = argument(argc, argv, "--die-after", 0);
    const bool quietSize = flag(argc, argv, "--quiet-size");

    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom timestamp = XInternAtom(display, "TIMESTAMP", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    std::vector<Format> formats{{XInternAtom(display, "UTF8_STRING", False), numberedText(textBytes)}};
    formats.push_back({XInternAtom(display, "text/plain;charset=utf-8", False), formats.front().bytes});
    if (image > 0)
        formats.push_back({XInternAtom(display, "image/png", False), imageBytes(image)});

    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // A time of the server's for the selection, from a change of our own property.
    XSelectInput(display, window, PropertyChangeMask);
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do
        XNextEvent(display, &event);
    while (event.type != PropertyNotify);
    const Time ownedSince = event.xproperty.time;
    XSetSelectionOwner(display, clipboard, window, ownedSince);
    if (XGetSelectionOwner(display, clipboard) != window) {
        XCloseDisplay(display);
        return 1;
    }
    std::printf("OWNED\n");
    std::fflush(stdout);

    std::vector<Transfer> transfers;
    size_t sentInAll = 0;
    // The link carries one piece at a time: the next may go once the last one's share of time has passed.
    Clock::time_point linkFreeAt = Clock::now();
    const auto pieceTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(pieceBytes) / rate));
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (event.type == SelectionClear) {
                XCloseDisplay(display);
                return 0; // someone else copied: ours is gone
            }
            if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                for (Transfer& transfer : transfers) {
                    if (transfer.requestor == event.xproperty.window &&
                        transfer.property == event.xproperty.atom)
                        transfer.deleted = true;
                }
                continue;
            }
            if (event.type != SelectionRequest)
                continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            if (char* name = XGetAtomName(display, request.target)) {
                std::printf("ASKED %s\n", name);
                std::fflush(stdout);
                XFree(name);
            }
            XSelectionEvent notify{};
            notify.type = SelectionNotify;
            notify.requestor = request.requestor;
            notify.selection = request.selection;
            notify.target = request.target;
            notify.time = request.time;
            notify.property = request.property ? request.property : request.target;
            if (request.target == targets) {
                std::vector<long> offered{static_cast<long>(targets), static_cast<long>(timestamp)};
                for (const Format& format : formats)
                    offered.push_back(static_cast<long>(format.target));
                XChangeProperty(display, request.requestor, notify.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()),
                                static_cast<int>(offered.size()));
            } else if (request.target == timestamp) {
                const long time = static_cast<long>(ownedSince);
                XChangeProperty(display, request.requestor, notify.property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&time), 1);
            } else {
                const Format* found = nullptr;
                for (const Format& format : formats) {
                    if (format.target == request.target)
                        found = &format;
                }
                if (!found) {
                    notify.property = 0;
                } else if (found->bytes.size() <= pieceBytes) {
                    XChangeProperty(display, request.requestor, notify.property, found->target, 8,
                                    PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(found->bytes.data()),
                                    static_cast<int>(found->bytes.size()));
                } else {
                    XSelectInput(display, request.requestor, PropertyChangeMask);
                    const long size = quietSize ? 0 : static_cast<long>(found->bytes.size());
                    XChangeProperty(display, request.requestor, notify.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), quietSize ? 0 : 1);
                    transfers.push_back({request.requestor, notify.property, found->target, &found->bytes, 0,
                                         false, Clock::now()});
                }
            }
            XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&notify));
            XFlush(display);
        }

        const Clock::time_point now = Clock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (!it->deleted) {
                // A requestor that stopped taking pieces is given up on, as toolkits do.
                it = now - it->lastActivity > std::chrono::seconds(10) ? transfers.erase(it) : it + 1;
                continue;
            }
            if (now < linkFreeAt) {
                ++it;
                continue;
            }
            const size_t piece = std::min(pieceBytes, it->bytes->size() - it->sent);
            XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->bytes->data() + it->sent),
                            static_cast<int>(piece));
            XFlush(display);
            it->sent += piece;
            it->deleted = false;
            it->lastActivity = now;
            sentInAll += piece;
            linkFreeAt = now + pieceTime;
            std::printf("SENT %zu\n", sentInAll);
            std::fflush(stdout);
            if (dieAfter > 0 && sentInAll >= dieAfter)
                _exit(3); // as a crash: no goodbye to the X server
            it = piece == 0 ? transfers.erase(it) : it + 1;
        }

        int waitMs = 1000;
        for (const Transfer& transfer : transfers) {
            if (transfer.deleted) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(linkFreeAt - Clock::now());
                waitMs = std::max<int>(0, std::min<int>(waitMs, static_cast<int>(left.count())));
            }
        }
        // Sending a large piece may have read requests off the socket into Xlib's queue, where polling the
        // socket would not see them.
        if (XEventsQueued(display, QueuedAlready) > 0)
            continue;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        ::poll(&connection, 1, waitMs);
    }
}
