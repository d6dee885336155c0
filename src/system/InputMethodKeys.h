#pragma once

#include "platform/InputMethodState.h"

#include <QStringView>

// Which text may reach a target as keys when an input method may take them. One that is on turns letters,
// digits, punctuation and space into candidates and commits, so text holding any of those goes in by
// paste; while the user composes, or may be composing, any key could commit or change the composition, so
// no text goes as keys at all. Where it cannot be told whether one is on, it is taken to be on for letters.
namespace InputMethodKeys {

// Whether an input method could take the key that types this character: the printable ASCII characters
// (letters, digits, punctuation and space), which are on a plain keyboard's keys.
bool couldTake(char32_t character);
// Whether `text` may be typed as keys into a window whose input method is in `status`.
bool mayTypeAsKeys(const InputMethodStatus& status, QStringView text);
// Whether an input method may be taking the window's keys, so a paste must use keys it lets through.
bool ownsKeys(const InputMethodStatus& status);

} // namespace InputMethodKeys
