/*
 * Tests VolcSeedASRClient end to end against SeedASRTestServer, a scripted WebSocket service whose
 * onFrame hook can answer each binary frame the client sends. A ScriptedHttpServer serves as the
 * warm-up endpoint. A session runs through startSession, appendPCM16Samples and
 * finishAndAwaitFinalTranscript. The client reports text through onStreamingTranscript and gives
 * up through onConnectionFallbackNeeded, both tagged with the session number, and the fixture
 * records every call in order. The cases cover how audio is cut into packets, replay of recorded
 * frames on a fresh socket and when failing over replaces it, the handshake, finish and backlog
 * limits, and the wording of each refusal or network error in a session and in the latency probe.
 */
#include "audio/SeedASRTestServer.h"
#include "audio/VolcSeedASRClient.h"
#include "support/ScriptedHttpServer.h"
#include "support/VirtualScheduler.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using CloudTest::waitUntil;
using Handshake = SeedASRTestServer::Handshake;
using Connection = SeedASRTestServer::Connection;
using Frame = SeedASRTestServer::ClientFrame;

namespace {

// Produces deterministic samples that change from one index to the next. offset continues the
// ramp, so samples(5000, 1000) follows on from samples(1000), and calls chained this way form one
// gapless signal that can be compared byte for byte.
std::vector<qint16> samples(int count, int offset = 0)
{
    std::vector<qint16> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<size_t>(i)] = static_cast<qint16>((offset + i) * 37 - 9000);
    return out;
}

// Builds the expected wire form of the audio: each sample as two bytes, low byte first.
QByteArray littleEndian(const std::vector<qint16>& values)
{
    QByteArray out;
    for (qint16 v : values) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    }
    return out;
}

using Finished = std::optional<std::optional<QString>>;

// Finished stays empty until the finish returns; its inner optional then holds the final
// transcript, or nothing.
QCoro::Task<> finishInto(VolcSeedASRClient* client, quint64 timeoutMs, Finished* out)
{
    *out = co_await client->finishAndAwaitFinalTranscript(timeoutMs);
}

// Probes handshake latency with the default resource ID. url is a parameter so the TLS and
// unreachable cases can aim it elsewhere.
QCoro::Task<> probeInto(QString key, Scheduler* scheduler, QUrl url, std::optional<Result<qint64>>* out)
{
    *out = co_await VolcSeedASRClient::probeHandshakeLatency(key, VolcSeedASRClient::defaultResourceID(),
                                                             *scheduler, url);
}

} // namespace

// Starts both servers and a fresh client for each test. The client streams to server and warms up
// against http, whose handler answers every request with a default reply.
class SeedASRClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(http.listen());
        http.setHandler([](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Reply{}; });
        client = std::make_unique<VolcSeedASRClient>(
            scheduler, VolcSeedASRClient::Endpoint{server.url(), http.baseUrl()});
        // The callbacks only record. Transcripts keep their definite flag, fallbacks keep their
        // reason, and tags keeps the session tag of every callback in arrival order.
        client->onStreamingTranscript = [this](quint64 tag, const QString& text, bool definite) {
            transcripts.append({text, definite});
            tags.append(tag);
        };
        client->onConnectionFallbackNeeded = [this](quint64 tag, const QString& reason) {
            fallbacks.append(reason);
            tags.append(tag);
        };
    }

    // Each start takes the next session tag, so sessions are numbered 1, 2, 3 and so on, and each
    // passes one hotword.
    void start(const QString& key = QStringLiteral("key-1"))
    {
        client->startSession(++sessionTag, key, {QStringLiteral("热词")}, {}, true, true,
                             VolcSeedASRClient::defaultResourceID());
    }
    // Appends from a test thread; samples sent before any session, or after a finish began, are
    // dropped by the client.
    void append(const std::vector<qint16>& values) { client->appendPCM16Samples(values); }
    // Begins the finish; `finished` is filled when it returns.
    void finish()
    {
        finished.reset();
        // Uses a 1200 ms limit, which FinishWaitsForTheFinalFrameUntilTheTimeOut checks to the
        // millisecond.
        finishInto(client.get(), 1200, &finished);
    }
    // Pumps events until the connection at that index exists and has recorded count frames. Frame
    // 0 is the session's configuration, and audio packets follow it.
    bool framesAtLeast(int connection, int count)
    {
        return waitUntil([&] {
            return server.connectionCount() > connection &&
                   server.connection(connection).frames.size() >= count;
        });
    }
    // True once exactly count connections exist and the last one has sent its upgrade path,
    // meaning its handshake has begun.
    bool handshakeSeen(int count)
    {
        return waitUntil([&] {
            return server.connectionCount() == count && !server.connection(count - 1).path.isEmpty();
        });
    }
    // Starts a probe; `result` is filled when it ends.
    void probe(const QString& key, std::optional<Result<qint64>>& result)
    {
        result.reset();
        probeInto(key, &scheduler, server.url(), &result);
    }

    // Declared before http and client, which are built from it.
    VirtualScheduler scheduler;
    SeedASRTestServer server;
    ScriptedHttpServer http{scheduler};
    std::unique_ptr<VolcSeedASRClient> client;
    QList<QPair<QString, bool>> transcripts;
    QStringList fallbacks;
    quint64 sessionTag = 0;
    QList<quint64> tags; // of every callback, in order
    Finished finished;
};

