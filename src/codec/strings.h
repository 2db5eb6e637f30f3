// The library's own string primitives over NUL-terminated 8-bit text. Their edge rules
// (where the NUL goes, what a bound that is hit returns) are relied on by every caller,
// so they are written by hand rather than mapped onto the C library.
#pragma once

#include <cstdint>

namespace zem {

// Characters before the NUL; 0 for null.
int32_t StringLength(const char *text);

// Copies at most `bound` characters and always writes a NUL (at index `bound` when the
// source is that long: the destination holds bound + 1 bytes). Returns the characters
// copied. A null source or destination writes nothing and returns 0; a bound of 0 or
// less writes only the NUL.
int32_t CopyString(char *destination, const char *source, int32_t bound);

// Copies exactly `count` bytes (NULs included) and a NUL after them; returns
// destination + count.
char *CopyCount(char *destination, const char *source, int32_t count);

// Appends at most `bound` characters of `source` behind the text in `destination`,
// always terminated. The destination holds its text, `bound` characters and the NUL.
void AppendString(char *destination, const char *source, int32_t bound);

// First occurrence of `ch`, comparing before stopping at the NUL (so ch 0 finds the
// terminator); null when absent.
char *FindChar(const char *text, char ch);

// Index of the first `ch` within the first `bound` characters, comparing before stopping
// at the NUL; -1 when absent.
int32_t FindCharIndex(const char *text, char ch, int32_t bound);

// 1 when a and b are equal over `count` characters ignoring the case of ASCII letters
// (or both end together within them); 0 otherwise, for count 0 or a null text; 1 for a
// negative count.
int32_t CompareNoCase(const char *a, const char *b, int32_t count);

// First case-insensitive occurrence of `needle`; null when absent. An empty needle
// matches at the start.
char *FindNoCase(const char *text, const char *needle);

// Value of exactly `count` hexadecimal characters (others count as 0).
int32_t ParseHex(const char *text, int32_t count);

// Copies one line, the line feed included, into `destination` (`size` bytes). Returns its
// length; the length without a line feed when the text ends first; 0 when size - 1
// characters pass without either (the copy is then not to be used).
int32_t CopyLine(const char *source, char *destination, int32_t size);

// The position after the last '/', '\\' or ':' (one in the first position does not
// count); the whole text when there is none.
const char *StripPath(const char *text);
char *StripPath(char *text);

// The decimal number that begins `text`: at most 10 digits, accumulated without signed
// overflow and capped at 2147483647; 0 when no digit comes first.
int32_t ParseDecimal(const char *text);

}  // namespace zem
