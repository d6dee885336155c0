/*
 * Runs a local server that stands in for the speech endpoint in tests. It listens on a free
 * loopback port, either in plain form, with TLS from a fixture certificate, or answering a secure
 * handshake with a plain disconnect. Each accepted TCP connection gets a Connection record. Its
 * HTTP upgrade request is peeked for the path and headers, and m_handshakes, keyed by the
 * connection's index, decides whether to upgrade, stall or answer with an error. Upgraded sockets
 * are paired with their records in arrival order through m_upgrading. Each binary message is
 * parsed into a ClientFrame, recorded and passed to onFrame, and static helpers build the frames a
 * test sends back.
 */
#include "audio/SeedASRTestServer.h"

#include "audio/SeedASRProtocol.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

// Starts TLS with the test's own certificate on every connection when asked to.
class SeedASRTestServer::TcpServer final : public QTcpServer {
public:
    // Used only when tls is set: every accepted socket presents this certificate and key.
    QSslCertificate certificate;
    QSslKey key;
    bool tls = false;
    // Takes precedence over tls when both are set.
    bool refuseTls = false;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (refuseTls) {
            // No record is made and nothing is queued as pending, so such a connection never
            // reaches the newConnection handler: whatever arrives, such as the client's TLS hello,
            // is read and answered with a disconnect.
            auto* socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            return;
        }
        if (!tls) {
            // The base class wraps the descriptor in a plain QTcpSocket and queues it.
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->startServerEncryption();
        // A QSslSocket is a QTcpSocket, so the newConnection handler treats both modes alike, and
        // readyRead then reports decrypted bytes.
        addPendingConnection(socket);
    }
};

namespace {
// An upgrade request with no blank line within this many bytes gets its connection aborted.
constexpr qsizetype kMaxHandshakeBytes = 64 * 1024;

// Writes the most significant byte first, e.g. 0x01020304 becomes bytes 01 02 03 04.
void appendBigEndian32(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

// Reverses appendBigEndian32 and reads the four bytes at offset; the caller must ensure they
// exist.
quint32 readBigEndian32(const QByteArray& data, qsizetype offset)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<quint8>(data[offset + i]);
    return value;
}
} // namespace

QByteArray SeedASRTestServer::Connection::header(const QByteArray& name) const
{
    // Matches names case-insensitively and returns the first match, or an empty array if none.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

void SeedASRTestServer::Connection::send(const QByteArray& frame) const
{
    if (socket)
        socket->sendBinaryMessage(frame);
}

void SeedASRTestServer::Connection::closeWith(int code) const
{
    if (socket)
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code));
}

// Aborts the WebSocket once upgraded, otherwise the raw TCP socket.
void SeedASRTestServer::Connection::drop() const
{
    if (socket)
        socket->abort();
    else if (tcp)
        tcp->abort();
}

SeedASRTestServer::SeedASRTestServer(QObject* parent)
    : QObject(parent), m_tcpServer(std::make_unique<TcpServer>()), m_tcp(*m_tcpServer),
      m_webSockets(QStringLiteral("seed-asr-test"), QWebSocketServer::NonSecureMode)
{
    connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* tcp = m_tcp.nextPendingConnection()) {
            // Each frame goes out as it is written, not held for an acknowledgement.
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto connection = std::make_unique<Connection>();
            // Taken before the record is added; this value is the key looked up in m_handshakes.
            connection->index = connectionCount();
            connection->tcp = tcp;
            // The Connection lives in its own heap block, so this pointer stays valid when
            // m_connections reallocates.
            Connection* raw = connection.get();
            m_connections.push_back(std::move(connection));
            connect(tcp, &QTcpSocket::readyRead, this, [this, raw] { onTcpReadyRead(raw); });
        }
    });
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_webSockets.nextPendingConnection())
            onWebSocket(socket);
    });
}

// Aborts both the upgraded and the raw socket of every recorded connection.
SeedASRTestServer::~SeedASRTestServer()
{
    for (auto& connection : m_connections) {
        if (connection->socket)
            connection->socket->abort();
        if (connection->tcp)
            connection->tcp->abort();
    }
}