TEST_F(SeedASRClientTest, StreamsChunkedAudioAndReturnsTheFinalTranscript)
{
    // After the third frame, the configuration and two audio packets, the server sends an interim
    // text and then an empty one. On the last audio packet it sends the final text, type 3.
    server.onFrame = [](Connection& c, const Frame& frame) {
        if (c.frames.size() == 3) {
            c.send(SeedASRTestServer::transcriptFrame(1, QStringLiteral("你好")));
            c.send(SeedASRTestServer::transcriptFrame(1, QString()));
        }
        if (frame.isLastAudio())
            c.send(SeedASRTestServer::transcriptFrame(3, QStringLiteral("你好世界")));
    };
    // The key arrives padded with spaces and a newline.
    start(QStringLiteral("  key-1 \n"));
    // Sent before the handshake completes: held, then flushed in order.
    const auto first = samples(1000);
    const auto second = samples(5000, 1000);
    append(first);
    append(second);
    // Five frames are the configuration and the first four audio packets; the remainder waits for
    // the finish.
    ASSERT_TRUE(framesAtLeast(0, 5));

    const Connection& c = server.connection(0);
    EXPECT_EQ(c.header("X-Api-Key"), QByteArray("key-1")) << "trimmed";
    // Frame 0 must be the configuration frame, whose JSON carries the hotword.
    ASSERT_EQ(c.frames[0].typeAndFlags(), 0x10);
    EXPECT_TRUE(c.frames[0].payload.contains(QStringLiteral(R"(\"word\":\"热词\")").toUtf8()));
    ASSERT_TRUE(waitUntil([&] { return !transcripts.isEmpty(); }));
    // An interim text has arrived, so the client must know the service has answered; later tests
    // use this to decide replay against failover.
    EXPECT_TRUE(client->hasReceivedAnyServerFrame());
    finish();
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, std::optional<QString>(QStringLiteral("你好世界")));

    // Three 60 ms chunks, then 100 ms chunks; the pending bytes go in the last packet.
    QList<qsizetype> sizes;
    QByteArray streamed;
    for (const Frame& frame : c.frames.mid(1)) {
        sizes.append(frame.payload.size());
        streamed += frame.payload;
        // sizeMatches confirms that the size each frame declares agrees with its payload.
        EXPECT_TRUE(frame.sizeMatches);
    }
    // 1000 + 5000 samples are 12000 bytes. Three 1920-byte packets (60 ms of 16-bit audio at 16
    // kHz) and one 3200-byte packet take 8960 of them, leaving 3040 for the last packet.
    EXPECT_EQ(sizes, (QList<qsizetype>{1920, 1920, 1920, 3200, 2 * 6000 - 1920 * 3 - 3200}));
    EXPECT_EQ(streamed, littleEndian(first) + littleEndian(second));
    EXPECT_TRUE(c.frames.last().isLastAudio());
    // The empty interim text was not delivered.
    EXPECT_EQ(transcripts, (QList<QPair<QString, bool>>{{QStringLiteral("你好"), false},
                                                        {QStringLiteral("你好世界"), true}}));
    // After the final text the client closes the socket with the normal close code.
    ASSERT_TRUE(waitUntil([&] { return c.disconnected; }));
    EXPECT_EQ(c.closeCodeFromClient, 1000);
    EXPECT_TRUE(fallbacks.isEmpty());
}

