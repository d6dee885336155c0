/*
 * Turns global key events and a grabbed hot key into dictation requests (prewarm, start, stop,
 * cancel), and records new shortcuts. Key-source events arrive on another thread, where the
 * handler drops keystrokes the ledger matches as synthetic, reports a user key press at once, and
 * reposts the event to the scheduler; all later handling runs on the scheduler's turns.
 * Lone-modifier triggers are read from flags-changed events through kModifierRows, while
 * optionSpace and custom go through the hot-key registrar. Requests leave through send on a later
 * turn and are counted, so stale state reported back by the application is ignored; a generation
 * number and a weak liveness pointer drop callbacks that outlive a stop or the object.
 */
#include "system/HotkeyMonitor.h"

#include "system/KeyNames.h"
#include "system/SyntheticKeyLedger.h"

#include <QtDebug>
#include <array>

namespace {

// Each family bit is set while either side's key of that modifier is down; the device bits in the
// rows tell the two sides apart.
constexpr std::uint64_t kShift = ModifierFlag::Shift;
constexpr std::uint64_t kControl = ModifierFlag::Control;
constexpr std::uint64_t kOption = ModifierFlag::Option;
constexpr std::uint64_t kCommand = ModifierFlag::Command;

// One row per side-specific modifier trigger; fn has no row (it is known by its flag alone).
struct ModifierRow {
    TriggerKeyOption::Value option;
    std::uint16_t keyCode;
    // The flag shared by both sides of this modifier; when it is clear, neither side is down.
    std::uint64_t family;
    // Set only while this side's key is down, so a release of this side can be told apart from a
    // flags change while the other side stays held.
    std::uint64_t ownDeviceBit;
    // When set, both sides are down, and that counts as a conflict for this trigger.
    std::uint64_t otherSideDeviceBit;
    // The other three families; any of them held together with the trigger makes it a combination
    // rather than a lone press.
    std::uint64_t conflictingFamilies;
};

// Each option and each key code appears in one row only, so the linear searches below find at most
// one match.
constexpr std::array<ModifierRow, 8> kModifierRows = {{
    {TriggerKeyOption::leftOption, KeyCode::LeftOption, kOption, ModifierFlag::DeviceLeftOption,
     ModifierFlag::DeviceRightOption, kShift | kControl | kCommand},
    {TriggerKeyOption::rightOption, KeyCode::RightOption, kOption, ModifierFlag::DeviceRightOption,
     ModifierFlag::DeviceLeftOption, kShift | kControl | kCommand},
    {TriggerKeyOption::leftCommand, KeyCode::LeftCommand, kCommand, ModifierFlag::DeviceLeftCommand,
     ModifierFlag::DeviceRightCommand, kShift | kControl | kOption},
    {TriggerKeyOption::rightCommand, KeyCode::RightCommand, kCommand, ModifierFlag::DeviceRightCommand,
     ModifierFlag::DeviceLeftCommand, kShift | kControl | kOption},
    {TriggerKeyOption::leftControl, KeyCode::LeftControl, kControl, ModifierFlag::DeviceLeftControl,
     ModifierFlag::DeviceRightControl, kShift | kOption | kCommand},
    {TriggerKeyOption::rightControl, KeyCode::RightControl, kControl, ModifierFlag::DeviceRightControl,
     ModifierFlag::DeviceLeftControl, kShift | kOption | kCommand},
    {TriggerKeyOption::leftShift, KeyCode::LeftShift, kShift, ModifierFlag::DeviceLeftShift,
     ModifierFlag::DeviceRightShift, kControl | kOption | kCommand},
    {TriggerKeyOption::rightShift, KeyCode::RightShift, kShift, ModifierFlag::DeviceRightShift,
     ModifierFlag::DeviceLeftShift, kControl | kOption | kCommand},
}};

// Returns nullptr for fnKey, optionSpace, custom and any other option without a row; each caller
// decides what a missing row means.
const ModifierRow* rowFor(TriggerKeyOption option)
{
    for (const ModifierRow& row : kModifierRows) {
        if (row.option == option.value)
            return &row;
    }
    return nullptr;
}

// These two triggers are a combination grabbed through the hot-key registrar, not a lone modifier
// read from flags-changed events.
bool isHotKeyTrigger(TriggerKeyOption option)
{
    return option == TriggerKeyOption::optionSpace || option == TriggerKeyOption::custom;
}

// The Carbon bit of a modifier key, 0 for any other key.
std::uint32_t carbonModifierOfKey(std::uint16_t keyCode)
{
    switch (keyCode) {
    case KeyCode::LeftControl:
    case KeyCode::RightControl:
        return CarbonModifier::Control;
    case KeyCode::LeftShift:
    case KeyCode::RightShift:
        return CarbonModifier::Shift;
    case KeyCode::LeftOption:
    case KeyCode::RightOption:
        return CarbonModifier::Option;
    case KeyCode::LeftCommand:
    case KeyCode::RightCommand:
        return CarbonModifier::Command;
    default:
        return 0;
    }
}

// Display-server times wrap; `a` is at or before `b` when the wrapped difference is not positive.
bool isAtOrBefore(std::uint32_t a, std::uint32_t b)
{
    // Example: a = 10, b = 20 wraps to -10, so true; a = 5 just after a wrap with b = 0xFFFFFFF0
    // gives 21, so a counts as later. This holds while the two times are less than 2^31 apart.
    return static_cast<std::int32_t>(a - b) <= 0;
}

} // namespace

