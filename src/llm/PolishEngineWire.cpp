// The HTTP layer: endpoints, payloads per model family, streamed and whole calls, the retry after HTTP 400.
#include "llm/ChatStreamReader.h"
#include "llm/HttpExchange.h"
#include "llm/LLMErrors.h"
#include "llm/PolishEngine.h"
#include "util/Endpoint.h"
#include "util/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <array>

namespace {

// Mainland-China providers (DeepSeek, Volcengine Ark, Volcengine, Alibaba Cloud, SiliconFlow, Zhipu,
// Moonshot, MiniMax twice) and local servers: a system proxy only slows these down or blocks them.
constexpr std::array<QStringView, 12> kDirectConnectionHostFragments = {
    u"deepseek.com", u"volces.com",   u"volcengine.com", u"aliyuncs.com", u"siliconflow.cn", u"bigmodel.cn",
    u"moonshot.cn",  u"minimax.chat", u"minimaxi.com",   u"localhost",    u"127.0.0.1",      u"0.0.0.0"};

// Matched anywhere in the lowercased, trimmed base URL by isAnthropicEndpoint.
constexpr QStringView kAnthropicHost = u"api.anthropic.com";
constexpr QStringView kGeminiHost = u"generativelanguage.googleapis.com";
// A base URL or model string containing this domain is among those that get thinking disabled.
constexpr QStringView kArkDomain = u"volces.com";
// Sent as the anthropic-version header on every Messages request, keyed or not.
const QByteArray kAnthropicVersion = QByteArrayLiteral("2023-06-01");

QByteArray serialised(const QJsonObject& payload)
{
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// The one retry after HTTP 400: some services reject the reasoning switches or a missing temperature.
bool relaxedForRetry(QJsonObject& payload)
{
    const QString thinking = QStringLiteral("thinking");
    const QString reasoningEffort = QStringLiteral("reasoning_effort");
    // A payload with neither reasoning switch is left unchanged and false is returned, so a 400 it
    // causes is final.
    if (!payload.contains(thinking) && !payload.contains(reasoningEffort))
        return false;
    payload.remove(thinking);
    payload.remove(reasoningEffort);
    // Payloads with max_completion_tokens come from the gpt-5 and o-prefixed models and stay
    // without a temperature; the others get 0.1 back. For example a payload with max_tokens and
    // thinking retries with max_tokens and temperature 0.1, while one with max_completion_tokens
    // and reasoning_effort retries with max_completion_tokens alone.
    if (!payload.contains(QStringLiteral("max_completion_tokens")))
        payload.insert(QStringLiteral("temperature"), 0.1);
    return true;
}

} // namespace

// --- endpoints and payloads --------------------------------------------------------------------------------

bool PolishEngine::isKeylessLocalEndpoint(const QString& baseURL)
{
    return Endpoint::isKeylessLocal(baseURL);
}

void PolishEngine::addKeyHeaders(QNetworkRequest& request, const QString& apiKey, bool anthropic)
{
    // The version header goes out even without a key, before the early return.
    if (anthropic)
        request.setRawHeader("anthropic-version", kAnthropicVersion);
    // An empty key sends no auth header at all.
    if (apiKey.isEmpty())
        return;
    if (anthropic)
        request.setRawHeader("x-api-key", apiKey.toUtf8());
    else
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
}

Result<QNetworkRequest> PolishEngine::chatRequest(const QString& endpoint, const QString& apiKey,
                                                  bool anthropic, bool stream)
{
    // Parsed in StrictMode so malformed input is not silently repaired; any URL failing
    // Endpoint::isHttpUrl becomes badURL.
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!Endpoint::isHttpUrl(url))
        return LLMErrors::urlError(LLMErrors::badURL);
    // The key is checked before it can reach a header, so a key that fails Endpoint::isHeaderSafe
    // ends as unusableKey rather than as a sent request.
    if (!Endpoint::isHeaderSafe(apiKey))
        return LLMErrors::unusableKey();
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    // Only streamed calls ask for an event stream; whole calls state no Accept type.
    if (stream)
        request.setRawHeader("Accept", "text/event-stream");
    addKeyHeaders(request, apiKey, anthropic);
    return request;
}