// The audio thread appends while the main thread finishes: whatever reached the service is a gapless prefix
// of the audio, in order, closed by the last packet.
TEST_F(SeedASRClientTest, AudioFromAnotherThreadStaysInOrderUpToTheLastPacket)
{
    server.onFrame = [](Connection& c, const Frame& frame) {
        if (frame.isLastAudio())
            c.send(SeedASRTestServer::transcriptFrame(3, QStringLiteral("完")));
    };
    start();
    const std::vector<qint16> all = samples(512 * 400);
    std::atomic<int> appended{0};
    // The audio thread appends 400 blocks of 512 samples. The main thread starts the finish once
    // at least 100 blocks are in, so the finish lands mid-stream.
    std::thread audio([&] {
        for (std::size_t i = 0; i < 400; ++i) {
            client->appendPCM16Samples(std::span(all).subspan(i * 512, 512));
            ++appended;
        }
    });
    while (appended < 100)
        std::this_thread::yield();
    finish();
    audio.join();
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, std::optional<QString>(QStringLiteral("完")));

    const auto& frames = server.connection(0).frames;
    ASSERT_GE(frames.size(), 3);
    QByteArray streamed;
    for (qsizetype i = 1; i < frames.size(); ++i) {
        // Only the very last frame may carry the last-packet flag.
        EXPECT_EQ(frames[i].isLastAudio(), i == frames.size() - 1) << "frame " << i;
        streamed += frames[i].payload;
    }
    // At least the 100 blocks appended before the finish began, 102400 bytes, must reach the
    // service. Whatever arrived must be a prefix of all the audio.
    EXPECT_GE(streamed.size(), 100 * 512 * 2);
    EXPECT_TRUE(littleEndian(all).startsWith(streamed));
}

TEST_F(SeedASRClientTest, ReplaysRecordedFramesOnceOnAFreshSocket)
{
    // The first connection is dropped once it holds the configuration and two audio packets; 960 *
    // 2 samples make exactly two 1920-byte packets.
    server.onFrame = [](Connection& c, const Frame&) {
        if (c.index == 0 && c.frames.size() == 3)
            c.drop();
    };
    start();
    append(samples(960 * 2));
    ASSERT_TRUE(framesAtLeast(1, 3));
    const auto& first = server.connection(0);
    const auto& fresh = server.connection(1);
    // The fresh socket gets the same three frames byte for byte, but under new connection and
    // request IDs.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fresh.frames[i].wirePayload, first.frames[i].wirePayload) << "frame " << i;
    EXPECT_NE(fresh.header("X-Api-Connect-Id"), first.header("X-Api-Connect-Id"));
    EXPECT_NE(fresh.header("X-Api-Request-Id"), first.header("X-Api-Request-Id"));
    EXPECT_TRUE(fallbacks.isEmpty());

    // 960 samples fill one more packet, which must go to the fresh socket as its fourth frame.
    append(samples(960, 5000));
    ASSERT_TRUE(framesAtLeast(1, 4)) << "later audio goes to the fresh socket";

    // A second failure in the same session fails over instead of replaying again, and it reports
    // the fallback exactly once.
    server.connection(1).drop();
    ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
    EXPECT_EQ(fallbacks.size(), 1);
    EXPECT_EQ(server.connectionCount(), 2) << "one replay per session";
    append(samples(960));
    finish();
    // No waitUntil here: a session that has already failed over returns from finish synchronously,
    // with no transcript.
    ASSERT_TRUE(finished.has_value()) << "a failed-over session finishes at once";
    EXPECT_FALSE(*finished);
}

TEST_F(SeedASRClientTest, AFailedSocketThatIsStillConnectedIsClosedNormallyBeforeTheReplay)
{
    start();
    append(samples(960 * 2));
    ASSERT_TRUE(framesAtLeast(0, 3));
    // The service never answers and the socket outlives its limit: a failure with the connection still up.
    scheduler.advance(300s);
    ASSERT_TRUE(framesAtLeast(1, 3)) << "replayed on a fresh socket";
    const auto& first = server.connection(0);
    ASSERT_TRUE(waitUntil([&] { return first.disconnected; }));
    // The failed socket gets close code 1000 instead of being abandoned, and no fallback follows
    // because the replay took over.
    EXPECT_EQ(first.closeCodeFromClient, 1000);
    EXPECT_TRUE(fallbacks.isEmpty());
}

TEST_F(SeedASRClientTest, FailsOverWithoutReplayWhenAudioWentUnrecordedOrTheServiceHadAnswered)
{
    // More frames than can be kept before the first answer: a replay would lose audio.
    start();
    // 20 appends of 1600 samples, 100 ms each, make 2 s of audio and at least 21 frames with the
    // configuration.
    for (int i = 0; i < 20; ++i)
        append(samples(1600, i * 1600));
    ASSERT_TRUE(framesAtLeast(0, 21));
    server.connection(0).drop();
    ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
    // Still one connection: the frames that were not kept rule out a replay.
    EXPECT_EQ(server.connectionCount(), 1);

    // Once the service has answered, a failure fails over at once.
    fallbacks.clear();
    // From here, every connection's first frame gets an interim answer, so the service has
    // answered before the drop.
    server.onFrame = [](Connection& c, const Frame&) {
        if (c.frames.size() == 1)
            c.send(SeedASRTestServer::transcriptFrame(1, QStringLiteral("嗯")));
    };
    start();
    ASSERT_TRUE(waitUntil([&] { return client->hasReceivedAnyServerFrame(); }));
    server.connection(1).drop();
    ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
    EXPECT_EQ(server.connectionCount(), 2);

    // A failure of a socket that is no longer current is ignored.
    fallbacks.clear();
    start();
    ASSERT_TRUE(framesAtLeast(2, 1));
    // The session is reset before its socket drops, and then a new one starts; the old socket's
    // failure must not reach the new session.
    client->stopAndReset();
    server.connection(2).drop();
    start();
    ASSERT_TRUE(framesAtLeast(3, 1));
    // Waits longer, so that a late fallback from connection 2 would have time to arrive.
    CloudTest::settle(60);
    EXPECT_TRUE(fallbacks.isEmpty());
    // Connections 2 and 3 are one per session, and the stale socket is not replayed.
    EXPECT_EQ(server.connectionCount(), 4);
}

