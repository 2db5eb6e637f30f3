// The table-driven base64, quoted-printable and MD5 routines against straightforward
// reference copies of the byte-at-a-time versions they replaced: the same results and the
// same bytes in every output buffer (also the bytes they must leave alone), over all
// lengths 0..300, all 256 byte values, '=' / CR / LF / NUL placement and random inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/md5.h"
#include "zem.h"

namespace {

// ---- Reference copies of the replaced routines ----------------------------------------

namespace ref {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four 6-bit indexes, high bits first: "Man" (0x4D 0x61 0x6E) gives 19, 22, 5,
// 46, which is "TWFu". All three source bytes are read, so a shorter tail has to come through
// EncodePaddedGroup.
void EncodeGroup(const unsigned char *src, char *dst) {
    dst[0] = kAlphabet[src[0] >> 2];
    dst[1] = kAlphabet[(src[0] & 3) << 4 | src[1] >> 4];
    dst[2] = kAlphabet[(src[1] & 15) << 2 | src[2] >> 6];
    dst[3] = kAlphabet[src[2] & 63];
}

// `rest` counts the bytes left from here to the end of the input and may be far above 3. With 1 or
// 2 left, the missing bytes are taken as 0 and not read from the source; 'M' alone gives the
// indexes 19 and 16, so "TQ==".
void EncodePaddedGroup(const unsigned char *bytes, int32_t rest, char *dst) {
    if (rest >= 3) {
        EncodeGroup(bytes, dst);
        return;
    }
    const unsigned char second = rest == 2 ? bytes[1] : 0;
    const unsigned char group[3] = {bytes[0], second, 0};
    EncodeGroup(group, dst);
    dst[3] = '=';
    if (rest == 1) dst[2] = '=';
}

// The result leaves out the CR LF written behind the groups, so EncodeBuffer adds 2 for each run.
// One byte returns 4 but fills 6. With n = 0 the CR LF is still written and the result is 0.
int32_t EncodeRun(const char *src, char *dst, int32_t n) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(src);
    int32_t written = 0;
    for (int32_t i = 0; i < n; i += 3, written += 4) EncodePaddedGroup(bytes + i, n - i, dst + written);
    dst[written] = '\r';
    dst[written + 1] = '\n';
    return written;
}

// `size` includes the NUL, and a group is written whole or not at all. For eight source bytes,
// size 13 holds all 12 characters, while size 12 stops after two groups because 8 + 4 is more than
// 11. A null source still yields an empty string.
int32_t EncodeLine(const char *src, int32_t n, char *dst, int32_t size) {
    if (dst == nullptr || size <= 0) return 0;
    int32_t written = 0;
    if (src != nullptr) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(src);
        for (int32_t i = 0; i < n && written + 4 <= size - 1; i += 3, written += 4) {
            EncodePaddedGroup(bytes + i, n - i, dst + written);
        }
    }
    dst[written] = '\0';
    return written;
}

// '=' and bytes outside the alphabet share the value 0 with 'A'. Decoding therefore has no error
// path: padding turns into zero bits, and DecodeLine corrects the count afterwards.
int32_t Value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return 0;
}

// The shifts carry bits above the byte that belong to the byte before, and the mask drops them.
// For "TWE=" the values 19, 22, 4, 0 give 77 ('M'), 353 & 255 = 97 ('a') and 256 & 255 = 0.
void DecodeGroup(const char *src, char *dst) {
    const int32_t s0 = Value(src[0]), s1 = Value(src[1]), s2 = Value(src[2]), s3 = Value(src[3]);
    dst[0] = static_cast<char>((s0 << 2 | s1 >> 4) & 255);
    dst[1] = static_cast<char>((s1 << 4 | s2 >> 2) & 255);
    dst[2] = static_cast<char>((s2 << 6 | s3) & 255);
}

