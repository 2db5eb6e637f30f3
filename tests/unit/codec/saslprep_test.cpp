// SASLprep against RFC 4013 section 3's examples and a row per rule of its section 2; the
// other rows' expectations are what Python's stringprep tables with its Unicode 3.2 NFKC
// (unicodedata.ucd_3_2_0) give for the same text, but for the one noted.
#include <gtest/gtest.h>

#include <string>

#include "codec/saslprep.h"

namespace zem {
namespace {

constexpr int32_t kOk = 0;

struct Row {
    const char *name;
    std::string text;
    SaslPrepUse use;
    std::string prepared;  // when `code` is kOk
    int32_t code;
};

TEST(SaslPrep, Rfc4013ExamplesAndEachRule) {
    const SaslPrepUse stored = SaslPrepUse::kStored;
    const SaslPrepUse query = SaslPrepUse::kQuery;
    const Row rows[] = {
        // RFC 4013 section 3.
        {"soft hyphen mapped to nothing", "I\xC2\xAD" "X", stored, "IX", kOk},
        {"no transformation", "user", stored, "user", kOk},
        {"case preserved", "USER", stored, "USER", kOk},
        {"output is NFKC", "\xC2\xAA", stored, "a", kOk},
        {"roman numeral nine", "\xE2\x85\xA8", stored, "IX", kOk},
        {"error - prohibited character", "\x07", stored, "", kSaslPrepProhibited},
        {"error - bidirectional check", "\xD8\xA7" "1", stored, "", kSaslPrepProhibited},
        // Section 2.1: non-ASCII spaces (C.1.2) become SPACE, table B.1 maps to nothing.
        {"no-break space", "a\xC2\xA0" "b", stored, "a b", kOk},
        {"em space", "pass\xE2\x80\x83word", stored, "pass word", kOk},
        {"ideographic space", "\xE3\x80\x80x", stored, " x", kOk},
        // U+200B is in both tables; the space mapping, which section 2.1 lists first, wins
        // (as in PostgreSQL's SASLprep).
        {"zero width space", "a\xE2\x80\x8B" "b", stored, "a b", kOk},
        {"word joiner", "a\xE2\x81\xA0" "b", stored, "ab", kOk},
        {"mongolian todo soft hyphen leaves nothing", "\xE1\xA0\x86", stored, "", kOk},
        // Section 2.2: NFKC composes and folds compatibility forms.
        {"ligature fi", "\xEF\xAC\x81", stored, "fi", kOk},
        {"A and combining ring composed", "A\xCC\x8A", stored, "\xC3\x85", kOk},
        {"composed stays", "caf\xC3\xA9", stored, "caf\xC3\xA9", kOk},
        {"ASCII space and punctuation kept", "a b,c=d", stored, "a b,c=d", kOk},
        // Section 2.3: prohibited output.
        {"DEL", "ab\x7F", stored, "", kSaslPrepProhibited},
        {"left-to-right mark", "x\xE2\x80\x8E", stored, "", kSaslPrepProhibited},
        {"line separator", "\xE2\x80\xA8", stored, "", kSaslPrepProhibited},
        {"language tag", "x\xF3\xA0\x80\x81", stored, "", kSaslPrepProhibited},
        {"private use", "\xEE\x80\x80", stored, "", kSaslPrepProhibited},
        // Section 2.4: RandALCat text begins and ends with one and has no LCat.
        {"all right-to-left", "\xD8\xA7\xD8\xA8", stored, "\xD8\xA7\xD8\xA8", kOk},
        {"right-to-left around a letter", "\xD8\xA7" "a\xD8\xA8", stored, "", kSaslPrepProhibited},
        // Section 2.5 with RFC 3454 section 7: unassigned in Unicode 3.2 (U+0221).
        {"unassigned in a stored string", "\xC8\xA1", stored, "", kSaslPrepUnassigned},
        {"unassigned in a query", "\xC8\xA1", query, "\xC8\xA1", kOk},
        // Not UTF-8 (RFC 3629 section 3).
        {"stray continuation byte", "a\x80", stored, "", kSaslPrepNotUtf8},
        {"overlong NUL", "\xC0\x80", stored, "", kSaslPrepNotUtf8},
        {"surrogate", "\xED\xA0\x80", stored, "", kSaslPrepNotUtf8},
        {"above U+10FFFF", "\xF4\x90\x80\x80", stored, "", kSaslPrepNotUtf8},
        {"cut sequence", "caf\xC3", stored, "", kSaslPrepNotUtf8},
        {"empty", "", stored, "", kOk},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        char out[256];
        const int32_t result = SaslPrep(row.text.c_str(), row.use, out, sizeof out);
        if (row.code == kOk) {
            ASSERT_EQ(result, static_cast<int32_t>(row.prepared.size()));
            EXPECT_EQ(std::string(out), row.prepared);
        } else {
            EXPECT_EQ(result, row.code);
            EXPECT_STREQ(out, "");
        }
    }
}

TEST(SaslPrep, TheRoomIsNeverPassed) {
    char out[8];
    // ASCII and prepared text alike: 7 bytes fit, 8 do not.
    EXPECT_EQ(SaslPrep("1234567", SaslPrepUse::kStored, out, sizeof out), 7);
    EXPECT_EQ(SaslPrep("12345678", SaslPrepUse::kStored, out, sizeof out), kSaslPrepTooLong);
    EXPECT_STREQ(out, "");
    // U+FDFA grows to 18 code points, 33 bytes of UTF-8.
    EXPECT_EQ(SaslPrep("\xEF\xB7\xBA", SaslPrepUse::kStored, out, sizeof out), kSaslPrepTooLong);
    char wide[64];
    EXPECT_EQ(SaslPrep("\xEF\xB7\xBA", SaslPrepUse::kStored, wide, sizeof wide), 33);
    // More code points than the work room holds.
    std::string many;
    for (int32_t i = 0; i < kSaslPrepCodePoints; ++i) many += "\xC3\xA9";
    std::string big(4 * kSaslPrepCodePoints, '\0');
    EXPECT_EQ(SaslPrep(many.c_str(), SaslPrepUse::kStored, big.data(), static_cast<int32_t>(big.size())),
              kSaslPrepTooLong);
    EXPECT_EQ(SaslPrep("x", SaslPrepUse::kStored, out, 0), kSaslPrepTooLong);
    EXPECT_EQ(SaslPrep(nullptr, SaslPrepUse::kStored, out, sizeof out), 0);
}

}  // namespace
}  // namespace zem