TEST_F(SeedASRClientTest, StalledHandshakesTimeOutOnTheSchedulerThenFailOver)
{
    // Both the first attempt and its replay stall.
    server.setHandshakes({Handshake::stall, Handshake::stall});
    start();
    append(samples(960));
    ASSERT_TRUE(handshakeSeen(1));
    // The handshake limit is 4500 ms. At 4400 ms there is still one connection, and 100 ms later
    // the replay starts; another 4500 ms exhausts the replay and fails over.
    scheduler.advance(4400ms);
    CloudTest::settle();
    EXPECT_EQ(server.connectionCount(), 1);
    scheduler.advance(100ms);
    ASSERT_TRUE(handshakeSeen(2));
    EXPECT_TRUE(fallbacks.isEmpty());
    scheduler.advance(4500ms);
    ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
    EXPECT_EQ(fallbacks, QStringList{QStringLiteral("豆包语音服务没有响应连接请求（握手超时）")});
}

// Audio piling up behind a handshake that never completes is bounded: past 30 s of speech the session fails
// over with its reason instead of holding ever more memory.
TEST_F(SeedASRClientTest, AudioHeldBehindAStalledHandshakeIsCappedAndFailsOver)
{
    server.setHandshakes({Handshake::stall});
    start();
    ASSERT_TRUE(handshakeSeen(1));
    // Each append is one second of speech, 16000 samples at 16 kHz.
    for (int second = 0; second < 29; ++second)
        append(samples(16000, second * 16000));
    CloudTest::runPostedEvents();
    EXPECT_TRUE(fallbacks.isEmpty()) << "29 s of speech may wait for the socket";
    // Seconds 29 to 32 push the held audio past the 30 s cap.
    for (int second = 29; second < 33; ++second)
        append(samples(16000, second * 16000));
    ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
    EXPECT_EQ(fallbacks, QStringList{QStringLiteral("云端发送积压过多")});
    EXPECT_EQ(server.connectionCount(), 1) << "audio went unrecorded: no replay";
}

TEST_F(SeedASRClientTest, FinishWaitsForTheFinalFrameUntilTheTimeOut)
{
    // Only the first connection answers, with an interim text once it has the configuration and
    // one audio packet.
    server.onFrame = [](Connection& c, const Frame&) {
        if (c.index == 0 && c.frames.size() == 2)
            c.send(SeedASRTestServer::transcriptFrame(1, QStringLiteral("部分")));
    };
    start();
    append(samples(960));
    ASSERT_TRUE(waitUntil([&] { return !transcripts.isEmpty(); }));
    finish();
    ASSERT_TRUE(waitUntil([&] {
        return !server.connection(0).frames.isEmpty() && server.connection(0).frames.last().isLastAudio();
    }));
    // This append comes after the last packet was sent and must add no frame.
    append(samples(960));
    // At 1199 ms the finish is still waiting. The 1200th ms ends it with the latest interim text,
    // since no final text came.
    scheduler.advance(1199ms);
    CloudTest::runPostedEvents();
    EXPECT_FALSE(finished.has_value());
    scheduler.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, std::optional<QString>(QStringLiteral("部分")));
    EXPECT_EQ(server.connection(0).frames.size(), 3) << "audio after the finish began is dropped";

    // Nothing arrived: nothing to return. A finish with nothing pending still sends an empty last packet.
    start();
    ASSERT_TRUE(framesAtLeast(1, 1));
    finish();
    ASSERT_TRUE(framesAtLeast(1, 2));
    EXPECT_TRUE(server.connection(1).frames[1].isLastAudio());
    EXPECT_TRUE(server.connection(1).frames[1].payload.isEmpty());
    // No text ever arrived, so after the full 1200 ms the finish returns nothing.
    scheduler.advance(1200ms);
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_FALSE(*finished);
}

