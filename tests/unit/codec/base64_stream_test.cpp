// The RFC 2045 base64 stream decoder: characters outside the alphabet skipped, groups
// across calls, padding ends the data, unpadded tails of 2 and 3 characters. Every input
// is fed whole, one byte at a time, and split in two at every position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/base64.h"

namespace zem {
namespace {

struct StreamRow {
    std::string input;
    std::string bytes;
};

const StreamRow kRows[] = {
    {"", ""},
    {"QUJD", "ABC"},
    {"QUJDRA==", "ABCD"},
    {"QUJDREU=", "ABCDE"},
    {"QUJDRA", "ABCD"},             // unpadded group of 2: one byte
    {"QUJDREU", "ABCDE"},           // unpadded group of 3: two bytes
    {"QUJDR", "ABC"},               // a lone leftover character yields nothing
    {"QU\r\nJD\r\n", "ABC"},        // a group across lines, CR LF skipped
    {"Q U\tJ\r\nD", "ABC"},         // blanks and tabs inside
    {"QU*J!D", "ABC"},              // junk outside the alphabet skipped
    {"QQ==QUJD", "A"},              // padding ends the data
    {"+/+/", std::string("\xfb\xff\xbf", 3)},
    {"AAEC", std::string("\x00\x01\x02", 3)},
};

std::string Decode(const std::vector<std::string> &pieces) {
    Base64Stream stream;
    Base64StreamStart(stream);
    std::string out;
    for (const std::string &piece : pieces) {
        std::vector<char> buffer(piece.size() + 4);
        int32_t produced = Base64StreamDecode(stream, piece.data(), static_cast<int32_t>(piece.size()), buffer.data());
        out.append(buffer.data(), static_cast<size_t>(produced));
    }
    char tail[4];
    int32_t produced = Base64StreamFinish(stream, tail);
    out.append(tail, static_cast<size_t>(produced));
    return out;
}

TEST(Base64Stream, WholeBytewiseAndSplitAtEveryPosition) {
    for (const StreamRow &row : kRows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(Decode({row.input}), row.bytes);
        std::vector<std::string> bytes;
        for (char ch : row.input) bytes.emplace_back(1, ch);
        EXPECT_EQ(Decode(bytes), row.bytes);
        for (size_t at = 0; at <= row.input.size(); ++at) {
            EXPECT_EQ(Decode({row.input.substr(0, at), row.input.substr(at)}), row.bytes) << "split at " << at;
        }
    }
}

TEST(Base64Stream, StartForgetsTheLastBody) {
    Base64Stream stream;
    Base64StreamStart(stream);
    char out[8];
    EXPECT_EQ(Base64StreamDecode(stream, "QQ==", 4, out), 1);
    Base64StreamStart(stream);
    EXPECT_EQ(Base64StreamDecode(stream, "QUJD", 4, out), 3);
    EXPECT_EQ(std::string(out, 3), "ABC");
}

}  // namespace
}  // namespace zem
