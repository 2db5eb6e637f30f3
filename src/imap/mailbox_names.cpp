// Modified UTF-7 (RFC 3501 section 5.1.3, after RFC 2152) to and from UTF-8 (RFC 3629).
#include "imap/mailbox_names.h"

#include "imap/imap_codes.h"

namespace zem {

namespace {

// A character's position is its 6-bit value. The last one is ',' where ordinary base64 has '/', a
// common hierarchy separator in mailbox names.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
// High surrogates run from 0xd800 up to 0xdc00, low ones from there up to 0xe000, each upper end
// excluded.
constexpr uint32_t kHighSurrogate = 0xd800;
constexpr uint32_t kLowSurrogate = 0xdc00;
constexpr uint32_t kSurrogateEnd = 0xe000;
constexpr uint32_t kLastCodePoint = 0x10ffff;

// '&' passes this test too, so both directions treat it separately.
bool IsPrintable(uint32_t ch) { return ch >= 0x20 && ch <= 0x7e; }

int32_t ValueOf(char ch) {
    // Stopping at 64 keeps the string's closing NUL from matching.
    for (int32_t i = 0; i < 64; ++i)
        if (kAlphabet[i] == ch) return i;
    return -1;
}

// A bounded writer of the output.
struct Output {
    char *text;
    int32_t size;
    // Characters written so far, without the closing NUL.
    int32_t length;
    // Once set it stays set, and Finish turns it into ZEM_IMAP_LIMIT.
    bool full;
};

void Put(Output &out, char ch) {
    // One byte is kept for the NUL: a size of 4 takes three characters, and the fourth sets
    // `full`.
    if (out.length + 1 >= out.size) {
        out.full = true;
        return;
    }
    out.text[out.length++] = ch;
}

// U+00E9 takes the two-byte form: 0xc0 | 3 gives 0xc3, 0x80 | 0x29 gives 0xa9.
void PutUtf8(Output &out, uint32_t ch) {
    if (ch < 0x80) {
        Put(out, static_cast<char>(ch));
    } else if (ch < 0x800) {
        Put(out, static_cast<char>(0xc0 | (ch >> 6)));
        Put(out, static_cast<char>(0x80 | (ch & 0x3f)));
    } else if (ch < 0x10000) {
        Put(out, static_cast<char>(0xe0 | (ch >> 12)));
        Put(out, static_cast<char>(0x80 | ((ch >> 6) & 0x3f)));
        Put(out, static_cast<char>(0x80 | (ch & 0x3f)));
    } else {
        Put(out, static_cast<char>(0xf0 | (ch >> 18)));
        Put(out, static_cast<char>(0x80 | ((ch >> 12) & 0x3f)));
        Put(out, static_cast<char>(0x80 | ((ch >> 6) & 0x3f)));
        Put(out, static_cast<char>(0x80 | (ch & 0x3f)));
    }
}

int32_t Finish(Output &out) {
    // With a size of 0 there is no room even for the NUL, so nothing is written.
    if (out.size > 0) out.text[out.length < out.size ? out.length : out.size - 1] = '\0';
    return out.full ? ZEM_IMAP_LIMIT : out.length;
}

// The shifted run from `at` (after '&') to its '-': its UTF-16 units as UTF-8. Returns the
// position after the '-', or -1 for an invalid run.
int32_t DecodeRun(const char *name, int32_t length, int32_t at, Output &out) {
    // Six bits come in per character and sixteen go out per unit. "AOk" has the values 0, 14 and
    // 36, which make 18 bits holding 932; 932 >> 2 is 0xe9, with two zero bits left over.
    uint32_t bits = 0;
    int32_t bitCount = 0;
    uint32_t high = 0;  // a high surrogate waiting for its low one
    bool any = false;
    for (; at < length && name[at] != '-'; ++at) {
        const int32_t value = ValueOf(name[at]);
        if (value < 0) return -1;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bitCount += 6;
        // At most 15 bits are carried over, so `bits` never holds more than 21.
        if (bitCount < 16) continue;
        bitCount -= 16;
        const uint32_t unit = (bits >> bitCount) & 0xffff;
        // Dropping the bits just used lets the check after the loop see the padding alone.
        bits &= (1u << bitCount) - 1;
        any = true;
        if (high != 0) {
            if (unit < kLowSurrogate || unit >= kSurrogateEnd) return -1;
            // 0xd83d and 0xde00 give 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            PutUtf8(out, 0x10000 + ((high - kHighSurrogate) << 10) + (unit - kLowSurrogate));
            high = 0;
        } else if (unit >= kHighSurrogate && unit < kLowSurrogate) {
            high = unit;
        } else if (unit >= kLowSurrogate && unit < kSurrogateEnd) {
            return -1;
        } else if (IsPrintable(unit) || unit == 0) {
            // Printable US-ASCII must stand for itself; a NUL names nothing.
            return -1;
        } else {
            PutUtf8(out, unit);
        }
    }
    // The run ends with '-', whole units and zero bits left over (fewer than 6).
    if (at >= length || !any || high != 0 || bitCount >= 6 || bits != 0) return -1;
    return at + 1;
}

// The code point of the UTF-8 sequence at `at`, and its length in `*count`; -1 for an
// invalid one (overlong, a surrogate, beyond U+10FFFF, cut short, a NUL).
int32_t ReadUtf8(const unsigned char *text, int32_t length, int32_t at, int32_t *count) {
    const unsigned char lead = text[at];
    int32_t extra = 0;
    uint32_t ch = 0;
    // The lead byte tells how many bytes follow and holds the top bits. 0x80 to 0xbf only continue
    // a sequence, 0xc0 and 0xc1 could only start overlong ones, and 0xf5 upwards lies beyond
    // U+10FFFF.
    if (lead < 0x80) {
        ch = lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        extra = 1;
        ch = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        extra = 2;
        ch = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        extra = 3;
        ch = lead & 0x07;
    } else {
        return -1;
    }
    // Checked before the loop, which would otherwise read past the end of a name cut short.
    if (at + extra >= length) return -1;
    for (int32_t i = 1; i <= extra; ++i) {
        if ((text[at + i] & 0xc0) != 0x80) return -1;
        ch = (ch << 6) | (text[at + i] & 0x3f);
    }
    // Indexed by `extra`, this catches what the lead byte lets through: e0 80 80 decodes to 0,
    // below 0x800. The other bounds stop ed a0 80 (0xd800) and f4 90 80 80 (0x110000).
    constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (ch == 0 || ch < kSmallest[extra] || ch > kLastCodePoint || (ch >= kHighSurrogate && ch < kSurrogateEnd))
        return -1;
    *count = extra + 1;
    return static_cast<int32_t>(ch);
}

// Base64 of UTF-16 units, collected bit by bit.
struct Shift {
    // Between units fewer than six bits wait here for the next unit or for EndShift.
    uint32_t bits = 0;
    int32_t bitCount = 0;
};

// For 0x00e9 the sixteen bits give 'A' (0) and 'O' (14), and the last four, 1001, stay in `shift`.
void PutUnit(Output &out, Shift &shift, uint32_t unit) {
    shift.bits = (shift.bits << 16) | unit;
    shift.bitCount += 16;
    while (shift.bitCount >= 6) {
        shift.bitCount -= 6;
        Put(out, kAlphabet[(shift.bits >> shift.bitCount) & 0x3f]);
    }
    shift.bits &= (1u << shift.bitCount) - 1;
}

void EndShift(Output &out, Shift &shift) {
    // Zero bits fill the last character: 1001 becomes 100100, which is 36 or 'k', so U+00E9 ends
    // up as "&AOk-".
    if (shift.bitCount > 0) Put(out, kAlphabet[(shift.bits << (6 - shift.bitCount)) & 0x3f]);
    // The next run must start without bits of this one.
    shift = Shift{};
    Put(out, '-');
}

}  // namespace

int32_t DecodeMailboxName(const char *name, int32_t length, char *out, int32_t size) {
    Output output{out, size, 0, false};
    bool afterRun = false;
    for (int32_t at = 0; at < length;) {
        const unsigned char ch = static_cast<unsigned char>(name[at]);
        if (!IsPrintable(ch)) return ZEM_IMAP_BAD_NAME;
        if (ch != '&') {
            Put(output, static_cast<char>(ch));
            afterRun = false;
            ++at;
            continue;
        }
        // This must come before DecodeRun, which refuses an empty run. It may directly follow a
        // run: EncodeMailboxName writes U+00E9 and '&' as "&AOk-&-".
        if (at + 1 < length && name[at + 1] == '-') {
            Put(output, '&');
            afterRun = false;
            at += 2;
            continue;
        }
        // RFC 3501 section 5.1.3: "&U,BTFw-&ZeVnLIqe-" has a superfluous shift.
        if (afterRun) return ZEM_IMAP_BAD_NAME;
        at = DecodeRun(name, length, at + 1, output);
        if (at < 0) return ZEM_IMAP_BAD_NAME;
        afterRun = true;
    }
    return Finish(output);
}

int32_t EncodeMailboxName(const char *name, int32_t length, char *out, int32_t size) {
    const auto *text = reinterpret_cast<const unsigned char *>(name);
    Output output{out, size, 0, false};
    Shift shift;
    bool shifted = false;
    for (int32_t at = 0; at < length;) {
        int32_t count = 0;
        const int32_t ch = ReadUtf8(text, length, at, &count);
        if (ch < 0) return ZEM_IMAP_BAD_NAME;
        at += count;
        if (IsPrintable(static_cast<uint32_t>(ch))) {
            // The run is closed before the character is written, or the character would be read as
            // base64.
            if (shifted) EndShift(output, shift);
            shifted = false;
            Put(output, static_cast<char>(ch));
            if (ch == '&') Put(output, '-');
            continue;
        }
        // Neighbouring characters that need encoding share one run, since DecodeMailboxName
        // refuses two runs side by side.
        if (!shifted) Put(output, '&');
        shifted = true;
        const uint32_t code = static_cast<uint32_t>(ch);
        if (code >= 0x10000) {
            // U+1F600 less 0x10000 is 0xf600: the upper ten bits, 0x3d, make 0xd83d and the lower
            // ten, 0x200, make 0xde00.
            PutUnit(output, shift, kHighSurrogate + ((code - 0x10000) >> 10));
            PutUnit(output, shift, kLowSurrogate + ((code - 0x10000) & 0x3ff));
        } else {
            PutUnit(output, shift, code);
        }
    }
    // A name may end inside a run, which still needs its last bits and its '-'.
    if (shifted) EndShift(output, shift);
    return Finish(output);
}

}  // namespace zem