bool SeedASRTestServer::listen()
{
    // Port 0 lets the system pick a free port, which url() reads back.
    return m_tcp.listen(QHostAddress::LocalHost, 0);
}

bool SeedASRTestServer::listenWithUntrustedCertificate()
{
    QFile certificate(QStringLiteral(QB_FIXTURES_DIR "/tls/untrusted.crt"));
    QFile key(QStringLiteral(QB_FIXTURES_DIR "/tls/untrusted.key"));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    m_tcpServer->certificate = QSslCertificate(certificate.readAll());
    m_tcpServer->key = QSslKey(key.readAll(), QSsl::Rsa);
    // m_tls makes url() report wss. This fails if either fixture file is missing or fails to
    // parse.
    m_tcpServer->tls = m_tls = true;
    return !m_tcpServer->certificate.isNull() && !m_tcpServer->key.isNull() && listen();
}

bool SeedASRTestServer::listenRefusingSecureHandshake()
{
    // url() reports wss, but no TLS is ever served, so a client's secure handshake cannot
    // complete.
    m_tcpServer->refuseTls = m_tls = true;
    return listen();
}

QUrl SeedASRTestServer::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/api/v3/sauc/bigmodel_async")
                    .arg(m_tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                    .arg(m_tcp.serverPort()));
}

void SeedASRTestServer::onTcpReadyRead(Connection* connection)
{
    QTcpSocket* tcp = connection->tcp;
    // A non-empty path means this request has already been parsed.
    if (!tcp || !connection->path.isEmpty())
        return;
    // Peek, so the WebSocket server can still read the whole request itself.
    const QByteArray seen = tcp->peek(kMaxHandshakeBytes);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() >= kMaxHandshakeBytes)
            tcp->abort();
        return;
    }
    const QList<QByteArray> lines = seen.left(end).split('\n');
    // The second space-separated word of the request line, e.g. "GET /api/v3/sauc/bigmodel_async
    // HTTP/1.1" gives "/api/v3/sauc/bigmodel_async". Splitting on '\n' leaves a trailing '\r' on
    // each line, which trimmed() removes from header values.
    connection->path = lines.value(0).split(' ').value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            connection->headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // Stops this handler from seeing the socket again, so the WebSocket server, or the refusal
    // below, owns the remaining bytes.
    tcp->disconnect(this);
    // A connection with no entry is upgraded.
    const Handshake action = m_handshakes.value(connection->index, Handshake::accept);
    // The socket stays open with its request unread and unanswered.
    if (action == Handshake::stall)
        return;
    if (action == Handshake::unauthorized || action == Handshake::unavailable ||
        action == Handshake::refuse) {
        RefusalAnswer answer{action == Handshake::unauthorized ? "HTTP/1.1 401 Unauthorized"
                                                               : "HTTP/1.1 503 Service Unavailable",
                             "application/json", R"({"error":"refused"})"};
        if (action == Handshake::refuse)
            answer = m_refusal;
        // Drains the peeked request before the answer is written.
        tcp->readAll();
        tcp->write(answer.statusLine + "\r\nContent-Type: " + answer.contentType + "\r\nContent-Length: " +
                   QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body);
        tcp->disconnectFromHost();
        return;
    }
    // Queued before handleConnection, since newConnection can only pair a finished upgrade with
    // the front of this queue. This relies on upgrades finishing in the order they started.
    m_upgrading.push_back(connection);
    m_webSockets.handleConnection(tcp);
}