// The ledger may be null, in which case no synthetic event is filtered out.
HotkeyMonitor::HotkeyMonitor(Scheduler& scheduler, GlobalKeySource& keySource, HotKeyRegistrar& hotKeys,
                             LocalKeyCapture& localCapture, SyntheticKeyLedger* ledger)
    : m_scheduler(scheduler), m_keySource(keySource), m_hotKeys(hotKeys), m_localCapture(localCapture),
      m_ledger(ledger)
{
}

HotkeyMonitor::~HotkeyMonitor()
{
    // stop ends the key source, any capture and the hot key; resetting m_liveness then makes every
    // closure still queued on the scheduler, which holds only a weak pointer, return without
    // touching this object.
    stop();
    m_liveness.reset();
}

// MARK: - Pure trigger rules

bool HotkeyMonitor::hasConflictingModifiers(TriggerKeyOption option, std::uint64_t rawFlags)
{
    // fn has no row, so it conflicts with any of the four families.
    if (option == TriggerKeyOption::fnKey)
        return (rawFlags & (kShift | kControl | kOption | kCommand)) != 0;
    const ModifierRow* row = rowFor(option);
    if (!row)
        return false;
    // Example for leftOption: Shift held conflicts through conflictingFamilies; both Option keys
    // held conflict through DeviceRightOption, although the Option family itself is allowed.
    return (rawFlags & row->conflictingFamilies) != 0 || (rawFlags & row->otherSideDeviceBit) != 0;
}

bool HotkeyMonitor::matchesSingleModifierPress(TriggerKeyOption option, std::uint16_t keyCode,
                                               std::uint64_t rawFlags)
{
    // Only a clean press counts: anything else held with the trigger makes it a combination, so no
    // press is seen.
    if (isHotKeyTrigger(option) || hasConflictingModifiers(option, rawFlags))
        return false;
    if (option == TriggerKeyOption::fnKey) // arrow keys carry Function together with NumericPad
        return (rawFlags & ModifierFlag::Function) && !(rawFlags & ModifierFlag::NumericPad);
    const ModifierRow* row = rowFor(option);
    // Requires the event's own key code, so a flags change from another key while this one is held
    // never matches; the family check rejects the release event of the same key.
    return row && keyCode == row->keyCode && (rawFlags & row->family);
}

