#include "audio/OpenAITranscriptionClient.h"
#include "audio/SeedASRTestServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/VirtualScheduler.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using CloudTest::waitUntil;
using Reply = ScriptedHttpServer::Reply;
using Client = OpenAITranscriptionClient;

namespace {

using Outcome = std::optional<Result<Client::Transcription>>;

// Starts a transcription of a fixed two-sample 16 kHz WAV and stores the result in *out when the
// coroutine resumes, so the caller must keep out alive and poll it. timeout is in seconds:
// TimesOutOnTheScheduler passes 6.5 and sees it fire after 6400 + 100 ms of virtual time.
QCoro::Task<> transcribeInto(Client* client, QString baseURL, QString model, QString key,
                             QStringList hotwords, std::optional<QString> locale, Outcome* out,
                             double timeout = 10)
{
    // Built outside the co_await: g++ 12 miscompiles braced lists inside one.
    const std::vector<qint16> pcm{1, -2};
    QByteArray wav = Client::encodePCM16ToWAV(pcm, 16000);
    *out = co_await client->transcribe(wav, baseURL, model, key, hotwords, locale, timeout);
}

// Runs probeLatency with a fixed model and key on the given scheduler, so the latency it reports
// comes from virtual time; *out stays empty until the probe ends.
QCoro::Task<> probeInto(QString baseURL, Scheduler* scheduler, std::optional<Result<qint64>>* out)
{
    *out = co_await Client::probeLatency(baseURL, QStringLiteral("whisper-large-v3-turbo"),
                                         QStringLiteral("sk"), *scheduler);
}

// Rebuilds one multipart form field exactly as the client must write it: the boundary line, a
// Content-Disposition naming the field, a blank line, the value, then CRLF.
QByteArray field(const QByteArray& boundary, const char* name, const QByteArray& value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n";
}

// Joins the server's base URL and a path; the client then extends a base ending in /v1 to
// /v1/audio/transcriptions.
QString base(const ScriptedHttpServer& server, const char* path = "/v1")
{
    return server.baseUrl().toString() + QLatin1String(path);
}

} // namespace

