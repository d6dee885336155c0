#pragma once

#include "core/NoticeBoard.h"

#include <ostream>

// A notice as a failing expectation prints it: its weight and its text.
inline void PrintTo(const Notice& notice, std::ostream* out)
{
    static const char* const weights[] = {"loss", "failure", "info"};
    *out << weights[static_cast<int>(notice.weight)] << ": " << notice.text.toStdString();
}
