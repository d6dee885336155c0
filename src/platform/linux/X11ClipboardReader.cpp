#include "platform/linux/X11ClipboardReader.h"

#include "platform/linux/X11PrivateDisplay.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/XlibIncludes.h"

namespace {

Q_LOGGING_CATEGORY(lcClipboardReader, "quorbell.clipboard")

using Clock = std::chrono::steady_clock;

// Property reads go in pieces of this many 32-bit units.
constexpr long kPropertyChunkLongs = 256 * 1024;

const QString kPlainText = QStringLiteral("text/plain");
// The password manager's hint holds a word ("secret"); anything longer is not a hint.
constexpr qsizetype kMaxHintBytes = 64;

// A property's items as bytes; 32-bit items come from Xlib as longs and are packed back to 32 bits, as they
// travel on the wire and as QClipboard hands them on.
struct Property {
    Atom type = 0;
    QByteArray bytes;
    std::vector<Atom> atoms; // the items of a 32-bit property
};

using Cause = ClipboardLoss::Cause;
using Contents = ClipboardLoss::Contents;

// What a user calls the contents of a format; `other` for data only its own kind of application reads.
Contents contentsOf(const QString& mimeType)
{
    const QString base = mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (base == kPlainText)
        return Contents::text;
    if (base == u"text/html" || base == u"text/rtf" || base == u"text/richtext" || base == u"application/rtf")
        return Contents::formattedText;
    if (base == u"text/uri-list" || base == u"x-special/gnome-copied-files")
        return Contents::files;
    if (base.startsWith(u"image/"))
        return Contents::image;
    return Contents::other;
}

// The UTF-16 that some applications offer HTML in, as QClipboard recognises it.
bool looksLikeUtf16(const QByteArray& data)
{
    if (data.size() < 2)
        return false;
    const auto first = static_cast<quint8>(data.at(0));
    const auto second = static_cast<quint8>(data.at(1));
    return (first == 0xff && second == 0xfe) || (first == 0xfe && second == 0xff) ||
           (first != 0 && second == 0) || (first == 0 && second != 0);
}

} // namespace

class X11ClipboardReader::Connection {
    friend class X11ClipboardReader;

public:
    Connection(const QByteArray& displayName, const char* selection)
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_connection = X11PrivateDisplay::open(displayName, nullptr);
        if (!m_connection || m_wake < 0)
            return;
        m_display = m_connection->display();
        m_clipboard = atom(selection);
        m_targets = atom("TARGETS");
        m_utf8 = atom("UTF8_STRING");
        m_text = atom("TEXT");
        m_incr = atom("INCR");
        for (std::size_t i = 0; i < m_properties.size(); ++i)
            m_properties[i] = atom(("QB_CLIPBOARD_READ" + std::to_string(i)).c_str());
        m_window = createWindow();
        // The owner's end (its window destroyed, its connection closed) is told to a window that is never
        // left to an owner, so a read can stop at once rather than wait out its limits.
        int errorBase = 0;
        if (XFixesQueryExtension(m_display, &m_fixesEventBase, &errorBase)) {
            int major = 1, minor = 0;
            XFixesQueryVersion(m_display, &major, &minor);
            m_watchWindow = createWindow();
            XFixesSelectSelectionInput(m_display, m_watchWindow, m_clipboard,
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        }
        if (m_connection->syncAndTakeError() != 0)
            m_window = 0;
    }

    ~Connection()
    {
        if (m_display) {
            if (m_window)
                XDestroyWindow(m_display, m_window);
            if (m_watchWindow)
                XDestroyWindow(m_display, m_watchWindow);
            for (const Parked& parked : m_parked)
                XDestroyWindow(m_display, parked.window);
            for (const Drain& drain : m_drains)
                XDestroyWindow(m_display, drain.window);
        }
        m_connection.reset();
        if (m_wake >= 0)
            ::close(m_wake);
    }

    bool isAvailable() const { return m_window != 0; }

    Window owner() { return isAvailable() ? XGetSelectionOwner(m_display, m_clipboard) : 0; }

