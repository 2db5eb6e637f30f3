// The exports that work on the application's text alone and need no attached library:
// the base64 and quoted-printable codecs, the address check and the line extractors.
#include "codec/base64.h"
#include "codec/quoted.h"
#include "codec/strings.h"
#include "mime/compose/address.h"
#include "zem.h"

using zem::CopyLine;
using zem::FindChar;
using zem::FindNoCase;

// The copy starts at the needle itself and runs through the end of its line.
int32_t zemExtractText(const char *text, const char *needle, char *buffer, int32_t size) {
    if (text == nullptr || needle == nullptr || buffer == nullptr) return 0;
    const char *match = FindNoCase(text, needle);
    if (match == nullptr) return 0;
    return CopyLine(match, buffer, size);
}

// Line numbers count from 1; 1 or less selects the first line.
int32_t zemExtractLine(const char *text, int32_t lineNumber, char *buffer, int32_t size) {
    // Lines count from 1; a negative number names none (0 still gives the first line).
    if (text == nullptr || buffer == nullptr || lineNumber < 0) return 0;
    const char *line = text;
    for (int32_t n = 1; n < lineNumber; ++n) {
        const char *lineFeed = FindChar(line, '\n');
        if (lineFeed == nullptr) return 0;
        line = lineFeed + 1;
    }
    return CopyLine(line, buffer, size);
}

int32_t zemEncodeBuffer(const char *source, char *destination, int32_t length) {
    return zem::EncodeBuffer(source, destination, length);
}

int32_t zemDecodeBuffer(const char *source, char *destination, int32_t length) {
    return zem::DecodeBuffer(source, destination, length);
}

int32_t zemQuoteBuffer(const char *source, char *destination, int32_t size) {
    return zem::QuoteBuffer(source, destination, size);
}

int32_t zemVerifyFormat(const char *address) { return zem::VerifyFormat(address); }