bool HotkeyMonitor::matchesSingleModifierRelease(TriggerKeyOption option, std::uint16_t keyCode,
                                                 std::uint64_t rawFlags)
{
    if (isHotKeyTrigger(option))
        return false;
    // fn counts as up as soon as the Function flag clears.
    if (option == TriggerKeyOption::fnKey)
        return !(rawFlags & ModifierFlag::Function);
    const ModifierRow* row = rowFor(option);
    if (!row)
        return false;
    // Neither side of the family is down any more, whatever key reported it. Example: with both
    // Option keys held and leftOption as trigger, lifting left clears DeviceLeftOption but keeps
    // the Option family, and the line below still reports the release.
    if (!(rawFlags & row->family))
        return true;
    // This side went up while the other side stays down.
    return keyCode == row->keyCode && !(rawFlags & row->ownDeviceBit);
}

// Names the lone-modifier trigger that a flags-changed event presses: the row for its key code
// when that row's family flag is set, or fnKey for either Function key with the Function flag set;
// a release or any other key gives nullopt.
std::optional<TriggerKeyOption> HotkeyMonitor::singleModifierOption(std::uint16_t keyCode,
                                                                    std::uint64_t rawFlags)
{
    if (keyCode == KeyCode::Function || keyCode == KeyCode::FunctionGlobe) {
        if (rawFlags & ModifierFlag::Function)
            return TriggerKeyOption::fnKey;
        return std::nullopt;
    }
    for (const ModifierRow& row : kModifierRows) {
        if (row.keyCode == keyCode)
            return (rawFlags & row.family) ? std::optional<TriggerKeyOption>(row.option) : std::nullopt;
    }
    return std::nullopt;
}

// MARK: - Lifecycle

void HotkeyMonitor::start()
{
    // A start always begins with a full stop, so the earlier session's handler, hot key and
    // capture are torn down before new ones are made.
    stop();
    m_isStarted = true;

    // Queued events carry this generation; stop and any later start bump it, so this session's
    // events are dropped once it ends.
    const std::uint64_t generation = ++m_keySourceGeneration;
    // The handler runs on the key source's thread: it only consults the ledger, tells of a key of the
    // user's at once, and hands the event over.
    SyntheticKeyLedger* ledger = m_ledger;
    Scheduler* scheduler = &m_scheduler;
    std::weak_ptr<Liveness> weak = m_liveness;
    // Published before the source starts, so the first event on the other thread already sees the
    // current trigger under the mutex. onUserKeyPressNow is copied into the handler, so a later
    // assignment takes effect only at the next start.
    publishTriggerKeys();
    m_keySourceStatus = m_keySource.start(
        [this, ledger, scheduler, weak, generation, userKeyNow = onUserKeyPressNow](const KeyEvent& event) {
            if (event.isSynthetic && ledger && ledger->consumeMatch(event))
                return; // our own keystroke coming back
            // Only a key known to go down is reported here; an event of unknown direction is not.
            if (userKeyNow && !event.isAutoRepeat && keyGoesDown(event).value_or(false)) {
                TriggerKeys trigger;
                {
                    // A copy under the mutex, because setTriggerOption and setCustomSpec republish
                    // it from the scheduler's side.
                    std::lock_guard lock(m_triggerKeysMutex);
                    trigger = m_triggerKeys;
                }
                if (!isTriggerKey(event, trigger))
                    userKeyNow();
            }
            // The liveness and generation checks on that turn drop the event if the monitor was
            // destroyed or stopped in between.
            scheduler->schedule(Duration::zero(), [this, weak, event, generation] {
                if (weak.lock())
                    handleKeySourceEvent(event, generation);
            });
        });
    // A failed source is only logged; the hot key is still registered below, so optionSpace and
    // custom triggers do not depend on the source.
    if (!m_keySourceStatus)
        qWarning("Trigger keys cannot be watched: %s", qUtf8Printable(m_keySourceStatus.error));

    refreshHotKeyRegistration();
}

void HotkeyMonitor::stop()
{
    // Ending a capture may set m_ignoreKeySourceThrough; that mark is cleared again further down.
    cancelInteractiveCapture();
    m_isStarted = false;
    // Drops every event the key-source handler has already queued.
    ++m_keySourceGeneration;
    m_keySource.stop();
    // The status describes a running source only, so a stopped one reads as success.
    m_keySourceStatus = Status::success();
    if (m_registeredHotKey) {
        m_hotKeys.unregisterHotKey();
        m_registeredHotKey.reset();
    }
    m_hotKeyRegistration.reset();
    m_ignoreKeySourceThrough.reset();
    resetTransientKeyState();
    m_isRecordingToggledOn = false;
}