// The finish is resumed exactly once: by an early final frame, or by the first of two error frames.
TEST_F(SeedASRClientTest, AnEarlyFinalOrAnErrorFrameEndsTheSessionOnce)
{
    // Connection 0 gets four malformed or ignorable messages around its two answers. Only the
    // interim text and the final text may come through as transcripts.
    server.onFrame = [](Connection& c, const Frame& frame) {
        if (c.index == 0 && c.frames.size() == 2) {
            // Noise first: a short frame, a declared size past the end, a text message, a gzip bomb.
            c.send(QByteArray("\x11\x91\x11\x00\x00\x00", 6));
            c.send(QByteArray::fromHex("11901000ffffffff") +
                   SeedASRTestServer::transcriptJson(QStringLiteral("先")));
            c.socket->sendTextMessage(QStringLiteral("ignored"));
            c.send(SeedASRTestServer::responseFrame(1, QByteArray(16 * 1024 * 1024, ' ')));
            c.send(SeedASRTestServer::transcriptFrame(2, QStringLiteral("完整")));
        }
        // Connection 1 answers its last packet with two error frames and an abnormal close; only
        // the first error may be reported.
        if (c.index == 1 && frame.isLastAudio()) {
            c.send(SeedASRTestServer::errorFrame(QStringLiteral("额度不足").toUtf8(), true));
            c.send(SeedASRTestServer::errorFrame("second"));
            c.socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
        }
    };
    start();
    append(samples(960));
    ASSERT_TRUE(waitUntil([&] { return transcripts.size() == 2; }));
    EXPECT_EQ(transcripts,
              (QList<QPair<QString, bool>>{{QStringLiteral("先"), false}, {QStringLiteral("完整"), true}}));
    finish();
    // The final text has already arrived, so the finish returns without waiting and without
    // sending a last packet.
    ASSERT_TRUE(finished.has_value()) << "returned at once";
    EXPECT_EQ(*finished, std::optional<QString>(QStringLiteral("完整")));
    ASSERT_TRUE(waitUntil([&] { return server.connection(0).disconnected; }));
    EXPECT_EQ(server.connection(0).frames.size(), 2) << "no last packet after the final frame";
    EXPECT_TRUE(fallbacks.isEmpty());

    start();
    append(samples(960));
    ASSERT_TRUE(framesAtLeast(1, 2));
    finish();
    ASSERT_TRUE(waitUntil([&] { return finished.has_value() && !fallbacks.isEmpty(); }));
    EXPECT_FALSE(*finished);
    CloudTest::settle();
    EXPECT_EQ(fallbacks, QStringList{QStringLiteral("豆包语音服务返回了错误（额度不足）")});
    // The order is session 1's two transcripts, then session 2's single fallback.
    EXPECT_EQ(tags, (QList<quint64>{1, 1, 2})) << "each callback names the session it belongs to";
}

// Once the service has answered, each way it closes the connection fails over at once and says why; a
// normal close that gives no reason is a lost connection.
TEST_F(SeedASRClientTest, EachWayTheServiceClosesTheConnectionIsSaid)
{
    // Each row closes the connection one way and gives the fallback text it must produce. A close
    // code is reported when no reason is given, the service's own reason when there is one, and a
    // plain lost-connection message for a normal close without a reason.
    const struct {
        std::function<void(const Connection&)> close;
        const char* said;
    } rows[] = {
        {[](const Connection& c) { c.closeWith(1011); }, "语音服务关闭了连接（关闭码 1011）"},
        {[](const Connection& c) {
             c.socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("会话已过期"));
         },
         "语音服务关闭了连接（会话已过期）"},
        {[](const Connection& c) { c.closeWith(1000); }, "连接已断开"},
    };
    server.onFrame = [](Connection& c, const Frame&) {
        if (c.frames.size() == 1)
            c.send(SeedASRTestServer::transcriptFrame(1, QStringLiteral("嗯")));
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        fallbacks.clear();
        // Counters carried over from earlier rows let each row wait for its own answer on its own
        // connection.
        const qsizetype heard = transcripts.size();
        const int index = server.connectionCount();
        start();
        ASSERT_TRUE(waitUntil([&] { return transcripts.size() > heard; }));
        row.close(server.connection(index));
        ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
        EXPECT_EQ(fallbacks, QStringList{QString::fromUtf8(row.said)});
        EXPECT_EQ(server.connectionCount(), index + 1) << "the service had answered: no replay";
    }
}

