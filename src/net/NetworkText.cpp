#include "net/NetworkText.h"

#include "util/Text.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <span>

namespace {

// Qt's own words for an error, as its catalogue holds them: the source text (with "%1" for a detail such
// as a host name) under the context Qt translates it in. Matched in English and in the installed
// translation, since Qt speaks Chinese once its catalogue is loaded.
struct QtWords {
    const char* context;
    const char* source;
};

constexpr QtWords kRefused[] = {{"QHttp", "Connection refused"},
                                {"QAbstractSocket", "Connection refused"},
                                {"QNativeSocketEngine", "Connection refused"}};
constexpr QtWords kHostNotFound[] = {{"QHttp", "Host %1 not found"},
                                     {"QAbstractSocket", "Host not found"},
                                     {"QHostInfoAgent", "Host not found"}};
constexpr QtWords kClosed[] = {{"QHttp", "Connection closed"},
                               {"QNativeSocketEngine", "The remote host closed the connection"},
                               {"QNativeSocketEngine", "Connection reset by peer"}};
constexpr QtWords kTimedOut[] = {{"QAbstractSocket", "Socket operation timed out"},
                                 {"QAbstractSocket", "Connection timed out"},
                                 {"QNativeSocketEngine", "Connection timed out"},
                                 {"QNativeSocketEngine", "Network operation timed out"}};
constexpr QtWords kCanceled[] = {{"QNetworkReplyHttpImpl", "Operation canceled"},
                                 {"QNetworkReplyImpl", "Operation canceled"}};
constexpr QtWords kTemporaryFailure[] = {{"QNetworkReply", "Temporary network failure."},
                                         {"QNetworkReply", "Network session error."}};
constexpr QtWords kRedirects[] = {{"QHttp", "Too many redirects"}, {"QHttp", "Insecure redirect"}};
constexpr QtWords kProxy[] = {{"QHttp", "Proxy requires authentication"},
                              {"QSocks5SocketEngine", "Connection to proxy refused"}};
constexpr QtWords kSecure[] = {{"QHttp", "SSL handshake failed"}};
constexpr QtWords kUnreachableWords[] = {{"QAbstractSocket", "Network unreachable"},
                                         {"QNativeSocketEngine", "Network unreachable"},
                                         {"QNativeSocketEngine", "Host unreachable"}};
constexpr QStringView kUnreachable = u"网络不可达，无法连接到服务器，请检查网络连接";
// Words that never say anything, under whatever error.
constexpr QtWords kSayNothing[] = {{"QIODevice", "Unknown error"},
                                   {"QNativeSocketEngine", "Unknown error"},
                                   {"QHostInfo", "Unknown error"},
                                   {"QSslSocket", "Unknown error"}};

template <std::size_t N> std::span<const QtWords> words(const QtWords (&list)[N])
{
    return {list, N};
}

std::span<const QtWords> genericWords(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return words(kRefused);
    case QNetworkReply::HostNotFoundError:
        return words(kHostNotFound);
    case QNetworkReply::RemoteHostClosedError:
        return words(kClosed);
    case QNetworkReply::TimeoutError:
        return words(kTimedOut);
    case QNetworkReply::OperationCanceledError:
        return words(kCanceled);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return words(kTemporaryFailure);
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return words(kRedirects);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return words(kProxy);
    case QNetworkReply::SslHandshakeFailedError:
        return words(kSecure);
    default:
        return {};
    }
}

std::span<const QtWords> genericWords(QAbstractSocket::SocketError code)
{
    switch (code) {
    case QAbstractSocket::ConnectionRefusedError:
        return words(kRefused);
    case QAbstractSocket::HostNotFoundError:
        return words(kHostNotFound);
    case QAbstractSocket::RemoteHostClosedError:
        return words(kClosed);
    case QAbstractSocket::SocketTimeoutError:
        return words(kTimedOut);
    default:
        return {};
    }
}

