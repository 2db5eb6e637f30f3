// The error table: every code's fixed English text.
#pragma once

#include <cstdint>

#include "zem.h"

namespace zem {

// -1 (the code of a closed link) is also the answer to a parameter code or statistics
// item outside the tables, and to a log file that cannot be created.
constexpr int32_t kNotInTable = ZEM_LINK_CLOSED;
constexpr int32_t kLogNotCreated = ZEM_LINK_CLOSED;

struct Channel;

// The text of `code`, or null when it has none.
const char *ErrorTextOf(int32_t code);

// A blank and `text` after the `length` characters of `buffer`, within `room`; the new
// length (the same when the buffer is full).
int32_t AppendWithBlank(char *buffer, int32_t length, int32_t room, const char *text);

// zemErrorText for a valid channel: the text of `code` into `buffer` (size - 1 characters
// at most), followed by what each protocol's handler adds to it (before and after the
// server's words) and, for a code that carries one, by the reply of the last driver step;
// the length, 0 for a code without text or a buffer of less than one byte.
int32_t CopyErrorText(const Channel &record, int32_t code, char *buffer, int32_t size);

}  // namespace zem