// Returns true whenever it cannot tell: fn and hot-key triggers have no row, a stopped source is
// not asked, and the source may not know.
bool HotkeyMonitor::isTriggerKeyOnKeyboard() const
{
    const ModifierRow* row = rowFor(m_triggerOption);
    if (!row || !m_isStarted)
        return true;
    return m_keySource.keyboardHasKey(row->keyCode).value_or(true);
}

void HotkeyMonitor::syncRecordingState(bool isRecording)
{
    // The application answers our requests on a later turn. While a newer request of ours is still on its
    // way, its view is older than the keys we have seen since (a cancel answered after the trigger was
    // pressed again would forget that key is down); it will correct us again once that request arrives.
    if (m_deliveredRequests != m_sentRequests)
        return;
    m_isRecordingToggledOn = isRecording;
    // The key stays where the user's finger has it: only its release says it is up.
    if (!isRecording) {
        m_holdDidFireStart = false;
        cancelPendingHoldStart();
    } else if (m_behavior == TriggerBehavior::holdToTalk && m_isModifierPhysicallyDown &&
               !m_otherKeyPressedDuringHold) {
        // Started elsewhere (the tray) while the trigger is held: letting go of it is the stop, as for a
        // dictation the hold began.
        m_holdDidFireStart = true;
    }
}

// In tap toggle, the next clean press of the trigger then sends triggerStop and swallows its
// release instead of starting a new dictation.
void HotkeyMonitor::recordingEndedByItself()
{
    if (m_deliveredRequests != m_sentRequests)
        return;
    // Still "on" for the user: the press that turns it off is theirs to make.
    m_isRecordingToggledOn = true;
    // A hold start still waiting would otherwise fire onTriggerStart after the recording had
    // ended.
    cancelPendingHoldStart();
}

void HotkeyMonitor::setTriggerOption(TriggerKeyOption option)
{
    // Transient key state belongs to the old trigger, so it is reset, and the hot key is
    // re-registered or dropped to match the new option.
    m_triggerOption = option;
    publishTriggerKeys();
    resetTransientKeyState();
    if (m_isStarted)
        refreshHotKeyRegistration();
}

void HotkeyMonitor::setCustomSpec(CustomHotkeySpec shortcut)
{
    // Transient state is kept; the hot key is re-registered only when custom is the active
    // trigger, otherwise the spec is just published for later.
    m_customSpec = std::move(shortcut);
    publishTriggerKeys();
    if (m_isStarted && m_triggerOption == TriggerKeyOption::custom)
        refreshHotKeyRegistration();
}

void HotkeyMonitor::setBehavior(TriggerBehavior behavior)
{
    // Behavior does not change which keys are grabbed, so no re-registration is needed.
    m_behavior = behavior;
    resetTransientKeyState();
}

void HotkeyMonitor::resetTransientKeyState()
{
    // Puts the trigger back to up with nothing pending, without touching m_isRecordingToggledOn.
    cancelPendingHoldStart();
    m_isModifierPhysicallyDown = false;
    m_otherKeyPressedDuringHold = false;
    m_holdDidFireStart = false;
    m_swallowNextReleaseAfterInstantStop = false;
}

// MARK: - Hot key

std::optional<HotKey> HotkeyMonitor::neededHotKey() const
{
    // Only optionSpace and custom need a grabbed combination; every lone-modifier trigger returns
    // nullopt.
    if (m_triggerOption == TriggerKeyOption::optionSpace)
        return kOptionSpaceHotKey;
    if (m_triggerOption == TriggerKeyOption::custom)
        return HotKey{m_customSpec.keyCode, m_customSpec.carbonModifiers};
    return std::nullopt;
}

