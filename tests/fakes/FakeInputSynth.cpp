/*
 * Records each synthesiser request. Empty text and Backspace counts of 0 or less succeed without
 * being recorded. record() checks the scripted failure and the held modifier under the lock,
 * reports key pairs to the observer without it, then appends the action and calls the subclass
 * hook.
 */
#include "fakes/FakeInputSynth.h"

Status FakeInputSynth::typeText(const QString& text)
{
    return text.isEmpty() ? Status::success() : record(SynthAction::typed(text));
}

Status FakeInputSynth::pressBackspace(int count)
{
    return count <= 0 ? Status::success() : record(SynthAction::backspaces(count));
}

Status FakeInputSynth::record(const SynthAction& action)
{
    PostedKeyObserver observer;
    {
        std::unique_lock lock(m_mutex);
        // The hook may wait on the lock, so failure and modifier are checked only after it
        // returns.
        beforeKeystroke(lock);
        if (m_failure)
            return Status::failure(*m_failure);
        if (m_userHoldsModifier) {
            ++m_refusedForHeldModifier;
            return Status::later(QStringLiteral("the user holds a modifier key"));
        }
        observer = m_observer;
    }
    // Called unlocked and before the action is recorded, so the observer may call back in.
    if (observer) {
        std::uint16_t keyCode = KeyCode::Unknown;
        std::uint64_t modifiers = 0;
        qsizetype presses = action.count;
        switch (action.kind) {
        case SynthAction::Kind::Text:
            // One pair per code point: "a😀" gives two pairs though its QString size is three.
            presses = action.text.toUcs4().size();
            break;
        case SynthAction::Kind::Chord:
            keyCode = action.chord.keyCode;
            modifiers = action.chord.modifiers;
            presses = 1;
            break;
        case SynthAction::Kind::Backspace:
            // Keeps action.count presses: backspaces(3) yields three pairs under KeyCode::Delete.
            keyCode = KeyCode::Delete;
            break;
        }
        for (qsizetype i = 0; i < presses; ++i) {
            observer({KeyEvent::Kind::KeyDown, keyCode, modifiers, false, true});
            observer({KeyEvent::Kind::KeyUp, keyCode, modifiers, false, true});
        }
    }
    std::lock_guard lock(m_mutex);
    m_actions.append(action);
    keystrokeLocked(action);
    return Status::success();
}
