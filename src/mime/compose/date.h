// The Date header line of outgoing messages (RFC 5322 section 3.3), from the local time.
#pragma once

#include <cstdint>

namespace zem {

// "+hhmm" or "-hhmm": five characters and a NUL.
constexpr int32_t kZoneOffsetChars = 5;

// Writes the Date line, 'Date: Tue, 5 Mar 2002 9:07:03 +0100', into `buffer` (`size`
// bytes, always terminated); returns its length.
int32_t FormatDateHeader(char *buffer, int32_t size);

// Writes the zone offset `minutes` (local time minus UTC) as a sign and four digits:
// '+' for 0 or more. `buffer` holds kZoneOffsetChars + 1 bytes.
void FormatZoneOffset(int32_t minutes, char *buffer);

}  // namespace zem
