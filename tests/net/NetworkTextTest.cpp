/*
 * Tests for NetworkText, which turns Qt's transport failures and the bodies of error replies into
 * text the user reads. Failures lead with our own Chinese words and keep Qt's text in brackets
 * only when it adds something. These checks run once with Qt in English and once with its Chinese
 * catalogue loaded, so a translated Qt error name is dropped either way. Other tests cover
 * `errorMessage`, `isHtml` and `summary`, which find readable words in JSON or HTML bodies within
 * size limits, and `oneLine`, which flattens outside text. The last test walks every reply and
 * socket code.
 */
#include "net/NetworkText.h"
#include "support/QtSpeaksChinese.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Parses JSON text into an object for `errorMessage`. Input that does not parse, or is not an
// object, yields an empty `QJsonObject`.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Our words first, the library's only after them in brackets, and only where they say more than ours: in
// English, and in Chinese once Qt's catalogue is loaded, Qt's name of the error never repeats ours.
TEST(NetworkText, FailuresLeadWithChineseAndBracketOnlyWhatAddsToThem)
{
    // The English pass runs first. The catalogue is declared inside the loop, so it exists only
    // during the Chinese pass and is gone again before the checks that follow the loop.
    for (const bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "Qt speaks Chinese" : "Qt speaks English");
        std::optional<QtSpeaksChinese> catalogue;
        if (chinese) {
            catalogue.emplace();
            // Stops the test, rather than letting the Chinese pass repeat the English one
            // unnoticed, when the catalogue cannot be loaded; the message names the package that
            // provides it.
            ASSERT_TRUE(catalogue->ok()) << "Qt's Chinese catalogue (qt6-translations-l10n) is missing";
        }
        // Fetches Qt's own wording for a context and source string, so each expectation is fed
        // whatever the loaded catalogue says rather than a hard-coded translation.
        const auto qt = [](const char* context, const char* source) {
            return QCoreApplication::translate(context, source);
        };
        if (chinese) {
            // Proves the catalogue really translates before relying on it; without this the
            // Chinese pass could pass while testing nothing new.
            ASSERT_EQ(qt("QHttp", "Connection refused"), QStringLiteral("连接被拒绝"));
        }

        // Qt's text only names the same error, so nothing is bracketed after our lead.
        EXPECT_EQ(
            NetworkText::failure(QNetworkReply::ConnectionRefusedError, qt("QHttp", "Connection refused")),
            QStringLiteral("连接被拒绝，无法连接到服务器"));
        EXPECT_EQ(NetworkText::socketFailure(QAbstractSocket::ConnectionRefusedError,
                                             qt("QNativeSocketEngine", "Connection refused")),
                  QStringLiteral("连接被拒绝，无法连接到服务器"));
        // "Host not found" without a host name carries no detail, so only the lead remains.
        EXPECT_EQ(NetworkText::socketFailure(QAbstractSocket::HostNotFoundError,
                                             qt("QHostInfoAgent", "Host not found")),
                  QStringLiteral("找不到服务器，主机名无法解析，请检查网络"));
        EXPECT_EQ(
            NetworkText::failure(QNetworkReply::RemoteHostClosedError, qt("QHttp", "Connection closed")),
            QStringLiteral("服务器中途断开了连接"));
        EXPECT_EQ(
            NetworkText::socketFailure(QAbstractSocket::RemoteHostClosedError,
                                       qt("QNativeSocketEngine", "The remote host closed the connection")),
            QStringLiteral("服务器中途断开了连接"));
        // Qt's "Unknown error" says less than our lead and is dropped.
        EXPECT_EQ(NetworkText::failure(QNetworkReply::UnknownNetworkError, qt("QIODevice", "Unknown error")),
                  QStringLiteral("网络请求失败"));
        // The host that did not resolve is a detail worth keeping; where to look depends on who asks.
        EXPECT_EQ(
            NetworkText::failure(QNetworkReply::HostNotFoundError,
                                 qt("QHttp", "Host %1 not found").arg(QStringLiteral("api.example.invalid")),
                                 NetworkText::Advice::checkBaseURL),
            QStringLiteral("找不到服务器，主机名无法解析，请检查 Base URL 与网络（api.example.invalid）"));
        // Without an `Advice` argument the lead advises checking the network rather than the Base
        // URL. The host name still follows in full-width brackets.
        EXPECT_EQ(NetworkText::failure(
                      QNetworkReply::HostNotFoundError,
                      qt("QHttp", "Host %1 not found").arg(QStringLiteral("mirror.example.invalid"))),
                  QStringLiteral("找不到服务器，主机名无法解析，请检查网络（mirror.example.invalid）"));
        // A network that cannot be reached is named as such, whatever code Qt files it under.
        for (const char* source : {"Network unreachable", "Host unreachable"}) {
            // The socket code here is the generic `NetworkError`, which with no text leads with
            // "network connection failed" (see the last test). An "unreachable" text switches the
            // lead, so the text can choose the lead and not only the bracket.
            EXPECT_EQ(
                NetworkText::socketFailure(QAbstractSocket::NetworkError, qt("QNativeSocketEngine", source)),
                QStringLiteral("网络不可达，无法连接到服务器，请检查网络连接"));
            // The same unreachable text switches the lead of a reply's unknown error too.
            EXPECT_EQ(
                NetworkText::failure(QNetworkReply::UnknownNetworkError, qt("QNativeSocketEngine", source)),
                QStringLiteral("网络不可达，无法连接到服务器，请检查网络连接"));
        }
    }
    // Words that say more stay, after ours.
    EXPECT_EQ(
        NetworkText::failure(QNetworkReply::UnknownNetworkError, QStringLiteral("Error reading from socket")),
        QStringLiteral("网络请求失败（Error reading from socket）"));
    // Text that is not Qt's catalogue wording is kept in brackets after the lead.
    EXPECT_EQ(NetworkText::failure(QNetworkReply::RemoteHostClosedError,
                                   QStringLiteral("connection reset by relay 7")),
              QStringLiteral("服务器中途断开了连接（connection reset by relay 7）"));
    // An empty detail gives the lead alone.
    EXPECT_EQ(NetworkText::failure(QNetworkReply::OperationCanceledError, QString()),
              QStringLiteral("请求已取消"));
    // A detail of only whitespace counts as empty: no empty brackets.
    EXPECT_EQ(NetworkText::socketFailure(QAbstractSocket::UnknownSocketError, QStringLiteral(" \n")),
              QStringLiteral("连接失败"));
}

