#pragma once

#include "platform/Clipboard.h"

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;
class SerialQueue;
class ServedMimeData;
class X11ClipboardReader;
class X11ClipboardServer;

// The desktop clipboard. Main thread only. On X11 what we put there is held by an X11ClipboardServer, which
// answers other applications on a thread of its own and tells a paste target's requests from a clipboard
// manager's; another application's contents are read over a connection of our own on a queue of our own
// (labels "org.quorbell.clipboard" and "org.quorbell.primary"), so neither reading nor handing out holds the
// main thread. Elsewhere QClipboard holds and reads everything; "requested" then means that anyone asked
// our data object for data. Ownership is ours while the clipboard still holds what we last put there. The
// clipboard carries the PRIMARY selection, where the platform has one, as a second QtClipboard of the same
// kind.
class QtClipboard final : public QObject, public Clipboard {
public:
    explicit QtClipboard(QObject* parent = nullptr) : QtClipboard(QClipboard::Clipboard, parent) {}
    ~QtClipboard() override;

    Clipboard* primarySelection() override { return m_primary.get(); }
    ClipboardSnapshot snapshot() const override;
    void readSnapshot(SnapshotHandler done) override;
    void readShortText(qsizetype maxBytes, TextHandler done) override;
    void cutShortReads() override;
    void restore(const ClipboardSnapshot& snapshot) override;
    void setText(const QString& text) override;
    void offerForPaste(const QString& text, quint64 targetWindow, std::function<void()> ready) override;
    QString text() const override;
    quint64 changeCount() const override { return m_changeCount; }
    bool ownsContents() const override;
    bool contentsWereRequested() const override;
    // Whether what we last put there is on the selection already: a thread of ours takes it a moment after
    // the put (at once where QClipboard holds it).
    bool selectionTaken() const;

private:
    QtClipboard(QClipboard::Mode mode, QObject* parent);
    // Puts `contents` on the selection through the server where there is one: its answers never wait for
    // the main thread, and it takes the selection with the server's time of now, which this process's last
    // event time, all QClipboard has, may be older than.
    void put(const ClipboardSnapshot& contents);
    void putThroughQt(const ClipboardSnapshot& contents);
    // A flag for one more read of another application's clipboard, for cutShortReads() to turn.
    std::shared_ptr<std::atomic<bool>> newReadCut();
    // What the server holds for the user, while the selection is still its.
    std::optional<ClipboardSnapshot> served() const;
    // The server while it holds contents, else nullptr.
    X11ClipboardServer* servingServer() const;
    // On the reader's queue: what `server` holds, while its window owns the selection.
    static std::optional<ClipboardSnapshot> heldWhileOwner(X11ClipboardReader& reader,
                                                           const X11ClipboardServer& server);
    // readShortText() from the data in this process.
    QString shortTextHere(qsizetype maxBytes) const;
    // The clipboard's data when it is ours, else nullptr.
    ServedMimeData* ours() const;

    QClipboard* m_clipboard = nullptr;
    QClipboard::Mode m_mode;
    std::unique_ptr<QtClipboard> m_primary;
    quint64 m_changeCount = 0;
    QPointer<ServedMimeData> m_ours; // what we put there through QClipboard
    bool m_servedLast = false;       // what we last put there went through the server
    quint64 m_puts = 0;              // grows with every put
    std::vector<std::weak_ptr<std::atomic<bool>>> m_readCuts; // of the reads asked for since the last cut
    std::shared_ptr<const void> m_alive = std::make_shared<int>(0); // for answers that come back later
    // Null off X11: there every snapshot is taken through QClipboard.
    std::unique_ptr<SerialQueue> m_readerQueue;
    std::shared_ptr<X11ClipboardReader> m_reader; // used on m_readerQueue only
    // Holds what we put there; null off X11.
    std::unique_ptr<X11ClipboardServer> m_server;
};
