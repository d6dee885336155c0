#include "LiveTypingFixture.h"

#include "fakes/FakeInputMethodState.h"
#include "system/InputMethodKeys.h"
#include "system/PastePolicy.h"
#include "util/Text.h"

namespace {

using Activity = InputMethodStatus::Activity;
using Composition = InputMethodStatus::Composition;

constexpr KeyChord kPaste{KeyCode::V, ModifierFlag::Control};
constexpr KeyChord kShiftInsert{KeyCode::Insert, ModifierFlag::Shift};

const QString kMixedAnswer = QStringLiteral("我用 Python 写了个 demo，明天 push 到 GitHub，版本 3.12。");

// Whether any key of the recorded actions typed a character an input method could take.
bool typedKeysAnInputMethodTakes(const QList<SynthAction>& actions)
{
    for (const SynthAction& action : actions) {
        if (action.kind == SynthAction::Kind::Text &&
            !InputMethodKeys::mayTypeAsKeys({Activity::on, Composition::none, {}}, action.text))
            return true;
    }
    return false;
}

QString typedText(const QList<SynthAction>& actions)
{
    QString text;
    for (const SynthAction& action : actions) {
        if (action.kind == SynthAction::Kind::Text)
            text += action.text;
    }
    return text;
}

} // namespace

TEST(InputMethodKeys, WhatAnInputMethodWouldTakeIsNeverTyped)
{
    const InputMethodStatus off;
    const InputMethodStatus on{Activity::on, Composition::none, QStringLiteral("fcitx5")};
    const InputMethodStatus composing{Activity::on, Composition::open, QStringLiteral("fcitx5")};
    const InputMethodStatus mayCompose{Activity::on, Composition::unknown, QStringLiteral("IBus")};
    const InputMethodStatus unknown{Activity::unknown, Composition::unknown, QStringLiteral("XIM")};

    EXPECT_TRUE(InputMethodKeys::mayTypeAsKeys(off, kMixedAnswer));
    EXPECT_TRUE(InputMethodKeys::mayTypeAsKeys(on, QStringLiteral("今天天气很好，明天见。")))
        << "Chinese text and its punctuation are no keys of a plain keyboard";
    for (const char16_t* text : {u"a", u"Z", u"3", u" ", u".", u"我用 ", u"版本3"})
        EXPECT_FALSE(InputMethodKeys::mayTypeAsKeys(on, QString::fromUtf16(text)))
            << QString::fromUtf16(text).toStdString();
    EXPECT_FALSE(InputMethodKeys::mayTypeAsKeys(composing, QStringLiteral("今")))
        << "any key could commit or change the user's composition";
    EXPECT_FALSE(InputMethodKeys::mayTypeAsKeys(mayCompose, QStringLiteral("今")));
    EXPECT_TRUE(InputMethodKeys::mayTypeAsKeys(unknown, QStringLiteral("今"))) << "unknown: on for letters";
    EXPECT_FALSE(InputMethodKeys::mayTypeAsKeys(unknown, QStringLiteral("a")));

    EXPECT_FALSE(InputMethodKeys::ownsKeys(off));
    EXPECT_TRUE(InputMethodKeys::ownsKeys(on));
    EXPECT_TRUE(InputMethodKeys::ownsKeys(unknown));
}

TEST(InputMethodKeys, APasteUsesKeysTheInputMethodLetsThrough)
{
    const FrontmostApplication editor{QStringLiteral("Mousepad"), QStringLiteral("org.xfce.mousepad"), 1, {}};
    const FrontmostApplication gnomeTerminal{
        QStringLiteral("Terminal"), QStringLiteral("org.gnome.Terminal"), 1, {}};
    const FrontmostApplication xterm{QStringLiteral("XTerm"), QStringLiteral("XTerm"), 1, {}};
    EXPECT_EQ(PastePolicy::methodFor(editor, true, false), (PasteMethod{kPaste, false}));
    EXPECT_EQ(PastePolicy::methodFor(editor, true, true), (PasteMethod{kShiftInsert, false}));
    EXPECT_EQ(PastePolicy::methodFor(std::nullopt, true, true), (PasteMethod{kShiftInsert, false}));
    // Terminals keep their own paste keys.
    EXPECT_EQ(PastePolicy::methodFor(gnomeTerminal, true, true),
              (PasteMethod{PastePolicy::kTerminalPasteChord, false}));
    EXPECT_EQ(PastePolicy::methodFor(xterm, true, true),
              (PasteMethod{PastePolicy::kPrimaryPasteChord, true}));
}