TEST(OpenAITranscription, NormalizesEndpoints)
{
    // Each pair is input and expected endpoint. An empty input gives the default service, and
    // surrounding whitespace and trailing slashes are dropped. A complete path keeps its case. A
    // path holding a v1 segment in any case gets /audio/transcriptions appended, even with more
    // after v1, and a path without one gets /v1/audio/transcriptions.
    const QPair<const char*, const char*> cases[] = {
        {"", "https://api.openai.com/v1/audio/transcriptions"},
        {" https://x.test/v1// \n", "https://x.test/v1/audio/transcriptions"},
        {"https://X.test/V1/Audio/Transcriptions/", "https://X.test/V1/Audio/Transcriptions"},
        {"https://x.test/V1", "https://x.test/V1/audio/transcriptions"},
        {"https://api.groq.com/openai/v1", "https://api.groq.com/openai/v1/audio/transcriptions"},
        {"https://relay.test/v1/proxy", "https://relay.test/v1/proxy/audio/transcriptions"},
        {"https://relay.test/api", "https://relay.test/api/v1/audio/transcriptions"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Client::normalizeTranscriptionEndpoint(QString::fromUtf8(input)),
                  QString::fromUtf8(expected))
            << input;
}

TEST(OpenAITranscription, PromptHintLanguageCodeAndWav)
{
    // A 33-character term, which the first hint must leave out.
    const QString tooLong(33, QLatin1Char('x'));
    // Of five terms only two survive: the single letter and the 33-character term are dropped, "
    // Kubernetes " is trimmed, and "KUBERNETES" is dropped as a case-insensitive repeat of it. The
    // kept terms are joined with a comma and a space.
    EXPECT_EQ(Client::buildPromptHint({QStringLiteral("a"), tooLong, QStringLiteral(" Kubernetes "),
                                       QStringLiteral("KUBERNETES"), QStringLiteral("中文")},
                                      380),
              QStringLiteral("Kubernetes, 中文"));
    // 10 + 2 + 10 passes 21: the walk ends, the short term after it is not tried.
    EXPECT_EQ(Client::buildPromptHint(
                  {QStringLiteral("abcdefghij"), QStringLiteral("klmnopqrst"), QStringLiteral("xy")}, 21),
              QStringLiteral("abcdefghij"));

    // An empty answer stands for none.
    const char* locales[][2] = {{"zh-CN", "zh"}, {"en_US", "en"}, {"FR", "fr"}, {" Auto ", ""}, {" ", ""}};
    // zh-CN and en_US are both cut at the separator to a lowercase primary code, and FR is
    // lowered; auto in any case, or a blank locale, yields no code.
    for (const auto& [locale, code] : locales)
        EXPECT_EQ(Client::isoLanguageCode(QString::fromUtf8(locale)).value_or(QString()),
                  QString::fromUtf8(code));

    // Even an empty sample list yields a complete header: the three hex groups are 12 + 24 + 8 =
    // 44 bytes.
    EXPECT_EQ(Client::encodePCM16ToWAV({}, 16000),
              QByteArray::fromHex("524946462400000057415645"                         // RIFF, WAVE
                                  "666d74201000000001000100803e0000007d000002001000" // PCM mono 16 kHz
                                  "6461746100000000"));                              // no samples
    // Two 16-bit samples add 4 bytes to the 44-byte header, hence 48. The slice at offset 4 and
    // the tail from offset 40 are the parts that must grow with the samples.
    const QByteArray two = Client::encodePCM16ToWAV(std::vector<qint16>{1, -2}, 8000);
    EXPECT_EQ(two.size(), 48);
    EXPECT_EQ(two.mid(4, 4), QByteArray::fromHex("28000000"));
    EXPECT_EQ(two.mid(40), QByteArray::fromHex("040000000100feff"));
}

// Gives each test two scripted servers on different loopback addresses and one client, all on one
// VirtualScheduler, so no limit fires until a test advances it.
class OpenAITranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        ASSERT_TRUE(remote.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    }

    // Runs one transcription and pumps events until it ends. The defaults are locale zh-CN, no
    // hotwords and model whisper-1. A run that never finishes fails the EXPECT and returns an
    // empty Outcome.
    Outcome run(const QString& baseURL, const QString& key,
                std::optional<QString> locale = QStringLiteral("zh-CN"), QStringList hotwords = {},
                const QString& model = QStringLiteral("whisper-1"))
    {
        Outcome outcome;
        transcribeInto(&client, baseURL, model, key, hotwords, locale, &outcome);
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome;
    }

    // Declared first because the servers and the client take it in their constructors, and members
    // are built in declaration order.
    VirtualScheduler scheduler;
    ScriptedHttpServer local{scheduler};
    ScriptedHttpServer remote{scheduler};
    Client client{scheduler};
};

TEST_F(OpenAITranscriptionTest, SendsTheExactMultipartRequest)
{
    // The transcript comes back padded with spaces and a newline, and the outcome must hold it
    // trimmed.
    remote.enqueue(Reply::json(200, R"({"text":"  你好 \n"})"));
    // A blank model falls back to the default one.
    const Outcome outcome = run(base(remote, "/v1/"), QStringLiteral(" sk-1 "), QStringLiteral("zh-CN"),
                                {QStringLiteral("Quorbell"), QStringLiteral("x")}, QStringLiteral(" \n"));
    ASSERT_TRUE(outcome->ok()) << outcome->error().description.toStdString();
    EXPECT_EQ(outcome->value().text, QStringLiteral("你好"));

    ASSERT_EQ(remote.requests().size(), 1);
    const auto& request = remote.requests()[0];
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QByteArray("/v1/audio/transcriptions"));
    // The key " sk-1 " is trimmed before it goes into the Bearer header.
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-1"));
    // The boundary differs per request, so it is read back from the header and then used to build
    // the expected body byte for byte.
    const QRegularExpression contentType(
        QStringLiteral("^multipart/form-data; boundary=(Boundary-Quorbell-[0-9A-F]{32})$"));
    const auto match = contentType.match(QString::fromLatin1(request.header("Content-Type")));
    ASSERT_TRUE(match.hasMatch()) << request.header("Content-Type").toStdString();
    const QByteArray b = match.captured(1).toLatin1();
    // Field order is fixed. model holds the default because the given model was blank, then come
    // response_format and temperature. language holds the two-letter code from zh-CN, and prompt
    // holds only Quorbell because the one-letter hotword is dropped. The WAV file part and the
    // closing boundary end the body.
    const QByteArray expected =
        field(b, "model", "gpt-4o-mini-transcribe") + field(b, "response_format", "json") +
        field(b, "temperature", "0") + field(b, "language", "zh") + field(b, "prompt", "Quorbell") + "--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n" +
        Client::encodePCM16ToWAV(std::vector<qint16>{1, -2}, 16000) + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(request.body, expected);
}