    void interrupt()
    {
        const quint64 one = 1;
        if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0)
            qCWarning(lcClipboardReader) << "could not wake the clipboard reader";
    }

    ClipboardSnapshot read(CutFlag cut)
    {
        ClipboardSnapshot snapshot;
        if (!beginRead(std::move(cut)))
            return snapshot;
        const Clock::time_point giveUpAt = Clock::now() + kReadLimit;
        const Answer offered = convert(m_targets, giveUpAt);
        if (!offered.property) {
            qCWarning(lcClipboardReader) << "the clipboard's owner did not list its formats";
            snapshot.losses.append({Contents::all, offered.failure});
            return snapshot;
        }
        QList<std::pair<QString, Cause>> leftOut;
        qsizetype total = 0;
        const std::vector<Wanted> wanted = wantedFormats(offered.property->atoms);
        // Once the read is cut short or the owner is gone, nothing more can come.
        std::optional<Cause> ended;
        for (const Wanted& format : wanted) {
            if (!ended && snapshot.formats.size() == kMaxSnapshotFormats) {
                qCWarning(lcClipboardReader)
                    << "clipboard snapshot keeps the first" << kMaxSnapshotFormats << "formats";
                ended = Cause::tooLarge;
            }
            if (!ended && Clock::now() >= giveUpAt) {
                qCWarning(lcClipboardReader) << "clipboard format" << format.mimeType
                                             << "and those after it left out: the owner is too slow";
                ended = Cause::tooSlow;
            }
            if (ended) {
                leftOut.append({format.mimeType, *ended});
                continue;
            }
            const Answer data = convert(format.target, giveUpAt, kMaxSnapshotBytes - total);
            if (!data.property) {
                qCWarning(lcClipboardReader) << "clipboard format" << format.mimeType
                                             << "left out of the snapshot:" << int(data.failure);
                leftOut.append({format.mimeType, data.failure});
                if (data.failure == Cause::ownerQuit || isCut())
                    ended = data.failure;
                continue;
            }
            QByteArray bytes = asQClipboardGivesIt(format, data.property->bytes);
            total += bytes.size();
            snapshot.formats.append({format.mimeType, std::move(bytes)});
        }
        // A password manager's hint that could not be read still marks the contents: they go back marked
        // secret, so that clipboard histories leave them out.
        if (leftOut.removeIf([](const auto& left) { return left.first == kPasswordManagerHintFormat; }) > 0)
            snapshot.formats.append({kPasswordManagerHintFormat, QByteArrayLiteral("secret")});
        snapshot.losses = X11ClipboardReader::lostContents(snapshot.formats, leftOut);
        return snapshot;
    }

    ClipboardSnapshot readShortText(qsizetype maxBytes, CutFlag cut)
    {
        ClipboardSnapshot snapshot;
        if (!beginRead(std::move(cut)))
            return snapshot;
        const Clock::time_point giveUpAt = Clock::now() + kReadLimit;
        const Answer offered = convert(m_targets, giveUpAt);
        if (!offered.property)
            return snapshot;
        std::optional<Wanted> text;
        for (const Wanted& wanted : wantedFormats(offered.property->atoms)) {
            if (wanted.mimeType == kPasswordManagerHintFormat) {
                // An unreadable hint counts as secret (a null format).
                const Answer hint = convert(wanted.target, giveUpAt, kMaxHintBytes);
                snapshot.formats.append(
                    {wanted.mimeType, hint.property ? hint.property->bytes : QByteArray()});
                if (snapshot.isMarkedSecret())
                    return snapshot;
            } else if (wanted.mimeType == kPlainText) {
                text = wanted;
            }
        }
        if (!text)
            return snapshot;
        // The text goes last, so a secret hint listed after it is seen before it is asked for.
        if (const Answer data = convert(text->target, giveUpAt, maxBytes); data.property)
            snapshot.formats.append({kPlainText, asQClipboardGivesIt(*text, data.property->bytes)});
        return snapshot;
    }

