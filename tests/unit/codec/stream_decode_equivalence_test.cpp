// The download's base64 stream decoder and quoted-printable line decoder against
// reference copies of the character-at-a-time versions they replaced: the same bytes, the
// same stream state after every piece, on random bodies cut into random pieces, and
// nothing written past the room the callers give.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/quoted.h"

namespace {

namespace ref {

// Returns 0 to 63 for an alphabet character, -1 for the '=' that ends the data, and -2 for
// anything to skip, such as line ends, blanks and bytes from 0x80 up.
int32_t StreamValue(unsigned char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return ch == '=' ? -1 : -2;
}

// Expects 2 to 4 characters' worth of bits and moves them to the top of a 24-bit group, giving
// count - 1 bytes. For "TQ" the values 19 and 16 make 1232; shifted left by 12 that is 0x4D0000,
// whose top byte is 'M'.
int32_t GroupBytes(uint32_t bits, int32_t count, char *dst) {
    bits <<= 6 * (4 - count);
    dst[0] = static_cast<char>(bits >> 16);
    if (count >= 3) dst[1] = static_cast<char>(bits >> 8);
    if (count == 4) dst[2] = static_cast<char>(bits);
    return count - 1;
}

int32_t StreamFinish(zem::Base64Stream &stream, char *dst) {
    // A single leftover character holds 6 bits, less than a byte, so it is dropped without output.
    int32_t produced = stream.count >= 2 ? GroupBytes(stream.bits, stream.count, dst) : 0;
    stream.bits = 0;
    stream.count = 0;
    return produced;
}

// An unfinished group stays in the stream between calls. "TW" returns 0 bytes with count at 2, and
// "Fu" in the next call completes "Man".
int32_t StreamDecode(zem::Base64Stream &stream, const char *src, int32_t len, char *dst) {
    int32_t produced = 0;
    for (int32_t i = 0; i < len && !stream.ended; ++i) {
        int32_t value = StreamValue(static_cast<unsigned char>(src[i]));
        if (value == -2) continue;
        if (value == -1) {
            // Padding flushes the partial group and closes the stream: the rest of this piece and
            // all later pieces give nothing.
            produced += StreamFinish(stream, dst + produced);
            stream.ended = 1;
            break;
        }
        stream.bits = (stream.bits << 6) | static_cast<uint32_t>(value);
        if (++stream.count == 4) {
            produced += GroupBytes(stream.bits, 4, dst + produced);
            // Clearing the bits is part of the contract, as the test compares them after every
            // piece and leftovers of a finished group would show as a difference.
            stream.bits = 0;
            stream.count = 0;
        }
    }
    return produced;
}

int32_t HexNibble(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// Trims from the end in a fixed order: line end, then blanks, then one '='. In "soft= \t\r\n" the
// '=' is not last until the blanks are gone, so testing for it earlier would miss the soft break.
int32_t QuotedLine(const char *src, int32_t len, char *dst, bool *hardBreak) {
    int32_t end = len;
    bool lineEnd = false;
    if (end > 0 && src[end - 1] == '\n') {
        --end;
        lineEnd = true;
        if (end > 0 && src[end - 1] == '\r') --end;
    }
    while (end > 0 && (src[end - 1] == ' ' || src[end - 1] == '\t')) --end;
    bool soft = end > 0 && src[end - 1] == '=';
    if (soft) --end;
    int32_t produced = 0;
    for (int32_t i = 0; i < end; ++i) {
        // Measured against the trimmed end, so an escape has to lie wholly within the text. A cut
        // "=4" is copied as it stands, and in "==41" the first '=' is copied and the rest becomes
        // 'A'.
        if (src[i] == '=' && i + 2 < end && HexNibble(src[i + 1]) >= 0 && HexNibble(src[i + 2]) >= 0) {
            dst[produced++] = static_cast<char>(16 * HexNibble(src[i + 1]) + HexNibble(src[i + 2]));
            i += 2;
        } else {
            dst[produced++] = src[i];
        }
    }
    *hardBreak = lineEnd && !soft;
    return produced;
}

}  // namespace ref

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Fills the buffers before decoding; finding it unchanged behind the permitted room shows nothing
// was written there.
constexpr char kGuard = '\x5A';

// A body as a decoder meets it: long runs of the alphabet in lines of `lineChars`, with
// CR LF, now and then a blank, junk, a NUL or (rarely) '=' among them.
std::string RandomBase64Body(std::mt19937 &random, int32_t length, int32_t lineChars, int32_t oddPerMille) {
    std::string text;
    // Adds whole lines, so the body may run past `length`: 1 character asked with lines of 76
    // gives 78.
    while (static_cast<int32_t>(text.size()) < length) {
        for (int32_t i = 0; i < lineChars; ++i) {
            const uint32_t r = random() % 1000;
            if (r >= static_cast<uint32_t>(oddPerMille)) {
                text += kAlphabet[random() % 64];
            } else {
                const char odd[] = {' ', '\t', '*', '\0', '\x80', '\xff', '-', '='};
                // '=' is last in the list and can be drawn only when r is a multiple of 50. It has
                // to be rare, because it ends the stream and leaves the rest of the body
                // undecoded.
                text += odd[random() % (r % 50 == 0 ? 8 : 7)];
            }
        }
        text += "\r\n";
    }
    return text;
}

struct Decoded {
    std::string bytes;
    std::vector<std::string> states;  // bits, count and ended after every piece
};

// Feeds the body to one decoder through a single stream, piece by piece. The cuts must ascend and
// end at body.size(), or part of the body is never decoded. Both decoders have the same signature,
// so the same checks apply to each.
template <typename Decode>
Decoded DecodeInPieces(Decode decode, const std::string &body, const std::vector<size_t> &cuts) {
    zem::Base64Stream stream;
    zem::Base64StreamStart(stream);
    Decoded out;
    size_t at = 0;
    for (size_t cut : cuts) {
        const auto len = static_cast<int32_t>(cut - at);
        // The room the callers give: 3 * (len + 3) / 4 bytes, guarded behind.
        const size_t room = static_cast<size_t>(3 * (len + 3) / 4);
        std::vector<char> dst(room + 8, kGuard);
        const int32_t produced = decode(stream, body.data() + at, len, dst.data());
        EXPECT_LE(static_cast<size_t>(produced), room);
        for (size_t i = room; i < dst.size(); ++i) EXPECT_EQ(dst[i], kGuard) << "written past the room at " << i;
        out.bytes.append(dst.data(), static_cast<size_t>(produced));
        out.states.push_back(std::to_string(stream.bits) + "/" + std::to_string(stream.count) + "/" +
                             std::to_string(stream.ended));
        at = cut;
    }
    char tail[4];
    // Flushes what a body without '=' leaves behind. The reference routine does this for both
    // decoders, so the tail depends just on the bits and count each left. The call fills tail
    // before append reads it.
    out.bytes.append(tail, static_cast<size_t>(ref::StreamFinish(stream, tail)));
    return out;
}

TEST(StreamDecodeEquivalence, Base64BodiesInRandomPieces) {
    // A fixed seed repeats the same bodies and cuts on every run, so a reported round can be
    // reproduced.
    std::mt19937 random(26);
    for (int round = 0; round < 400; ++round) {
        const int32_t lineChars = round % 4 == 0 ? 76 : 1 + static_cast<int32_t>(random() % 120);
        // Every third round has no odd characters at all, which gives long unbroken runs of the
        // alphabet; the others have up to 59 in a thousand.
        const int32_t odd = round % 3 == 0 ? 0 : static_cast<int32_t>(random() % 60);
        const std::string body = RandomBase64Body(random, 1 + static_cast<int32_t>(random() % 3000), lineChars, odd);
        std::vector<size_t> cuts;
        for (size_t at = 0; at < body.size();) {
            const int kind = static_cast<int>(random() % 4);
            // Four kinds of piece: one character, a few, a line's length with its CR LF, or up to
            // 700. The short ones leave groups unfinished at a cut, and the long ones cover many
            // groups in one call.
            size_t step = kind == 0 ? 1 : kind == 1 ? 1 + random() % 8 : kind == 2 ? lineChars + 2 : 1 + random() % 700;
            // Clamped so that the last cut is exactly the end of the body, which DecodeInPieces
            // relies on.
            at = std::min(body.size(), at + step);
            cuts.push_back(at);
        }
        const Decoded want = DecodeInPieces(ref::StreamDecode, body, cuts);
        const Decoded got = DecodeInPieces(zem::Base64StreamDecode, body, cuts);
        ASSERT_TRUE(got.bytes == want.bytes) << "round " << round;
        ASSERT_TRUE(got.states == want.states) << "round " << round;
    }
}

// Lines with escapes valid and broken, of either case, soft breaks and padding, decoded
// into a buffer of the line's own length and nothing written behind it.
TEST(StreamDecodeEquivalence, QuotedPrintableLines) {
    std::mt19937 random(27);
    // Here "\r" and "\n" can fall inside the line, where they are plain data; a line end counts
    // only at the very end.
    const char *const pieces[] = {"=3D", "=c3", "=A9", "=", "=4", "=G1", "= ", " ", "\t", "x", "Hello", "==41", "\r", "\n"};
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        const int parts = static_cast<int>(random() % 24);
        for (int i = 0; i < parts; ++i) line += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        const char *ends[] = {"", "\n", "\r\n", "=\r\n", " \t\r\n", "= \r\n"};
        // The 6 is the number of entries in `ends` and must change with it.
        line += ends[random() % 6];
        std::vector<char> got(line.size() + 8, kGuard), want(line.size() + 8, kGuard);
        bool gotBreak = false, wantBreak = false;
        const auto len = static_cast<int32_t>(line.size());
        const int32_t gotCount = zem::DecodeQuotedBodyLine(line.data(), len, got.data(), &gotBreak);
        const int32_t wantCount = ref::QuotedLine(line.data(), len, want.data(), &wantBreak);
        ASSERT_EQ(gotCount, wantCount) << line;
        ASSERT_EQ(std::string(got.data(), static_cast<size_t>(gotCount)), std::string(want.data(), static_cast<size_t>(wantCount))) << line;
        // The check begins at the line's length and not at gotCount, so a decoder may use the room
        // between the two as it likes.
        for (size_t i = line.size(); i < got.size(); ++i) ASSERT_EQ(got[i], kGuard) << "written past the room: " << line;
        ASSERT_EQ(gotBreak, wantBreak) << line;
    }
}

}  // namespace