// Whether `text` is one of `list` in English or as translated; what stood for "%1" when it is.
std::optional<QString> matchesAny(std::span<const QtWords> list, const QString& text)
{
    QString said = Text::trimmed(text);
    while (said.endsWith(u'.') || said.endsWith(u'。'))
        said.chop(1);
    if (said.isEmpty())
        return std::nullopt;
    for (const QtWords& qt : list) {
        for (QString form :
             {QString::fromLatin1(qt.source), QCoreApplication::translate(qt.context, qt.source)}) {
            while (form.endsWith(u'.') || form.endsWith(u'。'))
                form.chop(1);
            QStringList pieces = form.split(QStringLiteral("%1"));
            for (QString& piece : pieces)
                piece = QRegularExpression::escape(piece);
            const QString pattern = pieces.join(QStringLiteral("(.*)"));
            const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern),
                                           QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch match = whole.match(said);
            if (match.hasMatch())
                return Text::trimmed(match.captured(1));
        }
    }
    return std::nullopt;
}

// Qt's words in brackets after ours, where they say more: not when they only name the error ours names,
// though a detail they carry (the host that was not found) is kept.
QString addedReason(std::span<const QtWords> generic, const QString& libraryText)
{
    QString reason = Text::trimmed(libraryText);
    if (const std::optional<QString> detail = matchesAny(generic, reason))
        reason = *detail;
    else if (matchesAny(words(kSayNothing), reason))
        reason.clear();
    if (reason.isEmpty())
        return {};
    return QStringLiteral("（") + reason + QStringLiteral("）");
}

std::optional<QString> nonEmptyString(const QJsonValue& value)
{
    if (!value.isString() || Text::isBlank(value.toString()))
        return std::nullopt;
    return Text::trimmed(value.toString());
}

