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

}  // namespace zem