TEST_F(OpenAITranscriptionTest, LocalServersNeedNoKeyAndOptionalFieldsStayOut)
{
    // A reply that is a raw text piece rather than JSON; the client must accept it as the
    // transcript and trim it.
    Reply plain;
    plain.pieces = {{"  hello there \n", {}}};
    local.enqueue(plain);
    // An empty key sends no Authorization header. auto asks for no language and there are no
    // hotwords, so neither optional field may appear.
    Outcome outcome = run(base(local), QString(), QStringLiteral("auto"));
    ASSERT_TRUE(outcome->ok());
    EXPECT_EQ(outcome->value().text, QStringLiteral("hello there"));
    const auto& request = local.requests()[0];
    EXPECT_FALSE(request.headers.contains("authorization"));
    EXPECT_FALSE(request.body.contains("name=\"language\""));
    EXPECT_FALSE(request.body.contains("name=\"prompt\""));
    // The model field still goes out, holding the run's default whisper-1.
    EXPECT_TRUE(request.body.contains("\r\n\r\nwhisper-1\r\n"));
}

TEST_F(OpenAITranscriptionTest, ReadsAnswersAndErrorsAsTheyCome)
{
    // A 300-character page body with no title. Its error shows the text cut to 159 characters plus
    // an ellipsis, as htmlError spells out.
    const QByteArray html = "<html>" + QByteArray(300, 'e');
    // An error status's body reaches the banner as one line: cut where it is long, a page as its title or,
    // without one, as its text.
    const QByteArray htmlError = "502 HTTP 502：" + QByteArray(159, 'e') + "…";
    // A body over 5000 bytes, yet its title alone must form the error line.
    const QByteArray gatewayPage =
        "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>\n" + QByteArray(5000, 'x') +
        "\n</body></html>";
    const QByteArray portal = "<!DOCTYPE html>\n<html><head><title> Hotel Wi-Fi Login </title></head>"
                              "<body>Please accept the terms</body></html>";
    // A framework's default header on a plain-text transcript, and a page sent without any header.
    Reply labelledPlain;
    // The header says HTML but the body only mentions a tag, so it is a transcript. The next reply
    // says text/plain, but after a byte-order mark and a newline its body is a page. The body
    // decides, not the header.
    labelledPlain.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    labelledPlain.pieces = {{" 把 <html> 标签删掉\n", {}}};
    Reply unlabelledPage;
    unlabelledPage.headers = {{"Content-Type", "text/plain"}};
    unlabelledPage.pieces = {{"\xEF\xBB\xBF\n<HTML lang=\"en\"><title>Login</title></HTML>", {}}};
    // A 200 that is not a usable transcript gets -15, and a body one byte past 4 MiB gets -14
    // without being parsed. An error status becomes the code itself; its message comes from
    // error.message or message, is joined onto one line, and is left out when the body only
    // repeats the status.
    const struct {
        Reply reply;
        const char* expected; // the text, or the code and description of the error
    } cases[] = {
        // Bytes that are no text are a failed transcription, never an empty success.
        {Reply::json(200, QByteArray("\xff\xfe\x00", 3)),
         "-15 语音接口返回了 3 字节无法识别的数据，不是转写文本"},
        {labelledPlain, "text 把 <html> 标签删掉"},
        {unlabelledPage, "-15 语音接口返回了网页而不是转写结果（Login）"},
        // A fragment of a page is a page too.
        {Reply::json(200, "<body><h1>403 Forbidden</h1></body>"),
         "-15 语音接口返回了网页而不是转写结果（403 Forbidden）"},
        // A 200 that is not a transcript (relays and captive portals answer errors that way) fails and says
        // what came back.
        {Reply::json(
             200, R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota"}})"),
         "-15 语音接口没有返回转写文本（You exceeded your current quota）"},
        // What came back is named, never shown: the user reads words, not data.
        {Reply::json(200, "{}"), "-15 语音接口没有返回转写文本"},
        {Reply::json(200, R"({"text":12345})"), "-15 语音接口没有返回转写文本"},
        {Reply::json(200, R"( {"foo":1} )"), "-15 语音接口没有返回转写文本"},
        {Reply::json(200, portal), "-15 语音接口返回了网页而不是转写结果（Hotel Wi-Fi Login）"},
        {Reply::json(401, R"({"error":{"message":"bad key"}})"), "401 HTTP 401：bad key"},
        {Reply::json(429, R"({"message":"slow down"})"), "429 HTTP 429：slow down"},
        {Reply::json(500, ""), "500 HTTP 500"},
        {Reply::json(503, "HTTP 503"), "503 HTTP 503"},
        {Reply::json(502, html), htmlError.constData()},
        {Reply::json(502, gatewayPage), "502 HTTP 502：502 Bad Gateway"},
        {Reply::json(400, "{\"error\":{\"message\":\"line one\\nline two\"}}"),
         "400 HTTP 400：line one line two"},
        {Reply::json(200, QByteArray(4 * 1024 * 1024 + 1, ' ')), "-14 语音接口响应过大"},
    };
    // Every case goes to the same server and client in turn. The result is flattened to "text …"
    // or "code description", so one string compare covers both success and failure.
    for (const auto& c : cases) {
        remote.enqueue(c.reply);
        const Outcome outcome = run(base(remote), QStringLiteral("sk"));
        EXPECT_EQ(outcome->ok()
                      ? QStringLiteral("text ") + outcome->value().text
                      : QString::number(outcome->error().code) + u' ' + outcome->error().description,
                  QString::fromUtf8(c.expected));
    }
}