bool PolishEngine::isAnthropicEndpoint(const QString& baseURL)
{
    // Either sign suffices: the host in the URL, or a path ending in /messages, so a relay base
    // URL ending .../v1/messages also counts.
    const QString lower = Text::trimmed(baseURL.toLower());
    return lower.contains(kAnthropicHost) || lower.endsWith(u"/messages");
}

QString PolishEngine::normalizeChatCompletionsEndpoint(const QString& baseURL)
{
    QString endpoint = Endpoint::trimmedOfSlashes(Text::trimmed(baseURL));
    // Ten is the length of /responses, so a base URL given as .../v1/responses ends as
    // .../v1/chat/completions.
    if (endpoint.endsWith(u"/responses"))
        endpoint.chop(10);
    if (endpoint.endsWith(u"/chat/completions"))
        return endpoint;
    return endpoint + QStringLiteral("/chat/completions");
}

QString PolishEngine::normalizeAnthropicMessagesEndpoint(const QString& baseURL)
{
    const QString endpoint = Endpoint::trimmedOfSlashes(Text::trimmed(baseURL));
    // An endpoint already ending in /messages is kept as given, so the suffix is never doubled.
    if (endpoint.endsWith(u"/messages"))
        return endpoint;
    return endpoint + QStringLiteral("/messages");
}

bool PolishEngine::shouldUseDirectConnection(const QString& baseURL)
{
    // The fragments are matched anywhere in the lowercased URL, not only in its host.
    const QString lower = baseURL.toLower();
    return std::any_of(kDirectConnectionHostFragments.begin(), kDirectConnectionHostFragments.end(),
                       [&](QStringView fragment) { return lower.contains(fragment); });
}

QJsonObject PolishEngine::buildOpenAICompatiblePayload(const QString& endpoint, const QString& model,
                                                       const QString& systemPrompt,
                                                       const QString& userContent, int maxTokens, bool stream)
{
    const QString m = model.toLower();
    // Joining model and endpoint lets a family be recognised by either, for example a plain model
    // name sent to a matching endpoint.
    const QString h = m + u' ' + endpoint.toLower();
    QJsonObject payload{{QStringLiteral("model"), model},
                        {QStringLiteral("stream"), stream},
                        {QStringLiteral("messages"),
                         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                                {QStringLiteral("content"), systemPrompt}},
                                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                {QStringLiteral("content"), userContent}}}}};

    const bool gpt5 = m.startsWith(u"gpt-5");
    // Model prefixes are tested first and return early: these payloads use max_completion_tokens
    // and never get a temperature, and only gpt-5 adds minimal reasoning effort; a model whose
    // name starts with o3 gets max_completion_tokens alone.
    if (gpt5 || m.startsWith(u"o1") || m.startsWith(u"o3") || m.startsWith(u"o4")) {
        payload.insert(QStringLiteral("max_completion_tokens"), maxTokens);
        if (gpt5)
            payload.insert(QStringLiteral("reasoning_effort"), QStringLiteral("minimal"));
        return payload;
    }
    payload.insert(QStringLiteral("max_tokens"), maxTokens);
    // Matching names or endpoints get thinking disabled and return without a temperature, which
    // the 400 retry may add back.
    if (h.contains(u"deepseek") || h.contains(kArkDomain) || h.contains(u"doubao") || m.startsWith(u"ep-")) {
        payload.insert(QStringLiteral("thinking"),
                       QJsonObject{{QStringLiteral("type"), QStringLiteral("disabled")}});
        return payload;
    }
    if (h.contains(kGeminiHost) || m.startsWith(u"gemini-")) {
        // Only some of these models get a reasoning switch: names containing 2.5-flash get none,
        // names starting gemini-3 or gemini-4 get minimal, others get no switch; all then fall
        // through to the temperature.
        if (m.contains(u"2.5-flash"))
            payload.insert(QStringLiteral("reasoning_effort"), QStringLiteral("none"));
        else if (m.startsWith(u"gemini-3") || m.startsWith(u"gemini-4"))
            payload.insert(QStringLiteral("reasoning_effort"), QStringLiteral("minimal"));
    }
    payload.insert(QStringLiteral("temperature"), 0.1);
    return payload;
}

