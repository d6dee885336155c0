/*
 * Builds AppError values, each pairing a domain and a code with a Chinese message for the user.
 * Transport, network and JSON failures keep their own domains and codes. HTTP statuses and the
 * app's own conditions share kDomain, with the status as code, or -1 when there is none. Status
 * messages add advice chosen from the status, naming the model ID where checking it could help.
 */
#include "llm/LLMErrors.h"

#include "net/NetworkText.h"

namespace LLMErrors {

AppError urlError(URLCode code, const QString& detail)
{
    QString description;
    // The optional detail follows the message in full-width brackets, the same layout the status
    // advice uses.
    switch (code) {
    case cancelled:
        description = QStringLiteral("请求已取消");
        break;
    case badURL:
        description = QStringLiteral("接口地址无效，请检查 Base URL");
        break;
    case timedOut:
        description = QStringLiteral("请求超时，请检查网络或稍后重试");
        break;
    case badServerResponse:
        description = QStringLiteral("服务器返回了异常响应");
        break;
    case cannotParseResponse:
        description = QStringLiteral("无法解析服务器返回的内容");
        break;
    case dataLengthExceedsMaximum:
        description = QStringLiteral("服务器返回的数据超过上限");
        break;
    }
    if (!detail.isEmpty())
        description += QStringLiteral("（") + detail + QStringLiteral("）");
    return {kURLDomain, code, description};
}

AppError network(QNetworkReply::NetworkError code, const QString& qtDescription)
{
    return {kNetworkDomain, static_cast<int>(code),
            NetworkText::failure(code, qtDescription, NetworkText::Advice::checkBaseURL)};
}

AppError jsonError(int code, const QString& parserDescription)
{
    return {kJSONDomain, code,
            QStringLiteral("服务器返回的内容不是有效的 JSON（") + parserDescription + QStringLiteral("）")};
}

namespace {

// What a status other than the key's tells the user to do; empty when nothing useful can be said.
QString adviceFor(int status, const QString& model)
{
    // For example 404 asks to check the base URL and model ID, 503 says the provider's server is
    // failing or busy, and 418 gets no advice.
    if (status == 400 || status == 404 || status == 422)
        return QStringLiteral("（请核对 Base URL 与模型 ID ") + model + QStringLiteral("）");
    if (status == 429)
        return QStringLiteral("（请求过于频繁或额度不足，请稍后重试）");
    if (status == 408 || status >= 500)
        return QStringLiteral("（服务商的服务器出错或繁忙，请稍后重试）");
    return {};
}

bool isAboutTheKey(int status)
{
    return status == 401 || status == 403;
}

} // namespace

AppError chatCompletionsStatus(int status, const QString& model)
{
    // A negative status stands for no HTTP response at all and gets no number in the message.
    if (status < 0)
        return {kDomain, status, QStringLiteral("接口没有返回 HTTP 响应")};
    const QString said = QStringLiteral("接口返回 HTTP ") + QString::number(status);
    // 401 and 403 point at the pairing of key and model instead of the general advice.
    if (isAboutTheKey(status))
        return {kDomain, status,
                said + QStringLiteral("（请核对当前服务商 API Key 与模型 ID ") + model +
                    QStringLiteral(" 是否匹配）")};
    return {kDomain, status, said + adviceFor(status, model)};
}

AppError anthropicStatus(int status, const QString& model)
{
    if (status < 0)
        return {kDomain, status, QStringLiteral("Anthropic 接口没有返回 HTTP 响应")};
    const QString said = QStringLiteral("Anthropic 接口返回 HTTP ") + QString::number(status);
    if (isAboutTheKey(status))
        return {kDomain, status,
                said + QStringLiteral("（请核对 Claude API Key 与模型 ID ") + model + QStringLiteral("）")};
    return {kDomain, status, said + adviceFor(status, model)};
}

AppError benchmarkMissingKey()
{
    // A missing key reuses code 401, the code of a rejected key.
    return {kDomain, 401,
            QStringLiteral("当前勾选模型尚未填入 API Key，请先在当前卡片粘贴密钥并点击「保存」")};
}

AppError distillMissingKey()
{
    return {kDomain, 401, QStringLiteral("请先在设置页填入大模型 API Key")};
}

AppError unusableKey()
{
    return {kDomain, 401, QStringLiteral("API Key 含有换行或控制字符，请重新粘贴密钥并点击「保存」")};
}

AppError noModelOutput(const QString& whatCameBack)
{
    const QString said = QStringLiteral("模型没有输出任何文字");
    // An empty whatCameBack, the valid empty answer, leaves the bare message; otherwise the two
    // are joined with a full-width comma.
    return {kDomain, -1, whatCameBack.isEmpty() ? said : said + QStringLiteral("，") + whatCameBack};
}

AppError emptyRewrite()
{
    return {kDomain, -1, QStringLiteral("模型没有返回改写结果，已保留原选中文本")};
}

} // namespace LLMErrors