private:
    struct Wanted {
        QString mimeType;
        Atom target = 0;
    };

    // The owner's answer to one request, or why there is none.
    struct Answer {
        std::optional<Property> property;
        Cause failure = Cause::noAnswer;
    };

    enum class Waited { event, timedOut, cut, ownerGone };

    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    bool isTextTarget(Atom target) const
    {
        return target == m_utf8 || target == XA_STRING || target == m_text;
    }

    bool isCut() const { return m_cut && m_cut->load(); }

    // The formats QClipboard would list for these targets, in the owner's order, each with the target it
    // would read it from: the text targets are one "text/plain" read from the best of them; names without a
    // "/" (TARGETS, TIMESTAMP, SAVE_TARGETS...) are not data, but for the password manager's hint, which
    // goes back with the rest so that clipboard managers still leave the secret out.
    std::vector<Wanted> wantedFormats(const std::vector<Atom>& targets)
    {
        std::vector<Atom> named;
        for (Atom target : targets) {
            if (target != kXNone)
                named.push_back(target);
        }
        std::vector<char*> names(named.size(), nullptr);
        if (!named.empty() &&
            !XGetAtomNames(m_display, named.data(), static_cast<int>(named.size()), names.data()))
            return {};
        Atom bestText = kXNone;
        for (Atom preferred : {m_utf8, Atom(XA_STRING), m_text}) {
            if (bestText == kXNone && std::find(named.begin(), named.end(), preferred) != named.end())
                bestText = preferred;
        }
        std::vector<Wanted> wanted;
        QStringList seen;
        for (std::size_t i = 0; i < named.size(); ++i) {
            const QString name = QString::fromLatin1(names[i] ? names[i] : "");
            if (names[i])
                XFree(names[i]);
            QString mimeType;
            Atom target = named[i];
            if (isTextTarget(target) || name == kPlainText) {
                mimeType = kPlainText;
                if (bestText != kXNone)
                    target = bestText;
            } else if (name.contains(QLatin1Char('/')) || name == kPasswordManagerHintFormat) {
                mimeType = name;
            }
            if (mimeType.isEmpty() || seen.contains(mimeType))
                continue;
            seen.append(mimeType);
            wanted.push_back({mimeType, target});
        }
        return wanted;
    }

    // QClipboard's conversions of what arrived: text as UTF-8 without a closing NUL, HTML sent as UTF-16 as
    // UTF-8.
    QByteArray asQClipboardGivesIt(const Wanted& wanted, QByteArray data) const
    {
        if (wanted.mimeType == kPlainText) {
            if (data.endsWith('\0'))
                data.chop(1);
            if (wanted.target == XA_STRING || wanted.target == m_text)
                return QString::fromLatin1(data).toUtf8();
            return data;
        }
        if (wanted.mimeType == QLatin1String("text/html")) {
            if (looksLikeUtf16(data)) {
                const QString text =
                    QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
                if (!text.isNull())
                    return text.toUtf8();
            }
            if (data.endsWith('\0'))
                data.chop(1);
        }
        return data;
    }

    // Starts a read of whoever owns the selection now; false when nobody does.
    bool beginRead(CutFlag cut)
    {
        if (!isAvailable())
            return false;
        m_cut = std::move(cut);
        takeWakes();
        m_owner = XGetSelectionOwner(m_display, m_clipboard);
        releaseParkedWindows();
        if (m_owner == kXNone)
            return false;
        discardEvents();
        // An owner still sending a transfer we drain would drop (xclip) or hold back (xsel) our requests.
        while (!isCut() && ownerBusyUntil(m_owner) > Clock::time_point{}) {
            pollfd watched[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (XEventsQueued(m_display, QueuedAlready) == 0)
                ::poll(watched, 2, static_cast<int>(drainCheckEvery().count()));
            takeWakes();
            discardEvents();
            giveUpStalledDrains();
        }
        return true;
    }

    // Events left from earlier reads mean nothing now, but for the pieces of transfers being drained.
    void discardEvents()
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            pumpDrains(event);
        }
    }

    void takeWakes()
    {
        quint64 count = 0;
        while (::read(m_wake, &count, sizeof count) > 0) {
        }
    }

    // The selection's owner as the read began has gone and left it to nobody: its window was destroyed, its
    // client ended, or it gave the selection up. The X server has the last word: the news may be of an
    // earlier owner's end. (An owner that another client's copy replaced is read on; the caller learns of
    // the copy on its own.)
    bool ownerLeft(const XEvent& event)
    {
        if (m_watchWindow == 0 || event.type != m_fixesEventBase + XFixesSelectionNotify)
            return false;
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        return notify.selection == m_clipboard && XGetSelectionOwner(m_display, m_clipboard) == kXNone;
    }

    // Waits for the next event `matches` accepts, no later than `deadline` (later while the owner is busy
    // sending the pieces of a transfer we are draining: it answers when that is done); stops at once when
    // the read is cut short or the owner goes. Drains go on meanwhile.
    template <typename Match> Waited waitForEvent(Match matches, Clock::time_point deadline, XEvent* found)
    {
        for (;;) {
            if (isCut())
                return Waited::cut;
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (pumpDrains(event))
                    continue;
                if (ownerLeft(event))
                    return Waited::ownerGone;
                if (matches(event)) {
                    *found = event;
                    return Waited::event;
                }
            }
            giveUpStalledDrains();
            // Requests sent since may have read events into Xlib's queue, where the poll would not see them.
            if (XEventsQueued(m_display, QueuedAlready) > 0)
                continue;
            const Clock::time_point until = std::max(deadline, ownerBusyUntil(m_owner));
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0)
                return Waited::timedOut;
            pollfd watched[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(watched, 2, static_cast<int>(std::min(left, drainCheckEvery()).count()));
            takeWakes();
        }
    }

    static Cause causeOf(Waited waited, Cause ofTimeOut)
    {
        switch (waited) {
        case Waited::cut:
            return Cause::tooSlow;
        case Waited::ownerGone:
            return Cause::ownerQuit;
        case Waited::timedOut:
        case Waited::event:
            break;
        }
        return ofTimeOut;
    }

    // Asks the owner for `target` and takes the answer, through INCR pieces when it sends it so; no property
    // when it refuses, does not answer in time, sends more than `maxBytes`, goes, or the read is cut short.
    Answer convert(Atom target, Clock::time_point giveUpAt, qsizetype maxBytes = kMaxSnapshotBytes)
    {
        // Each request names a property of its own: xsel confirms a finished transfer in pieces with one
        // more notification, which must not pass for the answer to the next request.
        m_property = m_properties[m_requests++ % m_properties.size()];
        XDeleteProperty(m_display, m_window, m_property);
        XConvertSelection(m_display, m_clipboard, target, m_property, m_window, CurrentTime);
        const Clock::time_point deadline = std::min(giveUpAt, Clock::now() + kOwnerAnswerLimit);
        XEvent notified;
        const Waited waited = waitForEvent(
            [&](const XEvent& event) {
                return event.type == SelectionNotify && event.xselection.requestor == m_window &&
                       event.xselection.selection == m_clipboard && event.xselection.target == target &&
                       (event.xselection.property == m_property || event.xselection.property == kXNone);
            },
            deadline, &notified);
        if (waited != Waited::event) {
            parkWindow(); // a late answer would still come here
            return {std::nullopt,
                    causeOf(waited, Clock::now() >= giveUpAt ? Cause::tooSlow : Cause::noAnswer)};
        }
        if (notified.xselection.property == kXNone)
            return {std::nullopt, Cause::refused};
        Property property;
        const Taken answer = takeInto(property, maxBytes);
        XDeleteProperty(m_display, m_window, m_property); // for a transfer in pieces: asks for the first
        XFlush(m_display);
        if (answer != Taken::whole)
            return {std::nullopt, answer == Taken::tooLarge ? Cause::tooLarge : Cause::refused};
        if (property.type != m_incr)
            return {std::move(property), Cause::noAnswer};
        const qsizetype announced =
            property.atoms.empty() ? 0 : static_cast<qsizetype>(static_cast<quint32>(property.atoms.front()));
        if (announced > maxBytes) {
            // More than is wanted: not a byte of it is taken, but the owner is let finish (see drain()).
            drain();
            return {std::nullopt, Cause::tooLarge};
        }
        return takePieces(announced, maxBytes);
    }

    // The rest of a transfer in pieces whose header, announcing `announced` bytes (0 for no word), was just
    // taken and deleted, which asks for the first piece: each piece we delete asks for the next, and an
    // empty piece ends it.
    Answer takePieces(qsizetype announced, qsizetype maxBytes)
    {
        Property whole;
        whole.bytes.reserve(announced); // one block of the right size, not a chain of ever larger copies
        const Clock::time_point endBy = Clock::now() + kTransferLimit;
        for (;;) {
            XEvent piece;
            const Clock::time_point pieceBy = std::min(endBy, Clock::now() + kPieceLimit);
            const Waited waited = waitForEvent(
                [&](const XEvent& event) {
                    return event.type == PropertyNotify && event.xproperty.window == m_window &&
                           event.xproperty.atom == m_property && event.xproperty.state == PropertyNewValue;
                },
                pieceBy, &piece);
            if (waited != Waited::event) {
                qCWarning(lcClipboardReader) << "the clipboard's owner stopped sending in pieces";
                parkWindow();
                return {std::nullopt, causeOf(waited, pieceBy == endBy ? Cause::tooSlow : Cause::noAnswer)};
            }
            // Each piece goes straight into the whole: no copy of it on the side.
            const qsizetype before = whole.bytes.size();
            const Taken taken = takeInto(whole, maxBytes);
            if (taken == Taken::missing) {
                parkWindow();
                return {std::nullopt, Cause::refused};
            }
            XDeleteProperty(m_display, m_window, m_property);
            XFlush(m_display);
            if (taken == Taken::tooLarge) {
                // More than the owner announced, or it announced nothing (xclip): the rest is drained.
                drain();
                return {std::nullopt, Cause::tooLarge};
            }
            if (whole.bytes.size() == before)
                return {std::move(whole), Cause::noAnswer};
        }
    }

    // Lets the transfer under way on our window finish without taking it: its pieces are deleted unread as
    // they come, while this thread reads on or waits for the next read. The command-line owners users fill
    // the clipboard with send one transfer at a time: xclip answers nobody else while a transfer is under
    // way, xsel no other transfer in pieces, and neither gives up on a requestor that stops taking pieces,
    // so a transfer left unfinished would end their clipboard for everyone. The next requests come from a
    // new window.
    void drain()
    {
        const Clock::time_point now = Clock::now();
        m_drains.push_back({m_window, m_property, m_owner, m_cut, now, now, now + kTransferLimit});
        m_window = createWindow();
        XFlush(m_display);
    }

    // Takes the event when it is a piece of a transfer being drained: the piece is deleted unread, which
    // asks for the next, and the empty closing piece ends the drain.
    bool pumpDrains(const XEvent& event)
    {
        if (event.type != PropertyNotify || event.xproperty.state != PropertyNewValue)
            return false;
        const auto it = std::find_if(m_drains.begin(), m_drains.end(), [&](const Drain& drain) {
            return drain.window == event.xproperty.window && drain.property == event.xproperty.atom;
        });
        if (it == m_drains.end())
            return false;
        const qsizetype size = propertySize(it->window, it->property);
        if (size < 0)
            return true; // gone already: news of an earlier piece
        XDeleteProperty(m_display, it->window, it->property);
        XFlush(m_display);
        it->lastPiece = Clock::now();
        it->bytes += size;
        if (size == 0) {
            // The window stays: xsel still writes to it once the transfer is done, and ends on finding it
            // gone.
            park(it->window, it->owner);
            m_drains.erase(it);
        }
        return true;
    }

    // Drains whose owner stopped sending, ran out of time, or whose read was cut short are left: their
    // windows are parked (an owner may still write into them). So is one whose owner sends slowly: the
    // command-line tools that need the drain are local and quick, while a slow owner (a remote machine's
    // clipboard over its link) would spend its link on what nobody reads, and gives up on a requestor
    // that stops taking pieces, as the toolkits do.
    void giveUpStalledDrains()
    {
        const Clock::time_point now = Clock::now();
        std::erase_if(m_drains, [&](const Drain& drain) {
            const bool cut = drain.cut && drain.cut->load();
            const auto took = std::chrono::duration<double>(now - drain.started).count();
            const bool slow = now - drain.started >= kDrainPatience && drain.bytes < kDrainMinimumRate * took;
            if (!cut && !slow && now < drain.endBy && now - drain.lastPiece < kPieceLimit)
                return false;
            qCWarning(lcClipboardReader)
                << "a transfer drained for the clipboard's owner was left unfinished";
            park(drain.window, drain.owner);
            return true;
        });
    }

    // Until another read is asked for (interrupt()), or nothing is left to drain.
    void drainWhileIdle()
    {
        while (!m_drains.empty()) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                pumpDrains(event);
            }
            giveUpStalledDrains();
            if (m_drains.empty())
                return;
            if (XEventsQueued(m_display, QueuedAlready) > 0)
                continue;
            pollfd watched[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(watched, 2, static_cast<int>(drainCheckEvery().count()));
            if (watched[1].revents & POLLIN)
                return; // the wake is left for the read that follows
        }
    }

    // A drain for `owner` that is under way keeps the owner busy (and silent) until a piece limit after its
    // last piece.
    Clock::time_point ownerBusyUntil(Window owner) const
    {
        Clock::time_point busy{};
        for (const Drain& drain : m_drains) {
            if (drain.owner == owner)
                busy = std::max(busy, drain.lastPiece + kPieceLimit);
        }
        return busy;
    }

    std::chrono::milliseconds drainCheckEvery() const
    {
        return m_drains.empty() ? std::chrono::milliseconds::max() : std::chrono::milliseconds(100);
    }

    Window createWindow()
    {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        return XCreateWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, CopyFromParent,
                             InputOnly, CopyFromParent, CWEventMask, &attributes);
    }

    // An owner that stopped in the middle of a transfer (or has not answered yet) may still write into our
    // window's property whenever it is deleted, and some end on finding the window gone: the window is left
    // to it as it is, and the next requests come from a new one.
    void parkWindow()
    {
        park(m_window, m_owner);
        m_window = createWindow();
        XFlush(m_display);
    }

    void park(Window window, Window owner)
    {
        m_parked.push_back({window, owner});
        if (m_parked.size() > kMaxParkedWindows) {
            XDestroyWindow(m_display, m_parked.front().window);
            m_parked.erase(m_parked.begin());
        }
    }

    // The windows left to an owner that no longer holds the selection are not written to any more.
    void releaseParkedWindows()
    {
        std::erase_if(m_parked, [this](const Parked& parked) {
            if (parked.owner == m_owner)
                return false;
            XDestroyWindow(m_display, parked.window);
            return true;
        });
    }

    // The size of a property in bytes, -1 when it is missing; nothing of it is read.
    qsizetype propertySize(Window window, Atom property)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty(m_display, window, property, 0, 0, False, AnyPropertyType, &type,
                                             &format, &items, &bytesAfter, &data) == Success;
        if (data)
            XFree(data);
        return read && type != kXNone ? static_cast<qsizetype>(bytesAfter) : -1;
    }

    enum class Taken { whole, tooLarge, missing };

    // Appends our property to `property`, whose bytes then hold at most `maxBytes` in all; a property too
    // large is not read past its first piece. The property stays: the caller deletes it.
    Taken takeInto(Property& property, qsizetype maxBytes)
    {
        long offset = 0;
        unsigned long bytesAfter = 0;
        do {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned char* data = nullptr;
            // No more than one unit past `maxBytes` is asked for, so a property too large is known as such
            // from its first piece.
            const qsizetype room = std::max<qsizetype>(0, maxBytes - property.bytes.size());
            const long chunk = std::min<long>(kPropertyChunkLongs, static_cast<long>(room / 4 + 1));
            if (XGetWindowProperty(m_display, m_window, m_property, offset, chunk, False, AnyPropertyType,
                                   &type, &format, &items, &bytesAfter, &data) != Success)
                return Taken::missing;
            if (type == kXNone) {
                if (data)
                    XFree(data);
                return Taken::missing;
            }
            property.type = type;
            if (offset == 0 && format == 8 && property.bytes.isEmpty() &&
                static_cast<qsizetype>(items + bytesAfter) <= maxBytes)
                property.bytes.reserve(static_cast<qsizetype>(items + bytesAfter));
            if (format == 32) {
                const auto* longs = reinterpret_cast<const unsigned long*>(data);
                for (unsigned long i = 0; i < items; ++i) {
                    const auto item = static_cast<quint32>(longs[i]);
                    property.atoms.push_back(longs[i]);
                    property.bytes.append(reinterpret_cast<const char*>(&item), sizeof item);
                }
            } else {
                property.bytes.append(reinterpret_cast<const char*>(data),
                                      static_cast<qsizetype>(items) * (format == 16 ? 2 : 1));
            }
            if (data)
                XFree(data);
            offset += static_cast<long>(items) * format / 32;
            if (property.bytes.size() + static_cast<qsizetype>(bytesAfter) > maxBytes)
                return Taken::tooLarge;
        } while (bytesAfter > 0);
        return Taken::whole;
    }

    struct Parked {
        Window window = 0;
        Window owner = 0; // the selection's owner when the window was left to it
    };
    struct Drain {
        Window window = 0;
        Atom property = 0;
        Window owner = 0;
        CutFlag cut; // of the read that began it: a cut read leaves its drain too
        Clock::time_point started;
        Clock::time_point lastPiece;
        Clock::time_point endBy;
        qsizetype bytes = 0; // drained so far
    };
    // A drain gets this long before its owner's pace is judged, and is left below this many bytes a
    // second (xsel and xclip send tens of megabytes a second, a few even on a loaded machine).
    static constexpr std::chrono::milliseconds kDrainPatience{500};
    static constexpr double kDrainMinimumRate = 1024.0 * 1024.0;
    static constexpr std::size_t kMaxParkedWindows = 8;

    std::unique_ptr<X11PrivateDisplay> m_connection;
    ::Display* m_display = nullptr;
    int m_wake = -1; // written by interrupt(), from any thread
    Window m_window = 0;
    Window m_watchWindow = 0; // told of the owner's end; 0 without XFixes
    int m_fixesEventBase = 0;
    Window m_owner = 0; // the selection's owner as the current read began
    CutFlag m_cut;      // the current read's
    std::vector<Parked> m_parked;
    std::vector<Drain> m_drains;
    Atom m_clipboard = 0;
    Atom m_targets = 0;
    Atom m_utf8 = 0;
    Atom m_text = 0;
    Atom m_incr = 0;
    std::array<Atom, 8> m_properties{};
    std::size_t m_requests = 0;
    Atom m_property = 0; // the current request's
};

