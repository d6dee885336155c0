/*
 * Builds the Notice values the app raises, fixing each message's wording and weighing it loss,
 * failure or info by what happened to the user's speech or text. Related messages share fixed
 * fragments (the cloud-failure prefix and tails, the local-only tail, the clipboard and history
 * tail), so they read alike. cloudRecognitionFailedPhase, fileSaveFailedPrefix and
 * textOnlyInHistoryPhase return bare text rather than a Notice. liveTypingStopped,
 * clipboardNotKept and pasteNotDelivered assemble their text from clauses picked by enum values.
 */
#include "core/NoticeTexts.h"

#include "util/Text.h"

#include <QStringList>

namespace NoticeTexts {

namespace {

using Weight = Notice::Weight;

const QString kCloudFailedPrefix = QStringLiteral("云端语音识别失败：");
const QString kNoOfflineModel = QStringLiteral(
    "。本机未安装离线模型，无法接管（可在引擎设置的「纯本机 SenseVoice FP32 离线满血模型」卡片下载）");
const QString kStreamedPartKept = QStringLiteral("；已送出云端已识别的部分，其余语音未能识别");
const QString kNothingRecognised = QStringLiteral("；本次听写没有得到任何文字");
const QString kLocalOnly = QStringLiteral("，本次仅执行本地词库纠偏");

// A typed fragment as a notice quotes it: on one line, its first characters when it is long.
QString excerpt(const QString& text)
{
    // Counting graphemes rather than QChars means emoji and combined characters are never split. A
    // text over 20 graphemes keeps 19 plus an ellipsis, 20 shown in all.
    constexpr int kShown = 20;
    // Trimming first keeps leading or trailing line breaks from turning into spaces; only \n is
    // replaced.
    const QString oneLine = Text::trimmed(text).replace(u'\n', u' ');
    if (Text::graphemeCount(oneLine) <= kShown)
        return oneLine;
    return Text::graphemePrefix(oneLine, kShown - 1) + QStringLiteral("…");
}

} // namespace

Notice heardVoiceNoText()
{
    // Silence ends quietly; a voice that gave no words must not look like it.
    return {Weight::loss,
            QStringLiteral("⚠️ 听到了声音，但没有识别出文字，请再说一次")};
}

Notice recordingCutShort(const QString& reason)
{
    // reason is placed after the warning mark, ahead of a fixed clause joined by a comma.
    return {Weight::loss, QStringLiteral("⚠️ ") + reason + QStringLiteral("，已转写停止前录下的内容")};
}

Notice engineFailed(const QString& message)
{
    // The engine's message is shown verbatim and only given loss weight.
    return {Weight::loss, message};
}

QString cloudRecognitionFailedPhase(const QString& reason)
{
    return kCloudFailedPrefix + reason;
}

Notice cloudRecognitionFailed(const QString& reason)
{
    // This text contains the same prefix as cloudRecognitionFailedPhase, after a leading mark, and
    // always ends with kNoOfflineModel.
    return {Weight::loss, QStringLiteral("❌ ") + kCloudFailedPrefix + reason + kNoOfflineModel};
}

Notice cloudRecognitionFailedAfterFinish(const QString& reason, bool nothingRecognised)
{
    Notice notice = cloudRecognitionFailed(reason);
    // Exactly one tail follows: kNothingRecognised when nothing was recognised, otherwise
    // kStreamedPartKept.
    notice.text += nothingRecognised ? kNothingRecognised : kStreamedPartKept;
    return notice;
}

Notice transcriptMayBeIncomplete(const QString& reason)
{
    return {Weight::loss, QStringLiteral("⚠️ ") + reason +
                              QStringLiteral("，已送出最后识别到的文字，可能不完整，请核对")};
}

Notice localModelTookOver(const QString& reason)
{
    // Weighed failure, not loss, because another engine carried on with the speech.
    return {Weight::failure, QStringLiteral("✈️ 离线满血热备已接管：") + reason};
}

Notice polishKeyMissing(const QString& providerShortName)
{
    // Both polish notices end with kLocalOnly and weigh failure.
    return {Weight::failure, QStringLiteral("⚠️ 当前生效的「") + providerShortName +
                                 QStringLiteral("」尚未填入 API Key") + kLocalOnly};
}

Notice polishFailed(const QString& providerShortName, const QString& reason)
{
    return {Weight::failure, QStringLiteral("⚠️ 「") + providerShortName +
                                 QStringLiteral("」排版失败（") + reason + QStringLiteral("）") + kLocalOnly};
}

Notice rewriteFailed(const QString& description)
{
    return {Weight::loss, QStringLiteral("❌ ") + description};
}

namespace {

constexpr QStringView kCopiedSinceKeptInHistory = u"；剪贴板上是你之后复制的内容，全文已存入口述历史";

// Where the dictation began no window had the focus (it was started on the desktop): there is no name to
// say, and nothing the focus could have left.
QString focusLeft(const QString& appName)
{
    if (appName.isEmpty())
        return QStringLiteral("⚠️ 开始听写时没有窗口拥有输入焦点");
    return QStringLiteral("⚠️ 输入焦点离开了「") + appName + QStringLiteral("」");
}

} // namespace

// The text is built in three parts: a cause clause from why, an optional clause quoting what was
// already typed, and a destination clause from where, which also sets the weight.
Notice liveTypingStopped(const QString& appName, LiveTypingStop why, AfterLiveTypingStopped where,
                         const QString& receiver, const QString& stranded)
{
    QString text;
    switch (why) {
    case LiveTypingStop::focusLeft:
        // Begun on the desktop, it never typed: nothing stopped.
        text = focusLeft(appName) + (appName.isEmpty() ? QString() : QStringLiteral("，实时输入已停止"));
        break;
    case LiveTypingStop::userKey:
        text = QStringLiteral("⚠️ 实时输入时你按了键，实时输入已停止");
        break;
    case LiveTypingStop::modifierHeld:
        text = QStringLiteral("⚠️ 按住的按键一直没有松开，无法输入");
        break;
    }
    // stranded goes through excerpt, so a long typed fragment shows at most 19 graphemes and an
    // ellipsis.
    if (!stranded.isEmpty())
        text += QStringLiteral("：已输入的「") + excerpt(stranded) + QStringLiteral("」留在「") + appName +
                QStringLiteral("」");
    switch (where) {
    case AfterLiveTypingStopped::pastedWhereTheFocusIs:
        return {Weight::failure,
                text + QStringLiteral("，全文已作为一次粘贴送入「") + receiver + QStringLiteral("」")};
    case AfterLiveTypingStopped::pastedAtCaret:
        return {Weight::failure, text + QStringLiteral("，全文已作为一次粘贴送入光标处")};
    case AfterLiveTypingStopped::leftInFirstWindow:
        return {Weight::failure,
                text + QStringLiteral("，全文已留在「") + appName + QStringLiteral("」中，请核对")};
    // keptInHistory and the clipboard fallback weigh loss; the other three destinations weigh
    // failure.
    case AfterLiveTypingStopped::keptInHistory:
        return {Weight::loss, text + kCopiedSinceKeptInHistory.toString()};
    // leftOnClipboard breaks to the shared return below, which also covers a value outside the
    // enum.
    case AfterLiveTypingStopped::leftOnClipboard:
        break;
    }
    return {Weight::loss, text + QStringLiteral("，全文已暂存剪贴板")};
}

namespace {

using Cause = ClipboardLoss::Cause;
using Contents = ClipboardLoss::Contents;

QString contentsName(Contents contents)
{
    // Contents::all breaks out to the generic word returned after the switch; each other kind has
    // its own name.
    switch (contents) {
    case Contents::all:
        break;
    case Contents::text:
        return QStringLiteral("文本");
    case Contents::formattedText:
        return QStringLiteral("带格式的文本");
    case Contents::files:
        return QStringLiteral("文件");
    case Contents::image:
        return QStringLiteral("图片");
    case Contents::other:
        return QStringLiteral("其他内容");
    }
    return QStringLiteral("内容");
}

// What one cause cost: `what` names the kinds of contents, or all of them (`whole`).
QString lossClause(Cause cause, const QString& what, bool whole)
{
    // For noAnswer with whole contents lost, the clause names the unresponsive owner instead of
    // the kinds; the other causes always use what.
    switch (cause) {
    case Cause::noAnswer:
        return whole ? QStringLiteral("剪贴板所属的程序没有响应") : QStringLiteral("未能读取其中的") + what;
    case Cause::refused:
        return QStringLiteral("未能读取其中的") + what;
    case Cause::tooSlow:
        return QStringLiteral("剪贴板所属的程序交出") + what + QStringLiteral("太慢");
    case Cause::ownerQuit:
        return QStringLiteral("剪贴板所属的程序在交出") + what + QStringLiteral("前退出了");
    case Cause::tooLarge:
        return QStringLiteral("其中的") + what + QStringLiteral("太大，无法保留");
    }
    return {};
}

} // namespace

Notice clipboardNotKept(const QList<ClipboardLoss>& losses, bool nothingKept)
{
    // The kinds lost for one cause go together, the causes in the order first met.
    QList<Cause> causes;
    for (const ClipboardLoss& loss : losses) {
        if (!causes.contains(loss.cause))
            causes.append(loss.cause);
    }
    QStringList clauses;
    for (const Cause cause : causes) {
        QStringList kinds;
        bool whole = false;
        for (const ClipboardLoss& loss : losses) {
            if (loss.cause != cause)
                continue;
            // A loss of all contents under a cause switches that clause to the generic word. For
            // example, (tooSlow, image) plus (tooSlow, all) give one tooSlow clause with the
            // generic word.
            whole = whole || loss.contents == Contents::all;
            if (loss.contents != Contents::all)
                kinds.append(contentsName(loss.contents));
        }
        // Kinds are joined with the enumeration comma, clauses with a semicolon. For example,
        // (noAnswer, text), (tooLarge, image), (noAnswer, files) give a noAnswer clause naming
        // text and files, then a tooLarge clause naming the image.
        clauses.append(lossClause(cause, whole ? contentsName(Contents::all) : kinds.join(u'、'), whole));
    }
    // nothingKept chooses between the opening for nothing kept and the one for a partly kept
    // clipboard.
    return {Weight::loss,
            (nothingKept ? QStringLiteral("⚠️ 无法保留之前的剪贴板内容：")
                         : QStringLiteral("⚠️ 之前的剪贴板内容未能完整保留：")) +
                clauses.join(u'；')};
}

Notice pasteNotDelivered(PasteResult::Outcome outcome, const QString& appName, bool textOnClipboard)
{
    QString what;
    switch (outcome) {
    case PasteResult::Outcome::pasted:
        // A delivered paste yields an info notice with empty text rather than no notice at all.
        return {Weight::info, QString()};
    case PasteResult::Outcome::keysFailed:
        // If the keystrokes failed but the text is on the clipboard, the same empty info notice is
        // returned.
        if (textOnClipboard)
            return {Weight::info, QString()};
        what = QStringLiteral("⚠️ 未能粘贴到「") + appName + QStringLiteral("」");
        break;
    case PasteResult::Outcome::notTaken:
        what = QStringLiteral("⚠️ 「") + appName + QStringLiteral("」没有接收粘贴");
        break;
    case PasteResult::Outcome::focusLeft:
        what = focusLeft(appName);
        break;
    }
    // Every undelivered case weighs loss. The tail points to the clipboard, or, when the text is
    // not there, to the history with a warning that the clipboard holds later copies.
    if (textOnClipboard)
        return {Weight::loss, what + QStringLiteral("，全文已暂存剪贴板")};
    return {Weight::loss, what + kCopiedSinceKeptInHistory.toString()};
}

QString textOnlyInHistoryPhase()
{
    return QStringLiteral("未送达 · 全文已存入口述历史");
}

Notice learnedFromRewrite(const QString& wrong, const QString& corrected)
{
    return {Weight::info, QStringLiteral("✨ 语音纠偏已永久记入词库：「") + wrong + QStringLiteral("」➔「") +
                              corrected + QStringLiteral("」")};
}

Notice learnedFromEdit(const QString& wrong, const QString& corrected)
{
    return {Weight::info, QStringLiteral("✨ 自学习词典已自动记住纠偏：「") + wrong + QStringLiteral("」➔「") +
                              corrected + QStringLiteral("」")};
}

Notice fileKeptAside(const QString& what, const QString& copyPath, const QString& error)
{
    // The cases are checked in order: a failed copy (error wins even when copyPath is set), a copy
    // made at copyPath, or no copy at all. Each weighs failure.
    if (!error.isEmpty())
        return {Weight::failure,
                QStringLiteral("❌ %1；原文件未能另存（%2），在另存成功前不会覆盖它").arg(what, error)};
    if (!copyPath.isEmpty())
        return {Weight::failure, QStringLiteral("⚠️ %1；原文件已另存为 %2").arg(what, copyPath)};
    return {Weight::failure, QStringLiteral("⚠️ %1").arg(what)};
}

QString fileSaveFailedPrefix(const QString& fileName)
{
    // "❌ 保存 history.json 失败：" and the reason: which file did not save, and why.
    return QStringLiteral("❌ 保存 %1 失败：").arg(fileName);
}

Notice fileSaveFailed(const QString& fileName, const QString& error)
{
    return {Weight::failure, fileSaveFailedPrefix(fileName) + error};
}

Notice unsavedAtLastQuit(const QString& fileName, const QString& error)
{
    // This weighs loss, unlike fileSaveFailed, because the text says the unsaved changes are
    // already gone.
    return {Weight::loss,
            QStringLiteral("❌ 上次退出时保存 %1 失败：%2，未保存的改动已丢失").arg(fileName, error)};
}

Notice keysUnreadable(const QString& error)
{
    // The store's error is appended verbatim after a fixed prefix.
    return {Weight::failure, QStringLiteral("❌ 密钥读取失败：") + error};
}

Notice triggerKeyUnusable(const QString& triggerName, const QString& problem)
{
    return {Weight::failure,
            QStringLiteral("⚠️ 触发键「") + triggerName + QStringLiteral("」无法使用：") + problem};
}

Notice localModelFailedToLoad(const QString& reason)
{
    return {Weight::failure, QStringLiteral("❌ 本机 SenseVoice 离线模型加载失败：") + reason};
}

} // namespace NoticeTexts
