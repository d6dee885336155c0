/*
 * Tests for ChatStreamReader, which turns a streamed chat response body into text tokens. Bytes go
 * in through append(), tokens come out of next(), and finishInput() makes the reader handle
 * whatever is left once no more bytes will come. The tests check that the text does not depend on
 * how the body is split, that [DONE] and bad lines are handled, that only text deltas are taken,
 * that overlong lines are refused, and how whatCameBack() describes a body with no text.
 */
#include "llm/ChatStreamReader.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

using Protocol = ChatStreamReader::Protocol;

// Feeds the body in the given pieces and collects what the reader hands out.
QStringList readPieces(Protocol protocol, const QList<QByteArray>& pieces, bool pangu = false)
{
    ChatStreamReader reader(protocol, pangu);
    QStringList tokens;
    for (const QByteArray& piece : pieces) {
        // append() returns false once the reader refuses input, as OverlongLineIsRefused shows.
        EXPECT_TRUE(reader.append(piece));
        // Tokens are drained after every piece, so a token that a piece completes is collected in
        // order before more bytes arrive.
        while (std::optional<QString> token = reader.next())
            tokens.append(*token);
    }
    // The body may end with a line that has no terminator. Without finishInput() that last token,
    // the "！" in the split test, would never come out.
    reader.finishInput();
    while (std::optional<QString> token = reader.next())
        tokens.append(*token);
    EXPECT_TRUE(reader.done());
    return tokens;
}

QByteArray chatEvent(const char* content)
{
    // The content is pasted in without JSON escaping, so callers pass only text that needs none.
    return QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"") + content + "\"}}]}\n\n";
}

} // namespace

TEST(ChatStreamReader, EveryByteSplitGivesTheSameText)
{
    // Three-byte characters, CR LF endings, an event name line and a final line without terminator.
    const QByteArray body = "event: message\r\n" + chatEvent("你好，") +
                            "data:{\"choices\":[{\"delta\":{\"content\":\"世界\"}}]}\r\n\r\n" +
                            ": keep-alive\n" + "data: {\"choices\":[{\"delta\":{\"content\":\"！\"}}]}";
    // The cut runs from 0 to size inclusive, so one of the two pieces can be empty. Cuts also fall
    // inside a three-byte UTF-8 character and between CR and LF.
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        const QStringList tokens = readPieces(Protocol::chatCompletions, {body.left(cut), body.mid(cut)});
        EXPECT_EQ(tokens.join(QString()), QStringLiteral("你好，世界！")) << "cut at byte " << cut;
        // Three data events give three tokens wherever the cut falls, so a split never yields part
        // of a token.
        EXPECT_EQ(tokens.size(), 3) << "cut at byte " << cut;
    }
    // One byte at a time.
    QList<QByteArray> bytes;
    for (char c : body)
        bytes.append(QByteArray(1, c));
    EXPECT_EQ(readPieces(Protocol::chatCompletions, bytes).join(QString()), QStringLiteral("你好，世界！"));
}

TEST(ChatStreamReader, DoneEndsTheStreamAndBadLinesAreSkipped)
{
    // After "data: [DONE]", even with spaces or tabs around it, the later event is ignored. Before
    // it, non-JSON, a JSON array, empty choices, an empty or non-string content, and an "id:" line
    // all give no token.
    const QStringList tokens = readPieces(
        Protocol::chatCompletions,
        {chatEvent("a"), "data: not json\n", "data: [1,2]\n", "data: {\"choices\":[]}\n",
         "data: {\"choices\":[{\"delta\":{}}]}\n", "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n",
         "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n", "id: 3\n", "\n", "data: \t[DONE] \n",
         chatEvent("after")});
    EXPECT_EQ(tokens, QStringList{QStringLiteral("a")});
}

TEST(ChatStreamReader, AnthropicTakesOnlyContentBlockDeltas)
{
    const QStringList tokens = readPieces(
        Protocol::anthropicMessages,
        {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"content\":[]}}\n\n",
         "event: content_block_delta\ndata: "
         "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"你好\"}"
         "}\n\n",
         "data: {\"type\":\"ping\"}\n\n",
         "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"x\"}}\n\n",
         "data: [DONE]\n\n", "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"world\"}}\n\n",
         "data: {\"type\":\"message_stop\"}\n\n"},
        true);
    // The event after [DONE] still counts, so [DONE] does not end this stream. Ping, error and
    // message_start give nothing.
    EXPECT_EQ(tokens, (QStringList{QStringLiteral("你好"), QStringLiteral(" world")}));
}

TEST(ChatStreamReader, OverlongLineIsRefused)
{
    ChatStreamReader reader(Protocol::chatCompletions, false);
    EXPECT_TRUE(reader.append(chatEvent("ok")));
    // A line of exactly kMaxLineBytes with no newline is still accepted. One more byte goes over
    // the limit.
    EXPECT_TRUE(reader.append(QByteArray(ChatStreamReader::kMaxLineBytes, 'x')));
    EXPECT_FALSE(reader.append("y"));
}

// An answer without text says what came instead in words: the server's error, a page's title, or what kind
// of thing arrived; never the data itself. The model's own stream with nothing in it is an empty answer.
TEST(ChatStreamReader, AnAnswerWithoutTextSaysWhatCameInWordsNeverData)
{
    const auto cameBack = [](Protocol protocol, const QByteArray& body) {
        ChatStreamReader reader(protocol, false);
        EXPECT_TRUE(reader.append(body));
        reader.finishInput();
        // Every token is drained so that fullText() and whatCameBack() reflect the whole body.
        while (reader.next()) {
        }
        EXPECT_TRUE(reader.fullText().isEmpty()) << body.toStdString();
        return reader.whatCameBack();
    };
    const struct {
        Protocol protocol;
        QByteArray body;
        QString said;
    } cases[] = {
        {Protocol::chatCompletions, "data: [DONE]\n\n", {}},
        {Protocol::chatCompletions,
         R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":""}}]})"
         "\n\n",
         {}},
        {Protocol::anthropicMessages,
         "data: {\"type\":\"message_start\",\"message\":{}}\n\ndata: {\"type\":\"message_stop\"}\n\n",
         {}},
        {Protocol::chatCompletions, "data: {\"status\":\"queued\",\"position\":3}\n\ndata: [DONE]\n\n",
         QStringLiteral("服务器返回的数据流中没有模型输出")},
        {Protocol::chatCompletions, "data: garbage\n\n", QStringLiteral("服务器返回的数据流中没有模型输出")},
        {Protocol::chatCompletions,
         R"(data: {"error":{"message":"model overloaded"}})"
         "\n\n",
         QStringLiteral("服务器返回了错误（model overloaded）")},
        {Protocol::chatCompletions, R"({"id":"x","choices":[]})",
         QStringLiteral("服务器返回的 JSON 中没有模型输出")},
        {Protocol::chatCompletions, "<html><head><title>Login</title></head></html>",
         QStringLiteral("服务器返回了网页而不是模型输出（Login）")},
        {Protocol::chatCompletions, "upstream connect error",
         QStringLiteral("服务器返回的内容不是模型数据流（upstream connect error）")},
        {Protocol::chatCompletions, "", QStringLiteral("服务器返回了空响应")},
    };
    for (const auto& c : cases) {
        const QString said = cameBack(c.protocol, c.body);
        EXPECT_EQ(said, c.said) << c.body.toStdString();
        // No brace may appear in the description, so raw JSON from the body is never shown.
        EXPECT_FALSE(said.contains(u'{')) << "data shown: " << said.toStdString();
    }
}