TEST_F(OpenAITranscriptionTest, RefusesUnusableSettingsBeforeAnyTraffic)
{
    // Each refusal has its own code: -11 for a blank key, -13 for a key holding CR/LF that would
    // otherwise split into an extra header, and -10 for a non-HTTP scheme. The -10 message shows
    // the endpoint after normalization.
    EXPECT_EQ(run(base(remote), QStringLiteral("  "))->error(),
              (AppError{Client::errorDomain(), -11, QStringLiteral("未配置 OpenAI / Groq 语音 API Key")}));
    EXPECT_EQ(
        run(base(remote), QStringLiteral("sk\r\nX-Injected: 1"))->error(),
        (AppError{Client::errorDomain(), -13, QStringLiteral("语音 API Key 含有控制字符，请重新粘贴")}));
    EXPECT_EQ(run(QStringLiteral("ftp://files.test"), QStringLiteral("sk"))->error(),
              (AppError{Client::errorDomain(), -10,
                        QStringLiteral("无效的语音接口地址：ftp://files.test/v1/audio/transcriptions")}));
    // Lets any stray request arrive before checking that none reached the server.
    CloudTest::settle();
    EXPECT_TRUE(remote.requests().isEmpty());
}

TEST_F(OpenAITranscriptionTest, TimesOutOnTheScheduler)
{
    Reply stall;
    // A chunked reply that sends its pieces and then stalls keeps the connection open, so only the
    // client's own limit can end the call.
    stall.framing = Reply::Framing::chunked;
    stall.stallAfterPieces = true;
    remote.enqueue(stall);
    Outcome outcome;
    // Timeout 6.5 s, with a null locale and a blank model.
    transcribeInto(&client, base(remote), QString(), QStringLiteral("sk"), {}, std::nullopt, &outcome, 6.5);
    ASSERT_TRUE(waitUntil([&] { return remote.requests().size() == 1; }));
    // 100 ms short of the limit, the call must still be pending after posted events run; the next
    // 100 ms reaches 6500 ms and ends it.
    scheduler.advance(6400ms);
    CloudTest::runPostedEvents();
    EXPECT_FALSE(outcome.has_value());
    scheduler.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().description, QStringLiteral("请求超时"));
}

