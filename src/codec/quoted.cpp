// Quoted-printable escapes (RFC 2045 section 6.7) and the zemQuoteBuffer export.
#include "codec/quoted.h"

#include "zem.h"

namespace zem {

void QuoteChar(char ch, char *dst) {
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(ch);
    dst[0] = '=';
    dst[1] = kHexDigits[byte >> 4];
    dst[2] = kHexDigits[byte & 15];
}

}  // namespace zem

// Escapes everything but printable characters other than '='; no soft line breaks.
// Stops once size - 3 characters are written, so an escape always fits with the NUL.
int32_t zemQuoteBuffer(const char *source, char *destination, int32_t size) {
    if (source == nullptr || destination == nullptr || size <= 0) return 0;
    int32_t written = 0;
    for (const char *p = source; *p != '\0' && written < size - 3; ++p) {
        if (zem::IsPrintable(*p) && *p != '=') {
            destination[written++] = *p;
        } else {
            zem::QuoteChar(*p, destination + written);
            written += 3;
        }
    }
    destination[written] = '\0';
    return written;
}
