// SASLprep (RFC 4013): the stringprep profile (RFC 3454) that SCRAM applies to user names
// and passwords before they are hashed (RFC 5802 section 2.2), so that two spellings of
// one text give one key. Its Unicode 3.2 tables are libidn's.
#pragma once

#include <cstdint>

namespace zem {

// How unassigned code points are treated (RFC 3454 section 7): a password is a "stored
// string" to SCRAM and may hold none; a user name is a query and keeps them.
enum class SaslPrepUse : uint8_t {
    kStored,
    kQuery,
};

// The failures of SaslPrep besides a length of 0 or more.
constexpr int32_t kSaslPrepNotUtf8 = -1;      // not well-formed UTF-8 (RFC 3629 section 3)
constexpr int32_t kSaslPrepProhibited = -2;   // a prohibited character or a bidi rule broken
constexpr int32_t kSaslPrepUnassigned = -3;   // an unassigned code point in a stored string
constexpr int32_t kSaslPrepTooLong = -4;      // the prepared text does not fit its room
constexpr int32_t kSaslPrepFailed = -5;       // the stringprep library failed

// The most code points a text may have before and after preparing: room for the longest
// password and user name, with NFKC's expansion (RFC 3454 section 4).
constexpr int32_t kSaslPrepCodePoints = 1024;

// Prepares the NUL-terminated UTF-8 `text` into `out` (`size` bytes, NUL-terminated):
// mapping (RFC 4013 sections 2.1: non-ASCII spaces to SPACE, table B.1 to nothing),
// NFKC (2.2), the prohibited output (2.3) and the bidi checks (2.4). Returns the prepared
// length, or a kSaslPrep* code (`out` then holds ""). Printable ASCII, which every step
// leaves as it is, is copied without the library.
int32_t SaslPrep(const char *text, SaslPrepUse use, char *out, int32_t size);

}  // namespace zem
