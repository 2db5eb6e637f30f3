// Quoted-printable escapes (RFC 2045 section 6.7): '=' and two upper-case hex digits.
#pragma once

#include <cstdint>

namespace zem {

// A byte from 32 to 126 taken as a signed character.
inline bool IsPrintable(char ch) {
    return static_cast<signed char>(ch) >= 32 && static_cast<signed char>(ch) <= 126;
}

// Writes '=' and the two hexadecimal digits of the byte into dst[0..2].
void QuoteChar(char ch, char *dst);

// zemQuoteBuffer: every character but the printable ones other than '=' escaped, no soft
// line breaks, terminated; the characters written.
int32_t QuoteBuffer(const char *source, char *destination, int32_t size);

// 0-15 for a hexadecimal digit of either case, -1 for any other character.
int32_t HexNibble(char ch);

// Decodes one line of quoted-printable body text (RFC 2045 6.7) of `len` bytes into `dst`
// (room for `len` bytes, apart from `src`): "=" and two hexadecimal digits of either case give a byte, an
// "=" followed by nothing but blanks is a soft line break, blanks before the line end are
// transport padding and dropped, any other "=" stays. The line end (CR LF or LF) is not
// copied; `hardBreak` tells whether the line ended in one that is content. The bytes
// produced.
int32_t DecodeQuotedBodyLine(const char *src, int32_t len, char *dst, bool *hardBreak);

}  // namespace zem