// A reply cut off in the middle of its body is a failure, never the half that arrived taken as the
// transcript; a service that never answers at all ends at the limit on the scheduler.
TEST_F(OpenAITranscriptionTest, ACutOffOrMissingAnswerIsAnErrorWithinTheLimit)
{
    // Both framings are tried, because a body can end early either against its Content-Length or
    // before its terminating chunk.
    for (const Reply::Framing framing : {Reply::Framing::contentLength, Reply::Framing::chunked}) {
        Reply cut = Reply::json(200, R"({"text":"今天的会议我们)");
        cut.framing = framing;
        cut.cutShort = true;
        remote.enqueue(cut);
        const Outcome outcome = run(base(remote), QStringLiteral("sk"));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->ok()) << "taken as the transcript: " << outcome->value().text.toStdString();
    }

    Reply silent;
    silent.neverAnswer = true;
    remote.enqueue(silent);
    Outcome outcome;
    transcribeInto(&client, base(remote), QString(), QStringLiteral("sk"), {}, std::nullopt, &outcome, 4);
    // The count starts from 3 because the two cut-off replies already used two requests on this
    // server.
    ASSERT_TRUE(waitUntil([&] { return remote.requests().size() >= 3; }));
    // The limit here is 4 s: at 3900 ms the call stays pending, and 100 ms more ends it.
    scheduler.advance(3900ms);
    CloudTest::runPostedEvents(); // the service never answers: only the limit, on virtual time, could end it
    EXPECT_FALSE(outcome.has_value());
    scheduler.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().description, QStringLiteral("请求超时"));
}

TEST_F(OpenAITranscriptionTest, AKeyNeverFollowsARedirectToAnotherHost)
{
    // A third loopback address stands for another host. It answers every request with a
    // transcript, so any redirect the client followed would show as a success.
    ScriptedHttpServer elsewhere(scheduler);
    ASSERT_TRUE(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
    elsewhere.setHandler([](const auto&) { return Reply::json(200, R"({"text":"moved"})"); });
    Reply redirect;
    redirect.status = 307;
    redirect.headers = {{"Location", (base(elsewhere) + QLatin1String("/audio/transcriptions")).toLatin1()}};
    // The same 307 is queued on both servers; the keyed call goes to remote and the keyless one to
    // local.
    remote.enqueue(redirect);
    local.enqueue(redirect);

    const Outcome refused = run(base(remote), QStringLiteral("sk-secret"));
    ASSERT_FALSE(refused->ok());
    // The redirect's status becomes the error code.
    EXPECT_EQ(refused->error().code, 307) << "the redirect is reported, not followed";
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // Without a key there is nothing to leak.
    const Outcome keyless = run(base(local), QString());
    ASSERT_TRUE(keyless->ok()) << keyless->error().description.toStdString();
    EXPECT_EQ(keyless->value().text, QStringLiteral("moved"));
    ASSERT_EQ(elsewhere.requests().size(), 1);
    // The followed request must carry no credentials.
    EXPECT_FALSE(elsewhere.requests()[0].headers.contains("authorization"));
}

TEST_F(OpenAITranscriptionTest, WarmUpAndProbe)
{
    // The warm-up's HEAD gets an empty reply. Every other request, here the probe, gets an empty
    // transcript, which the probe accepts.
    remote.setHandler([](const ScriptedHttpServer::Request& request) {
        return request.method == "HEAD" ? Reply{} : Reply::json(200, R"({"text":""})");
    });
    // URL and key are padded and must be trimmed. The second call has a blank URL and must send
    // nothing, so exactly one request is expected.
    client.prewarmConnection(QStringLiteral(" ") + base(remote) + QStringLiteral(" "),
                             QStringLiteral(" sk "));
    client.prewarmConnection(QStringLiteral("  "), QStringLiteral("sk"));
    ASSERT_TRUE(waitUntil([&] { return remote.requests().size() == 1; }));
    EXPECT_EQ(remote.requests()[0].method, QByteArray("HEAD"));
    // The warm-up targets the base URL itself rather than the transcription endpoint, yet it still
    // carries the key.
    EXPECT_EQ(remote.requests()[0].path, QByteArray("/v1"));
    EXPECT_EQ(remote.requests()[0].header("Authorization"), QByteArray("Bearer sk"));

    std::optional<Result<qint64>> latency;
    probeInto(base(remote), &scheduler, &latency);
    ASSERT_TRUE(waitUntil([&] { return latency.has_value(); }));
    ASSERT_TRUE(latency->ok()) << latency->error().description.toStdString();
    // Latency is taken on the virtual scheduler, which did not advance, so it is exactly 0.
    EXPECT_EQ(latency->value(), 0) << "virtual time did not move";
    const QByteArray body = remote.requests().last().body;
    EXPECT_TRUE(body.contains("\r\n\r\nwhisper-large-v3-turbo\r\n"));
    // The probe sends its fixed model, the language zh and a WAV body.
    EXPECT_TRUE(body.contains("name=\"language\"\r\n\r\nzh\r\n"));
    EXPECT_TRUE(body.contains("RIFF"));
}