X11ClipboardReader::X11ClipboardReader(Selection selection, const QByteArray& displayName)
    : m_connection(std::make_unique<Connection>(displayName,
                                                selection == Selection::primary ? "PRIMARY" : "CLIPBOARD"))
{
}

X11ClipboardReader::~X11ClipboardReader() = default;

bool X11ClipboardReader::isAvailable() const
{
    return m_connection->isAvailable();
}

unsigned long X11ClipboardReader::ownerWindow()
{
    return m_connection->owner();
}

ClipboardSnapshot X11ClipboardReader::read(CutFlag cut)
{
    return m_connection->read(std::move(cut));
}

ClipboardSnapshot X11ClipboardReader::readShortText(qsizetype maxBytes, CutFlag cut)
{
    return m_connection->readShortText(maxBytes, std::move(cut));
}

void X11ClipboardReader::interrupt()
{
    m_connection->interrupt();
}

void X11ClipboardReader::drainWhileIdle()
{
    m_connection->drainWhileIdle();
}

QList<ClipboardLoss>
X11ClipboardReader::lostContents(const QList<ClipboardFormat>& kept,
                                 const QList<std::pair<QString, ClipboardLoss::Cause>>& leftOut)
{
    QList<ClipboardLoss> lost;
    for (const auto& [format, cause] : leftOut) {
        const Contents contents = contentsOf(format);
        // Two formats of a known kind hold the same contents (a text in two encodings, an image in two file
        // types); two private formats hold different data.
        const bool cameBack =
            contents != Contents::other && std::any_of(kept.begin(), kept.end(), [&](const auto& other) {
                return contentsOf(other.mimeType) == contents;
            });
        const bool listed = std::any_of(lost.begin(), lost.end(),
                                        [&](const ClipboardLoss& loss) { return loss.contents == contents; });
        if (!cameBack && !listed)
            lost.append({contents, cause});
    }
    return lost;
}
