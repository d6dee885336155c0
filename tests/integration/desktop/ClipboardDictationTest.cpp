#include "ClipboardDictation.h"
#include "TargetProcess.h"

TEST_F(ClipboardDictationTest, AnOwnerThatNeverAnswersCannotHoldThePasteAndTheBannerSaysTheClipboardIsLost)
{
    const quint64 before = clipboard.changeCount();
    SilentOwner owner;
    ASSERT_TRUE(owner.isUp());
    ASSERT_TRUE(waitForChange(before));

    beginAndTakeHotwords(false);
    finishWith(QStringLiteral("今天开会"));
    EXPECT_TRUE(h.inputSynth.actions().contains(SynthAction::pressed({KeyCode::V, ModifierFlag::Control})))
        << "the paste went through";
    ASSERT_EQ(state().history().size(), 1);
    EXPECT_EQ(
        state().statusBanner(),
        QStringLiteral("⚠️ 无法保留之前的剪贴板内容：剪贴板所属的程序没有响应"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("今天开会")) << "nothing of the owner's could be put back";
}

TEST_F(ClipboardDictationTest, APasswordManagersSecretIsNeverReadForTheHintAndGoesBackStillMarked)
{
    TargetProcess target({QStringLiteral("lineedit")});
    ASSERT_TRUE(target.start());
    auto copy = [&](const QByteArray& command) {
        const quint64 before = clipboard.changeCount();
        ASSERT_TRUE(target.request(command, "COPIED"));
        ASSERT_TRUE(waitForChange(before));
    };

    // Unmarked, a short word leads the hotwords.
    copy("COPY " + QByteArray("Kubernetes").toBase64());
    EXPECT_TRUE(beginAndTakeHotwords().contains(QStringLiteral("Kubernetes")));
    state().cancelDictationSession();

    copy("COPYSECRET " + QByteArray("Tr0ub4dor").toBase64());
    EXPECT_FALSE(beginAndTakeHotwords().contains(QStringLiteral("Tr0ub4dor")));
    finishWith(QStringLiteral("今天开会"));
    ASSERT_TRUE(clipboard.ownsContents()) << "the user's clipboard is back";
    const ClipboardSnapshot restored = clipboard.snapshot();
    EXPECT_TRUE(restored.isMarkedSecret()) << "clipboard managers still see the mark";
    EXPECT_TRUE(
        restored.formats.contains(ClipboardFormat{QStringLiteral("text/plain"), QByteArray("Tr0ub4dor")}));

    // Ours now, still marked: the next dictation does not read it either.
    EXPECT_FALSE(beginAndTakeHotwords().contains(QStringLiteral("Tr0ub4dor")));
    state().cancelDictationSession();
}

// An owner that offers the mark but refuses to hand it out still marked the contents: they go back with the
// mark, and nothing the user would miss is said to be lost.
TEST_F(ClipboardDictationTest, ASecretWhoseMarkCannotBeReadGoesBackMarked)
{
    TargetProcess target({QStringLiteral("lineedit")});
    ASSERT_TRUE(target.start());
    const quint64 before = clipboard.changeCount();
    ASSERT_TRUE(target.request("COPYSECRET " + QByteArray("Tr0ub4dor").toBase64() + " unreadable", "COPIED"));
    ASSERT_TRUE(waitForChange(before));

    EXPECT_FALSE(beginAndTakeHotwords().contains(QStringLiteral("Tr0ub4dor")));
    finishWith(QStringLiteral("今天开会"));
    ASSERT_TRUE(clipboard.ownsContents()) << "the user's clipboard is back";
    const ClipboardSnapshot restored = clipboard.snapshot();
    EXPECT_TRUE(restored.formats.contains(ClipboardFormat{kPasswordManagerHintFormat, QByteArray("secret")}))
        << "clipboard managers still see the mark";
    EXPECT_TRUE(
        restored.formats.contains(ClipboardFormat{QStringLiteral("text/plain"), QByteArray("Tr0ub4dor")}));
    EXPECT_EQ(state().statusBanner(), QString());
}

TEST_F(ClipboardDictationTest, TheHintTakesAShortTextAndALongOneIsRefusedUnread)
{
    TargetProcess target({QStringLiteral("lineedit")});
    ASSERT_TRUE(target.start());
    // Larger than one X request: the owner would send it in pieces, and is not asked for them.
    const quint64 before = clipboard.changeCount();
    ASSERT_TRUE(target.request("COPYTEXT " + QByteArray::number(20 * 1024 * 1024), "COPIED"));
    ASSERT_TRUE(waitForChange(before));
    std::optional<QString> text;
    clipboard.readShortText(4096, [&](QString read) { text = std::move(read); });
    ASSERT_TRUE(h.settle([&] { return text.has_value(); }));
    EXPECT_EQ(*text, QString());

    const quint64 beforeShort = clipboard.changeCount();
    ASSERT_TRUE(target.request("COPY " + QByteArray("短文本 ok").toBase64(), "COPIED"));
    ASSERT_TRUE(waitForChange(beforeShort));
    text.reset();
    clipboard.readShortText(4096, [&](QString read) { text = std::move(read); });
    ASSERT_TRUE(h.settle([&] { return text.has_value(); }));
    EXPECT_EQ(*text, QStringLiteral("短文本 ok")) << "the reader is not left stuck in the refused transfer";
}

namespace {

constexpr qint64 kRemoteText = 10 * 1024 * 1024;
// A remote or virtual machine's clipboard over its link: 640 KiB/s, in pieces of 64 KiB.
const QStringList kRemoteLink{QStringLiteral("--rate"), QStringLiteral("655360"), QStringLiteral("--piece"),
                              QStringLiteral("65536")};

} // namespace

// A clipboard that takes its owner sixteen seconds to hand over: the start's look at it stops at what the
// hint needs (the text is too long for it), and the paste waits on it for three seconds of its own, then
// goes, and the banner says what of the clipboard was not kept.
TEST_F(ClipboardDictationTest, ASlowOwnerHoldsThePasteThreeSecondsAtMost)
{
    SlowOwnerProcess owner(QStringList{QStringLiteral("--text"), QString::number(kRemoteText)} + kRemoteLink);
    const quint64 before = clipboard.changeCount();
    ASSERT_TRUE(owner.waitUntilOwner());
    ASSERT_TRUE(waitForChange(before));

    beginAndTakeHotwords();
    EXPECT_LT(owner.sentBytes(), kRemoteText / 4) << "the start read the whole clipboard for its hint";

    h.engine->transcripts.push_back({QStringLiteral("今天开会"), 2});
    auto finished = watch(state().finishDictationSession());
    h.scheduler.advance(std::chrono::milliseconds(100));
    const MonotonicTime stoppedAt = h.scheduler.now();
    ASSERT_TRUE(h.settleWhileTimePasses([&] { return finished->done; }, kStep));
    EXPECT_LT(owner.sentBytes(), kRemoteText) << "the paste waited for the whole clipboard";
    EXPECT_GE(h.scheduler.now() - stoppedAt, ContextInjector::kClipboardReadLimit);
    EXPECT_EQ(pasted(), QByteArrayList{QByteArray("今天开会")});
    EXPECT_TRUE(state().phase().is<PipelinePhase::Completed>());
    EXPECT_EQ(
        state().statusBanner(),
        QStringLiteral(
            "⚠️ 无法保留之前的剪贴板内容：剪贴板所属的程序交出文本太慢"));
}

// The user moves to another window while the slow owner serves: the paste does not follow, the text stays
// on the clipboard, and the banner says so.
TEST_F(ClipboardDictationTest, APasteGoesOnlyToTheDictationsOwnWindow)
{
    SlowOwnerProcess owner(QStringList{QStringLiteral("--text"), QString::number(kRemoteText)} + kRemoteLink);
    const quint64 before = clipboard.changeCount();
    ASSERT_TRUE(owner.waitUntilOwner());
    ASSERT_TRUE(waitForChange(before));
    beginAndTakeHotwords();
    state().contextInjector().pacerQueue()->sync([] {}); // the dictation's window is learnt there

    h.engine->transcripts.push_back({QStringLiteral("今天开会"), 2});
    auto finished = watch(state().finishDictationSession());
    h.scheduler.advance(std::chrono::milliseconds(100));
    // The user moves on while the paste waits on the owner.
    h.workspace.setFrontmost(FrontmostApplication{QStringLiteral("Terminal"),
                                                  QStringLiteral("org.gnome.Terminal"), 77,
                                                  QStringLiteral("bash"), editor.windowId() + 1});
    ASSERT_TRUE(h.settleWhileTimePasses([&] { return finished->done; }, kStep));
    EXPECT_FALSE(pasteKeysSent()) << "keys went to the window the user moved to";
    EXPECT_EQ(state().phase(), PipelinePhase::savedToClipboard(QStringLiteral("已暂存剪贴板 · Ctrl+V 粘贴")));
    // Both of what the dictation cost are said: the user's clipboard, and the paste.
    EXPECT_EQ(state().statusBanner().split(u'\n'),
              (QStringList{QStringLiteral("⚠️ 无法保留之前的剪贴板内容：剪贴板所属的程序交出文本太慢"),
                           QStringLiteral("⚠️ 输入焦点离开了「Kate」，全文已暂存剪贴板")}));
    EXPECT_EQ(clipboard.text(), QStringLiteral("今天开会"));
    EXPECT_FALSE(clipboard.snapshot().isMarkedSecret()) << "the text left for the user goes into histories";
}

// The owner ends in the middle of handing over its picture: the read stops at once, the text it handed over
// comes back, and the banner says the picture went with it.
TEST_F(ClipboardDictationTest, AnOwnerThatQuitsMidwayCostsWhatItTookAlongAndSaysSo)
{
    SlowOwnerProcess owner(QStringList{QStringLiteral("--text"), QStringLiteral("1000"),
                                       QStringLiteral("--image"), QStringLiteral("1048576"),
                                       QStringLiteral("--die-after"), QStringLiteral("131072")} +
                           kRemoteLink);
    const quint64 before = clipboard.changeCount();
    ASSERT_TRUE(owner.waitUntilOwner());
    ASSERT_TRUE(waitForChange(before));
    beginAndTakeHotwords();

    finishWith(QStringLiteral("今天开会"));
    EXPECT_FALSE(owner.isRunning());
    EXPECT_EQ(pasted(), QByteArrayList{QByteArray("今天开会")});
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("⚠️ "
                             "之前的剪贴板内容未能完整保留：剪贴板所属的程序在交出图片前退出了"));
    ASSERT_TRUE(waitUntilTheServerHasTheClipboard());
    EXPECT_EQ(clipboard.text().size(), 1000) << "the text it handed over is the user's again";
}

// A target that never asks for the pasted text (an input method composing there took the keys) did not get
// it, though a clipboard manager read it at once: the dictation is left on the clipboard, said so.
TEST_F(ClipboardDictationTest, APasteOnlyAManagerReadIsNotDelivered)
{
    TargetProcess target({QStringLiteral("lineedit")});
    ASSERT_TRUE(target.start());
    const quint64 before = clipboard.changeCount();
    ASSERT_TRUE(target.request("COPY " + QByteArray("mine").toBase64(), "COPIED"));
    ASSERT_TRUE(waitForChange(before));
    beginAndTakeHotwords();

    PasteRequester manager;
    QByteArray managerGot;
    h.inputSynth.asks = [&](bool) { managerGot = manager.request(); };
    finishWith(QStringLiteral("今天开会"));
    EXPECT_EQ(managerGot, QByteArray("今天开会"));
    EXPECT_EQ(state().phase(), PipelinePhase::savedToClipboard(QStringLiteral("已暂存剪贴板 · Ctrl+V 粘贴")));
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("⚠️ 「Kate」没有接收粘贴，全文已暂存剪贴板"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("今天开会"));
    ASSERT_EQ(state().history().size(), 1);
}
