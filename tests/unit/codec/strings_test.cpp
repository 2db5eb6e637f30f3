// The string primitives and the two text-extraction exports, a table per routine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/strings.h"
#include "zem.h"

namespace zem {
namespace {

// Holds the string helpers to their exact results at the edges: null pointers, zero and negative
// bounds, embedded NULs and buffers that are too small. CopyString, AppendString and CopyLine
// write into buffers filled with 'X', which exposes bytes touched beyond the bound. The last two
// tests call the exports zemExtractText and zemExtractLine, which copy out one line found by
// search text or by number.
TEST(StringLength, CountsToTheNulAndTakesNull) {
    EXPECT_EQ(StringLength(""), 0);
    EXPECT_EQ(StringLength("abc"), 3);
    EXPECT_EQ(StringLength(nullptr), 0);
}

struct CopyStringCase {
    const char *source;
    int32_t bound;
    const char *expected;
    int32_t result;
};

TEST(CopyString, NulPlacementAndResult) {
    const CopyStringCase cases[] = {
        {"abcd", 4, "abcd", 4},  // exactly bound: NUL at index bound
        {"ab", 4, "ab", 2},
        {"abcdef", 3, "abc", 3},
        {"", 4, "", 0},
        {"abc", 0, "", 0},
        {"abc", -5, "", 0},
    };
    for (const auto &c : cases) {
        char buffer[16];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(CopyString(buffer, c.source, c.bound), c.result) << c.source << c.bound;
        EXPECT_STREQ(buffer, c.expected);
        // The bound counts characters without the NUL, so bound 4 may write index 4 and the check
        // starts at 5. A bound of -5 acts as 0: the NUL still goes to index 0, and the check
        // starts at 1.
        const int32_t end = c.bound > 0 ? c.bound : 0;
        // Nothing is written beyond index bound.
        for (int32_t i = end + 1; i < 16; ++i) EXPECT_EQ(buffer[i], 'X') << i;
    }
}

TEST(CopyString, NullSourceOrDestinationWritesNothing) {
    char buffer[4] = "xyz";
    EXPECT_EQ(CopyString(buffer, nullptr, 3), 0);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(CopyString(nullptr, "abc", 3), 0);
}

TEST(CopyCount, CopiesNulsLikeAnyByteAndTerminates) {
    char buffer[8];
    memset(buffer, 'X', sizeof buffer);
    // The array has no NUL at its end, so the copy must go by the count alone. The NUL checked at
    // index 5 is one CopyCount adds, and the returned pointer points at it, ready for a further
    // append.
    const char source[] = {'<', 'a', '\0', 'b', '>'};
    char *end = CopyCount(buffer, source, 5);
    EXPECT_EQ(end, buffer + 5);
    EXPECT_EQ(memcmp(buffer, source, 5), 0);
    EXPECT_EQ(buffer[5], '\0');
    EXPECT_EQ(buffer[6], 'X');
}

struct AppendCase {
    const char *start;
    const char *source;
    int32_t bound;
    const char *expected;
};

TEST(AppendString, BoundedAndTerminated) {
    const AppendCase cases[] = {
        {"abc", "\r\n", 4, "abc\r\n"},
        {"abc", "defgh", 2, "abcde"},
        {"", "xyz", 3, "xyz"},
        {"abc", "xyz", 0, "abc"},
    };
    for (const auto &c : cases) {
        char buffer[16];
        memset(buffer, 'X', sizeof buffer);
        strcpy(buffer, c.start);
        AppendString(buffer, c.source, c.bound);
        EXPECT_STREQ(buffer, c.expected);
        // The bound limits the characters added, not the whole buffer: "abc" with bound 4 may use
        // 3 + 4 + 1 = 8 bytes, so the buffer must have room for the existing text too.
        const size_t used = strlen(c.start) + (c.bound > 0 ? c.bound : 0) + 1;
        for (size_t i = used; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'X');
    }
}

TEST(FindChar, ComparesBeforeStopping) {
    const char text[] = "a:b:c";
    EXPECT_EQ(FindChar(text, ':'), text + 1);
    EXPECT_EQ(FindChar(text, '\0'), text + 5);
    EXPECT_EQ(FindChar(text, 'z'), nullptr);
    EXPECT_EQ(FindChar(nullptr, 'a'), nullptr);
}

struct FindIndexCase {
    const char *text;
    char ch;
    int32_t bound;
    int32_t result;
};

TEST(FindCharIndex, BoundAndNul) {
    const FindIndexCase cases[] = {
        {"abc\ndef", '\n', 10, 3},
        {"abc\ndef", '\n', 4, 3},
        {"abc\ndef", '\n', 3, -1},  // bound smaller than the position
        {"abc", '\n', 10, -1},      // stops at the NUL
        {"abc", '\0', 10, 3},       // the NUL itself is compared first
        {"abc", 'a', 0, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FindCharIndex(c.text, c.ch, c.bound), c.result) << c.text << c.bound;
    }
}

struct CompareCase {
    const char *a;
    const char *b;
    int32_t count;
    int32_t result;
};

TEST(CompareNoCase, Table) {
    const CompareCase cases[] = {
        {"Subject:", "SUBJECT: x", 8, 1},
        {"ab", "ab", 5, 1},   // both end together
        {"ab", "abc", 5, 0},  // one ends first
        {"ab", "ab", 0, 0},
        {"ab", "xy", -1, 1},
        {"a", nullptr, 1, 0},
        {"[", "{", 1, 0},     // only letters fold: '{' - 32 is '['
        {"\xe9", "\xc9", 1, 0},  // bytes of 128 and up never fold
        {"mail FROM", "MAIL from", 9, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CompareNoCase(c.a, c.b, c.count), c.result)
            << c.a << " / " << (c.b ? c.b : "null") << " " << c.count;
    }
}

struct FindNoCaseCase {
    const char *text;
    const char *needle;
    int32_t position;  // -1: not found
};

TEST(FindNoCase, Table) {
    // The row "aaab" needs a restart one position on: from index 0 the needle "aab" fails at its
    // third character, and the match begins at index 1, inside text already compared.
    const FindNoCaseCase cases[] = {
        {"250-AUTH CRAM-MD5 LOGIN", " cram-md5", 8},
        {"250-AUTH", "AUTHX", -1},
        {"ab", "abc", -1},
        {"abc", "", 0},
        {"xyz", "Z", 2},
        {"boundary=x; Boundary=y", "BOUNDARY=", 0},
        {"aaab", "aab", 1},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        const char *found = FindNoCase(c.text, c.needle);
        if (c.position < 0) {
            EXPECT_EQ(found, nullptr) << c.text << " / " << c.needle;
        } else {
            EXPECT_EQ(found, c.text + c.position) << c.text << " / " << c.needle;
        }
    }
}

TEST(ParseHex, ExactCountOthersAsZero) {
    EXPECT_EQ(ParseHex("0351", 4), 0x351);
    EXPECT_EQ(ParseHex("00g1", 4), 1);
    EXPECT_EQ(ParseHex("aF", 2), 0xaf);
    // Splitting the literal keeps the compiler from reading \04 as one octal escape. The NUL
    // counts as digit 0, so the digits are 1, 2, 0, 4.
    EXPECT_EQ(ParseHex("12\0" "4", 4), 0x1204);  // does not stop at a NUL
    const char marker[] = "$VER 0351 BLD 0002 MAR02 ZEM$";
    EXPECT_EQ(ParseHex(&marker[5], 4), 0x351);
    EXPECT_EQ(ParseHex(&marker[14], 4), 2);
    EXPECT_EQ(ParseHex("FFFFFFFF", 8), -1);
}

TEST(ParseDecimal, DigitsCapAndNoDigit) {
    // Ten digits at most are read, leading zeros included: "00000000012" stops after 0000000001
    // and gives 1, and "12345678901" loses its last digit. A value above 2147483647 is capped
    // there.
    const struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"250 ok", 250},       {"+OK", 0},           {"", 0},
        {"2147483647", 2147483647}, {"2147483648", 2147483647},
        {"9999999999", 2147483647}, {"00000000012", 1},  // at most 10 digits
        {"12345678901", 1234567890},
    };
    for (const auto &c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
    EXPECT_EQ(ParseDecimal(nullptr), 0);
}

struct CopyLineCase {
    const char *source;
    int32_t size;
    int32_t result;
    const char *expected;  // null: the copy is not to be used
};

TEST(CopyLine, ResultsAndBounds) {
    // At most size - 1 source characters are examined, and the end of the line or text must show
    // up among them. "abc" with size 4 runs through a, b and c without meeting the NUL and gives
    // 0; size 5 meets it. A line feed at index size - 2 still passes, since the added NUL takes
    // the last byte.
    const CopyLineCase cases[] = {
        {"ab\r\ncd", 16, 4, "ab\r\n"},
        {"abc", 16, 3, "abc"},
        {"abcdef\n", 7, 0, nullptr},     // size - 1 characters pass without either
        {"abcde\n", 7, 6, "abcde\n"},    // the line feed fits with its NUL
        {"abc", 4, 0, nullptr},          // the NUL would have been the size-th byte
        {"abc", 5, 3, "abc"},
        {"abc", 1, 0, nullptr},
        {"abc", 0, 0, nullptr},
        {"\n", 2, 1, "\n"},
    };
    for (const auto &c : cases) {
        char buffer[16];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(CopyLine(c.source, buffer, c.size), c.result) << c.source << c.size;
        if (c.expected != nullptr) {
            EXPECT_STREQ(buffer, c.expected);
        }
        const int32_t limit = c.size > 0 ? c.size : 0;
        for (int32_t i = limit; i < 16; ++i) EXPECT_EQ(buffer[i], 'X') << i;
    }
}

TEST(StripPath, LastComponent) {
    // '/', '\' and ':' all separate, and the last one decides. A separator at index 0 does not
    // count, so "/x" stays whole, while one at the end leaves an empty name.
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"C:\\docs\\x.doc", "x.doc"}, {"a:b", "b"}, {"\\x", "\\x"}, {"name", "name"},
        {"", ""}, {"/etc/passwd", "passwd"}, {"/x", "/x"}, {"../../.bashrc", ".bashrc"},
        {"dir/", ""}, {"a/b\\c:d", "d"},
    };
    for (const auto &c : cases) EXPECT_STREQ(StripPath(c.text), c.expected) << c.text;
    char writable[] = "dir/file";
    // The result points into the argument instead of at a copy, so it lives no longer than the
    // text passed in.
    EXPECT_EQ(StripPath(writable), writable + 4);
}