QJsonObject PolishEngine::buildAnthropicPayload(const QString& model, const QString& systemPrompt,
                                                const QString& userContent, int maxTokens, bool stream)
{
    // max_tokens has a floor of 256, so a request for 100 sends 256; the stream key appears only
    // when streaming.
    QJsonObject payload{
        {QStringLiteral("model"), model},
        {QStringLiteral("max_tokens"), std::max(maxTokens, 256)},
        {QStringLiteral("temperature"), 0.1},
        {QStringLiteral("system"), systemPrompt},
        {QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                            {QStringLiteral("content"), userContent}}}}};
    if (stream)
        payload.insert(QStringLiteral("stream"), true);
    return payload;
}

QNetworkAccessManager& PolishEngine::sessionFor(const QString& baseURL)
{
    // URLs matched by shouldUseDirectConnection use m_directSession; all others use m_session.
    return shouldUseDirectConnection(baseURL) ? m_directSession : m_session;
}

// --- streamed calls ----------------------------------------------------------------------------------------

QCoro::Task<Result<PolishEngine::StreamedAnswer>>
PolishEngine::callChatCompletionsSSE(QString baseURL, QString model, QString apiKey, QString systemPrompt,
                                     QString userContent, int maxTokens, LLMConfig config,
                                     StreamChunkHandler onStreamChunk)
{
    // Either the chosen provider or an endpoint that looks like Messages moves the whole call to
    // the Messages path.
    if (config.selectedProvider == LLMProviderOption::anthropic || isAnthropicEndpoint(baseURL))
        co_return co_await callAnthropicMessagesSSE(baseURL, model, apiKey, systemPrompt, userContent,
                                                    maxTokens, config, std::move(onStreamChunk));
    // The clock starts before the request is built, so the first-token time covers setup, sending
    // and waiting.
    const MonotonicTime start = m_scheduler.now();
    const QString endpoint = normalizeChatCompletionsEndpoint(baseURL);
    // A bad URL or an unusable key fails here, before any network traffic.
    const Result<QNetworkRequest> request = chatRequest(endpoint, apiKey, false, true);
    if (!request)
        co_return request.error();
    QJsonObject payload =
        buildOpenAICompatiblePayload(endpoint, model, systemPrompt, userContent, maxTokens, true);
    // Whether a key is present is passed separately, so the exchange options can mark the request
    // as carrying a secret.
    co_return co_await streamAnswer(StreamProtocol::chatCompletions, request.value(), std::move(payload),
                                    model, !apiKey.isEmpty(), shouldUseDirectConnection(baseURL), start,
                                    config.enablePanguSpacing, std::move(onStreamChunk));
}

QCoro::Task<Result<PolishEngine::StreamedAnswer>>
PolishEngine::callAnthropicMessagesSSE(QString baseURL, QString model, QString apiKey, QString systemPrompt,
                                       QString userContent, int maxTokens, LLMConfig config,
                                       StreamChunkHandler onStreamChunk)
{
    const MonotonicTime start = m_scheduler.now();
    const Result<QNetworkRequest> request =
        chatRequest(normalizeAnthropicMessagesEndpoint(baseURL), apiKey, true, true);
    if (!request)
        co_return request.error();
    QJsonObject payload = buildAnthropicPayload(model, systemPrompt, userContent, maxTokens, true);
    co_return co_await streamAnswer(StreamProtocol::anthropicMessages, request.value(), std::move(payload),
                                    model, !apiKey.isEmpty(), shouldUseDirectConnection(baseURL), start,
                                    config.enablePanguSpacing, std::move(onStreamChunk));
}