void SeedASRTestServer::onWebSocket(QWebSocket* socket)
{
    // A socket with no waiting record has no Connection to report to, so it is aborted.
    if (m_upgrading.empty()) {
        socket->abort();
        return;
    }
    Connection* connection = m_upgrading.front();
    m_upgrading.pop_front();
    connection->socket = socket;
    // Ties the socket's lifetime to the server.
    socket->setParent(this);
    // Qt reports code 1000 for a connection that was merely cut as well: only a close frame, which makes the
    // socket announce its close, counts as the client's.
    connect(socket, &QWebSocket::aboutToClose, this, [connection] { connection->closeFrameReceived = true; });
    connect(socket, &QWebSocket::disconnected, this, [connection, socket] {
        connection->disconnected = true;
        // Without a close frame, closeCodeFromClient is left as it was.
        if (connection->closeFrameReceived)
            connection->closeCodeFromClient = socket->closeCode();
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, connection](const QByteArray& data) {
        ClientFrame frame;
        // A message shorter than 8 bytes is recorded as a default ClientFrame.
        if (data.size() >= 8) {
            for (int i = 0; i < 4; ++i)
                frame.header[i] = static_cast<quint8>(data[i]);
            frame.wirePayload = data.mid(8);
            // Compares the declared size in bytes 4 to 7 with the payload actually received, e.g.
            // 12 bytes declaring 00 00 00 04 match.
            frame.sizeMatches = readBigEndian32(data, 4) == static_cast<quint32>(frame.wirePayload.size());
            // A low nibble of 1 in the third header byte marks a gzip payload, matching what
            // frameCarrying writes.
            frame.payload = (frame.header[2] & 0x0F) == 1 ? SeedASRProtocol::gzipDecompress(frame.wirePayload)
                                                          : frame.wirePayload;
        }
        connection->frames.append(frame);
        if (onFrame)
            onFrame(*connection, frame);
    });
}

QByteArray SeedASRTestServer::transcriptJson(const QString& text, bool definite)
{
    // E.g. ("hi", true) gives {"result":{"text":"hi","utterances":[{"definite":true}]}}.
    const QJsonObject result{
        {QStringLiteral("text"), text},
        {QStringLiteral("utterances"), QJsonArray{QJsonObject{{QStringLiteral("definite"), definite}}}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("result"), result}}).toJson(QJsonDocument::Compact);
}

// Header, an optional number (a sequence or an error code, never read), the size and the payload as given.
static QByteArray frameCarrying(int typeAndFlags, bool gzip, std::optional<quint32> number,
                                const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x11));
    frame.append(static_cast<char>(typeAndFlags));
    // The low nibble is the compression flag the client-frame parser above also reads.
    frame.append(static_cast<char>(0x10 | (gzip ? 1 : 0)));
    frame.append('\0');
    if (number)
        appendBigEndian32(frame, *number);
    // The size always describes the payload exactly as appended, compressed or not.
    appendBigEndian32(frame, static_cast<quint32>(payload.size()));
    return frame + payload;
}

static QByteArray serverFrame(int typeAndFlags, bool gzip, std::optional<quint32> number,
                              const QByteArray& body)
{
    return frameCarrying(typeAndFlags, gzip, number, gzip ? *SeedASRProtocol::gzipCompress(body) : body);
}

// Flags 1 to 3 carry a sequence number before the size.
static QByteArray responseCarrying(int flags, bool gzip, const QByteArray& payload)
{
    const bool sequenced = flags >= 1 && flags <= 3;
    // E.g. flags 1 give byte 0x91 and sequence 7, so 12 header bytes; flags 0 or 4 give no
    // sequence and 8 header bytes.
    return frameCarrying(0x90 | (flags & 0x0F), gzip, sequenced ? std::optional<quint32>(7) : std::nullopt,
                         payload);
}

QByteArray SeedASRTestServer::responseFrame(int flags, const QByteArray& json, bool gzip)
{
    return responseCarrying(flags, gzip, gzip ? *SeedASRProtocol::gzipCompress(json) : json);
}

QByteArray SeedASRTestServer::responseFrameCarrying(int flags, const QByteArray& payload)
{
    // Marks the payload as gzip but sends it as given, so a test can supply its own bytes.
    return responseCarrying(flags, true, payload);
}

QByteArray SeedASRTestServer::errorFrame(const QByteArray& message, bool gzip)
{
    // Carries the fixed code 45000001 in the number slot before the size.
    return serverFrame(0xF0, gzip, 45000001, message);
}
