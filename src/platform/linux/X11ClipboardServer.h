#pragma once

#include "platform/Clipboard.h"

#include <QByteArray>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SerialQueue;

// Holds the CLIPBOARD (or PRIMARY) selection for what this process puts there (the text of a paste, the
// user's contents put back, a text left for the user) and hands it to every application that asks, over an
// X connection and a thread of its own (queue label "org.quorbell.clipboard.server"): the answers never wait
// for the main thread, and a large clipboard goes out in pieces there. Formats are offered as QClipboard
// offers them ("text/plain" also as UTF8_STRING, STRING and TEXT), with TARGETS, TIMESTAMP and MULTIPLE;
// anything else is refused. For a paste the requests of the target's X client are told from everyone
// else's (clipboard managers and input methods read every new clipboard too).
// The contents are let go as soon as another client takes the selection, and handed to the clipboard
// manager, where there is one, when the server goes (the application quits). Any thread.
class X11ClipboardServer final {
public:
    enum class Selection { clipboard, primary };
    // A format larger than this (or than a quarter of the largest request the server takes) goes out in
    // pieces of that size (INCR). xsel takes no more than 4,000,000 bytes of a piece, and waits for the
    // rest of a larger one for ever.
    static constexpr qsizetype kPieceBytes = 1024 * 1024;
    // A client that has not taken a piece by then is given up on.
    static constexpr std::chrono::milliseconds kPieceLimit{5000};

    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit X11ClipboardServer(Selection selection = Selection::clipboard,
                                const QByteArray& displayName = {});
    // Waits while a clipboard manager takes what is held, until it has it or stops asking for kPieceLimit.
    ~X11ClipboardServer();
    X11ClipboardServer(const X11ClipboardServer&) = delete;
    X11ClipboardServer& operator=(const X11ClipboardServer&) = delete;

    bool isAvailable() const;
    // The X window the selection is held with.
    unsigned long windowId() const;
    // Told on the server's thread whether the selection was taken (false: another client's could not be
    // taken over, or other contents were put there first).
    using TakenHandler = std::function<void(bool taken)>;

    // Serves `contents` from now on; the selection is taken on the server's thread right after. They count
    // as held (contents()) at once.
    void serve(ClipboardSnapshot contents, TakenHandler taken = {});
    // The same, for a paste into the window `targetWindow` (0: not known), whose X client's requests are
    // noted apart (targetRequestedContents()). `ready` is told once the selection is taken and, for a known
    // target, once the target has had our answer to the question an application that watches the clipboard
    // asks at every change (which formats it has), or has not asked for a moment (no moment for a client
    // seen not to ask at an earlier paste): paste keys that come while it waits for that answer may be
    // dropped.
    void serveForPaste(ClipboardSnapshot contents, unsigned long targetWindow, TakenHandler ready);
    // Lets the contents go at once: this process is putting something else on the selection.
    void release();
    // Lets the contents go and leaves the selection to nobody, whoever holds it.
    void clear();
    // Whether the paste's target asked for the contents themselves (any format but the list of them); with
    // no target window, whether anyone did.
    bool targetRequestedContents() const;
    // The contents while the selection is still ours; nullopt once another client has taken it. The bytes
    // are shared, not copied.
    std::optional<ClipboardSnapshot> contents() const;
    // Whether the contents served last hold the selection (it is taken a moment after serve()).
    bool hasTaken() const;
    // The contents while the selection's owner is `owner` (the X server's word, asked just before) and that
    // is our window, or while the selection is still being taken: another client that took it a moment ago
    // holds the clipboard's contents, not we.
    std::optional<ClipboardSnapshot> contentsWhileOwner(unsigned long owner) const;

private:
    class Loop;
    std::unique_ptr<SerialQueue> m_queue;
    std::shared_ptr<Loop> m_loop;
};
