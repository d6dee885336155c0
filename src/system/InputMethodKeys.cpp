/*
 * Decides from an input method's state whether text may go in as keys: an off method lets
 * everything through, a composition in an on method blocks everything, and otherwise any printable
 * ASCII character forces a paste.
 */
#include "system/InputMethodKeys.h"

#include <QList>

namespace InputMethodKeys {

bool couldTake(char32_t character)
{
    return character >= 0x20 && character < 0x7F;
}

bool mayTypeAsKeys(const InputMethodStatus& status, QStringView text)
{
    using Activity = InputMethodStatus::Activity;
    if (status.activity == Activity::off)
        return true;
    // A composition blocks only a method known to be on; any other activity falls through to the
    // character check.
    if (status.activity == Activity::on && status.composition != InputMethodStatus::Composition::none)
        return false;
    for (const char32_t character : text.toUcs4()) {
        if (couldTake(character))
            return false;
    }
    return true;
}

bool ownsKeys(const InputMethodStatus& status)
{
    return status.activity != InputMethodStatus::Activity::off;
}

} // namespace InputMethodKeys