// A line of 2 characters or fewer leaves dst untouched, but one of 3 clears four bytes and returns
// 0. These differences count, because the tests compare the whole buffer and not just the decoded
// part.
int32_t DecodeLine(const char *src, char *dst, int32_t len) {
    if (src == nullptr || dst == nullptr || len <= 2) return 0;
    const int32_t groups = len / 4;
    // The clearing has to come before the groups are decoded, since both cover the same first 3 *
    // groups bytes. What remains zero is the four bytes behind them.
    for (int32_t i = 0; i < 3 * groups + 4; ++i) dst[i] = '\0';
    for (int32_t g = 0; g < groups; ++g) DecodeGroup(src + 4 * g, dst + 3 * g);
    if (groups == 0) return 0;
    int32_t bytes = 3 * groups;
    // Only the last whole group can lower the count, and leftover characters behind it are not
    // looked at: "REVG=" decodes "REVG" to 3 bytes and ignores the fifth character.
    const char *last = src + 4 * (groups - 1);
    if (last[2] == '=') --bytes;
    if (last[3] == '=') --bytes;
    return bytes;
}

// A NUL ends the search even when `ch` follows within the bound. DecodeBuffer then gets -1 and
// treats everything that remains, later CRs included, as one line.
int32_t FindCharIndex(const char *text, char ch, int32_t bound) {
    if (text == nullptr) return -1;
    for (int32_t i = 0; i < bound; ++i) {
        if (text[i] == ch) return i;
        if (text[i] == '\0') return -1;
    }
    return -1;
}

// Each full run of 57 bytes takes 76 characters and CR LF, 78 in all, so 58 bytes give 78 + 6 =
// 84. A length of 0 or less skips the loop and writes nothing, not even a line end.
int32_t EncodeBuffer(const char *source, char *destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return 0;
    int32_t written = 0;
    for (int32_t done = 0; done < length; done += 57) {
        const int32_t run = length - done < 57 ? length - done : 57;
        written += EncodeRun(source + done, destination + written, run) + 2;
    }
    return written;
}

int32_t DecodeBuffer(const char *source, char *destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return 0;
    int32_t decoded = 0, position = 0, remaining = length;
    while (remaining > 0) {
        const int32_t cr = FindCharIndex(source + position, '\r', remaining);
        const int32_t lineLength = cr < 0 ? remaining : cr;
        // Each line is decoded right behind the bytes of the one before, overwriting that line's
        // zeroed tail. Only the tail of the last line that wrote anything stays visible in the
        // buffer.
        decoded += DecodeLine(source + position, destination + decoded, lineLength);
        position += lineLength;
        remaining -= lineLength;
        // Line breaks are skipped after a line, not before it, so an LF at the very start is
        // decoded as a character. A leading CR gives an empty line first, and this loop then steps
        // over it, which also keeps the outer loop moving.
        while (remaining > 0 && (source[position] == '\r' || source[position] == '\n')) {
            ++position;
            --remaining;
        }
    }
    return decoded;
}

int32_t QuoteBuffer(const char *source, char *destination, int32_t size) {
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    if (source == nullptr || destination == nullptr || size <= 0) return 0;
    int32_t written = 0;
    // Room for a full escape and the NUL is required before any character, even a plain one. Size
    // 4 takes one character, size 5 takes two plain ones, and sizes 1 to 3 give an empty string.
    // The last escape can start at size - 4, which leaves index size - 1 for the NUL.
    for (const char *p = source; *p != '\0' && written < size - 3; ++p) {
        // The signed type makes bytes from 0x80 up negative whatever the platform's plain char is,
        // so they fail the range check and are escaped: 0xE9 becomes "=E9".
        const auto s = static_cast<signed char>(*p);
        if (s >= 32 && s <= 126 && *p != '=') {
            destination[written++] = *p;
        } else {
            const auto byte = static_cast<unsigned char>(*p);
            destination[written] = '=';
            destination[written + 1] = kHexDigits[byte >> 4];
            destination[written + 2] = kHexDigits[byte & 15];
            written += 3;
        }
    }
    destination[written] = '\0';
    return written;
}

// A digest for one message: Update may be called any number of times, then Final once. `bytes`
// counts everything fed in, padding included, and `bytes % 64` is the next free place in `buffer`.
struct Md5 {
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    uint64_t bytes = 0;
    unsigned char buffer[64] = {};

