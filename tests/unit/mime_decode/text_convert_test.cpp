// The streaming charset converter the decoder writes text through (ZEM_UTF8): each text
// fed whole and split at every offset gives the same UTF-8, a character cut between two
// pieces held until the next, a byte that does not convert written as U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace zem {
namespace {

// Runs a table of texts through Convert, which opens a converter, feeds it the input as two pieces
// and gathers what comes out. The first test does this for each split offset and compares the text
// and the number of replacements with the row. What has to outlast a piece is kept in the
// converter, so the calls go open, convert, finish, close.
struct Row {
    const char *charset;
    std::string in;
    std::string out;
    int32_t replaced;
};

// In the second row \xFF can start no UTF-8 character and the last \xC3 lacks its second byte, so
// two U+FFFD are expected and replaced is 2. The literal is broken after \xFF because the hex
// escape would otherwise take the b as one more digit.
const Row kRows[] = {
    {"UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA7", 0},
    {"UTF-8", "a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 2},
    {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9", 0},
    {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 0},
    {"WINDOWS-1252", "\x93q\x94 \x80 \x81", "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC \xEF\xBF\xBD", 1},
    {"SHIFT_JIS", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC", 0},
    {"ISO-2022-JP", "\x1B$BF|K\\\x1B(B!", "\xE6\x97\xA5\xE6\x9C\xAC!", 0},
};

std::string Convert(const Row &row, size_t split, int32_t *replaced) {
    TextConverter converter{};
    EXPECT_TRUE(OpenTextConverter(converter, row.charset));
    std::string out;
    char room[kConvertRoomMin];
    for (const std::string &piece : {row.in.substr(0, split), row.in.substr(split)}) {
        const char *at = piece.data();
        int32_t left = static_cast<int32_t>(piece.size());
        while (left > 0) {
            int32_t used = 0;
            int32_t produced = ConvertText(converter, at, left, &used, room, kConvertRoomMin);
            out.append(room, static_cast<size_t>(produced));
            // A call may take bytes and write nothing while it holds part of a character, but one
            // that does neither would loop forever, hence the break below.
            EXPECT_TRUE(used > 0 || produced > 0);
            if (used == 0 && produced == 0) break;
            at += used;
            left -= used;
        }
    }
    // A character still incomplete at the end of the input can only be settled here, so replaced
    // is read after this call.
    out.append(room, static_cast<size_t>(FinishText(converter, room, kConvertRoomMin)));
    *replaced = converter.replaced;
    CloseTextConverter(converter);
    return out;
}

TEST(TextConverter, SameUtf8WholeAndSplitAtEveryOffset) {
    for (const Row &row : kRows) {
        // Offset 0 and offset size() each leave one piece empty, which is how the whole text gets
        // fed at once.
        for (size_t split = 0; split <= row.in.size(); ++split) {
            int32_t replaced = 0;
            EXPECT_EQ(Convert(row, split, &replaced), row.out) << row.charset << " split at " << split;
            EXPECT_EQ(replaced, row.replaced) << row.charset << " split at " << split;
        }
    }
}

TEST(TextConverter, AnUnknownCharsetIsRefused) {
    TextConverter converter{};
    EXPECT_FALSE(OpenTextConverter(converter, "x-unheard-of"));
    // A known charset name at the front is not enough: the whole string has to name one.
    EXPECT_FALSE(OpenTextConverter(converter, "utf-8; rm"));
    EXPECT_EQ(converter.handle, nullptr);
}

}  // namespace
}  // namespace zem
