// Quoted-printable escapes (RFC 2045 section 6.7) and the zemQuoteBuffer export.
#include "codec/quoted.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "zem.h"

namespace zem {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// What every byte becomes: itself when printable and not '=', else its three-character
// escape; the four bytes are stored at once, `length` of them count.
struct QuoteTable {
    char bytes[256][4];
    uint8_t length[256];
};

constexpr QuoteTable MakeQuoteTable() {
    QuoteTable table{};
    for (int32_t byte = 0; byte < 256; ++byte) {
        if (byte >= 32 && byte <= 126 && byte != '=') {
            table.bytes[byte][0] = static_cast<char>(byte);
            table.length[byte] = 1;
        } else {
            table.bytes[byte][0] = '=';
            table.bytes[byte][1] = kHexDigits[byte >> 4];
            table.bytes[byte][2] = kHexDigits[byte & 15];
            table.length[byte] = 3;
        }
    }
    return table;
}

constexpr QuoteTable kQuoted = MakeQuoteTable();

// Stores the four bytes of the byte's entry at dst; returns how many of them count.
inline int32_t StoreQuoted(unsigned char byte, char *dst) {
    std::memcpy(dst, kQuoted.bytes[byte], 4);
    return kQuoted.length[byte];
}

}  // namespace

void QuoteChar(char ch, char *dst) {
    const auto byte = static_cast<unsigned char>(ch);
    dst[0] = '=';
    dst[1] = kHexDigits[byte >> 4];
    dst[2] = kHexDigits[byte & 15];
}

// Escapes everything but printable characters other than '='; no soft line breaks.
// Stops once size - 3 characters are written, so an escape always fits with the NUL.
int32_t QuoteBuffer(const char *source, char *destination, int32_t size) {
    if (source == nullptr || destination == nullptr || size <= 0) return 0;
    const auto *src = reinterpret_cast<const unsigned char *>(source);
    const int32_t limit = size - 3;
    int32_t written = 0;
    int32_t i = 0;
    // Every character takes at least one place, so no more than `limit` are read.
    const auto available = limit > 0 ? static_cast<int32_t>(strnlen(source, static_cast<size_t>(limit))) : 0;
    // Without branches while the end is far: each character stores four bytes and counts
    // those of them it needs, four characters a round. At least the last three characters
    // and the last 12 places (a round's widest overshoot) are left to the exact loop
    // below, whose output then covers every byte the stores wrote beyond their count.
    while (i < available - 6 && written < limit - 14) {
        for (int32_t k = 0; k < 4; ++k) written += StoreQuoted(src[i + k], destination + written);
        i += 4;
    }
    for (; src[i] != 0 && written < limit; ++i) {
        const unsigned char byte = src[i];
        if (kQuoted.length[byte] == 1) {
            destination[written++] = static_cast<char>(byte);
        } else {
            QuoteChar(static_cast<char>(byte), destination + written);
            written += 3;
        }
    }
    destination[written] = '\0';
    return written;
}

namespace {

// The value of every byte as a hexadecimal digit of either case, -1 for any other.
struct NibbleTable {
    int8_t value[256];
};

constexpr NibbleTable MakeNibbleTable() {
    NibbleTable table{};
    for (int32_t byte = 0; byte < 256; ++byte) {
        int32_t value = -1;
        if (byte >= '0' && byte <= '9') value = byte - '0';
        if (byte >= 'A' && byte <= 'F') value = byte - 'A' + 10;
        if (byte >= 'a' && byte <= 'f') value = byte - 'a' + 10;
        table.value[byte] = static_cast<int8_t>(value);
    }
    return table;
}

constexpr NibbleTable kNibbles = MakeNibbleTable();

}  // namespace

int32_t HexNibble(char ch) { return kNibbles.value[static_cast<unsigned char>(ch)]; }

namespace {

bool IsPadding(char ch) { return ch == ' ' || ch == '\t'; }

constexpr int32_t kWordChars = 8;

// Copies the eight characters at `src` to `dst` and returns how many of them come before
// the first '=' (8 when there is none); the copies behind that count are overwritten by
// the caller's next bytes or lie within the room it gives (src and dst never overlap).
inline int32_t PlainRun(const char *src, char *dst) {
    uint64_t word;
    std::memcpy(&word, src, kWordChars);
    std::memcpy(dst, &word, kWordChars);
    if constexpr (std::endian::native == std::endian::little) {
        // A zero byte of word ^ "========" is an '='; the lowest flag marks the first one
        // exactly (the borrow of the test only ever flags bytes above a true zero).
        const uint64_t equals = word ^ 0x3D3D3D3D3D3D3D3DULL;
        const uint64_t flags = (equals - 0x0101010101010101ULL) & ~equals & 0x8080808080808080ULL;
        return flags == 0 ? kWordChars : std::countr_zero(flags) / 8;
    } else {
        const void *escape = std::memchr(src, '=', kWordChars);
        return escape == nullptr ? kWordChars : static_cast<int32_t>(static_cast<const char *>(escape) - src);
    }
}

}  // namespace

int32_t DecodeQuotedBodyLine(const char *src, int32_t len, char *dst, bool *hardBreak) {
    int32_t end = len;
    bool lineEnd = false;
    if (end > 0 && src[end - 1] == '\n') {
        --end;
        lineEnd = true;
        if (end > 0 && src[end - 1] == '\r') --end;
    }
    while (end > 0 && IsPadding(src[end - 1])) --end;
    bool soft = end > 0 && src[end - 1] == '=';
    if (soft) --end;
    int32_t produced = 0;
    int32_t i = 0;
    while (i < end) {
        // Eight characters at a time while they hold no '=': the text between escapes.
        if (i + kWordChars <= end) {
            const int32_t run = PlainRun(src + i, dst + produced);
            produced += run;
            i += run;
            if (run == kWordChars) continue;
        } else if (src[i] != '=') {
            dst[produced++] = src[i++];
            continue;
        }
        const int32_t high = i + 2 < end ? HexNibble(src[i + 1]) : -1;
        const int32_t low = i + 2 < end ? HexNibble(src[i + 2]) : -1;
        if ((high | low) >= 0) {
            dst[produced++] = static_cast<char>(16 * high + low);
            i += 3;
        } else {
            dst[produced++] = '=';
            ++i;
        }
    }
    *hardBreak = lineEnd && !soft;
    return produced;
}

}  // namespace zem
