/*
 * Stands in for the app's network services during a simulation: one HTTP server answers chat
 * completions and transcription uploads, a second answers warm-up calls with an empty JSON object,
 * and a Seed-ASR test server answers streamed audio. Each request's behaviour comes from the
 * setup's lists, taken in turn by that kind's request count and wrapping around. Uploaded and
 * streamed audio is classified by tone (voice, room, aside), so the fake transcript grows with the
 * voice heard, and sound sent past the lead-in that should not have been sent is recorded as a
 * leak. An app-wide event filter notes every reply a network access manager creates, so
 * networkCaughtUp() can tell when every request and answer has been both sent and read.
 */
#include "sim/SimServices.h"

#include "util/Text.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QtEndian>
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

// The reply's request number, so the watch can pair what was sent with what the client took in.
const QByteArray kRequestHeader = "X-Sim-Request";

// Wraps one piece of text as a chat-completion chunk event: a "data: " line holding compact JSON,
// ended by a blank line.
QByteArray sseEvent(const QString& content)
{
    const QJsonObject delta{{QStringLiteral("content"), content}};
    const QJsonObject choice{{QStringLiteral("delta"), delta}, {QStringLiteral("index"), 0}};
    const QJsonObject chunk{{QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                            {QStringLiteral("choices"), QJsonArray{choice}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// Finds the first "fmt " and "data" markers after "RIFF" by searching the bytes, not by walking
// the chunks, and returns an empty array when any marker is missing or the data header is cut off.
// In that case *rate is left as it was.
QByteArray wavPcm(const QByteArray& body, int* rate)
{
    const qsizetype riff = body.indexOf("RIFF");
    if (riff < 0)
        return {};
    const qsizetype fmt = body.indexOf("fmt ", riff);
    const qsizetype data = body.indexOf("data", riff);
    if (fmt < 0 || data < 0 || data + 8 > body.size())
        return {};
    *rate = static_cast<int>(qFromLittleEndian<quint32>(body.constData() + fmt + 12));
    // The declared data size is clamped to the bytes actually present, so a header that claims
    // more than was sent yields only the available samples.
    const auto size = static_cast<qsizetype>(qFromLittleEndian<quint32>(body.constData() + data + 4));
    return body.mid(data + 8, std::min(size, body.size() - data - 8));
}

} // namespace

// Splits 16-bit little-endian mono samples into 20 ms windows and credits each loud window to at
// most one tone band by its zero-crossing rate. Voice is tested first, then room, then aside. A
// trailing partial window and an odd last byte are ignored.
HeardAudio hearPcm16(const QByteArray& pcm, int sampleRate)
{
    HeardAudio heard;
    const qsizetype samples = pcm.size() / 2;
    // At 16000 Hz this gives 320 samples per window. sampleRate below 50 falls back to a 1-sample
    // window.
    const qsizetype window = std::max(1, sampleRate / 50); // 20 ms
    const auto* data = reinterpret_cast<const qint16*>(pcm.constData());
    for (qsizetype start = 0; start + window <= samples; start += window) {
        double energy = 0;
        int crossings = 0;
        for (qsizetype i = start; i < start + window; ++i) {
            energy += static_cast<double>(data[i]) * data[i];
            if (i > start && ((data[i - 1] < 0) != (data[i] < 0)))
                ++crossings;
        }
        // Mean square below 400, that is RMS below 20, counts as silence whatever its frequency.
        if (energy / static_cast<double>(window) < 20.0 * 20.0)
            continue; // quiet
        // Per 20 ms a tone of f Hz crosses zero 2f / 50 times.
        const double hz = crossings * 25.0;
        if (hz > SimServices::kVoiceHz * 0.6 && hz < SimServices::kVoiceHz * 1.6)
            heard.voiceMs += 20;
        else if (hz > SimServices::kRoomHz * 0.7 && hz < SimServices::kRoomHz * 1.3)
            heard.roomMs += 20;
        else if (hz > SimServices::kAsideHz * 0.85 && hz < SimServices::kAsideHz * 1.15)
            heard.asideMs += 20;
    }
    return heard;
}

// The order below matters. Every handler is set before its server listens, so no request arrives
// without one.
SimServices::SimServices(Scheduler& scheduler, const SimSetup& setup)
    : m_scheduler(scheduler), m_setup(setup), m_http(scheduler), m_seedWarmUp(scheduler)
{
    m_seed.listen();
    m_seed.onFrame = [this](SeedASRTestServer::Connection& connection,
                            const SeedASRTestServer::ClientFrame& frame) { onSeedFrame(connection, frame); };
    m_seedWarmUp.setHandler(
        [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Reply::json(200, "{}"); });
    m_seedWarmUp.listen();
    m_http.setHandler([this](const ScriptedHttpServer::Request& request) {
        // The server has already recorded the current request, so its position among all requests
        // is the count minus one.
        const int index = static_cast<int>(m_http.requests().size()) - 1;
        ScriptedHttpServer::Reply reply;
        // Routing uses only the path suffix. Any other path gets 200 with an empty "data" list.
        if (request.path.endsWith("/chat/completions"))
            reply = chatReply(request, index);
        else if (request.path.endsWith("/audio/transcriptions"))
            reply = uploadReply(request, index);
        else
            reply = ScriptedHttpServer::Reply::json(200, R"({"data":[]})");
        // Every reply carries its request number, including the error, HTML and hanging ones.
        // networkCaughtUp() reads this header to see which answers have reached the app.
        reply.headers.append({kRequestHeader, QByteArray::number(index)});
        return reply;
    });
    m_http.listen();
    // Installed on the application object, so it sees events for every QObject, including managers
    // the app creates on other threads.
    qApp->installEventFilter(this);
}

SimServices::~SimServices()
{
    qApp->removeEventFilter(this);
}

QString SimServices::httpBase() const
{
    return m_http.baseUrl().toString() + QStringLiteral("/v1");
}

// Gives one script character per kMsPerCharacter of voice, cycling through kScript. Voice shorter
// than one character's worth gives an empty text.
QString SimServices::transcriptFor(int voiceMs)
{
    const int characters = voiceMs / kMsPerCharacter;
    QString text;
    for (int i = 0; i < characters; ++i)
        text.append(kScript.at(i % kScript.size()));
    return text;
}

QString SimServices::polishedFor(const QString& raw)
{
    // The model tidies the end of what was said: a different last word and a full stop.
    QString text = raw;
    // Example: "好吧，" loses the comma, its 吧 becomes 呀, and it comes back as "好呀。". A raw text made
    // only of punctuation comes back empty.
    while (!text.isEmpty() && QStringLiteral("，。？").contains(text.back()))
        text.chop(1);
    if (text.endsWith(u'吧'))
        text.back() = u'呀';
    return text.isEmpty() ? text : text + u'。';
}

// --- chat ---

ScriptedHttpServer::Reply SimServices::chatReply(const ScriptedHttpServer::Request& request, int index)
{
    // Only earlier requests on the chat path count, so chat and upload behaviours advance
    // independently of each other.
    int chatIndex = 0;
    for (int i = 0; i < index; ++i)
        chatIndex += m_http.requests().at(i).path.endsWith("/chat/completions") ? 1 : 0;
    const SimSetup::Chat behaviour =
        m_setup.chat.isEmpty() ? SimSetup::Chat::streams : m_setup.chat.at(chatIndex % m_setup.chat.size());

    QString raw;
    const QJsonArray messages =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("messages")).toArray();
    // The last message whose content has a tagged span wins. The greedy match with dot-all runs
    // from the first opening tag to the last closing tag. With no tag, raw stays empty.
    static const QRegularExpression tagged(QStringLiteral("<raw_speech>(.*)</raw_speech>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    for (const QJsonValue& message : messages) {
        const auto match = tagged.match(message.toObject().value(QStringLiteral("content")).toString());
        if (match.hasMatch())
            raw = match.captured(1);
    }
    const QString polished = polishedFor(raw);
    m_lastExchange = QStringLiteral("chat #%1 (%2) for \"%3\"")
                         .arg(chatIndex)
                         .arg(QLatin1String(name(behaviour)))
                         .arg(raw);

    QList<QByteArray> events;
    // Splits the text into events of 3 characters. Example: "今天好。" gives "今天好" and "。". Empty text
    // gives no events.
    for (qsizetype i = 0; i < polished.size(); i += 3)
        events.append(sseEvent(polished.mid(i, 3)));
    ScriptedHttpServer::Reply reply;
    switch (behaviour) {
    case SimSetup::Chat::streams:
    case SimSetup::Chat::slowFirstToken:
        events.append("data: [DONE]\n\n");
        reply = ScriptedHttpServer::Reply::sse(events, 40ms);
        // Always has a first piece here, because the done marker was just appended. The
        // first-token delay is 4 s for slowFirstToken and 150 ms otherwise.
        reply.pieces.first().delayBefore = behaviour == SimSetup::Chat::slowFirstToken ? 4s : 150ms;
        return reply;
    case SimSetup::Chat::failsAtOnce:
        return ScriptedHttpServer::Reply::json(500, R"({"error":{"message":"upstream overloaded"}})");
    case SimSetup::Chat::unauthorized:
        return ScriptedHttpServer::Reply::json(401, R"({"error":{"message":"invalid api key"}})");
    case SimSetup::Chat::cutMidway:
        // Sends the first half of the events, at least one, with no done marker, and ends the
        // stream abruptly. Four events give two pieces.
        reply =
            ScriptedHttpServer::Reply::sse(events.mid(0, std::max<qsizetype>(1, events.size() / 2)), 40ms);
        reply.cutShort = true;
        return reply;
    case SimSetup::Chat::hangs:
        reply.neverAnswer = true;
        return reply;
    case SimSetup::Chat::onlyDone:
        return ScriptedHttpServer::Reply::sse({"data: [DONE]\n\n"}, 60ms);
    case SimSetup::Chat::emptyPieces:
        return ScriptedHttpServer::Reply::sse({sseEvent(QString()), sseEvent(QString()), "data: [DONE]\n\n"},
                                              60ms);
    }
    // Reached only for a behaviour value outside the listed cases, and returns a default reply.
    return reply;
}

// --- transcription uploads ---

ScriptedHttpServer::Reply SimServices::uploadReply(const ScriptedHttpServer::Request& request, int index)
{
    int uploadIndex = 0;
    for (int i = 0; i < index; ++i)
        uploadIndex += m_http.requests().at(i).path.endsWith("/audio/transcriptions") ? 1 : 0;
    const SimSetup::Upload behaviour = m_setup.upload.isEmpty()
                                           ? SimSetup::Upload::answers
                                           : m_setup.upload.at(uploadIndex % m_setup.upload.size());
    // Used unchanged when the body has no readable WAV header.
    int rate = 16000;
    const QByteArray pcm = wavPcm(request.body, &rate);
    // Room after voice in one recording: the microphone went on after the recording ended.
    const int windowMs = 200;
    // Bytes per 200 ms: at 16000 Hz, 16000 × 2 × 200 / 1000 = 6400.
    const qsizetype windowBytes = rate * 2 * windowMs / 1000;
    bool voiced = false;
    int voiceMs = 0;
    for (qsizetype at = 0; at < pcm.size(); at += windowBytes) {
        const HeardAudio heard = hearPcm16(pcm.mid(at, windowBytes), rate);
        voiceMs += heard.voiceMs;
        // The lead-in test uses byte offsets, so only windows starting at or after kLeadInMs of
        // audio can count as leaks. Aside tone needs 40 ms, two 20 ms windows, within one 200 ms
        // piece.
        if (at >= rate * 2 * kLeadInMs / 1000 && heard.asideMs >= 40)
            m_leaks.append(
                QStringLiteral("upload #%1 carries %2 ms of what the user said while nothing listened")
                    .arg(uploadIndex)
                    .arg(heard.asideMs));
        // Once any piece held voice, later voiceless pieces with at least 40 ms of room tone are
        // leaks. A piece holding both voice and room is not flagged.
        if (heard.voiceMs > 0)
            voiced = true;
        else if (voiced && at >= rate * 2 * kLeadInMs / 1000 && heard.roomMs >= 40)
            m_leaks.append(QStringLiteral("upload #%1 carries %2 ms of the room after the voice")
                               .arg(uploadIndex)
                               .arg(heard.roomMs));
    }
    const QString text = transcriptFor(voiceMs);
    m_lastExchange = QStringLiteral("upload #%1 (%2) heard %3 ms of voice")
                         .arg(uploadIndex)
                         .arg(QLatin1String(name(behaviour)))
                         .arg(voiceMs);
    ScriptedHttpServer::Reply reply;
    switch (behaviour) {
    case SimSetup::Upload::answers:
        reply = ScriptedHttpServer::Reply::json(
            200, QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact));
        // Answers the transcription 300 ms late, after the voice heard in the whole upload has
        // been turned into text.
        reply.pieces.first().delayBefore = 300ms;
        return reply;
    case SimSetup::Upload::serverError:
        return ScriptedHttpServer::Reply::json(500, R"({"error":{"message":"internal error"}})");
    case SimSetup::Upload::unavailable:
        return ScriptedHttpServer::Reply::json(503, R"({"error":{"message":"service unavailable"}})");
    case SimSetup::Upload::hangs:
        reply.neverAnswer = true;
        return reply;
    case SimSetup::Upload::pageInstead:
        reply.status = 200;
        reply.headers = {{"Content-Type", "text/html"}};
        reply.pieces = {{"<html><head><title>Gateway</title></head><body>sign in</body></html>", 200ms}};
        return reply;
    }
    return reply;
}

// --- Seed-ASR ---

void SimServices::onSeedFrame(SeedASRTestServer::Connection& connection,
                              const SeedASRTestServer::ClientFrame& frame)
{
    // The connection has already stored the current frame, so a single stored frame means it is
    // the opening request and not audio.
    const bool isRequest = connection.frames.size() == 1;
    if (isRequest) {
        SeedSession session;
        // Counts sessions already recorded, so every opened connection, refused ones included,
        // takes the next dictation number and the next Seed behaviour.
        int sessions = 0;
        for (const auto& [index, known] : m_sessions)
            sessions += known.dictation >= 0 ? 1 : 0;
        session.dictation = sessions;
        session.behaviour = m_setup.seed.isEmpty() ? SimSetup::Seed::answers
                                                   : m_setup.seed.at(sessions % m_setup.seed.size());
        m_sessions[connection.index] = session;
        m_lastExchange =
            QStringLiteral("Seed session #%1 (%2)").arg(sessions).arg(QLatin1String(name(session.behaviour)));
        if (session.behaviour == SimSetup::Seed::refusesKey ||
            session.behaviour == SimSetup::Seed::unavailable) {
            // A connection opened ahead of the session: the refusal comes with the request.
            connection.send(SeedASRTestServer::errorFrame(session.behaviour == SimSetup::Seed::refusesKey
                                                              ? "401 invalid access key"
                                                              : "503 service unavailable"));
            // The session is still recorded after the close, so audio arriving later is counted
            // and checked for leaks but never answered.
            connection.closeWith(1008);
            m_sessions[connection.index].failed = true;
        }
        return;
    }
    auto found = m_sessions.find(connection.index);
    // Audio on a connection whose request was never seen is ignored entirely.
    if (found == m_sessions.end())
        return;
    SeedSession& session = found->second;
    ++session.audioFrames;
    // Measured before this frame is added, so a frame is judged past the lead-in only if it starts
    // at or after kLeadInMs.
    const bool pastLeadIn = session.audioMs >= kLeadInMs;
    // 16 kHz × 2 bytes means 32 bytes per millisecond. A 3200-byte frame adds 100 ms.
    session.audioMs += frame.payload.size() / 32; // 16 kHz, 16-bit
    const HeardAudio heard = hearPcm16(frame.payload, 16000);
    if (pastLeadIn && heard.asideMs >= 40)
        m_leaks.append(
            QStringLiteral("Seed session #%1 got %2 ms of what the user said while nothing listened")
                .arg(session.dictation)
                .arg(heard.asideMs));
    if (heard.voiceMs > 0) {
        session.heardVoice = true;
        session.voiceMs += heard.voiceMs;
        session.framesSinceVoice = 0;
    } else if (session.heardVoice && pastLeadIn && heard.roomMs >= 40) {
        m_leaks.append(QStringLiteral("Seed session #%1 got %2 ms of the room after the voice")
                           .arg(session.dictation)
                           .arg(heard.roomMs));
    }
    // A failed session still has its audio counted and checked above, but gets no more answers.
    if (session.failed)
        return;
    const QString text = transcriptFor(session.voiceMs);
    switch (session.behaviour) {
    case SimSetup::Seed::hangs:
        return;
    case SimSetup::Seed::errorMidway:
    case SimSetup::Seed::closes1011:
        // Fails only once 1000 ms of voice has arrived. It first sends the transcript so far as an
        // interim result, if any, then sends the error or closes with 1011.
        if (session.voiceMs >= 1000) {
            session.failed = true;
            if (!text.isEmpty())
                connection.send(SeedASRTestServer::transcriptFrame(1, text));
            if (session.behaviour == SimSetup::Seed::errorMidway)
                connection.send(SeedASRTestServer::errorFrame("502 errors upstream"));
            else
                connection.closeWith(1011);
            return;
        }
        break;
    default:
        break;
    }
    // slowFirstText holds back interim results until 2000 ms of voice has been heard. The final
    // answer is not held.
    const bool interimsHeld = session.behaviour == SimSetup::Seed::slowFirstText && session.voiceMs < 2000;
    if (!frame.isLastAudio()) {
        // Interim results go out only when the text has grown, so repeated quiet frames send
        // nothing new.
        if (!interimsHeld && !text.isEmpty() && text != session.lastSent) {
            session.lastSent = text;
            connection.send(SeedASRTestServer::transcriptFrame(1, text));
        }
        return;
    }
    switch (session.behaviour) {
    case SimSetup::Seed::finalLate: {
        // The connection reference may be gone in 2 s, so only a guarded socket and the index are
        // captured, and the connection is looked up again when the timer fires.
        QPointer<QWebSocket> socket = connection.socket;
        const int index = connection.index;
        m_scheduler.schedule(2s, [this, socket, index, text] {
            if (socket && m_sessions.count(index))
                m_seed.connection(index).send(SeedASRTestServer::transcriptFrame(2, text));
        });
        return;
    }
    case SimSetup::Seed::finalBroken:
        connection.send(SeedASRTestServer::responseFrameCarrying(2, "\x1f\x8b broken"));
        return;
    default:
        // Interim results use 1 in this code, and the answer to the last audio frame uses 2.
        connection.send(SeedASRTestServer::transcriptFrame(2, text));
        return;
    }
}

// Adds up the audio frames of every session recorded so far, refused and failed ones included.
int SimServices::seedAudioFrames() const
{
    int frames = 0;
    for (const auto& [index, session] : m_sessions)
        frames += session.audioFrames;
    return frames;
}

// --- following the app's network exchanges ---

namespace {

// Bytes waiting unread on this process's socket whose local port is `port` and whose peer is one of
// `serverPorts`: how far a client has read, whichever thread of the app reads it. The socket is found among
// the process's descriptors and remembered; a descriptor reused for another socket is found again.
std::optional<qint64> unreadOnLocalPort(quint16 port, const QList<quint16>& serverPorts)
{
    // Lives for the whole process and is shared by every call, so a descriptor found once is
    // reused until it stops matching.
    static std::map<quint16, int> known; // local port -> descriptor
    const auto matches = [&](int fd) {
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t length = sizeof(local);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            return false;
        length = sizeof(peer);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            return false;
        // Matches only IPv4 sockets whose local port is the one asked for and whose peer port
        // belongs to one of the servers.
        return ntohs(local.sin_port) == port && serverPorts.contains(ntohs(peer.sin_port));
    };
    auto it = known.find(port);
    // The cached descriptor is checked again on every call, because it may have been closed and
    // reused for another socket.
    if (it == known.end() || !matches(it->second)) {
        known.erase(port);
        const QDir fds(QStringLiteral("/proc/self/fd"));
        // Scans the process's open descriptor numbers. Entries that are not sockets fail
        // getsockname and are skipped.
        for (const QString& entry : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
            const int fd = entry.toInt();
            if (matches(fd)) {
                known[port] = fd;
                break;
            }
        }
        it = known.find(port);
        if (it == known.end())
            return std::nullopt; // closed meanwhile
    }
    // FIONREAD reports how many bytes the kernel holds unread for the app on that socket.
    int unread = 0;
    if (ioctl(it->second, FIONREAD, &unread) != 0)
        return std::nullopt;
    return unread;
}

} // namespace

bool SimServices::eventFilter(QObject* watched, QEvent* event)
{
    // A manager's new child is recorded as soon as it is added, before its constructor finishes.
    // It is not inspected yet.
    if (event->type() == QEvent::ChildAdded && qobject_cast<QNetworkAccessManager*>(watched)) {
        // The child is a reply under construction: it is looked at once it is whole, which is before
        // anything can have come back for it.
        auto tracked = std::make_shared<Tracked>();
        tracked->reply = static_cast<QChildEvent*>(event)->child();
        m_tracked.push_back(tracked);
        // The queued call runs on a later event-loop pass, after the reply's construction has
        // completed, so until then it is only counted as not caught up.
        QMetaObject::invokeMethod(
            this, [tracked] { tracked->whole = true; }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

bool SimServices::networkCaughtUp() const
{
    // Requests the app began that the server has not seen yet, or answers whose head has not reached the
    // app: more replies without the server's head than requests the server holds unanswered.
    int unlabelled = 0;
    // Finished replies, and replies to other servers such as the warm-up or Seed servers, are
    // skipped. Only open replies to the scripted HTTP server count.
    for (const auto& tracked : m_tracked) {
        if (!tracked->whole)
            return false; // a reply just created
        auto* reply = qobject_cast<QNetworkReply*>(tracked->reply.data());
        if (!reply || reply->isFinished() || reply->url().port() != m_http.port())
            continue;
        if (reply->rawHeader(kRequestHeader).isEmpty())
            ++unlabelled;
    }
    int unanswered = 0;
    // A request the server holds with no head sent and not yet ended is one the app cannot have
    // labelled yet.
    for (const ScriptedHttpServer::Progress& sent : m_http.progress())
        unanswered += (!sent.headSent && !sent.ended) ? 1 : 0;
    // Example: the app has two open replies without a label, but the server holds only one
    // unanswered request. One head is therefore still in transit, or a request has not reached the
    // server.
    if (unlabelled > unanswered)
        return false;
    // Everything the services wrote has left their sockets, reached the app's side, and been read there.
    QList<QTcpSocket*> sockets = m_http.openSockets();
    // The cast only allows the connection accessors to be called; nothing in the Seed server is
    // changed here.
    auto& seed = const_cast<SeedASRTestServer&>(m_seed);
    for (int i = 0; i < seed.connectionCount(); ++i) {
        QTcpSocket* tcp = seed.connection(i).tcp;
        if (tcp && tcp->state() == QAbstractSocket::ConnectedState)
            sockets.append(tcp);
    }
    const QList<quint16> servers{m_http.port(), quint16(m_seed.url().port())};
    // Checks each stage in turn: Qt's own write buffer, then the kernel's unsent queue, then the
    // bytes waiting unread on the app's end.
    for (QTcpSocket* socket : sockets) {
        if (socket->bytesToWrite() > 0)
            return false;
        int unsent = 0;
        // Bytes not yet sent: sent bytes are already with the peer on this machine, acknowledged or not.
        if (ioctl(static_cast<int>(socket->socketDescriptor()), SIOCOUTQNSD, &unsent) == 0 && unsent > 0)
            return false;
        // The server socket's peer port is the app's local port. A socket that cannot be found,
        // for example because it is already closed, counts as fully read.
        if (unreadOnLocalPort(socket->peerPort(), servers).value_or(0) > 0)
            return false;
    }
    return true;
}
