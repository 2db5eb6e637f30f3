// The error table: every code's fixed English text.
#pragma once

#include <cstdint>

#include "zem.h"

namespace zem {

// -1 (the code of a closed link) is also the answer to a parameter code or statistics
// item outside the tables, and to a log file that cannot be created.
constexpr int32_t kNotInTable = ZEM_LINK_CLOSED;
constexpr int32_t kLogNotCreated = ZEM_LINK_CLOSED;

// The text of `code`, or null when it has none.
const char *ErrorTextOf(int32_t code);

}  // namespace zem
