// The tags of the commands a connection sends (RFC 3501 section 2.2.1): "A0001" upward,
// each used once, so a tagged response is matched to its command by the tag alone.
#pragma once

#include <cstdint>

namespace zem {

constexpr int32_t kImapTagRoom = 16;  // "A" and up to 10 digits, with room to spare

struct ImapTags {
    uint32_t issued = 0;  // tags handed out on this connection
};

// Writes the next tag into `tag` (kImapTagRoom bytes, NUL-terminated): "A" and the count,
// four digits at least ("A0001", ..., "A9999", "A10000"); returns its length. After the
// largest count it starts again at "A0001" (a connection does not live that long).
int32_t NextImapTag(ImapTags &tags, char *tag);

}  // namespace zem