// Covers picking a message out of a JSON body, telling HTML from other text, and summarising a
// body.
TEST(NetworkText, SaysWhatABodyHeld)
{
    // A nested `error.message` wins over a top-level `message` and is trimmed, so " quota "
    // becomes "quota".
    EXPECT_EQ(NetworkText::errorMessage(object(R"({"error":{"message":" quota "},"message":"x"})")),
              std::optional<QString>(QStringLiteral("quota")));
    // A string `error` is taken as it is.
    EXPECT_EQ(NetworkText::errorMessage(object(R"({"error":"bad gateway"})")),
              std::optional<QString>(QStringLiteral("bad gateway")));
    EXPECT_EQ(NetworkText::errorMessage(object(R"({"message":"slow down"})")),
              std::optional<QString>(QStringLiteral("slow down")));
    // An empty nested message gives no message at all, and a non-string field such as `text` is
    // not used.
    EXPECT_FALSE(NetworkText::errorMessage(object(R"({"error":{"message":""},"text":1})")).has_value());
    // A top-level `detail` is also read.
    EXPECT_EQ(NetworkText::errorMessage(object(R"({"detail":"Invalid API key"})")),
              std::optional<QString>(QStringLiteral("Invalid API key")));

    // Leading whitespace is skipped and the doctype is matched without regard to case.
    EXPECT_TRUE(NetworkText::isHtml("\n <!DOCTYPE HTML><html>"));
    // A UTF-8 byte order mark followed by a space is skipped before the tag.
    EXPECT_TRUE(NetworkText::isHtml("\xEF\xBB\xBF <html lang=\"zh\"><body>x</body></html>"));
    EXPECT_TRUE(NetworkText::isHtml("<html>"));
    // An unknown tag such as a transcript's own markup is not HTML.
    EXPECT_FALSE(NetworkText::isHtml("<raw_speech>你好</raw_speech>"));
    // The element name must end at the name's boundary: `<htmlparser>` is not `<html>`.
    EXPECT_FALSE(NetworkText::isHtml("<htmlparser> 是一个词")) << "a word, not the element";
    // Only the start of the text decides; a tag further on does not make it a page.
    EXPECT_FALSE(NetworkText::isHtml("请把 <html> 删掉")) << "a transcript that mentions a tag further on";
    // A fragment of a page is a page: it opens with "<!" or an element.
    for (const char* fragment : {"<head><title>Portal login</title></head><body><form>", "<body><h1>403</h1>",
                                 " <H1 class=\"x\">Forbidden</H1>", "<!-- proxy -->", "<br/>", "<p>"})
        EXPECT_TRUE(NetworkText::isHtml(fragment)) << fragment;
    // Elements are recognised by name: well-formed `<blink>` and `<headline>` do not count, and
    // neither do a bare `<`, `<>` or `< body`.
    for (const char* text : {"<3 你好", "<headline> 是一个词", "< body", "<>", "<", "<blink>"})
        EXPECT_FALSE(NetworkText::isHtml(text)) << text;

    // For a JSON body the summary is its error message.
    EXPECT_EQ(NetworkText::summary(R"({"error":{"message":"You exceeded your current quota"}})"),
              QStringLiteral("You exceeded your current quota"));
    // The title's inner line breaks and spaces collapse to single spaces and are trimmed.
    EXPECT_EQ(NetworkText::summary("<html><head><title>\n Hotel\n Login </title></head></html>"),
              QStringLiteral("Hotel Login"));
    // The second argument caps the length. The plain text "a b" plus 300 c's comes back as exactly
    // five characters, "a b c", with no ellipsis.
    EXPECT_EQ(NetworkText::summary("  a\n\nb  " + QByteArray(300, 'c'), 5), QStringLiteral("a b c"));
    // A page without a title: what it says, without markup, scripts or styles, cut where long.
    EXPECT_EQ(
        NetworkText::summary("<body><style>h1{color:red}</style><h1>403 Forbidden</h1><script>x()</script>"
                             "<p>Tom &amp; Jerry&nbsp;only</p></body>"),
        QStringLiteral("403 Forbidden Tom & Jerry only"));
    // Page text cut at five characters comes back as four letters plus "…", five in all.
    EXPECT_EQ(NetworkText::summary("<div>" + QByteArray(300, 'w') + "</div>", 5), QStringLiteral("wwww…"));
    // Scripts, styles and comments never closed take the rest of the page with them; a title must be closed.
    EXPECT_EQ(NetworkText::summary("<body><h1>Gateway</h1><script>var x = '<p>not shown</p>';"),
              QStringLiteral("Gateway"));
    // An unclosed comment hides everything after it, including later paragraphs.
    EXPECT_EQ(NetworkText::summary("<body><p>Busy</p><!-- <p>hidden</p> -- <p>still</p>"),
              QStringLiteral("Busy"));
    // The style closing tag matches in any case and with a trailing space. `<stylesheet>` is not a
    // style element, so "b" still shows.
    EXPECT_EQ(NetworkText::summary("<body><STYLE type=\"x\">p{}</Style ><p>a</p><stylesheet>b"),
              QStringLiteral("a b"));
    // A title holding markup is passed over for a later, uppercase title holding only text.
    EXPECT_EQ(NetworkText::summary("<head><title>Open <b>x</b></title><TITLE lang=en>Shut</TITLE>"),
              QStringLiteral("Shut"))
        << "the first title that holds only text";
    // With the title unclosed, the same words still come back, as the page's text.
    EXPECT_EQ(NetworkText::summary("<head><title>never closed"), QStringLiteral("never closed"));
    // Bytes that are not valid UTF-8 give an empty summary.
    EXPECT_EQ(NetworkText::summary(QByteArray("\xff\xfe", 2)), QString()) << "not UTF-8";
    // Of a body of megabytes (4 MB are accepted), only the start is read: the title must come early.
    QByteArray late = "<html><body>";
    // Builds more than 100 KiB of paragraphs so the title lies past the part that is read. With a
    // limit of nine, "word word" is cut to eight characters plus "…".
    while (late.size() < 100 * 1024)
        late += "<p>word</p>";
    EXPECT_EQ(NetworkText::summary(late + "<title>Late</title>", 9), QStringLiteral("word wor…"));
    QByteArray scripts = "<html><body>";
    // Four MiB of scripts, none closed: each hides the rest, so no text remains.
    while (scripts.size() < 4 * 1024 * 1024)
        scripts += "<script>x <b>y</b> ";
    EXPECT_EQ(NetworkText::summary(scripts), QString()) << "every script is open to the end";
    // A cut inside a character of the start leaves the character out, not the text.
    const QByteArray wide = "<p>" + QString(40 * 1024, u'字').toUtf8();
    // 40 Ki three-byte characters are about 120 KiB, so the read may stop inside a character. That
    // partial character is dropped, and a limit of three gives two characters plus "…".
    EXPECT_EQ(NetworkText::summary(wide, 3), QStringLiteral("字字…"));
    // Empty input gives an empty summary.
    EXPECT_EQ(NetworkText::summary(""), QString());
    // Data is never shown as if it were words.
    EXPECT_EQ(NetworkText::summary(R"({"object":"chat.completion.chunk","choices":[]})"), QString());
    // A JSON array, like the completion chunk above it, is data rather than words, so nothing is
    // shown.
    EXPECT_EQ(NetworkText::summary("[1, 2]"), QString());
}

