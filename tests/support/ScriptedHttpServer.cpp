/*
 * Each accepted socket gets a Connection that buffers incoming bytes; onReadyRead parses one
 * request at a time, records it with a fresh Progress slot, and takes a reply from the queue, the
 * handler or a 404. startReply writes the status line and headers with the framing the Reply asks
 * for, then sendNextPiece writes the pieces in order, handing each delayed piece to the scheduler
 * and calling itself again after every write. The replying flag holds back parsing until the reply
 * is over, so pipelined requests are answered one after another. Progress entries are the state a
 * test reads while bytes go out.
 */
#include "support/ScriptedHttpServer.h"

#include <QTcpSocket>

namespace {
// Once a connection's unparsed bytes exceed this, the connection is aborted instead of buffering
// more.
constexpr qsizetype kMaxRequestBytes = 64 * 1024 * 1024;

// Any code not listed still gets a well-formed status line, with a generic phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

// buffer holds bytes not yet parsed; reply and nextPiece track the reply being streamed; pending
// holds the scheduled send of a delayed piece; request indexes both m_requests and m_progress.
struct ScriptedHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool replying = false;
    Reply reply;
    qsizetype nextPiece = 0;
    ScheduledWork pending;
    qsizetype request = -1; // the request being answered
};

ScriptedHttpServer::Reply ScriptedHttpServer::Reply::json(int status, const QByteArray& body)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.pieces = {{body, {}}};
    return reply;
}

// Every event, the first included, waits `gap` before it is written.
ScriptedHttpServer::Reply ScriptedHttpServer::Reply::sse(const QList<QByteArray>& events, Duration gap)
{
    Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.framing = Framing::chunked;
    for (const QByteArray& event : events)
        reply.pieces.append({event, gap});
    return reply;
}

ScriptedHttpServer::ScriptedHttpServer(Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // Pending sends are cancelled here because their lambdas hold raw Connection pointers that are
    // freed once this destructor ends.
    for (auto& connection : m_connections) {
        connection->pending.cancel();
        if (connection->socket)
            connection->socket->abort();
    }
}

bool ScriptedHttpServer::listen(const QHostAddress& address)
{
    m_address = address;
    // Port 0 lets the system pick a free port, which baseUrl() and port() read back.
    return m_server.listen(address, 0);
}

QUrl ScriptedHttpServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_address.toString());
    url.setPort(m_server.serverPort());
    return url;
}

QList<QTcpSocket*> ScriptedHttpServer::openSockets() const
{
    QList<QTcpSocket*> sockets;
    for (const auto& connection : m_connections) {
        if (connection->socket && connection->socket->state() == QAbstractSocket::ConnectedState)
            sockets.append(connection->socket);
    }
    return sockets;
}

void ScriptedHttpServer::enqueue(Reply reply)
{
    m_queue.push_back(std::move(reply));
}

void ScriptedHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Each piece goes out as it is written, as a streaming server sends it, not held for an
        // acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Connections live in m_connections as long as the server, so the raw pointer the lambdas
        // capture stays valid; the QPointer in it turns null if the socket is deleted first.
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        Connection* raw = connection.get();
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] {
            // A Progress slot exists only once a request has been read from this connection.
            if (raw->request >= 0) {
                m_progress[raw->request].peerGone = true;
                m_progress[raw->request].ended = true;
            }
        });
        m_connections.push_back(std::move(connection));
    }
}

void ScriptedHttpServer::onReadyRead(Connection* connection)
{
    if (!connection->socket)
        return;
    connection->buffer += connection->socket->readAll();
    if (connection->buffer.size() > kMaxRequestBytes) {
        connection->socket->abort();
        return;
    }
    // Several requests may arrive in one read; the loop stops while a reply is going out, or when
    // the head or the body is still incomplete.
    while (!connection->replying) {
        const qsizetype headerEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        // Splitting on '\n' and trimming drops the '\r' of each CRLF; header names are lower-cased
        // to match Request::header.
        const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length reads as 0. Example: head ends at offset 100 with length 5, so
        // 109 bytes must be buffered and the body is mid(104, 5).
        const qsizetype bodyLength = request.header("content-length").toLongLong();
        if (connection->buffer.size() < headerEnd + 4 + bodyLength)
            return;
        request.body = connection->buffer.mid(headerEnd + 4, bodyLength);
        connection->buffer.remove(0, headerEnd + 4 + bodyLength);
        m_requests.append(request);
        m_progress.append(Progress{});
        connection->request = m_requests.size() - 1;

        Reply reply;
        if (!m_queue.empty()) {
            reply = std::move(m_queue.front());
            m_queue.pop_front();
        } else if (m_handler) {
            reply = m_handler(request);
        } else {
            reply = Reply::json(404, "{}");
        }
        startReply(connection, std::move(reply), request.method == "HEAD");
    }
}