TEST_F(SeedASRClientTest, UnusableKeysFallBackAtOnceAndReleaseTheEarlierWaiter)
{
    // Sent before any session exists. The last check finds the first audio packet is 1920 bytes,
    // so these 2000 samples never reached the service.
    append(samples(2000)); // before any session: dropped
    start();
    append(samples(960));
    ASSERT_TRUE(framesAtLeast(0, 2));
    // The finish is left pending to show that the next start releases it.
    finish();

    // A blank key is refused inside startSession itself, and the finish still pending from session
    // 1 returns with no transcript.
    start(QStringLiteral(" \n "));
    EXPECT_EQ(fallbacks, QStringList{QStringLiteral("未配置豆包语音 API Key")}) << "synchronous";
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_FALSE(*finished);

    // A key holding CR/LF is refused as well, without opening a connection.
    start(QStringLiteral("key\r\nX-Injected: 1"));
    ASSERT_EQ(fallbacks.size(), 2);
    EXPECT_TRUE(fallbacks[1].contains(QStringLiteral("控制字符")));
    CloudTest::settle();
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(server.connection(0).frames[1].payload.size(), 1920) << "the early samples were dropped";
}

TEST_F(SeedASRClientTest, WarmUpIsThrottledToOnceIn25Seconds)
{
    // Every call asks for a warm-up; the throttle decides which calls reach http.
    const auto warmUp = [&] { client->prewarmStandbySocket({}, VolcSeedASRClient::defaultResourceID()); };
    warmUp();
    warmUp();
    // Calls come at 0 s, 0 s again, 24.9 s and 25.0 s. Only the first and the last are 25 s apart,
    // so two requests reach http.
    scheduler.advance(24900ms);
    warmUp();
    scheduler.advance(100ms);
    warmUp();
    ASSERT_TRUE(waitUntil([&] { return http.requests().size() >= 2; }));
    CloudTest::settle(60);
    EXPECT_EQ(http.requests().size(), 2);
}

TEST_F(SeedASRClientTest, ProbeMeasuresTheFirstAnswerAndReportsErrorFrames)
{
    // The server's answer to the probe. The loop below swaps in error frames, and the lambda
    // captures it by reference so each probe sees the current one.
    QByteArray answer = SeedASRTestServer::transcriptFrame(1, QString());
    server.onFrame = [&answer](Connection& c, const Frame& frame) {
        if (frame.isLastAudio())
            c.send(answer);
    };
    std::optional<Result<qint64>> result;
    probe(QStringLiteral(" key-1 "), result);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok()) << result->error().description.toStdString();
    // Virtual time never moved, so this 1 is the probe's floor, not a measured delay.
    EXPECT_EQ(result->value(), 1) << "at least one millisecond";
    const auto& c = server.connection(0);
    // The probe's configuration carries quorbell_probe, and its audio is 3200 bytes of silence,
    // one 100 ms packet.
    EXPECT_TRUE(c.frames[0].payload.contains("quorbell_probe"));
    EXPECT_EQ(c.frames[1].payload, QByteArray(3200, '\0'));
    ASSERT_TRUE(waitUntil([&] { return c.disconnected; }));
    EXPECT_EQ(c.closeCodeFromClient, 1000);

    // An error frame with a message reports that message in parentheses. One cut to its first 9
    // bytes has no readable message and gets the bare description. Both use code -2.
    const QPair<QByteArray, QString> errors[] = {
        {SeedASRTestServer::errorFrame("invalid key"), QStringLiteral("鉴权或资源包错误（invalid key）")},
        {SeedASRTestServer::errorFrame("x").left(9), QStringLiteral("鉴权或资源包错误")}};
    for (const auto& [frame, description] : errors) {
        answer = frame;
        probe(QStringLiteral("key-1"), result);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error(), (AppError{VolcSeedASRClient::errorDomain(), -2, description}));
    }

    // A blank key fails with -1 before connecting, so the count stays at the three earlier probes.
    probe(QStringLiteral("  "), result);
    ASSERT_TRUE(result.has_value()) << "no key: refused at once";
    EXPECT_EQ(result->error().code, -1);
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST_F(SeedASRClientTest, ProbeGivesUpOnAStalledHandshakeAndOnASilentService)
{
    // The probe's handshake stalls, and 5 s of virtual time ends it with a timeout.
    server.setHandshakes({Handshake::stall});
    std::optional<Result<qint64>> result;
    probe(QStringLiteral("key-1"), result);
    ASSERT_TRUE(handshakeSeen(1));
    scheduler.advance(5s);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().description, QStringLiteral("请求超时"));

    // The handshake completes but no answer ever comes: the overall limit of 8 s ends it.
    probe(QStringLiteral("key-1"), result);
    // The handshake list is used up, so this connection completes and receives the configuration
    // and the silent packet. onFrame is unset, so no answer comes.
    ASSERT_TRUE(framesAtLeast(1, 2));
    // At 7900 ms the probe is still pending; the next 100 ms reach the 8 s limit.
    scheduler.advance(7900ms);
    CloudTest::runPostedEvents();
    EXPECT_FALSE(result.has_value());
    scheduler.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().description, QStringLiteral("请求超时"));
}