void HotkeyMonitor::refreshHotKeyRegistration()
{
    // The previous combination is always unregistered first, so at most one is held at a time.
    if (m_registeredHotKey) {
        m_hotKeys.unregisterHotKey();
        m_registeredHotKey.reset();
    }
    m_hotKeyRegistration.reset();
    const std::optional<HotKey> key = neededHotKey();
    if (!key)
        return;

    std::weak_ptr<Liveness> weak = m_liveness;
    HotKeyRegistration registration =
        m_hotKeys.registerHotKey(*key, [this, weak](HotKeyRegistrar::Action action, bool isAutoRepeat) {
            if (weak.lock())
                handleHotKeyEvent(action, isAutoRepeat);
        });
    m_hotKeyRegistration = registration;
    if (registration.status) {
        // Only a successful registration is remembered, so isOwnHotKeyDown and the next refresh
        // act only on a combination actually held.
        m_registeredHotKey = key;
        return;
    }
    // custom uses the label stored with its spec; optionSpace gets one formatted from its key code
    // and modifiers.
    const QString label = m_triggerOption == TriggerKeyOption::custom
                              ? m_customSpec.label
                              : KeyNames::formatComboLabel(key->keyCode, key->carbonModifiers);
    qWarning("Hot key %s is not available: %s", qUtf8Printable(label),
             qUtf8Printable(registration.status.error));
    if (onHotKeyUnavailable) {
        // Copied before the call, so the handler may reassign onHotKeyUnavailable while it runs;
        // the same pattern guards the other callbacks below.
        const auto report = onHotKeyUnavailable;
        report(registration, label);
    }
}

bool HotkeyMonitor::isOwnHotKeyDown(const KeyEvent& event) const
{
    // The grab keeps the combination from other windows but not from the key source, which sees every key.
    return m_registeredHotKey && event.keyCode == m_registeredHotKey->keyCode &&
           KeyNames::carbonModifiers(event.flags) == m_registeredHotKey->carbonModifiers;
}

bool HotkeyMonitor::isTriggerKey(const KeyEvent& event, const TriggerKeys& trigger)
{
    // With a hot key, a key event matches by key code alone and a flags change matches when its
    // modifier is one the combination uses; for Control plus some key, either Control key counts.
    if (trigger.hotKey) {
        if (event.kind != KeyEvent::Kind::FlagsChanged)
            return event.keyCode == trigger.hotKey->keyCode;
        return (carbonModifierOfKey(event.keyCode) & trigger.hotKey->carbonModifiers) != 0;
    }
    if (event.kind != KeyEvent::Kind::FlagsChanged)
        return false;
    // Without a hot key, only flags changes of fn or of the trigger row's own key match.
    if (trigger.option == TriggerKeyOption::fnKey)
        return event.keyCode == KeyCode::Function || event.keyCode == KeyCode::FunctionGlobe;
    const ModifierRow* row = rowFor(trigger.option);
    return row && event.keyCode == row->keyCode;
}

void HotkeyMonitor::publishTriggerKeys()
{
    // Read from the key-source thread under the mutex, inside start's handler.
    const TriggerKeys trigger{m_triggerOption, neededHotKey()};
    std::lock_guard lock(m_triggerKeysMutex);
    m_triggerKeys = trigger;
}

void HotkeyMonitor::handleHotKeyEvent(HotKeyRegistrar::Action action, bool isAutoRepeat)
{
    // Ignored while a shortcut is being recorded, and when the trigger is a lone modifier, whose
    // events come from the key source instead.
    if (m_isCapturingShortcut || !isHotKeyTrigger(m_triggerOption))
        return;
    const bool hold = m_behavior == TriggerBehavior::holdToTalk;

    if (action == HotKeyRegistrar::Action::Released) {
        // A release matters only in hold-to-talk and only after a press this handler saw; in tap
        // toggle the press alone flips the state.
        if (!hold || !m_isModifierPhysicallyDown)
            return;
        m_isModifierPhysicallyDown = false;
        if (m_holdDidFireStart) {
            m_isRecordingToggledOn = false;
            m_holdDidFireStart = false;
            send(Request::triggerStop);
        }
        return;
    }

    if (isAutoRepeat)
        return; // a held combination presses once
    // Hold-to-talk starts at once for a combination, without the delay some lone modifiers get.
    if (hold) {
        if (m_isModifierPhysicallyDown)
            return;
        m_isModifierPhysicallyDown = true;
        m_isRecordingToggledOn = true;
        m_holdDidFireStart = true;
        send(Request::triggerStart);
        return;
    }
    // Tap toggle: each press flips the state, so two presses give triggerStart and then
    // triggerStop.
    m_isRecordingToggledOn = !m_isRecordingToggledOn;
    send(m_isRecordingToggledOn ? Request::triggerStart : Request::triggerStop);
}

