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

// A page's text as a reader sees it: scripts, styles, comments and tags left out, the common entities read.
QString pageText(const QString& html)
{
    static const QRegularExpression hidden(
        QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>|<!--.*?-->|<![^>]*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>?"));
    QString text = html;
    text.replace(hidden, QStringLiteral(" "));
    text.replace(tag, QStringLiteral(" "));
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
    const std::optional<QString> text = utf8Body(body);
    if (!text)
        return {};
    if (isHtml(body)) {
        static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                              QRegularExpression::CaseInsensitiveOption);
        const QString found = Text::trimmed(title.match(*text).captured(1));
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
