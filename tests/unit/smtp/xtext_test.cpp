// The xtext of ENVID and ORCPT (RFC 3461 section 4): which bytes go as they are, which as
// "+XX", and that a bound never cuts an encoded byte in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "smtp/dsn.h"

namespace zem {
namespace {

struct XtextCase {
    std::string raw;
    int32_t bound;
    const char *encoded;
};

const XtextCase kCases[] = {
    {"abc!~<>\"", 64, "abc!~<>\""},
    {"a+b=c", 64, "a+2Bb+3Dc"},
    {"two words", 64, "two+20words"},
    {"\xc3\xa9\x7f", 64, "+C3+A9+7F"},
    {std::string("nul\0x", 5), 64, "nul+00x"},
    {"", 64, ""},
    // Cut before the last whole character: "+2B" needs three places, only two are left.
    {"ab+c", 4, "ab"},
    {"ab+c", 5, "ab+2B"},
};

TEST(Xtext, EncodesAndCutsWhole) {
    for (const XtextCase &row : kCases) {
        SCOPED_TRACE(row.encoded);
        char out[80];
        std::fill(std::begin(out), std::end(out), '#');
        const int32_t length =
            XtextEncode(row.raw.data(), static_cast<int32_t>(row.raw.size()), out, row.bound);
        EXPECT_STREQ(out, row.encoded);
        EXPECT_EQ(length, static_cast<int32_t>(std::string(row.encoded).size()));
        EXPECT_EQ(out[row.bound + 1], '#');  // nothing written past the bound and its NUL
    }
}

}  // namespace
}  // namespace zem
