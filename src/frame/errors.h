// The error table: every code's fixed English text.
#pragma once

#include <cstdint>

namespace zem {

// The text of `code`, or null when it has none.
const char *ErrorTextOf(int32_t code);

}  // namespace zem
