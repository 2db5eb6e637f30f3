// Mailbox names in modified UTF-7 (RFC 3501 section 5.1.3), the form IMAP4rev1 servers
// send and take unless UTF8=ACCEPT is enabled (RFC 6855 section 3): printable US-ASCII
// as itself but '&' ("&-"), everything else as UTF-16 in a base64 with ',' for '/',
// between '&' and '-'.
#pragma once

#include <cstdint>

namespace zem {

// Decodes the `length` bytes of `name` into UTF-8 in `out` (`size` bytes, NUL-terminated).
// Returns the length written, ZEM_IMAP_BAD_NAME for a name that is no valid modified
// UTF-7 (a byte outside printable US-ASCII, '&' without its '-', a character outside the
// alphabet, bits left over, a shifted printable character or NUL, an unpaired surrogate,
// two shifted runs side by side), or ZEM_IMAP_LIMIT when `out` is too small.
int32_t DecodeMailboxName(const char *name, int32_t length, char *out, int32_t size);

// Encodes the `length` bytes of UTF-8 at `name` into modified UTF-7 in `out` (`size`
// bytes, NUL-terminated). Returns the length written, ZEM_IMAP_BAD_NAME for text that is
// no valid UTF-8 (or holds a NUL), or ZEM_IMAP_LIMIT when `out` is too small.
int32_t EncodeMailboxName(const char *name, int32_t length, char *out, int32_t size);

}  // namespace zem