// MARK: - Key events

void HotkeyMonitor::handleKeySourceEvent(const KeyEvent& event, std::uint64_t generation)
{
    // Events queued in an earlier session, before a stop or restart, end here.
    if (generation != m_keySourceGeneration)
        return;
    if (event.kind == KeyEvent::Kind::KeymapChanged) { // no key of the user's
        if (onKeyboardLayoutChanged) {
            const auto report = onKeyboardLayoutChanged;
            report();
        }
        return;
    }
    // Keys typed into the shortcut recorder also reach the key source and may arrive after capture
    // ended; they are dropped up to the capture's last event time.
    if (isBeforeCaptureEnd(event))
        return;
    // Caps Lock is reported on its press only, and says nothing of its direction.
    const bool press = keyGoesDown(event).value_or(event.kind == KeyEvent::Kind::FlagsChanged);
    // Each fresh press is reported with whether it is the trigger, judged from this side's own
    // option and hot key rather than the mutex copy.
    if (press && !event.isAutoRepeat && !m_isCapturingShortcut && onUserKeyPress) {
        const auto report = onUserKeyPress;
        report(event, isTriggerKey(event, {m_triggerOption, neededHotKey()}));
    }
    switch (event.kind) {
    case KeyEvent::Kind::FlagsChanged:
        handleModifierEvent(event);
        break;
    case KeyEvent::Kind::KeyDown:
        handleRegularKeyDown(event);
        break;
    case KeyEvent::Kind::KeyUp:
    // Nothing to do on KeyUp: modifier releases come as flags changes and hot-key releases come
    // from the registrar.
    case KeyEvent::Kind::KeymapChanged:
        break;
    }
}

bool HotkeyMonitor::isBeforeCaptureEnd(const KeyEvent& event)
{
    // Events without a time cannot be compared, so they are never dropped.
    if (!m_ignoreKeySourceThrough || event.time == 0)
        return false;
    if (isAtOrBefore(event.time, *m_ignoreKeySourceThrough))
        return true;
    m_ignoreKeySourceThrough.reset(); // the key source has caught up
    return false;
}

void HotkeyMonitor::handleModifierEvent(const KeyEvent& event)
{
    // Hot-key triggers get their press and release from handleHotKeyEvent, so flags changes are
    // ignored for them.
    if (m_isCapturingShortcut || isHotKeyTrigger(m_triggerOption))
        return;
    if (m_behavior == TriggerBehavior::holdToTalk)
        handleHoldToTalk(event);
    else
        handleTapToggle(event);
}

// Example: a clean press of the trigger sends prewarmMic; its clean release sends triggerStart;
// the next press sends triggerStop at once, and its release is swallowed.
void HotkeyMonitor::handleTapToggle(const KeyEvent& event)
{
    const TriggerKeyOption option = m_triggerOption;
    const std::uint16_t keyCode = event.keyCode;
    const std::uint64_t flags = event.flags;

    // Only the release of the press that stopped recording clears this; every other flags change
    // meanwhile is ignored.
    if (m_swallowNextReleaseAfterInstantStop) {
        if (matchesSingleModifierRelease(option, keyCode, flags)) {
            m_swallowNextReleaseAfterInstantStop = false;
            m_isModifierPhysicallyDown = false;
        }
        return;
    }

    // While the trigger is down, a conflicting modifier marks a combination, and the release
    // starts recording only if nothing else was pressed and recording is not already on.
    if (m_isModifierPhysicallyDown) {
        if (hasConflictingModifiers(option, flags))
            m_otherKeyPressedDuringHold = true;
        if (!matchesSingleModifierRelease(option, keyCode, flags))
            return;
        m_isModifierPhysicallyDown = false;
        if (m_otherKeyPressedDuringHold || m_isRecordingToggledOn)
            return;
        m_isRecordingToggledOn = true;
        send(Request::triggerStart);
        return;
    }

    if (!matchesSingleModifierPress(option, keyCode, flags))
        return;
    m_isModifierPhysicallyDown = true;
    m_otherKeyPressedDuringHold = false;
    if (m_isRecordingToggledOn) {
        // A second press stops at once; its release is swallowed.
        m_isRecordingToggledOn = false;
        m_swallowNextReleaseAfterInstantStop = true;
        send(Request::triggerStop);
    } else {
        // The microphone warms while the key is down; the start waits for a clean release.
        send(Request::prewarmMic);
    }
}