void ScriptedHttpServer::startReply(Connection* connection, Reply reply, bool headersOnly)
{
    Progress& progress = m_progress[connection->request];
    // The socket is aborted before any byte of a reply is written.
    if (reply.dropWithoutReply) {
        progress.ended = progress.peerGone = true;
        connection->socket->abort();
        return;
    }
    connection->replying = true;
    // replying stays true, so later requests on this connection are buffered but never parsed.
    if (reply.neverAnswer)
        return;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    switch (reply.framing) {
    case Reply::Framing::contentLength: {
        // With cutShort the promise exceeds the pieces by 1024: pieces of 10 and 20 bytes give
        // Content-Length 1054.
        qsizetype length = 0;
        for (const Piece& piece : reply.pieces)
            length += piece.data.size();
        if (reply.cutShort)
            length += 1024;
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        break;
    }
    case Reply::Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Reply::Framing::closeDelimited:
        head += "Connection: close\r\n";
        break;
    }
    head += "\r\n";
    connection->socket->write(head);
    connection->socket->flush();
    progress.headSent = true;
    if (headersOnly) {
        // A body after the head of a HEAD reply would be read as the start of the next reply on this
        // connection.
        progress.ended = true;
        connection->replying = false; // the loop reading requests goes on with the next one
        if (reply.framing == Reply::Framing::closeDelimited)
            connection->socket->disconnectFromHost();
        return;
    }
    // Stored on the connection because the send lambdas read the pieces from there, possibly after
    // this call returns.
    connection->reply = std::move(reply);
    connection->nextPiece = 0;
    sendNextPiece(connection);
}

void ScriptedHttpServer::sendNextPiece(Connection* connection)
{
    if (!connection->socket)
        return;
    Reply& reply = connection->reply;
    if (connection->nextPiece < reply.pieces.size()) {
        const Piece& piece = reply.pieces[connection->nextPiece];
        // The piece is looked up again when the lambda runs, then nextPiece advances; undelayed
        // pieces therefore all go out within one call chain.
        auto send = [this, connection] {
            if (!connection->socket)
                return;
            const Piece& current = connection->reply.pieces[connection->nextPiece++];
            m_progress[connection->request].bodyBytes += current.data.size();
            // Chunk sizes are hexadecimal: a 26-byte piece is framed as "1a\r\n", the data, then
            // "\r\n".
            if (connection->reply.framing == Reply::Framing::chunked)
                connection->socket->write(QByteArray::number(current.data.size(), 16) + "\r\n" +
                                          current.data + "\r\n");
            else
                connection->socket->write(current.data);
            connection->socket->flush();
            sendNextPiece(connection);
        };
        if (piece.delayBefore > Duration::zero())
            connection->pending = ScheduledWork(&m_scheduler, m_scheduler.schedule(piece.delayBefore, send));
        else
            send();
        return;
    }
    // The connection stays open with replying still true and ended never set.
    if (reply.stallAfterPieces)
        return;
    // No terminator is written, so the client gets fewer bytes than the head promised before the
    // connection closes.
    if (reply.cutShort) {
        m_progress[connection->request].ended = true;
        connection->socket->disconnectFromHost();
        return;
    }
    // The zero-length chunk ends a chunked body.
    if (reply.framing == Reply::Framing::chunked)
        connection->socket->write("0\r\n\r\n");
    connection->socket->flush();
    m_progress[connection->request].ended = true;
    // A close-delimited body ends only when the connection closes, so no later request is served
    // on it.
    if (reply.framing == Reply::Framing::closeDelimited) {
        connection->socket->disconnectFromHost();
        return;
    }
    connection->replying = false;
    // Requests that arrived while this reply was going out are parsed now.
    if (!connection->buffer.isEmpty()) // a pipelined request is waiting
        onReadyRead(connection);
}