// The service refuses the upgrade with an HTTP status: the session fails over without waiting for the
// handshake limit and says the status and the service's own reason (a page's title or text, never its markup,
// and never the status twice), as the probe does. A refusal about the key is not replayed; one in passing (an
// outage, a busy load balancer) is, once, and only its last word is read.
TEST_F(SeedASRClientTest, ARefusedHandshakeFailsOverAndSaysWhy)
{
    // Sets one handshake action for every connection made so far and four more, so whatever index
    // the next upgrade or reread gets is covered.
    auto refuseFromNowOn = [this](Handshake action) {
        QList<Handshake> actions(server.connectionCount() + 4, action);
        server.setHandshakes(actions);
    };
    // A page over 6000 bytes, whose title must serve as the reason.
    QByteArray page = "<!DOCTYPE html>\n<html><head><title>Access denied | gateway</title></head><body>";
    while (page.size() < 6000)
        page += "<div>request blocked by the edge firewall</div>\n";
    // 401 and 403 are taken as key problems: the message asks to check the key, nothing is
    // replayed, and two connections are used. 503 and 502 are passing refusals, replayed once, so
    // three are used. The h1 that only repeats 403 Forbidden gives way to the paragraph, and a 502
    // page whose title is the status adds nothing after it.
    const struct {
        QByteArray status, type, body;
        QString reason;
        int connections; // the upgrades and the reading of the last refusal
    } cases[] = {
        {"HTTP/1.1 401 Unauthorized", "application/json", R"({"message":"invalid X-Api-Key"})",
         QStringLiteral(
             "语音服务拒绝了连接，请检查豆包语音 API Key（HTTP 401 Unauthorized：invalid X-Api-Key）"),
         2},
        {"HTTP/1.1 403 Forbidden", "text/html", page + "</body></html>",
         QStringLiteral(
             "语音服务拒绝了连接，请检查豆包语音 API Key（HTTP 403 Forbidden：Access denied | gateway）"),
         2},
        {"HTTP/1.1 403 Forbidden", "text/html", "<body><h1>403 Forbidden</h1><p>blocked by policy</p></body>",
         QStringLiteral(
             "语音服务拒绝了连接，请检查豆包语音 API Key（HTTP 403 Forbidden：blocked by policy）"),
         2},
        {"HTTP/1.1 503 Service Unavailable", "application/json", R"({"error":"busy"})",
         QStringLiteral("语音服务拒绝了连接（HTTP 503 Service Unavailable：busy）"), 3},
        {"HTTP/1.1 502 Bad Gateway", "text/html",
         "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center>"
         "<hr><center>nginx</center></body></html>",
         QStringLiteral("语音服务拒绝了连接（HTTP 502 Bad Gateway）"), 3}};
    // Each case resets the client at its end, so the next case starts without a session.
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.reason.toStdString());
        server.setRefusal(refusal.status, refusal.type, refusal.body);
        fallbacks.clear();
        const int before = server.connectionCount();
        refuseFromNowOn(Handshake::refuse);
        start();
        append(samples(960));
        ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); })) << "virtual time stood still";
        EXPECT_EQ(fallbacks, QStringList{refusal.reason});
        EXPECT_EQ(server.connectionCount() - before, refusal.connections);
        // The key went out trimmed on every upgrade, including the reread.
        EXPECT_EQ(server.connection(server.connectionCount() - 1).header("X-Api-Key"), "key-1");
        client->stopAndReset();
    }

    // The probe must word the first refusal exactly as the session did.
    server.setRefusal(cases[0].status, cases[0].type, cases[0].body);
    refuseFromNowOn(Handshake::refuse);
    std::optional<Result<qint64>> result;
    probe(QStringLiteral("key-1"), result);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().description, cases[0].reason);
}

