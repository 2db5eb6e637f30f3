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

// Bodies long enough for whole runs of groups: in lines of 76 characters, in lines whose
// length splits groups across the line ends, with blanks and junk inside the runs, with
// padding; whole, byte by byte and split at every position.
TEST(Base64Stream, LongBodiesInEveryLineShape) {
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte * 7 + round);
    }
    bytes += "xy";  // a padded last group
    std::string encoded(bytes.size() * 2, '\0');
    encoded.resize(static_cast<size_t>(EncodeBuffer(bytes.data(), encoded.data(), static_cast<int32_t>(bytes.size()))));
    std::string flat;
    for (char ch : encoded) {
        if (ch != '\r' && ch != '\n') flat += ch;
    }
    std::string shortLines, junk;
    for (size_t i = 0; i < flat.size(); ++i) {
        shortLines += flat[i];
        if (i % 30 == 29) shortLines += "\r\n";
        junk += flat[i];
        if (i % 13 == 5) junk += i % 2 ? " " : "*\t";
    }
    for (const std::string &body : {encoded, shortLines, junk, flat + "\r\nQUJD\r\n"}) {
        EXPECT_EQ(Decode({body}), bytes);
        std::vector<std::string> single;
        for (char ch : body) single.emplace_back(1, ch);
        EXPECT_EQ(Decode(single), bytes);
        for (size_t at = 0; at <= body.size(); ++at) {
            ASSERT_EQ(Decode({body.substr(0, at), body.substr(at)}), bytes) << "split at " << at;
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
