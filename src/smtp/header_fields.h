// The header fields of an outgoing message that carry the application's text: folded at
// their blanks (RFC 5322 sections 2.1.1 and 2.2.3) and kept 7-bit with RFC 2047 encoded
// words and RFC 2231 parameters (mime/compose/header_words.h).
#pragma once

#include <cstdint>

#include "mime/compose/fold.h"
#include "mime/compose/header_words.h"

namespace zem {

struct Channel;

// The charset the application's header and text bytes are taken in (ZEM_UTF8).
HeaderCharset TextCharset(const Channel &channel);

// `name` (with its ": ") and `value` as one header field, folded where `style` allows;
// a line break inside the value is a fold of its own. 0, or the error exit's code.
int32_t SendFoldedField(Channel &channel, const char *name, const char *value, FoldStyle style);
// The Subject field: as encoded words when it holds a byte that may not stand in a
// header, or a run without blanks too long for one line (nothing else could fold it).
int32_t SendSubjectField(Channel &channel, const char *subject);
// An address field (From, To, CC, Reply-To): a display name that holds such a byte goes
// as encoded words; the list folds between its entries.
int32_t SendAddressField(Channel &channel, const char *name, const char *list);
// The application's extra header lines, each ended by CR, LF or CR LF: a line of at most
// kMaxLineOctets characters goes as given, a longer one is folded at its blanks after its
// field name; a line of blanks alone, which would end the header, is left out.
int32_t SendExtraLines(Channel &channel, const char *lines);

}  // namespace zem