// A refusal whose second answer never comes is still named by its status, once the reading gives up.
TEST_F(SeedASRClientTest, ARefusalThatCannotBeReadAgainKeepsItsStatus)
{
    // The first upgrade is refused, and the second connection, which rereads the refusal, stalls,
    // so the status must be reported without a body.
    server.setRefusal("HTTP/1.1 401 Unauthorized", "application/json", R"({"message":"invalid X-Api-Key"})");
    server.setHandshakes({Handshake::refuse, Handshake::stall});
    start();
    append(samples(960));
    ASSERT_TRUE(handshakeSeen(2));
    CloudTest::runPostedEvents();
    EXPECT_TRUE(fallbacks.isEmpty());
    // 3 s of virtual time lets the reread give up and fail over with the status alone.
    scheduler.advance(3s);
    ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
    EXPECT_EQ(fallbacks, QStringList{QStringLiteral(
                             "语音服务拒绝了连接，请检查豆包语音 API Key（HTTP 401 Unauthorized）")});

    // A client that goes away while a refusal is being read leaves no limit behind to fire into it.
    server.setHandshakes({Handshake::refuse, Handshake::stall, Handshake::refuse, Handshake::stall});
    start();
    append(samples(960));
    ASSERT_TRUE(handshakeSeen(4));
    // The client is destroyed while its reread is pending; advancing past the limit afterwards
    // must add no fallback.
    client.reset();
    scheduler.advance(3s);
    CloudTest::settle();
    EXPECT_EQ(fallbacks.size(), 1);
}

// TLS with a certificate the client does not trust: named as a certificate failure, with the library's words.
TEST(SeedASRClientTls, AnUntrustedCertificateIsNamedAsSuch)
{
    VirtualScheduler scheduler;
    SeedASRTestServer server;
    // The server presents a certificate the client does not trust, over wss.
    ASSERT_TRUE(server.listenWithUntrustedCertificate());
    ASSERT_EQ(server.url().scheme(), QStringLiteral("wss"));
    VolcSeedASRClient client(scheduler, {server.url(), QUrl(QStringLiteral("https://127.0.0.1:1/"))});
    QStringList fallbacks;
    client.onConnectionFallbackNeeded = [&](quint64, const QString& reason) { fallbacks.append(reason); };
    client.startSession(1, QStringLiteral("key-1"), {}, {}, true, true,
                        VolcSeedASRClient::defaultResourceID());
    client.appendPCM16Samples(samples(960));
    ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
    ASSERT_EQ(fallbacks.size(), 1);
    // The reason opens with the client's own certificate wording and then quotes the TLS library's
    // error, which says self signed or self-signed.
    EXPECT_TRUE(fallbacks[0].startsWith(QStringLiteral("安全连接失败：服务器证书未通过校验（")))
        << fallbacks[0].toStdString();
    EXPECT_TRUE(fallbacks[0].contains(QLatin1String("self signed"), Qt::CaseInsensitive) ||
                fallbacks[0].contains(QLatin1String("self-signed"), Qt::CaseInsensitive))
        << fallbacks[0].toStdString();

    std::optional<Result<qint64>> result;
    probeInto(QStringLiteral("key-1"), &scheduler, server.url(), &result);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    // The probe must word the same failure identically.
    EXPECT_EQ(result->error().description, fallbacks[0]);
}

// A service that cannot be reached is named for what happened, in the session and in the probe alike.
TEST(SeedASRClientUnreachable, EachWayOfNotReachingTheServiceIsNamed)
{
    VirtualScheduler scheduler;
    SeedASRTestServer refusingTls;
    ASSERT_TRUE(refusingTls.listenRefusingSecureHandshake());
    QTcpServer gone;
    // Listening on port 0 takes a free port, and closing it right away leaves a port with nothing
    // listening.
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const QUrl nothingListening(QStringLiteral("wss://127.0.0.1:%1/api").arg(gone.serverPort()));
    gone.close();
    const QPair<QUrl, QString> cases[] = {
        // Qt's names of these errors say no more than ours.
        {refusingTls.url(), QStringLiteral("安全连接失败，服务器在加密握手时断开了连接")},
        {nothingListening, QStringLiteral("连接被拒绝，无法连接到服务器")},
        // Reserved: never resolves.
        {QUrl(QStringLiteral("wss://speech.invalid/api")),
         QStringLiteral("找不到服务器，主机名无法解析，请检查网络")}};
    for (const auto& [url, reason] : cases) {
        SCOPED_TRACE(url.toString().toStdString());
        // A new client for each case, so each case starts without a session or a replay already
        // used.
        VolcSeedASRClient client(scheduler, {url, QUrl(QStringLiteral("https://127.0.0.1:1/"))});
        QStringList fallbacks;
        client.onConnectionFallbackNeeded = [&](quint64, const QString& why) { fallbacks.append(why); };
        client.startSession(1, QStringLiteral("key-1"), {}, {}, true, true,
                            VolcSeedASRClient::defaultResourceID());
        client.appendPCM16Samples(samples(960));
        ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
        EXPECT_EQ(fallbacks, QStringList{reason}) << "after the one replay, once";

        std::optional<Result<qint64>> result;
        // The probe must name the failure exactly as the session's fallback did.
        probeInto(QStringLiteral("key-1"), &scheduler, url, &result);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().description, reason);
    }
}