// What reaches the banner, a card or the pill from outside is one line of bounded length.
TEST(NetworkText, OutsideTextBecomesOneBoundedLine)
{
    // Surrounding spaces are trimmed.
    EXPECT_EQ(NetworkText::oneLine(QStringLiteral(" quota exceeded ")), QStringLiteral("quota exceeded"));
    // CR LF and a tab between lines collapse into one space.
    EXPECT_EQ(NetworkText::oneLine(QStringLiteral("line one\r\n\tline two")),
              QStringLiteral("line one line two"));
    QString page = QStringLiteral("<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>");
    for (int i = 0; i < 100; ++i)
        page += QStringLiteral("<p>upstream unavailable</p>\n");
    // The hundred paragraphs are ignored: an HTML page becomes its title.
    EXPECT_EQ(NetworkText::oneLine(page), QStringLiteral("502 Bad Gateway")) << "a page is its title";
    const QString long5k = QString(5000, u'字');
    const QString cut = NetworkText::oneLine(long5k);
    // With no limit given, 5000 characters are cut to `kOneLineChars` of them plus "…".
    EXPECT_EQ(cut, QString(NetworkText::kOneLineChars, u'字') + QStringLiteral("…"));
    // Counting is by visible character: the joined family emoji counts as one. A limit of two
    // keeps the emoji and one 字, then "…".
    EXPECT_EQ(NetworkText::oneLine(QStringLiteral("👨‍👩‍👧") + long5k, 2),
              QStringLiteral("👨‍👩‍👧字…"))
        << "cut between characters, never inside one";
    // A JSON error body yields its message, with the escaped newline and space collapsed to one
    // space.
    EXPECT_EQ(NetworkText::oneLine(QStringLiteral("{\"error\":{\"message\":\"quota\\n exceeded\"}}")),
              QStringLiteral("quota exceeded"))
        << "a JSON error's message, on one line";
    // An empty string stays empty.
    EXPECT_EQ(NetworkText::oneLine(QString()), QString());
}

