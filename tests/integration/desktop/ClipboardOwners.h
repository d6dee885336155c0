#pragma once

#include <QByteArray>

typedef struct _XDisplay Display;

// The CLIPBOARD selection's owner as the X server has it, over a connection of its own. Large contents put
// back for the user are served by a thread of ours, which takes the clipboard a moment after the restore
// (later on a busy machine): another application's paste reaches them from then on.
class ClipboardOwnerWatch {
public:
    ClipboardOwnerWatch();
    ~ClipboardOwnerWatch();
    ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
    ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;

    // The owner's window; 0 when nobody owns it.
    unsigned long owner();

private:
    Display* m_display;
};

// Takes the clipboard over a connection nobody reads: every request to it goes unanswered, as with a hung
// application.
class SilentOwner {
public:
    SilentOwner();
    ~SilentOwner();
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;

    bool isUp() const { return m_display != nullptr; }

private:
    Display* m_display;
};

// A paste target's part in a paste, as an X client of its own: asks for the selection's text from its
// window, as an editor does when its paste keys come, and waits (bounded) for the answer. Any one thread.
class PasteRequester {
public:
    PasteRequester();
    ~PasteRequester();
    PasteRequester(const PasteRequester&) = delete;
    PasteRequester& operator=(const PasteRequester&) = delete;

    unsigned long windowId() const { return m_window; }
    // The text the owner of CLIPBOARD (or PRIMARY) hands over; empty when it refuses or does not answer.
    QByteArray request(bool fromPrimary = false);

private:
    Display* m_display;
    unsigned long m_window = 0;
};

#ifdef QB_SLOW_CLIPBOARD_OWNER
#include <QProcess>
#include <QStringList>

// The slow clipboard owner (SlowClipboardOwner.cpp) as a process of the test's: it holds the clipboard once
// started, and says what it was asked for and how much it has sent.
class SlowOwnerProcess {
public:
    explicit SlowOwnerProcess(const QStringList& arguments);
    ~SlowOwnerProcess();
    SlowOwnerProcess(const SlowOwnerProcess&) = delete;
    SlowOwnerProcess& operator=(const SlowOwnerProcess&) = delete;

    // Waits (bounded) until it owns the clipboard.
    bool waitUntilOwner();
    // The bytes of pieces it has sent so far, to all requestors.
    qint64 sentBytes();
    // The targets it was asked for so far, in order.
    QStringList asked();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    void readLines();

    QProcess m_process;
    QByteArray m_pending;
    bool m_owner = false;
    qint64 m_sent = 0;
    QStringList m_asked;
};
#endif