    // n must stay within 1..31, because a shift by 32 is undefined. The amounts in kShift run from
    // 4 to 23.
    static uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void Transform(const unsigned char block[64]) {
        static constexpr int kShift[4][4] = {
            {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
        static constexpr uint32_t kSine[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            // Words are read low byte first, independent of the machine's byte order: the bytes 61
            // 62 63 64 (hex) give 0x64636261. Widening to uint32_t before the shift keeps a high
            // top byte from overflowing a signed int.
            x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(block[4 * i + 2]) << 16 |
                   static_cast<uint32_t>(block[4 * i + 3]) << 24;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int step = 0; step < 64; ++step) {
            const int round = step / 16;
            uint32_t f;
            int word;
            // Every round uses each of the 16 words once, in its own order, as the factors 5, 3
            // and 7 are odd. Round 1 starts with words 1, 6, 11 (step 16: 81 % 16 = 1), round 2
            // with 5, 8, 11 and round 3 with 0, 7, 14.
            switch (round) {
            case 0: f = (b & c) | (~b & d); word = step; break;
            case 1: f = (b & d) | (c & ~d); word = (5 * step + 1) % 16; break;
            case 2: f = b ^ c ^ d; word = (3 * step + 5) % 16; break;
            default: f = c ^ (b | ~d); word = (7 * step) % 16; break;
            }
            // `next` is computed before the registers move along, since it needs the old values of
            // all four.
            const uint32_t next = b + Rotate(a + f + x[word] + kSine[step], kShift[round][step % 4]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        // The block's result is added to the state it started from, so the order of the blocks
        // matters and a, b, c, d must be working copies.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }

    // A block is transformed as soon as its 64th byte arrives, so between calls the buffer holds
    // at most 63 pending bytes. How the input is cut into calls makes no difference.
    void Update(const unsigned char *input, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            buffer[bytes++ % 64] = input[i];
            if (bytes % 64 == 0) Transform(buffer);
        }
    }

    std::string Final() {
        // The length has to be taken before the padding, because Update also counts the padding
        // bytes. The marker and zeros fill up to 56 bytes of a block and the length takes the last
        // 8, which triggers the final Transform. A message of 55 bytes needs no zeros; one of 56
        // needs 63 of them and a second block.
        const uint64_t bits = bytes * 8;
        const unsigned char pad = 0x80, zero = 0;
        Update(&pad, 1);
        while (bytes % 64 != 56) Update(&zero, 1);
        unsigned char length[8];
        for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
        Update(length, 8);
        std::string digest(16, '\0');
        // The digest lists each state word low byte first, so bytes 0 to 3 come from state[0]. It
        // is raw binary, not hex.
        for (int i = 0; i < 16; ++i) digest[i] = static_cast<char>(state[i / 4] >> (8 * (i % 4)));
        return digest;
    }
};

}  // namespace ref

// ---- Inputs -----------------------------------------------------------------------------

constexpr char kFill = '\xAA';  // what the output buffers hold before a call
// 300 bytes span more than five full encoder lines (5 * 57 = 285) and four MD5 blocks (256). The
// decode line test also sizes its output buffer from this value.
constexpr int32_t kMaxLength = 300;

// The generator is passed by reference and moves on with every byte. With a fixed seed in each
// test, a failing input comes back on the next run, as long as the calls before it stay the same.
std::string RandomBytes(std::mt19937 &random, int32_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    for (char &ch : bytes) ch = static_cast<char>(random() & 255);
    return bytes;
}

// Characters a base64 decoder meets: mostly the alphabet, then '=', CR, LF, NUL and any
// other byte, each with a weight that puts several of them into most lines.
std::string RandomBase64Text(std::mt19937 &random, int32_t length) {
    std::string text(static_cast<size_t>(length), '\0');
    for (char &ch : text) {
        // Out of 100 characters about 70 come from the alphabet, 8 are '=', 7 are CR, 7 are LF, 2
        // are NUL and 6 are any byte at all.
        const uint32_t r = random() % 100;
        if (r < 70) ch = ref::kAlphabet[random() % 64];
        else if (r < 78) ch = '=';
        else if (r < 85) ch = '\r';
        else if (r < 92) ch = '\n';
        else if (r < 94) ch = '\0';
        else ch = static_cast<char>(random() & 255);
    }
    return text;
}

// Text for the escaper: any non-NUL byte, printable ones and '=' more often.
std::string RandomQuoteText(std::mt19937 &random, int32_t length) {
    std::string text(static_cast<size_t>(length), '\0');
    for (char &ch : text) {
        const uint32_t r = random() % 100;
        if (r < 60) ch = static_cast<char>(32 + random() % 95);
        else if (r < 65) ch = '=';
        else ch = static_cast<char>(1 + random() % 255);
    }
    return text;
}

// ---- Base64 -----------------------------------------------------------------------------

TEST(Base64Equivalence, ValueOfEveryByte) {
    for (int byte = 0; byte < 256; ++byte) {
        const char ch = static_cast<char>(byte);
        EXPECT_EQ(zem::Base64Value(ch), ref::Value(ch)) << byte;
    }
}

TEST(Base64Equivalence, DecodeGroupOfEveryByteInEveryPosition) {
    for (int position = 0; position < 4; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            // The fixed characters have the nonzero values 16, 36, 61 and 63, so bits that land in
            // a neighbouring output byte show up beside the one being varied.
            char group[4] = {'Q', 'k', '9', '/'};
            group[position] = static_cast<char>(byte);
            char got[3], want[3];
            zem::Base64DecodeGroup(group, got);
            ref::DecodeGroup(group, want);
            EXPECT_EQ(std::string(got, 3), std::string(want, 3)) << position << " " << byte;
        }
    }
}

// Compares the results and the whole output buffers of both versions of a routine.
template <typename New, typename Old>
void ExpectSameOutput(const std::string &what, size_t bufferSize, New fresh, Old old) {
    // Both buffers start with the same fill, so a byte that just one version writes shows as a
    // difference. `bufferSize` must cover all that either version may write; the callers add spare
    // bytes so that a short overrun lands there and is seen.
    std::vector<char> got(bufferSize, kFill), want(bufferSize, kFill);
    const int32_t gotResult = fresh(got.data());
    const int32_t wantResult = old(want.data());
    EXPECT_EQ(gotResult, wantResult) << what;
    EXPECT_TRUE(got == want) << what;
}

TEST(Base64Equivalence, DecodeLineEveryLength) {
    std::mt19937 random(11);
    for (int32_t len = 0; len <= kMaxLength; ++len) {
        for (int round = 0; round < 8; ++round) {
            // Rounds 0 to 3 use base64-like text, rounds 4 to 7 plain random bytes.
            std::string line = round < 4 ? RandomBase64Text(random, len) : RandomBytes(random, len);
            // '=' in the last two places, where it changes the count.
            if (round == 2 && len >= 4) line[(len / 4) * 4 - 1] = '=';
            // The place is the end of the last whole group, not of the line: with len 10 the "=="
            // goes to indexes 6 and 7, and the two characters behind it are left over.
            if (round == 3 && len >= 4) line.replace((len / 4) * 4 - 2, 2, "==");
            // The longest line clears 3 * 75 + 4 = 229 bytes of the 241 here, so at least 12 fill
            // bytes must survive.
            ExpectSameOutput("len " + std::to_string(len), 3 * (kMaxLength / 4) + 16,
                             [&](char *out) { return zem::Base64DecodeLine(line.data(), out, len); },
                             [&](char *out) { return ref::DecodeLine(line.data(), out, len); });
        }
    }
}

TEST(Base64Equivalence, DecodeBufferLinesAndBreaks) {
    std::mt19937 random(12);
    std::vector<std::string> inputs;
    for (int32_t len = 0; len <= kMaxLength; ++len) {
        for (int round = 0; round < 6; ++round) inputs.push_back(RandomBase64Text(random, len));
    }
    // Well-formed encoder output of every length, then with LF-only and CR-only breaks.
    for (int32_t len = 0; len <= kMaxLength; len += 7) {
        const std::string data = RandomBytes(random, len);
        // 78 characters for each full line and up to 80 for the rest; resize then cuts the string
        // to what was written.
        std::string encoded(static_cast<size_t>(len / 57 * 78 + 80), '\0');
        encoded.resize(static_cast<size_t>(ref::EncodeBuffer(data.data(), encoded.data(), len)));
        inputs.push_back(encoded);
        std::string lf = encoded, cr = encoded;
        // Without any CR the whole text is one line, and its LFs decode as characters of value 0.
        // Without LF the lines still end at each CR.
        std::erase(lf, '\r');
        std::erase(cr, '\n');
        inputs.push_back(lf);
        inputs.push_back(cr);
    }
    // The explicit length 17 keeps the text behind the NUL, where a plain C string would stop
    // after "QUJD". The search for CR gives up at the NUL, so all 17 characters decode as one
    // line.
    inputs.push_back(std::string("QUJD\0REVG\r\nR0hJ\r\n", 17));  // a NUL before the first CR
    inputs.push_back("\r\n\r\nQUJD\r\r\n\nREVG=");
    for (const std::string &input : inputs) {
        const auto length = static_cast<int32_t>(input.size());
        ExpectSameOutput("input of " + std::to_string(length), input.size() + 16,
                         [&](char *out) { return zemDecodeBuffer(input.data(), out, length); },
                         [&](char *out) { return ref::DecodeBuffer(input.data(), out, length); });
    }
}

TEST(Base64Equivalence, EncodeRunBufferAndLineEveryLength) {
    std::mt19937 random(13);
    for (int32_t len = 0; len <= kMaxLength; ++len) {
        const std::string data = RandomBytes(random, len);
        const size_t encodedSize = static_cast<size_t>(len / 57 * 78 + 96);
        ExpectSameOutput("buffer " + std::to_string(len), encodedSize,
                         [&](char *out) { return zemEncodeBuffer(data.data(), out, len); },
                         [&](char *out) { return ref::EncodeBuffer(data.data(), out, len); });
        // The run is also called with more than 57 bytes, which it puts on one line, and with 0,
        // where just the CR LF appears.
        ExpectSameOutput("run " + std::to_string(len), encodedSize,
                         [&](char *out) { return zem::Base64EncodeRun(data.data(), out, len); },
                         [&](char *out) { return ref::EncodeRun(data.data(), out, len); });
        // The sizes sit on both sides of the limits: 4 is one short of a group and its NUL, 5 just
        // holds them, and likewise 8 and 9. 4 * len / 3 + 1 is an exact fit when len is a multiple
        // of 3 (len 6: 8 + 1) and too small otherwise; + 5 holds the full output for every length.
        for (int32_t size : {0, 1, 4, 5, 8, 9, 13, len / 2, 4 * len / 3 + 1, 4 * len / 3 + 5}) {
            ExpectSameOutput(
                "line " + std::to_string(len) + " in " + std::to_string(size), encodedSize,
                [&](char *out) { return zem::Base64EncodeLine(data.data(), len, out, size); },
                [&](char *out) { return ref::EncodeLine(data.data(), len, out, size); });
        }
    }
    // Every byte value in each of the three places of a group.
    for (int byte = 0; byte < 256; ++byte) {
        for (int position = 0; position < 3; ++position) {
            unsigned char group[3] = {0x5a, 0xa5, 0x0f};
            group[position] = static_cast<unsigned char>(byte);
            char got[4], want[4];
            zem::Base64EncodeGroup(group, got);
            ref::EncodeGroup(group, want);
            EXPECT_EQ(std::string(got, 4), std::string(want, 4)) << byte;
        }
    }
}

// ---- Quoted-printable -------------------------------------------------------------------

TEST(QuoteEquivalence, EveryLengthAndRandomSizes) {
    std::mt19937 random(14);
    std::string allBytes;
    for (int byte = 1; byte < 256; ++byte) allBytes += static_cast<char>(byte);
    std::vector<std::string> inputs = {"", allBytes, std::string(200, '='), std::string(200, 'x')};
    for (int32_t len = 0; len <= kMaxLength; ++len) {
        for (int round = 0; round < 3; ++round) inputs.push_back(RandomQuoteText(random, len));
    }
    for (const std::string &input : inputs) {
        // Enough for the case that every byte is escaped: 200 '=' give 600 characters and a NUL,
        // within 604. From this size on the text's end stops the output, not the size.
        const auto full = static_cast<int32_t>(3 * input.size() + 4);
        // -1 and 0 must leave the buffer alone, 1 to 3 leave room for just the NUL, and 4 is the
        // first size that takes a character.
        std::vector<int32_t> sizes = {-1, 0, 1, 2, 3, 4, 5, 6, 7, full, full + 9};
        for (int i = 0; i < 12; ++i) sizes.push_back(static_cast<int32_t>(random() % (full + 1)));
        for (int32_t size : sizes) {
            ExpectSameOutput(
                "input of " + std::to_string(input.size()) + " in " + std::to_string(size),
                static_cast<size_t>(full + 16),
                [&](char *out) { return zemQuoteBuffer(input.c_str(), out, size); },
                [&](char *out) { return ref::QuoteBuffer(input.c_str(), out, size); });
        }
    }
    // Every size from 0 up to the full output, for the 255 byte values and for texts
    // where escapes are rare, frequent or both: where the output stops, by the size or
    // by the NUL, no byte behind it may change.
    const std::vector<std::string> texts = {allBytes, RandomQuoteText(random, 300),
                                            std::string(100, 'a') + allBytes + std::string(50, 'b'),
                                            std::string(300, '\xe9') + "xyz"};
    for (const std::string &text : texts) {
        const auto full = static_cast<int32_t>(3 * text.size() + 4);
        for (int32_t size = 0; size <= full; ++size) {
            ExpectSameOutput("text of " + std::to_string(text.size()) + " in " + std::to_string(size),
                             static_cast<size_t>(full + 16),
                             [&](char *out) { return zemQuoteBuffer(text.c_str(), out, size); },
                             [&](char *out) { return ref::QuoteBuffer(text.c_str(), out, size); });
        }
    }
}

// ---- MD5 --------------------------------------------------------------------------------

std::string Md5Of(const std::string &data, const std::vector<size_t> &pieces) {
    // `pieces` are the lengths of successive updates, and whatever they leave goes into one last
    // update, which may be empty. No pieces means the whole input at once. Their sum must not pass
    // data.size(), or the remaining length wraps around.
    zem::Md5Context context;
    zem::Md5Init(&context);
    size_t done = 0;
    for (size_t piece : pieces) {
        zem::Md5Update(&context, data.data() + done, static_cast<uint32_t>(piece));
        done += piece;
    }
    zem::Md5Update(&context, data.data() + done, static_cast<uint32_t>(data.size() - done));
    unsigned char digest[16];
    zem::Md5Final(digest, &context);
    return std::string(reinterpret_cast<char *>(digest), 16);
}

std::string RefMd5Of(const std::string &data) {
    ref::Md5 md5;
    md5.Update(reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return md5.Final();
}

TEST(Md5Equivalence, WholeByteByByteAndSplitAtEveryOffset) {
    std::mt19937 random(15);
    for (int32_t len = 0; len <= kMaxLength; ++len) {
        const std::string data = RandomBytes(random, len);
        const std::string want = RefMd5Of(data);
        EXPECT_EQ(Md5Of(data, {}), want) << len;
        // `len` pieces of one byte, then an empty update for the rest.
        EXPECT_EQ(Md5Of(data, std::vector<size_t>(static_cast<size_t>(len), 1)), want) << len;
        // Splits at 0 and at len add an empty update before or after the data. The assertion ends
        // the test at the first mismatch, which avoids a flood of messages from over 45000 splits.
        for (int32_t split = 0; split <= len; ++split) {
            ASSERT_EQ(Md5Of(data, {static_cast<size_t>(split)}), want) << len << " at " << split;
        }
    }
}

TEST(Md5Equivalence, LargeInputsInRandomPieces) {
    std::mt19937 random(16);
    // 4096 is exactly 64 blocks, 65543 leaves 7 bytes over after 1024 blocks, and the last is 1
    // MiB.
    for (size_t len : {size_t{4096}, size_t{65536 + 7}, size_t{1} << 20}) {
        const std::string data = RandomBytes(random, static_cast<int32_t>(len));
        const std::string want = RefMd5Of(data);
        EXPECT_EQ(Md5Of(data, {}), want);
        std::vector<size_t> pieces;
        for (size_t done = 0;;) {
            const size_t piece = random() % 300;
            // Pieces are 0 to 299 bytes long. The first one that would pass the end is dropped,
            // and Md5Of hashes the remaining bytes itself.
            if (done + piece > len) break;
            pieces.push_back(piece);
            done += piece;
        }
        EXPECT_EQ(Md5Of(data, pieces), want) << len;
    }
}

// The counters keep the bit count in two words: a length whose bit count carries into the
// high word must hash as the reference does.
TEST(Md5Equivalence, BitCountCarriesIntoTheHighWord) {
    const std::string data(100, 'z');
    zem::Md5Context context;
    zem::Md5Init(&context);
    context.count[0] = 0xFFFFFF00u;  // as if 2^29 - 32 bytes had been hashed
    zem::Md5Update(&context, data.data(), 100);
    // 100 bytes add 800 bits to 2^32 - 256, so the low word wraps to 544 and one is carried into
    // the high word.
    EXPECT_EQ(context.count[0], 0xFFFFFF00u + 800u);
    EXPECT_EQ(context.count[1], 1u);
}

}  // namespace