QCoro::Task<PolishEngine::AnswerHead> PolishEngine::awaitAnswerHead(QNetworkRequest request,
                                                                    QJsonObject payload,
                                                                    HttpExchange::Options options,
                                                                    bool useDirect, bool retryOn400)
{
    // The engine may be destroyed while this coroutine waits; the guard, checked after each wait,
    // reports cancellation in that case.
    QPointer<PolishEngine> self(this);
    options.verb = "POST";
    // Captures by reference, so each send serialises the payload as it is at that moment,
    // including any retry relaxation, and uses the same request and options.
    auto send = [&] {
        HttpExchange::Options sent = options;
        sent.body = serialised(payload);
        return std::make_unique<HttpExchange>(useDirect ? m_directSession : m_session, m_scheduler, request,
                                              std::move(sent));
    };

    AnswerHead head;
    std::unique_ptr<HttpExchange> exchange = send();
    bool retried = false;
    for (;;) {
        while (!exchange->hasHeaders()) {
            co_await exchange->changed();
            if (!self) {
                head.failure = LLMErrors::urlError(LLMErrors::cancelled);
                co_return head;
            }
        }
        const std::optional<int> status = exchange->httpStatus();
        // Without a status, the exchange's own failure is reported instead of an HTTP error.
        if (!status) {
            head.failure = exchange->failure();
            co_return head;
        }
        // At most one retry, only when the caller allows it and the payload had a reasoning switch
        // to drop; a second 400 is returned as is.
        if (*status == 400 && retryOn400 && !retried && relaxedForRetry(payload)) {
            retried = true;
            // Reassigning the pointer destroys the rejected exchange before the new one is
            // awaited.
            exchange = send();
            continue;
        }
        head.status = *status;
        // Only a 2xx answer hands its exchange to the caller; other statuses come back as a bare
        // number for the status message.
        if (isSuccess(*status))
            head.exchange = std::move(exchange);
        co_return head;
    }
}

QCoro::Task<Result<PolishEngine::StreamedAnswer>>
PolishEngine::streamAnswer(StreamProtocol protocol, QNetworkRequest request, QJsonObject payload,
                           QString model, bool carriesKey, bool useDirect, MonotonicTime start,
                           bool enablePanguSpacing, StreamChunkHandler onStreamChunk)
{
    QPointer<PolishEngine> self(this);
    const bool chatCompletions = protocol == StreamProtocol::chatCompletions;
    auto statusError = [&](int status) {
        return chatCompletions ? LLMErrors::chatCompletionsStatus(status, model)
                               : LLMErrors::anthropicStatus(status, model);
    };
    HttpExchange::Options options;
    options.idleLimit = kChatIdleLimit;
    options.transferLimit = kTransferLimit;
    options.carriesSecret = carriesKey;
    AnswerHead head =
        co_await awaitAnswerHead(request, std::move(payload), std::move(options), useDirect, chatCompletions);
    if (head.failure)
        co_return *head.failure;
    if (!head.exchange) // no HTTP answer at all reads as status -1
        co_return statusError(head.status);
    const std::unique_ptr<HttpExchange> exchange = std::move(head.exchange);

    ChatStreamReader reader(chatCompletions ? ChatStreamReader::Protocol::chatCompletions
                                            : ChatStreamReader::Protocol::anthropicMessages,
                            enablePanguSpacing);
    bool isFirst = true;
    qint64 ttftMs = 0;
    for (;;) {
        // Drains every piece the reader can give from bytes already appended before reading more.
        while (std::optional<QString> token = reader.next()) {
            // Time is taken before the callback runs, so the callback's own work never counts
            // toward the first-token time.
            const qint64 firstTokenMs = isFirst ? elapsedMs(start) : 0;
            if (onStreamChunk)
                onStreamChunk(*token, isFirst);
            // The callback can run arbitrary code, so the guard is checked before anything else
            // happens.
            if (!self)
                co_return LLMErrors::urlError(LLMErrors::cancelled);
            if (isFirst) {
                ttftMs = firstTokenMs;
                isFirst = false;
            }
        }
        // After the end marker, any bytes still in the exchange are left unread.
        if (reader.done())
            break;
        // Failure is checked before and after reading, so an error noticed during the read wins
        // over whatever bytes came with it.
        if (exchange->failure())
            co_return *exchange->failure();
        const QByteArray bytes = exchange->readAvailable();
        if (exchange->failure())
            co_return *exchange->failure();
        if (!bytes.isEmpty()) {
            // An overlong unterminated line ends the call as a data-length error.
            if (!reader.append(bytes))
                co_return LLMErrors::urlError(LLMErrors::dataLengthExceedsMaximum);
            continue;
        }
        // With no bytes left and the body finished, finishInput lets the next pass read the last
        // line and flush the assembler, after which done holds.
        if (exchange->isFinished()) {
            reader.finishInput();
            continue;
        }
        // Only an empty read of an unfinished body waits for the next change.
        co_await exchange->changed();
        if (!self)
            co_return LLMErrors::urlError(LLMErrors::cancelled);
    }
    StreamedAnswer answer{reader.fullText(), ttftMs, {}};
    // The account of what came back is built only when no text arrived; an empty one means a valid
    // empty answer.
    if (answer.fullText.isEmpty())
        answer.whatCameBack = reader.whatCameBack();
    co_return answer;
}

