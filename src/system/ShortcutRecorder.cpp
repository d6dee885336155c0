/*
 * Turns a stream of key events into a recorded shortcut. A lone modifier pressed and released with
 * nothing else becomes a preset trigger, a key with modifiers (or a function key alone) becomes a
 * custom combination, and a plain Escape cancels. `handle` sends modifier changes to
 * `modifierStep` and key presses to `keyStep`. Both share two fields: the pending single-modifier
 * candidate, and whether another key has spoiled it.
 */
#include "system/ShortcutRecorder.h"

#include "system/HotkeyMonitor.h"
#include "system/KeyNames.h"

namespace {

// Shift, Control, Option, Command and Function: all up means the attempt is over.
constexpr std::uint64_t kAnyModifierMask = ModifierFlag::Shift | ModifierFlag::Control |
                                           ModifierFlag::Option | ModifierFlag::Command |
                                           ModifierFlag::Function;
// The modifiers a recorded combination keeps; Function and Caps Lock do not count.
constexpr std::uint64_t kComboModifierMask =
    ModifierFlag::Shift | ModifierFlag::Control | ModifierFlag::Option | ModifierFlag::Command;

} // namespace

void ShortcutRecorder::reset()
{
    m_captureCandidateSingleModifier.reset();
    m_captureSawOtherKey = false;
}

std::optional<RecordedShortcutResult> ShortcutRecorder::handle(const KeyEvent& event)
{
    switch (event.kind) {
    case KeyEvent::Kind::FlagsChanged:
        return modifierStep(event.keyCode, event.flags);
    case KeyEvent::Kind::KeyDown:
        return keyStep(event.keyCode, event.flags);
    case KeyEvent::Kind::KeyUp:
    case KeyEvent::Kind::KeymapChanged:
        break;
    }
    return std::nullopt;
}

std::optional<RecordedShortcutResult> ShortcutRecorder::modifierStep(std::uint16_t keyCode,
                                                                     std::uint64_t flags)
{
    // All five modifiers up ends an attempt. A candidate with no other key in between yields its
    // preset; otherwise the state clears for a fresh attempt.
    if ((flags & kAnyModifierMask) == 0) {
        if (m_captureCandidateSingleModifier && !m_captureSawOtherKey)
            return RecordedShortcutResult::preset(*m_captureCandidateSingleModifier);
        reset();
        return std::nullopt;
    }
    // Once another key has joined, later modifier changes cannot bring a single-modifier preset
    // back until everything is released.
    if (m_captureSawOtherKey) {
        m_captureCandidateSingleModifier.reset();
        return std::nullopt;
    }
    const std::optional<TriggerKeyOption> option = HotkeyMonitor::singleModifierOption(keyCode, flags);
    // A modifier that is no single-modifier option, or comes with conflicting modifiers, spoils
    // the attempt as another key would.
    if (!option || HotkeyMonitor::hasConflictingModifiers(*option, flags)) {
        m_captureCandidateSingleModifier.reset();
        m_captureSawOtherKey = true;
        return std::nullopt;
    }
    m_captureCandidateSingleModifier = option;
    return std::nullopt;
}

std::optional<RecordedShortcutResult> ShortcutRecorder::keyStep(std::uint16_t keyCode, std::uint64_t flags)
{
    // Any key press spoils a single-modifier candidate, even one that records nothing.
    m_captureCandidateSingleModifier.reset();
    m_captureSawOtherKey = true;

    const std::uint64_t modifiers = flags & kComboModifierMask;
    if (keyCode == KeyCode::Escape && modifiers == 0)
        return RecordedShortcutResult::cancelled();
    // For example, a plain A is ignored, while Shift+A or a function key alone records.
    if (modifiers == 0 && !KeyNames::isFunctionKey(keyCode))
        return std::nullopt; // a plain key: recording goes on

    const std::uint32_t carbon = KeyNames::carbonModifiers(modifiers);
    // Option+Space maps to its preset rather than to a custom combination.
    if (keyCode == KeyCode::Space && carbon == CarbonModifier::Option)
        return RecordedShortcutResult::preset(TriggerKeyOption::optionSpace);
    CustomHotkeySpec shortcut;
    shortcut.keyCode = keyCode;
    shortcut.carbonModifiers = carbon;
    shortcut.label = KeyNames::formatComboLabel(keyCode, carbon);
    return RecordedShortcutResult::custom(std::move(shortcut));
}