// Example for a trigger that starts at once: a clean press sends triggerStart and its release
// triggerStop; another modifier pressed while it is held sends cancel, and the later release sends
// nothing.
void HotkeyMonitor::handleHoldToTalk(const KeyEvent& event)
{
    const TriggerKeyOption option = m_triggerOption;
    const std::uint16_t keyCode = event.keyCode;
    const std::uint64_t flags = event.flags;

    if (m_isModifierPhysicallyDown) {
        if (hasConflictingModifiers(option, flags)) {
            m_otherKeyPressedDuringHold = true;
            cancelPendingHoldStart();
            if (m_holdDidFireStart) {
                m_isRecordingToggledOn = false;
                m_holdDidFireStart = false;
                send(Request::cancel);
            }
        }
        // Both blocks can run for one event: releasing leftOption while Shift is held clears the
        // Option family and adds a conflict, so no stop is sent.
        if (matchesSingleModifierRelease(option, keyCode, flags)) {
            cancelPendingHoldStart();
            m_isModifierPhysicallyDown = false;
            if (m_holdDidFireStart && !m_otherKeyPressedDuringHold) {
                m_isRecordingToggledOn = false;
                m_holdDidFireStart = false;
                send(Request::triggerStop);
            } else {
                // No stop for a hold that never started or was cancelled; the flag is cleared
                // either way.
                m_holdDidFireStart = false;
            }
        }
        return;
    }

    if (!matchesSingleModifierPress(option, keyCode, flags))
        return;
    m_isModifierPhysicallyDown = true;
    m_otherKeyPressedDuringHold = false;
    m_holdDidFireStart = false;
    cancelPendingHoldStart();
    // For options isComboProneLeftModifier reports, the start waits kHoldStartDelay, so a key
    // pressed with the trigger within that time prevents any dictation; the microphone warms
    // meanwhile.
    if (option.isComboProneLeftModifier()) {
        send(Request::prewarmMic);
        schedulePendingHoldStart();
    } else {
        m_isRecordingToggledOn = true;
        m_holdDidFireStart = true;
        send(Request::triggerStart);
    }
}

void HotkeyMonitor::schedulePendingHoldStart()
{
    std::weak_ptr<Liveness> weak = m_liveness;
    // The start is decided when the timer fires: it is dropped if the trigger was released or
    // another key joined it.
    const TimerId id = m_scheduler.schedule(kHoldStartDelay, [this, weak] {
        if (!weak.lock())
            return;
        // The handle is cleared first, since this timer has already run.
        m_pendingHoldStartWorkItem = ScheduledWork();
        if (!m_isModifierPhysicallyDown || m_otherKeyPressedDuringHold)
            return;
        m_isRecordingToggledOn = true;
        m_holdDidFireStart = true;
        // This closure already runs on a later turn, so it calls onTriggerStart itself rather than
        // through send, and m_sentRequests is not counted.
        if (onTriggerStart) {
            const auto start = onTriggerStart;
            start();
        }
    });
    m_pendingHoldStartWorkItem = ScheduledWork(&m_scheduler, id);
}

