#include "core/NoticeBoard.h"
#include "NoticePrinter.h"
#include "core/NoticeTexts.h"

#include <gtest/gtest.h>

namespace {

const Notice kLost{Notice::Weight::loss, QStringLiteral("丢了")};
const Notice kLostToo{Notice::Weight::loss, QStringLiteral("又丢了")};
const Notice kFailed{Notice::Weight::failure, QStringLiteral("没成")};
const Notice kLearned{Notice::Weight::info, QStringLiteral("学会了")};

QString lines(std::initializer_list<Notice> notices)
{
    QStringList texts;
    for (const Notice& notice : notices)
        texts.append(notice.text);
    return texts.join(u'\n');
}

} // namespace

// One dictation's notices stay together, the loss first whenever it came; a user's banner in between does
// not break them up, and the next dictation starts afresh.
TEST(NoticeBoard, ADictationShowsEveryNoticeItRaisedTheLossFirst)
{
    NoticeBoard board;
    QString shown = QStringLiteral("上一次的消息");
    board.beginDictation();
    shown = board.raise(kFailed, shown);
    EXPECT_EQ(shown, kFailed.text) << "the first notice replaces what was shown before the dictation";
    shown = board.raise(kLost, shown);
    shown = board.raise(kLearned, shown);
    shown = board.raise(kLostToo, shown);
    EXPECT_EQ(shown, lines({kLost, kLostToo, kFailed, kLearned}));
    EXPECT_EQ(board.raise(kFailed, shown), shown) << "said once";

    // The user saves a key meanwhile; the next notice of the dictation brings the others back.
    shown =
        board.raise(Notice{Notice::Weight::failure, QStringLiteral("再一个")}, QStringLiteral("✅ 已保存"));
    EXPECT_TRUE(shown.startsWith(lines({kLost, kLostToo}))) << shown.toStdString();
    board.endDictation();
    EXPECT_EQ(board.dictationNotices().size(), 5);
    EXPECT_EQ(board.dictationNotices().first(), kLost);

    // A notice after the finish (a term learned) joins while the banner still shows the dictation's.
    shown = board.raise(kLearned, shown);
    EXPECT_EQ(board.dictationNotices().size(), 5) << "said once";
    const QString learnedLater = board.raise(Notice{Notice::Weight::info, QStringLiteral("又学会了")}, shown);
    EXPECT_TRUE(learnedLater.startsWith(lines({kLost, kLostToo}))) << learnedLater.toStdString();
    // Once something else is shown, a notice starts afresh, and the dictation's list stays as it was.
    EXPECT_EQ(board.raise(kFailed, QStringLiteral("✅ 已保存")), kFailed.text);
    EXPECT_EQ(board.dictationNotices().size(), 6);

    board.beginDictation();
    EXPECT_TRUE(board.dictationNotices().isEmpty());
    EXPECT_EQ(board.raise(kLearned, kFailed.text), kLearned.text);
}

// A start pressed while the last dictation finished begins as the last one's notices come: they stay beside
// its own, closed ones excepted, and remain the last one's.
TEST(NoticeBoard, AStartThatWaitedForTheLastFinishKeepsItsNoticesInSight)
{
    NoticeBoard board;
    board.beginDictation();
    QString shown = board.raise(kFailed, QString());
    shown = board.raise(kLearned, shown);
    board.endDictation();
    board.beginDictation(true);
    EXPECT_EQ(board.raise(kLost, shown), lines({kLost, kFailed, kLearned}));
    EXPECT_EQ(board.dictationNotices(), QList<Notice>{kLost});

    board.dismiss();
    board.endDictation();
    board.beginDictation(true);
    EXPECT_EQ(board.raise(kLostToo, QString()), kLostToo.text);
}

// Outside a dictation notices gather while the banner shows them (the files one start found damaged).
TEST(NoticeBoard, NoticesOutsideADictationGatherWhileShown)
{
    NoticeBoard board;
    QString shown = board.raise(kFailed, QString());
    shown = board.raise(kLost, shown);
    EXPECT_EQ(shown, lines({kLost, kFailed}));
    EXPECT_TRUE(board.dictationNotices().isEmpty()) << "no dictation raised them";
}

// A revised notice takes the place of the one it revises; a withdrawn one leaves only the banner it was on;
// closed notices stay closed.
TEST(NoticeBoard, ReviseWithdrawAndDismiss)
{
    NoticeBoard board;
    board.beginDictation();
    QString shown = board.raise(kLost, QString());
    shown = board.raise(kFailed, shown);
    const Notice revised{Notice::Weight::loss, QStringLiteral("丢了，已送出一部分")};
    shown = board.revise(kLost.text, revised, shown);
    EXPECT_EQ(shown, lines({revised, kFailed}));

    const Notice saveFailed{Notice::Weight::failure, QStringLiteral("❌ 保存 history.json 失败：磁盘已满")};
    shown = board.raise(saveFailed, shown);
    EXPECT_EQ(board.withdraw(QStringLiteral("❌ 保存 history.json 失败："), shown), lines({revised, kFailed}));
    EXPECT_FALSE(board.withdraw(QStringLiteral("❌ 保存 history.json 失败："), QStringLiteral("别的")))
        << "not shown: nothing to take back";

    board.dismiss();
    EXPECT_EQ(board.raise(kLostToo, QString()), kLostToo.text) << "what was closed is not shown again";
    EXPECT_EQ(board.dictationNotices().size(), 3) << "but the dictation raised it all the same";
}

// A paste that did not deliver says why and where the text is; one that went through, or keys that could not
// be posted while the clipboard holds the text (the phase says so), says nothing. Each loss weighs as one.
TEST(NoticeTexts, APasteNotDeliveredSaysWhyAndWhereTheTextIs)
{
    using Outcome = PasteResult::Outcome;
    const struct {
        Outcome outcome;
        bool textOnClipboard;
        const char* said;
    } rows[] = {
        {Outcome::pasted, true, ""},
        {Outcome::pasted, false, ""},
        {Outcome::keysFailed, true, ""},
        {Outcome::keysFailed, false,
         "⚠️ "
         "未能粘贴到「Kate」；剪贴板上是你之后复制的内容，全文已存入口述历史"},
        {Outcome::notTaken, true, "⚠️ 「Kate」没有接收粘贴，全文已暂存剪贴板"},
        {Outcome::notTaken, false,
         "⚠️ "
         "「Kate」没有接收粘贴；剪贴板上是你之后复制的内容，全文已存入口述历史"},
        {Outcome::focusLeft, true, "⚠️ 输入焦点离开了「Kate」，全文已暂存剪贴板"},
        {Outcome::focusLeft, false,
         "⚠️ "
         "输入焦点离开了「Kate」；剪贴板上是你之后复制的内容，全文已存入口述历史"},
    };
    for (const auto& row : rows) {
        const Notice notice =
            NoticeTexts::pasteNotDelivered(row.outcome, QStringLiteral("Kate"), row.textOnClipboard);
        EXPECT_EQ(notice.text, QString::fromUtf8(row.said));
        if (!notice.text.isEmpty()) {
            EXPECT_EQ(notice.weight, Notice::Weight::loss) << row.said;
        }
    }
    // Begun on the desktop: no window to name.
    EXPECT_EQ(NoticeTexts::pasteNotDelivered(Outcome::focusLeft, QString()).text,
              QStringLiteral("⚠️ 开始听写时没有窗口拥有输入焦点，全文已暂存剪贴板"));
}
