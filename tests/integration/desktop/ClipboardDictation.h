#pragma once

// A dictation through the real X11 clipboard, the rest of AppState on fakes: what the start reads of another
// application's clipboard for the recogniser's hint, and what the paste keeps of it.
#include "ClipboardOwners.h"
#include "core/AppStateHarness.h"
#include "platform/linux/QtClipboard.h"
#include "system/ContextInjector.h"

#include <gtest/gtest.h>
#include <mutex>

class ClipboardDictationTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 30000;

    void SetUp() override
    {
        h.clipboardOverride = &clipboard;
        // The editor's paste asks for the text over a connection of its own, as a real one does.
        h.inputSynth.asks = [this](bool fromPrimary) {
            const QByteArray text = editor.request(fromPrimary);
            std::lock_guard lock(m_pastedMutex);
            m_pasted.append(text);
        };
        h.focusEmptyFieldOf({QStringLiteral("Kate"), QStringLiteral("org.kde.kate"), 4242,
                             QStringLiteral("notes.md — Kate"), editor.windowId()});
        h.start(AppStateHarness::verbatimDictation());
        h.state->lexiconStore().setEntries({});
    }

    AppState& state() { return *h.state; }

    bool waitForChange(quint64 before)
    {
        return h.settle([&] { return clipboard.changeCount() > before; });
    }

    // The hotwords the recogniser got for a dictation begun now. An owner that answers is waited for; for one
    // that does not, the begin's own limit runs out.
    QStringList beginAndTakeHotwords(bool ownerAnswers = true)
    {
        const qsizetype starts = h.engine->starts.size();
        state().beginDictationSession();
        if (!ownerAnswers)
            h.scheduler.advance(std::chrono::milliseconds(150));
        EXPECT_TRUE(h.settle([&] { return !state().isStartingSession(); }));
        EXPECT_TRUE(state().isSessionActive());
        return h.engine->starts.size() > starts ? h.engine->starts.last().contextualStrings : QStringList();
    }

    // Says `text` into the editor and waits for the user's clipboard to be given back (or the limit of it).
    // Virtual time stands while the user's clipboard is read, so that no owner is cut short for being slow
    // on a busy machine, and then moves on no faster than real time: the paste waits on real X clients.
    void finishWith(const QString& text)
    {
        h.engine->transcripts.push_back({text, 2});
        h.inputSynth.clearActions();
        auto finished = watch(state().finishDictationSession());
        h.scheduler.advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(h.settle([&] { return pasteKeysSent() || finished->done; }));
        ASSERT_TRUE(h.settleWhileTimePasses([&] { return finished->done; }, kStep));
        ASSERT_TRUE(h.settleWhileTimePasses(
            [&] { return !state().contextInjector().hasPendingClipboardRestore(); }, kStep));
    }

    // After finishWith() put the user's contents back: until a thread of ours has taken the clipboard with
    // them, so that another application's read reaches them.
    bool waitUntilTheServerHasTheClipboard()
    {
        return h.settle([&] { return clipboard.selectionTaken(); });
    }

    // What the editor got from each of its pastes, in order.
    QByteArrayList pasted() const
    {
        std::lock_guard lock(m_pastedMutex);
        return m_pasted;
    }

    bool pasteKeysSent() const
    {
        for (const SynthAction& action : h.inputSynth.actions()) {
            if (action.kind == SynthAction::Kind::Chord)
                return true;
        }
        return false;
    }

    static constexpr Duration kStep = std::chrono::milliseconds(10);
    // Filled from the thread that posts the keys: declared before the state that posts them.
    mutable std::mutex m_pastedMutex;
    QByteArrayList m_pasted;
    PasteRequester editor;
    QtClipboard clipboard;
    AppStateHarness h;
};
