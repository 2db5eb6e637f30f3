// Header text of an incoming message: RFC 2047 encoded words in any charset iconv knows,
// and the parameters of Content-Type and Content-Disposition (RFC 2045 5.1, RFC 2231:
// quoted values, continuations, charsets and percent escapes).
#pragma once

#include <cstdint>

namespace zem {

// The longest parameter name taken ("filename*12*" and the like).
constexpr int32_t kParameterNameChars = 64;

// Decodes the encoded words of the NUL-terminated `text` into `out` (room `room` bytes,
// terminated): B and Q words ('_' a blank in Q), the white space between two adjacent
// words dropped (RFC 2047 6.2). A word is converted into UTF-8, except that ISO-8859-1
// (and US-ASCII) words keep their bytes when `keepLatin1` is set. A word that is not
// valid, or whose charset iconv does not know, is left as it stands. Decoded CR, LF and
// NUL become `breakReplacement`. Returns the bytes written.
int32_t DecodeWords(const char *text, char *out, int32_t room, bool keepLatin1, char breakReplacement);

// True when `text` holds at least one encoded word.
bool HasEncodedWord(const char *text);

// True when every encoded word of `text` is in ISO-8859-1 or US-ASCII.
bool HasOnlyLatin1Words(const char *text);

// The value of a header field after its colon: true when its first token (a media type
// or a disposition) equals `token` (case-insensitive), or begins with it when `token`
// ends in '/'.
bool ValueBegins(const char *value, const char *token);

// The parameter `key` (as "boundary") of a field value: its value unquoted into `out`
// (room `room`, terminated). 1 when found, else 0.
int32_t FindParameter(const char *value, const char *key, char *out, int32_t room);

// Where the value of parameter `key` stands in the field `field` as received (folded lines
// kept): its bytes from `*begin` up to `*end` (a quoted value with its quotes). Both -1
// when the field has no such parameter.
void FindParameterValue(const char *field, const char *key, int32_t *begin, int32_t *end);

// The file name that the parameter `key` ("filename" or "name") of a field value gives,
// in UTF-8 in `out` (room `room`, terminated): 2 when it came in the RFC 2231 form
// (`key*=` or the continuations `key*0=`, `key*1*=`, ...), which wins over a plain
// `key=`; 1 for a plain value (its RFC 2047 words decoded); 0 none.
int32_t FindNameParameter(const char *value, const char *key, char *out, int32_t room);

}  // namespace zem