void HotkeyMonitor::handleRegularKeyDown(const KeyEvent& event)
{
    // Key-downs of the registered combination are the trigger itself, not an interruption; every
    // key is ignored while a shortcut is being recorded.
    if (m_isCapturingShortcut || isOwnHotKeyDown(event))
        return;

    // A regular key while the trigger is held marks a combination; in hold-to-talk it also cancels
    // a pending or running start and returns, so Escape is not checked there.
    if (m_isModifierPhysicallyDown) {
        m_otherKeyPressedDuringHold = true;
        if (m_behavior == TriggerBehavior::holdToTalk) {
            cancelPendingHoldStart();
            if (m_holdDidFireStart) {
                m_isRecordingToggledOn = false;
                m_holdDidFireStart = false;
                send(Request::cancel);
            }
            return;
        }
    }

    // Escape is known by its key code alone, whatever modifiers are held.
    if (event.keyCode == KeyCode::Escape && m_isRecordingToggledOn) {
        m_isRecordingToggledOn = false;
        m_holdDidFireStart = false;
        m_swallowNextReleaseAfterInstantStop = false;
        send(Request::cancel);
    }
}

void HotkeyMonitor::send(Request request)
{
    // Never from inside an event handler: the request runs on a later turn, in event order.
    std::weak_ptr<Liveness> weak = m_liveness;
    // Counted before scheduling and matched on delivery, so syncRecordingState and
    // recordingEndedByItself can tell that a request is still on its way.
    ++m_sentRequests;
    m_scheduler.schedule(Duration::zero(), [this, weak, request] {
        if (!weak.lock())
            return;
        ++m_deliveredRequests;
        // The callback is read at delivery, so the one assigned by then runs, and it is copied so
        // it may replace itself while running.
        std::function<void()> callback;
        switch (request) {
        case Request::prewarmMic:
            callback = onPrewarmMic;
            break;
        case Request::triggerStart:
            callback = onTriggerStart;
            break;
        case Request::triggerStop:
            callback = onTriggerStop;
            break;
        case Request::cancel:
            callback = onCancel;
            break;
        }
        if (callback)
            callback();
    });
}

// MARK: - Shortcut recording

Status HotkeyMonitor::beginInteractiveCapture(std::function<void(RecordedShortcutResult)> completion)
{
    // A capture already running is ended first, which sets its ignore mark.
    cancelInteractiveCapture();
    // Set before begin, because the handler checks it on every event.
    m_isCapturingShortcut = true;
    m_recorder.reset();
    m_lastCaptureEventTime = 0;

    std::weak_ptr<Liveness> weak = m_liveness;
    Status status = m_localCapture.begin([this, weak, completion](const KeyEvent& event) {
        if (weak.lock() && m_isCapturingShortcut)
            handleCaptureEvent(event,
                               completion); // a copy: finishing ends the capture and drops this handler
    });
    if (!status)
        m_isCapturingShortcut = false; // nothing runs: trigger handling stays live
    return status;
}

void HotkeyMonitor::handleCaptureEvent(const KeyEvent& event,
                                       std::function<void(RecordedShortcutResult)> completion)
{
    // Only timed events move the mark later used to drop key-source copies of these keys.
    if (event.time != 0)
        m_lastCaptureEventTime = event.time;
    std::optional<RecordedShortcutResult> result = m_recorder.handle(event);
    if (!result)
        return;
    // Tear recording down first, so trigger handling is live again before anyone sees the result.
    cancelInteractiveCapture();
    // completion is this call's own copy, so moving it is fine after cancelInteractiveCapture
    // dropped the handler; the result reaches the caller on a later turn.
    m_scheduler.schedule(Duration::zero(), [completion = std::move(completion), result = std::move(*result)] {
        if (completion)
            completion(result);
    });
}

void HotkeyMonitor::cancelInteractiveCapture()
{
    // When no capture is running only the recorder is reset; the local capture is ended and the
    // mark set once per capture.
    const bool wasCapturing = m_isCapturingShortcut;
    m_isCapturingShortcut = false;
    if (wasCapturing) {
        m_localCapture.end();
        // A capture that saw no timed event sets no mark, so no key-source event is dropped
        // afterwards.
        if (m_lastCaptureEventTime != 0)
            m_ignoreKeySourceThrough = m_lastCaptureEventTime;
    }
    m_recorder.reset();
}