// --- whole-answer calls ------------------------------------------------------------------------------------

QCoro::Task<Result<QJsonObject>> PolishEngine::fetchWholeJson(QNetworkRequest request, QJsonObject payload,
                                                              bool carriesKey, bool useDirect,
                                                              bool retryOn400, Duration transferLimit)
{
    QPointer<PolishEngine> self(this);
    HttpExchange::Options options;
    // A whole answer arrives only once it is complete, so silence may last as long as the transfer.
    options.idleLimit = std::max(kChatIdleLimit, transferLimit);
    options.transferLimit = transferLimit;
    options.carriesSecret = carriesKey;
    AnswerHead head =
        co_await awaitAnswerHead(request, std::move(payload), std::move(options), useDirect, retryOn400);
    if (head.failure)
        co_return *head.failure;
    // A non-success status becomes badServerResponse with HTTP and the number as detail, for
    // example HTTP 500; a negative status gets no detail.
    if (!head.exchange)
        co_return head.status < 0
            ? LLMErrors::urlError(LLMErrors::badServerResponse)
            : LLMErrors::urlError(LLMErrors::badServerResponse, QStringLiteral("HTTP %1").arg(head.status));
    const std::unique_ptr<HttpExchange> exchange = std::move(head.exchange);

    QByteArray body;
    for (;;) {
        // Reads before checking for the end, so bytes that arrive together with the finish are
        // kept.
        body += exchange->readAvailable();
        if (exchange->failure())
            co_return *exchange->failure();
        if (exchange->isFinished())
            break;
        co_await exchange->changed();
        if (!self)
            co_return LLMErrors::urlError(LLMErrors::cancelled);
    }

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // The parser's error code and text are passed on as a JSON error; valid JSON that is not an
    // object, such as an array, becomes cannotParseResponse.
    if (parseError.error != QJsonParseError::NoError)
        co_return LLMErrors::jsonError(parseError.error, parseError.errorString());
    if (!document.isObject())
        co_return LLMErrors::urlError(LLMErrors::cannotParseResponse);
    co_return document.object();
}

