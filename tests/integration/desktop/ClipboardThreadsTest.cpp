// What runs at once when another application takes the clipboard from us: our serving thread lets go of
// what it held, our reader asks the new owner, another application's reader (an input method's clipboard
// history, say) asks it too, and a window of ours maps. Over and over, so that the sanitizer stage sees every
// thread of the clipboard at work together.
#include "ClipboardOwners.h"
#include "TargetProcess.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/XTestInputSynth.h"

#include <QTest>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {
constexpr int kWaitMs = 30000;
} // namespace

TEST(ClipboardThreads, AnotherApplicationTakesTheClipboardWhileEveryoneReadsIt)
{
    TargetProcess target({QStringLiteral("lineedit")});
    ASSERT_TRUE(target.start());
    QtClipboard clipboard;
    XTestInputSynth keys;
    QString typed;
    std::atomic<bool> done = false;
    std::atomic<int> otherReads = 0;
    std::thread otherReader([&] {
        PasteRequester reader;
        while (!done) {
            (void)reader.request();
            ++otherReads;
        }
    });
    struct Join {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join()
        {
            done = true;
            thread.join();
        }
    } join{done, otherReader};

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // A dictation kept its text on the clipboard for the user.
        const QString kept = QStringLiteral("第%1次听写").arg(round);
        clipboard.setText(kept);
        ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard.selectionTaken(); }, kWaitMs));

        // Another application copies (after a key of the user's: it stamps its copy with the last event it
        // saw, which must be later than our taking the clipboard); our reads of the clipboard start at that
        // moment, and a window maps.
        typed += QLatin1Char(' ');
        ASSERT_TRUE(keys.typeText(QStringLiteral(" ")));
        ASSERT_EQ(target.waitForText(typed), typed);
        const QByteArray theirs = QStringLiteral("别人的 %1").arg(round).toUtf8();
        target.send("COPY " + theirs.toBase64());
        std::optional<QString> hint;
        std::optional<ClipboardSnapshot> snapshot;
        clipboard.readShortText(4096, [&](QString text) { hint = std::move(text); });
        clipboard.readSnapshot([&](ClipboardSnapshot read) { snapshot = std::move(read); });
        QWidget window;
        window.resize(40, 20);
        window.show();
        if (round % 3 == 2)
            clipboard.cutShortReads();
        ASSERT_TRUE(QTest::qWaitFor([&] { return hint.has_value() && snapshot.has_value(); }, kWaitMs));
        // Each read saw the clipboard either before the copy or after it.
        EXPECT_TRUE(*hint == kept || *hint == QString::fromUtf8(theirs) || hint->isEmpty())
            << hint->toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !clipboard.ownsContents(); }, kWaitMs));

        // A paste and the restore of what the user had, while the other reader keeps asking.
        bool ready = false;
        clipboard.offerForPaste(QStringLiteral("粘贴"), target.windowId(), [&] { ready = true; });
        clipboard.restore(*snapshot); // nothing, when the read was cut short before it had any: a clear
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return ready && (snapshot->isEmpty() || clipboard.selectionTaken()); }, kWaitMs));
    }
    EXPECT_GT(otherReads.load(), 0);
}