struct ExtractCase {
    const char *text;
    const char *needle;
    int32_t size;
    int32_t result;
    const char *expected;  // null: buffer untouched or not to be used
};

TEST(ExtractText, Table) {
    // The copy begins at the match, not at the start of its line, so "ject" in "Subject: x" gives
    // "ject: x".
    const ExtractCase cases[] = {
        {"From: a\r\nTo: b\r\n", "to:", 64, 7, "To: b\r\n"},
        {"From: a\r\nTo: b\r\n", "cc:", 64, 0, nullptr},
        {"From: a\r\nTo: a long line\r\n", "to:", 8, 0, nullptr},
        {"Subject: x", "ject", 64, 7, "ject: x"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(zemExtractText(c.text, c.needle, buffer, c.size), c.result) << c.needle;
        if (c.expected != nullptr) {
            EXPECT_STREQ(buffer, c.expected);
        }
    }
    char buffer[8] = "keep";
    EXPECT_EQ(zemExtractText("abc", "zz", buffer, 8), 0);
    EXPECT_STREQ(buffer, "keep");  // not found: buffer not touched
    EXPECT_EQ(zemExtractText(nullptr, "a", buffer, 8), 0);
    EXPECT_EQ(zemExtractText("a", nullptr, buffer, 8), 0);
    EXPECT_EQ(zemExtractText("a", "a", nullptr, 8), 0);
}

TEST(ExtractLine, Table) {
    const struct {
        int32_t line;
        int32_t result;
        const char *expected;
    } cases[] = {
        {2, 4, "two\n"}, {3, 5, "three"}, {4, 0, nullptr},
        {1, 4, "one\n"}, {0, 4, "one\n"}, {-1, 0, nullptr}, {-3, 0, nullptr},
    };
    for (const auto &c : cases) {
        char buffer[64] = "keep";
        EXPECT_EQ(zemExtractLine("one\ntwo\nthree", c.line, buffer, 64), c.result) << c.line;
        EXPECT_STREQ(buffer, c.expected != nullptr ? c.expected : "keep");
    }
    char buffer[8];
    EXPECT_EQ(zemExtractLine(nullptr, 1, buffer, 8), 0);
    EXPECT_EQ(zemExtractLine("a", 1, nullptr, 8), 0);
}

}  // namespace
}  // namespace zem
