/*
 * Checks the user-facing sentences that LLMErrors builds from an HTTP status for the
 * chat-completions and Anthropic protocols, and the sentence for a model that produced no text.
 * Each table row pairs one status with the exact expected description for both protocols. A status
 * of -1 takes the no-HTTP-response wording, and a status with no advice of its own, such as 302,
 * gets the bare sentence.
 */
#include "llm/LLMErrors.h"

#include <gtest/gtest.h>

// Only a refused key (401, 403) sends the user to the key; other statuses say what the user can do about
// them.
TEST(LLMErrors, AStatusGivesTheAdviceThatFitsIt)
{
    const struct {
        int status;
        const char* chat;
        const char* anthropic;
    } cases[] = {
        {401, "接口返回 HTTP 401（请核对当前服务商 API Key 与模型 ID m 是否匹配）",
         "Anthropic 接口返回 HTTP 401（请核对 Claude API Key 与模型 ID m）"},
        {403, "接口返回 HTTP 403（请核对当前服务商 API Key 与模型 ID m 是否匹配）",
         "Anthropic 接口返回 HTTP 403（请核对 Claude API Key 与模型 ID m）"},
        {404, "接口返回 HTTP 404（请核对 Base URL 与模型 ID m）",
         "Anthropic 接口返回 HTTP 404（请核对 Base URL 与模型 ID m）"},
        {429, "接口返回 HTTP 429（请求过于频繁或额度不足，请稍后重试）",
         "Anthropic 接口返回 HTTP 429（请求过于频繁或额度不足，请稍后重试）"},
        {500, "接口返回 HTTP 500（服务商的服务器出错或繁忙，请稍后重试）",
         "Anthropic 接口返回 HTTP 500（服务商的服务器出错或繁忙，请稍后重试）"},
        {503, "接口返回 HTTP 503（服务商的服务器出错或繁忙，请稍后重试）",
         "Anthropic 接口返回 HTTP 503（服务商的服务器出错或繁忙，请稍后重试）"},
        {302, "接口返回 HTTP 302", "Anthropic 接口返回 HTTP 302"},
        {-1, "接口没有返回 HTTP 响应", "Anthropic 接口没有返回 HTTP 响应"},
    };
    for (const auto& c : cases) {
        const AppError chat = LLMErrors::chatCompletionsStatus(c.status, QStringLiteral("m"));
        EXPECT_EQ(chat.description, QString::fromUtf8(c.chat));
        // The status is kept as the error code unchanged, including -1 for a missing response.
        EXPECT_EQ(chat.code, c.status);
        EXPECT_EQ(LLMErrors::anthropicStatus(c.status, QStringLiteral("m")).description,
                  QString::fromUtf8(c.anthropic));
    }
    // An empty detail leaves the base sentence alone. A non-empty detail is appended after a
    // full-width comma.
    EXPECT_EQ(LLMErrors::noModelOutput({}).description, QStringLiteral("模型没有输出任何文字"));
    EXPECT_EQ(LLMErrors::noModelOutput(QStringLiteral("服务器返回了空响应")).description,
              QStringLiteral("模型没有输出任何文字，服务器返回了空响应"));
}