// The elements a page or a fragment of one may open with.
const QSet<QByteArray>& htmlElementNames()
{
    static const QSet<QByteArray> names = {
        "a",        "abbr",     "address",  "area",       "article", "aside",    "audio",    "b",
        "base",     "bdi",      "bdo",      "blockquote", "body",    "br",       "button",   "canvas",
        "caption",  "center",   "cite",     "code",       "col",     "colgroup", "data",     "datalist",
        "dd",       "del",      "details",  "dfn",        "dialog",  "div",      "dl",       "dt",
        "em",       "embed",    "fieldset", "figcaption", "figure",  "font",     "footer",   "form",
        "frame",    "frameset", "h1",       "h2",         "h3",      "h4",       "h5",       "h6",
        "head",     "header",   "hgroup",   "hr",         "html",    "i",        "iframe",   "img",
        "input",    "ins",      "kbd",      "label",      "legend",  "li",       "link",     "main",
        "map",      "mark",     "menu",     "meta",       "meter",   "nav",      "noscript", "object",
        "ol",       "optgroup", "option",   "output",     "p",       "param",    "picture",  "pre",
        "progress", "q",        "rp",       "rt",         "ruby",    "s",        "samp",     "script",
        "search",   "section",  "select",   "slot",       "small",   "source",   "span",     "strong",
        "style",    "sub",      "summary",  "sup",        "svg",     "table",    "tbody",    "td",
        "template", "textarea", "tfoot",    "th",         "thead",   "time",     "title",    "tr",
        "track",    "u",        "ul",       "var",        "video",   "wbr"};
    return names;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// How much of a body a summary reads: a page's title and first words come early, and a body of megabytes
// (4 MB are accepted) must cost the thread that reads it no more than a moment.
constexpr qsizetype kSummaryScanBytes = 64 * 1024;

// The first kSummaryScanBytes of a body, never cut inside a UTF-8 character.
QByteArrayView leadingPart(const QByteArray& body)
{
    if (body.size() <= kSummaryScanBytes)
        return body;
    qsizetype end = kSummaryScanBytes;
    // Back to the first byte of the character the cut falls in: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        --end;
    return QByteArrayView(body).first(end);
}

// Whether `text` at `at` opens the element `name` ("<script", "<script>", "<script type=…>").
bool opensElement(QStringView text, qsizetype at, QStringView name)
{
    const qsizetype after = at + 1 + name.size();
    if (after > text.size() || text.sliced(at + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0)
        return false;
    return after == text.size() || !text[after].isLetterOrNumber();
}

// Where the text after `from` goes on past `closing` (case-insensitive); the end when it never comes.
qsizetype pastClosing(QStringView text, qsizetype from, QStringView closing)
{
    const qsizetype at = text.indexOf(closing, from, Qt::CaseInsensitive);
    if (at < 0)
        return text.size();
    const qsizetype end = text.indexOf(u'>', at + closing.size());
    return end < 0 ? text.size() : end + 1;
}

// A page's text as a reader sees it: scripts, styles, comments and tags left out, the common entities read.
// One pass: a script, a style or a comment that is never closed takes the rest of the page with it, as it
// does in a browser.
QString pageText(QStringView html)
{
    QString text;
    text.reserve(html.size());
    qsizetype at = 0;
    while (at < html.size()) {
        const qsizetype open = html.indexOf(u'<', at);
        if (open < 0) {
            text += html.sliced(at);
            break;
        }
        text += html.sliced(at, open - at);
        text += u' ';
        if (html.sliced(open).startsWith(u"<!--")) {
            const qsizetype close = html.indexOf(u"-->", open + 4);
            at = close < 0 ? html.size() : close + 3;
        } else if (opensElement(html, open, u"script"))
            at = pastClosing(html, open, u"</script");
        else if (opensElement(html, open, u"style"))
            at = pastClosing(html, open, u"</style");
        else if (const qsizetype close = html.indexOf(u'>', open + 1); close >= 0)
            at = close + 1;
        else
            at = html.size();
    }
    static const std::pair<QLatin1StringView, QLatin1StringView> entities[] = {
        {QLatin1StringView("&nbsp;"), QLatin1StringView(" ")},
        {QLatin1StringView("&lt;"), QLatin1StringView("<")},
        {QLatin1StringView("&gt;"), QLatin1StringView(">")},
        {QLatin1StringView("&quot;"), QLatin1StringView("\"")},
        {QLatin1StringView("&#39;"), QLatin1StringView("'")},
        {QLatin1StringView("&apos;"), QLatin1StringView("'")},
        {QLatin1StringView("&amp;"), QLatin1StringView("&")}};
    for (const auto& [entity, character] : entities)
        text.replace(entity, character, Qt::CaseInsensitive);
    return text.simplified();
}

// The text of the page's first <title> element that holds only text, or nothing.
QString pageTitle(QStringView html)
{
    qsizetype at = 0;
    while ((at = html.indexOf(u"<title", at, Qt::CaseInsensitive)) >= 0) {
        if (!opensElement(html, at, u"title")) {
            at += 6;
            continue;
        }
        const qsizetype start = html.indexOf(u'>', at);
        if (start < 0)
            return {};
        const qsizetype end = html.indexOf(u'<', start + 1);
        if (end < 0)
            return {};
        if (html.sliced(end).startsWith(u"</title", Qt::CaseInsensitive))
            return html.sliced(start + 1, end - start - 1).toString();
        at = end;
    }
    return {};
}

} // namespace

namespace NetworkText {

QString failure(QNetworkReply::NetworkError code, const QString& libraryText, Advice advice)
{
    QString description;
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        description = QStringLiteral("连接被拒绝，无法连接到服务器");
        break;
    case QNetworkReply::HostNotFoundError:
        description = advice == Advice::checkBaseURL
                          ? QStringLiteral("找不到服务器，主机名无法解析，请检查 Base URL 与网络")
                          : QStringLiteral("找不到服务器，主机名无法解析，请检查网络");
        break;
    case QNetworkReply::RemoteHostClosedError:
        description = QStringLiteral("服务器中途断开了连接");
        break;
    case QNetworkReply::TimeoutError:
        description = QStringLiteral("请求超时");
        break;
    case QNetworkReply::OperationCanceledError:
        description = QStringLiteral("请求已取消");
        break;
    case QNetworkReply::SslHandshakeFailedError:
        description = QStringLiteral("安全连接失败");
        break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        description = QStringLiteral("网络暂时不可用");
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        description = QStringLiteral("代理连接失败");
        break;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        description = QStringLiteral("服务器的跳转无法跟随");
        break;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
        description = QStringLiteral("服务器的响应不符合 HTTP 协议");
        break;
    default:
        if (isUnreachable(libraryText))
            return kUnreachable.toString();
        description = QStringLiteral("网络请求失败");
        break;
    }
    return description + addedReason(genericWords(code), libraryText);
}

QString socketFailure(QAbstractSocket::SocketError code, const QString& libraryText)
{
    QString description;
    switch (code) {
    case QAbstractSocket::ConnectionRefusedError:
        description = QStringLiteral("连接被拒绝，无法连接到服务器");
        break;
    case QAbstractSocket::RemoteHostClosedError:
        description = QStringLiteral("服务器中途断开了连接");
        break;
    case QAbstractSocket::HostNotFoundError:
        description = QStringLiteral("找不到服务器，主机名无法解析，请检查网络");
        break;
    case QAbstractSocket::SocketTimeoutError:
        description = QStringLiteral("连接超时");
        break;
    case QAbstractSocket::NetworkError:
        // The code covers a network that cannot be reached and a read that failed: Qt's words tell which.
        if (isUnreachable(libraryText))
            return kUnreachable.toString();
        description = QStringLiteral("网络连接失败");
        break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        description = QStringLiteral("安全连接失败");
        break;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        description = QStringLiteral("代理连接失败");
        break;
    default:
        description = QStringLiteral("连接失败");
        break;
    }
    return description + addedReason(genericWords(code), libraryText);
}

QString addedReason(QAbstractSocket::SocketError code, const QString& libraryText)
{
    return addedReason(genericWords(code), libraryText);
}

bool isUnreachable(const QString& libraryText)
{
    return matchesAny(kUnreachableWords, libraryText).has_value();
}

std::optional<QString> utf8Body(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isHtml(const QByteArray& body)
{
    // Judged by the body alone: frameworks label plain text "text/html" by default, and a transcript that
    // mentions "<html>" further on is still a transcript. A fragment counts: portals and proxies send
    // "<head>…" or "<body><h1>…" without the document around it.
    QByteArrayView text(body);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    text = text.trimmed();
    if (!text.startsWith('<'))
        return false;
    if (text.startsWith("<!"))
        return true;
    // "<name" followed by '>', '/', white space or the end: the element, not a word that begins with it.
    constexpr qsizetype kLongestName = 10;
    qsizetype end = 1;
    while (end < text.size() && end <= kLongestName + 1 &&
           std::isalnum(static_cast<unsigned char>(text[end])))
        ++end;
    if (end < text.size()) {
        const char next = text[end];
        if (next != '>' && next != '/' && !isAsciiSpace(next))
            return false;
    }
    return htmlElementNames().contains(text.sliced(1, end - 1).toByteArray().toLower());
}

std::optional<QString> errorMessage(const QJsonObject& object)
{
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isObject()) {
        if (std::optional<QString> message = nonEmptyString(error.toObject().value(QLatin1String("message"))))
            return message;
    }
    // Some relays put the text straight under "error", or under a name of their framework's.
    if (std::optional<QString> message = nonEmptyString(error))
        return message;
    for (const char* key : {"message", "detail", "msg"}) {
        if (std::optional<QString> message = nonEmptyString(object.value(QLatin1String(key))))
            return message;
    }
    return std::nullopt;
}

QString summary(const QByteArray& body, int maxChars)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        if (const std::optional<QString> message = errorMessage(document.object()))
            return Text::graphemePrefix(message->simplified(), maxChars);
    }
    // Data without a message says nothing a user can read.
    if (!document.isNull())
        return {};
    const QByteArrayView leading = leadingPart(body);
    const std::optional<QString> text = utf8Body(leading.toByteArray());
    if (!text)
        return {};
    if (isHtml(body)) {
        const QString found = Text::trimmed(pageTitle(*text));
        if (!found.isEmpty())
            return Text::graphemePrefix(found.simplified(), maxChars);
        // No title: what the page says, never its markup.
        const QString said = pageText(*text);
        if (Text::graphemeCount(said) <= maxChars)
            return said;
        return Text::graphemePrefix(said, std::max(0, maxChars - 1)) + QStringLiteral("…");
    }
    return Text::graphemePrefix(Text::trimmed(*text).simplified(), maxChars);
}

QString oneLine(const QString& text, int maxChars)
{
    const QString whole = Text::trimmed(text);
    QString line = summary(whole.toUtf8(), maxChars);
    const QString flat = whole.simplified();
    if (line == flat)
        return line;
    // Cut short (not a message or a title picked out of it): say so.
    if (flat.startsWith(line) && !line.isEmpty())
        line += QStringLiteral("…");
    qWarning("Text from outside shortened for display; in full: %s", qUtf8Printable(whole));
    return line;
}

} // namespace NetworkText