// Every way a request or a socket can fail, as the user reads it: each code has words of its own, and no code
// falls through to a lead that names another cause.
TEST(NetworkText, EveryTransportFailureIsNamed)
{
    using R = QNetworkReply;
    // Pairs each reply code with the lead it must give when Qt supplies no text. Several codes
    // share a lead, but none borrows another cause's.
    const struct {
        R::NetworkError code;
        const char* said;
    } replies[] = {
        {R::ConnectionRefusedError, "连接被拒绝，无法连接到服务器"},
        {R::HostNotFoundError, "找不到服务器，主机名无法解析，请检查网络"},
        {R::RemoteHostClosedError, "服务器中途断开了连接"},
        {R::TimeoutError, "请求超时"},
        {R::OperationCanceledError, "请求已取消"},
        {R::SslHandshakeFailedError, "安全连接失败"},
        {R::TemporaryNetworkFailureError, "网络暂时不可用"},
        {R::NetworkSessionFailedError, "网络暂时不可用"},
        {R::ProxyConnectionRefusedError, "代理连接失败"},
        {R::ProxyConnectionClosedError, "代理连接失败"},
        {R::ProxyNotFoundError, "代理连接失败"},
        {R::ProxyTimeoutError, "代理连接失败"},
        {R::ProxyAuthenticationRequiredError, "代理连接失败"},
        {R::TooManyRedirectsError, "服务器的跳转无法跟随"},
        {R::InsecureRedirectError, "服务器的跳转无法跟随"},
        {R::ProtocolFailure, "服务器的响应不符合 HTTP 协议"},
        {R::ProtocolInvalidOperationError, "服务器的响应不符合 HTTP 协议"},
        {R::BackgroundRequestNotAllowedError, "网络请求失败"},
        {R::UnknownNetworkError, "网络请求失败"},
    };
    // Streaming the code makes a failure report show which enum value went wrong.
    for (const auto& c : replies)
        EXPECT_EQ(NetworkText::failure(c.code, QString()), QString::fromUtf8(c.said)) << c.code;

    using S = QAbstractSocket;
    // The same table for socket codes. With no text, `NetworkError` here gives the generic
    // connection lead, not the unreachable one.
    const struct {
        S::SocketError code;
        const char* said;
    } sockets[] = {
        {S::ConnectionRefusedError, "连接被拒绝，无法连接到服务器"},
        {S::RemoteHostClosedError, "服务器中途断开了连接"},
        {S::HostNotFoundError, "找不到服务器，主机名无法解析，请检查网络"},
        {S::SocketTimeoutError, "连接超时"},
        {S::NetworkError, "网络连接失败"},
        {S::SslHandshakeFailedError, "安全连接失败"},
        {S::SslInternalError, "安全连接失败"},
        {S::SslInvalidUserDataError, "安全连接失败"},
        {S::ProxyConnectionRefusedError, "代理连接失败"},
        {S::ProxyConnectionClosedError, "代理连接失败"},
        {S::ProxyConnectionTimeoutError, "代理连接失败"},
        {S::ProxyNotFoundError, "代理连接失败"},
        {S::ProxyProtocolError, "代理连接失败"},
        {S::ProxyAuthenticationRequiredError, "代理连接失败"},
        {S::SocketAccessError, "连接失败"},
        {S::UnknownSocketError, "连接失败"},
    };
    // An empty detail means each result is the lead alone.
    for (const auto& c : sockets)
        EXPECT_EQ(NetworkText::socketFailure(c.code, QString()), QString::fromUtf8(c.said)) << c.code;

    // Qt's own name of the error is dropped in every group, whatever detail it carries is kept.
    EXPECT_EQ(NetworkText::failure(R::ProxyAuthenticationRequiredError,
                                   QStringLiteral("Proxy requires authentication")),
              QStringLiteral("代理连接失败"));
    // Qt's "Too many redirects" only restates the code and is dropped.
    EXPECT_EQ(NetworkText::failure(R::TooManyRedirectsError, QStringLiteral("Too many redirects")),
              QStringLiteral("服务器的跳转无法跟随"));
    // The trailing full stop does not stop Qt's wording from being recognised and dropped.
    EXPECT_EQ(
        NetworkText::failure(R::TemporaryNetworkFailureError, QStringLiteral("Temporary network failure.")),
        QStringLiteral("网络暂时不可用"));
    EXPECT_EQ(NetworkText::socketFailure(S::SocketTimeoutError, QStringLiteral("Socket operation timed out")),
              QStringLiteral("连接超时"));
    // "Broken pipe" adds to the lead, so the whole Qt text is kept in brackets.
    EXPECT_EQ(NetworkText::socketFailure(S::NetworkError, QStringLiteral("Error while reading: Broken pipe")),
              QStringLiteral("网络连接失败（Error while reading: Broken pipe）"));
}