QCoro::Task<Result<QString>> PolishEngine::callChatCompletions(QString baseURL, QString model, QString apiKey,
                                                               QString systemPrompt, QString userContent,
                                                               int maxTokens, LLMProviderOption provider,
                                                               Duration transferLimit)
{
    // The provider counts here as it does for streamed calls, so a relay chosen as Anthropic speaks Messages.
    if (provider == LLMProviderOption::anthropic || isAnthropicEndpoint(baseURL))
        co_return co_await callAnthropicMessagesOnce(baseURL, model, apiKey, systemPrompt, userContent,
                                                     maxTokens, transferLimit);
    const QString endpoint = normalizeChatCompletionsEndpoint(baseURL);
    const Result<QNetworkRequest> request = chatRequest(endpoint, apiKey, false, false);
    if (!request)
        co_return request.error();
    const Result<QJsonObject> answer = co_await fetchWholeJson(
        request.value(),
        buildOpenAICompatiblePayload(endpoint, model, systemPrompt, userContent, maxTokens, false),
        !apiKey.isEmpty(), shouldUseDirectConnection(baseURL), /*retryOn400=*/true, transferLimit);
    if (!answer)
        co_return answer.error();

    const QJsonValue choices = answer.value().value(QLatin1String("choices"));
    // Each step falls back to an undefined value, so any missing or mistyped level of
    // choices[0].message.content ends in the one parse error below.
    const QJsonValue first =
        choices.isArray() && !choices.toArray().isEmpty() ? choices.toArray().at(0) : QJsonValue();
    const QJsonValue message =
        first.isObject() ? first.toObject().value(QLatin1String("message")) : QJsonValue();
    const QJsonValue content =
        message.isObject() ? message.toObject().value(QLatin1String("content")) : QJsonValue();
    // An empty string is still a string, so an empty answer is returned as empty text rather than
    // as an error.
    if (!content.isString())
        co_return LLMErrors::urlError(LLMErrors::cannotParseResponse);

    QString text = Text::trimmed(content.toString());
    // The wrapper is removed only when it encloses the whole trimmed text; remove then drops every
    // occurrence of both tags, so for example a wrapped hi with spaces around it ends as hi.
    if (text.startsWith(u"<raw_speech>") && text.endsWith(u"</raw_speech>")) {
        text.remove(QStringLiteral("<raw_speech>"));
        text.remove(QStringLiteral("</raw_speech>"));
        text = Text::trimmed(text);
    }
    co_return text;
}

QCoro::Task<Result<QString>> PolishEngine::callAnthropicMessagesOnce(QString baseURL, QString model,
                                                                     QString apiKey, QString systemPrompt,
                                                                     QString userContent, int maxTokens,
                                                                     Duration transferLimit)
{
    const Result<QNetworkRequest> request =
        chatRequest(normalizeAnthropicMessagesEndpoint(baseURL), apiKey, true, false);
    if (!request)
        co_return request.error();
    // Messages calls never retry after HTTP 400.
    const Result<QJsonObject> answer = co_await fetchWholeJson(
        request.value(), buildAnthropicPayload(model, systemPrompt, userContent, maxTokens, false),
        !apiKey.isEmpty(), shouldUseDirectConnection(baseURL), /*retryOn400=*/false, transferLimit);
    if (!answer)
        co_return answer.error();

    const QJsonValue content = answer.value().value(QLatin1String("content"));
    if (!content.isArray())
        co_return LLMErrors::urlError(LLMErrors::cannotParseResponse);
    QString text;
    for (const QJsonValue& block : content.toArray()) {
        // One non-object block fails the whole answer, while object blocks of other types or
        // without string text are skipped.
        if (!block.isObject())
            co_return LLMErrors::urlError(LLMErrors::cannotParseResponse);
        const QJsonObject object = block.toObject();
        // Text blocks are joined with nothing in between, and the result is trimmed only as a
        // whole.
        if (object.value(QLatin1String("type")).toString() == QLatin1String("text") &&
            object.value(QLatin1String("text")).isString())
            text += object.value(QLatin1String("text")).toString();
    }
    co_return Text::trimmed(text);
}
