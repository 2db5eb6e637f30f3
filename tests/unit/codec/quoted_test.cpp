// zemQuoteBuffer and the quoted-printable escape: what is escaped, and the size-3 rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/quoted.h"
#include "zem.h"

namespace zem {
namespace {

// `size` is the room the routine is told of, terminator included; `result` counts the characters
// before the terminator.
struct QuoteCase {
    const char *source;
    int32_t size;
    const char *expected;
    int32_t result;
};

// The rows fit one rule: another character is started only while written + 3 < size, which leaves
// room for a full escape and the terminator even if the character is plain. With size 10 that
// stops after 7 letters; with size 5, "a=" still gets its escape, since 1 + 3 < 5.
TEST(QuoteBuffer, Table) {
    const QuoteCase cases[] = {
        {"a=b", 64, "a=3Db", 5},
        {"\r\n", 64, "=0D=0A", 6},
        {"\xe9", 64, "=E9", 3},
        {"a\tb", 64, "a=09b", 5},
        {"\x7f\x1f", 64, "=7F=1F", 6},
        {" ~!", 64, " ~!", 3},           // blanks and the printable edges stay
        {"abcdefghijklmnopqrst", 10, "abcdefg", 7},
        {"==", 6, "=3D", 3},              // an escape is written only where it fits
        {"a=", 5, "a=3D", 4},
        {"abc", 4, "a", 1},
        {"abc", 3, "", 0},
        {"abc", 1, "", 0},
        {"", 64, "", 0},
    };
    for (const auto &c : cases) {
        char out[64];
        // The array is always 64 bytes, whatever size the call is told, so a '#' that changed at
        // or after c.size reveals a write too far.
        memset(out, '#', sizeof out);
        EXPECT_EQ(zemQuoteBuffer(c.source, out, c.size), c.result) << c.source << c.size;
        EXPECT_STREQ(out, c.expected);
        if (c.size < 64) {
            for (int32_t i = c.size; i < 64; ++i) EXPECT_EQ(out[i], '#') << c.source << i;
        }
    }
}

TEST(QuoteBuffer, NullOrNoRoomWritesNothing) {
    // Without room not even a terminator is written, so the old contents must survive.
    char out[4] = "###";
    EXPECT_EQ(zemQuoteBuffer("abc", out, 0), 0);
    EXPECT_EQ(zemQuoteBuffer("abc", out, -1), 0);
    EXPECT_EQ(zemQuoteBuffer(nullptr, out, 4), 0);
    EXPECT_STREQ(out, "###");
    EXPECT_EQ(zemQuoteBuffer("abc", nullptr, 4), 0);
}

TEST(QuoteChar, EveryByteUpperCaseHighNibbleFirst) {
    const char hex[] = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
        // QuoteChar writes exactly three characters and no terminator, so the length is given
        // explicitly below.
        char out[3];
        QuoteChar(static_cast<char>(byte), out);
        const std::string expected = {'=', hex[byte >> 4], hex[byte & 15]};
        EXPECT_EQ(std::string(out, 3), expected);
        // The argument may be a negative char from 0x80 up, and must still count as unprintable.
        // '=' counts as printable here although zemQuoteBuffer escapes it, so IsPrintable alone
        // does not decide what gets escaped.
        EXPECT_EQ(IsPrintable(static_cast<char>(byte)), byte >= 32 && byte <= 126) << byte;
    }
}

TEST(DecodeQuotedBodyLine, Table) {
    struct Row {
        std::string line;
        std::string bytes;
        bool hardBreak;
    } rows[] = {
        {"plain\r\n", "plain", true},
        {"caf=C3=A9\r\n", "caf\xC3\xA9", true},
        {"caf=c3=a9\r\n", "caf\xC3\xA9", true},         // lower-case digits (RFC 2045 6.7 note)
        {"soft=\r\n", "soft", false},
        {"soft= \t\r\n", "soft", false},                 // blanks after a soft break
        {"padded  \t\r\n", "padded", true},              // transport padding dropped
        {"a=3D=\r\n", "a=", false},
        {"bad=ZZ and =4\r\n", "bad=ZZ and =4", true},     // not an escape: kept
        {"lf only\n", "lf only", true},
        {"no end", "no end", false},                        // a piece of a longer line
        {"=\r\n", "", false},
    };
    for (const Row &row : rows) {
        std::string out(row.line.size() + 1, '\0');
        // Starts as the opposite of the expected value, so a decoder that never sets the flag
        // fails the row.
        bool hardBreak = !row.hardBreak;
        int32_t produced = DecodeQuotedBodyLine(row.line.data(), static_cast<int32_t>(row.line.size()), out.data(),
                                                &hardBreak);
        EXPECT_EQ(out.substr(0, static_cast<size_t>(produced)), row.bytes) << row.line;
        EXPECT_EQ(hardBreak, row.hardBreak) << row.line;
    }
}

}  // namespace
}  // namespace zem