class InputMethodTypingTest : public LiveTypingFixture {
protected:
    InputMethodTypingTest() { injector.setInputMethodState(&inputMethods); }

    std::shared_ptr<LiveInputSession> startTyping(const QString& answer)
    {
        auto session = LiveInputSession::create(injector, injector.captureCurrentContext());
        // The answer arrives a few characters at a time, as a cloud stream delivers it.
        const QStringList characters = Text::graphemes(answer);
        QString partial;
        for (const QString& character : characters) {
            partial += character;
            session->updateLiveText(partial, false, true);
            run(30ms);
        }
        run(1s);
        return session;
    }

    FakeInputMethodState inputMethods;
};

TEST_F(InputMethodTypingTest, WithPinyinOnOnlyChineseIsTypedAndTheRestIsPasted)
{
    inputMethods.setPinyinOn();
    field.setContent(QStringLiteral("前文"));
    auto session = startTyping(kMixedAnswer);
    EXPECT_EQ(session->currentText(), QStringLiteral("我用")) << "typing stops before the first Latin key";
    EXPECT_FALSE(finish(session->prepareForSSEPolishStream())) << "nothing streams past the input method";
    EXPECT_TRUE(finish(session->finalizeAfterKeyRelease(kMixedAnswer)));
    EXPECT_EQ(field.content(), QStringLiteral("前文") + kMixedAnswer);
    EXPECT_FALSE(typedKeysAnInputMethodTakes(field.actions()));
    EXPECT_EQ(field.chordCount(kShiftInsert), 1) << "the rest goes in after the draft as one paste";
    EXPECT_EQ(field.chordCount(kPaste), 0) << "IBus's pinyin takes Ctrl+V while the user composes";
    EXPECT_EQ(field.backspacePresses(), 0);
}

TEST_F(InputMethodTypingTest, WithPinyinOnAChineseAnswerIsTypedLive)
{
    inputMethods.setPinyinOn();
    const QString answer = QStringLiteral("今天天气很好，我们去公园散步吧。");
    auto session = startTyping(answer);
    EXPECT_TRUE(finish(session->finalizeAfterKeyRelease(answer)));
    EXPECT_EQ(field.content(), answer);
    EXPECT_EQ(typedText(field.actions()), answer);
    EXPECT_EQ(field.chordCount(kShiftInsert), 0);
}

TEST_F(InputMethodTypingTest, WhileTheUserMayBeComposingNoKeyIsTypedAndTheTextIsOnePaste)
{
    for (const Composition composition : {Composition::open, Composition::unknown}) {
        SCOPED_TRACE(composition == Composition::open ? "composing" : "maybe composing");
        inputMethods.setPinyinOn(composition);
        field.setContent(QString());
        field.clearActions();
        const QString answer = QStringLiteral("今天天气很好。");
        auto session = startTyping(answer);
        EXPECT_TRUE(session->currentText().isEmpty());
        EXPECT_TRUE(finish(session->finalizeAfterKeyRelease(answer)));
        EXPECT_EQ(field.content(), answer);
        EXPECT_EQ(field.actions(), QList<SynthAction>{SynthAction::pressed(kShiftInsert)});
    }
}

TEST_F(InputMethodTypingTest, WhereItCannotBeToldLettersArePasted)
{
    inputMethods.setStatus({Activity::unknown, Composition::unknown, QStringLiteral("XIM")});
    auto session = startTyping(kMixedAnswer);
    EXPECT_EQ(session->currentText(), QStringLiteral("我用"));
    EXPECT_TRUE(finish(session->finalizeAfterKeyRelease(kMixedAnswer)));
    EXPECT_EQ(field.content(), kMixedAnswer);
    EXPECT_FALSE(typedKeysAnInputMethodTakes(field.actions()));
}

TEST_F(InputMethodTypingTest, APasteAsksTheInputMethodAtTheTimeOfThePaste)
{
    EXPECT_TRUE(finish(injector.pasteViaClipboardPreservingSnapshot(QStringLiteral("一"))).ok());
    inputMethods.setPinyinOn(Composition::open);
    EXPECT_TRUE(finish(injector.pasteViaClipboardPreservingSnapshot(QStringLiteral("二"))).ok());
    EXPECT_EQ(field.actions(),
              (QList<SynthAction>{SynthAction::pressed(kPaste), SynthAction::pressed(kShiftInsert)}));
    EXPECT_EQ(field.content(), QStringLiteral("一二"));
}
