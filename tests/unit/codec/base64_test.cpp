// Base64: the run encoder's padding, the line decoder's zeroed tail, the exports, and
// round trips of random data of every length 0..200 checked against Python's base64.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "zem.h"

namespace zem {
namespace {

std::string Encode(const std::string &data) {
    std::string out(4 * (data.size() / 3 + 1) + 2 * (data.size() / 57 + 1), '\0');
    out.resize(zemEncodeBuffer(data.data(), out.data(), static_cast<int32_t>(data.size())));
    return out;
}

std::string Decode(const std::string &text) {
    std::string out(3 * (text.size() / 4) + 4, '\x7f');
    out.resize(zemDecodeBuffer(text.data(), out.data(), static_cast<int32_t>(text.size())));
    return out;
}

TEST(Base64Encode, LineLengthsAndResults) {
    const struct {
        int32_t length;
        int32_t result;
    } cases[] = {{57, 78}, {58, 84}, {1, 6}, {2, 6}, {3, 6}, {114, 156}, {0, 0}, {-4, 0}};
    for (const auto &c : cases) {
        std::string data(c.length > 0 ? c.length : 0, 'x');
        char out[256];
        memset(out, '#', sizeof out);
        EXPECT_EQ(zemEncodeBuffer(data.data(), out, c.length), c.result) << c.length;
        EXPECT_EQ(out[c.result], '#') << "no NUL or other byte after the output";
    }
    std::string twoLines = Encode(std::string(58, 'x'));
    EXPECT_EQ(twoLines.substr(76, 2), "\r\n");
    EXPECT_EQ(twoLines.substr(78), "eA==\r\n");
    EXPECT_EQ(zemEncodeBuffer(nullptr, nullptr, 5), 0);
}

TEST(Base64Encode, PaddingIgnoresTheBytesAfterTheSource) {
    const char afterOne[] = {'M', '\xff', '\xff'};
    const char afterTwo[] = {'M', 'a', '\xff'};
    char out[8];
    EXPECT_EQ(Base64EncodeRun(afterOne, out, 1), 4);
    EXPECT_EQ(std::string(out, 6), "TQ==\r\n");
    EXPECT_EQ(Base64EncodeRun(afterTwo, out, 2), 4);
    EXPECT_EQ(std::string(out, 6), "TWE=\r\n");
}

TEST(Base64EncodeLine, OneLineBoundedToWholeGroups) {
    const struct {
        const char *text;
        int32_t size;
        const char *expected;
    } cases[] = {
        {"\0user\0secret", 64, "AHVzZXIAc2VjcmV0"},  // the PLAIN response of RFC 4616
        {"username", 64, "dXNlcm5hbWU="},
        {"username", 13, "dXNlcm5hbWU="},
        {"username", 12, "dXNlcm5h"},  // the last group does not fit with the NUL
        {"abc", 4, ""},
        {"abc", 1, ""},
    };
    for (const auto &c : cases) {
        char out[64];
        memset(out, '#', sizeof out);
        const int32_t n = c.text[0] == '\0' ? 12 : static_cast<int32_t>(strlen(c.text));
        EXPECT_EQ(Base64EncodeLine(c.text, n, out, c.size), static_cast<int32_t>(strlen(c.expected)));
        EXPECT_STREQ(out, c.expected) << c.size;
        if (c.size < 64) {
            EXPECT_EQ(out[c.size], '#');
        }
    }
    char untouched = '#';
    EXPECT_EQ(Base64EncodeLine("abc", 3, &untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(Base64Value, AlphabetAndEverythingElseZero) {
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) EXPECT_EQ(Base64Value(alphabet[i]), i);
    for (char ch : {'=', ' ', '\r', '\n', '-', '\0', '\x80', '\xff'}) {
        EXPECT_EQ(Base64Value(ch), 0) << static_cast<int>(ch);
    }
}

TEST(Base64DecodeLine, ClearsExactlyTheTailItPromises) {
    const struct {
        const char *line;
        int32_t result;
        const char *bytes;
    } cases[] = {
        {"TWFu", 3, "Man"},
        {"TWE=", 2, "Ma"},
        {"TQ==", 1, "M"},
        {"TWFuTQ==", 4, "ManM"},
        {"TWFuTW", 3, "Man"},  // the incomplete group is dropped
        {"TWF", 0, ""},        // no group at all
        {"TW", 0, nullptr},    // 2 characters or fewer: nothing written
        {"", 0, nullptr},
    };
    for (const auto &c : cases) {
        const int32_t len = static_cast<int32_t>(strlen(c.line));
        char out[32];
        memset(out, '#', sizeof out);
        EXPECT_EQ(Base64DecodeLine(c.line, out, len), c.result) << c.line;
        if (c.bytes == nullptr) {
            EXPECT_EQ(out[0], '#');
            continue;
        }
        const int32_t cleared = 3 * (len / 4) + 4;
        EXPECT_EQ(std::string(out, c.result), c.bytes);
        for (int32_t i = c.result; i < cleared; ++i) EXPECT_EQ(out[i], '\0') << c.line << i;
        EXPECT_EQ(out[cleared], '#') << c.line;
    }
}

TEST(Base64Decode, LinesEndAtCr) {
    const struct {
        const char *text;
        const char *bytes;
    } cases[] = {
        {"TWFu\r\nTWE=\r\n", "ManMa"},
        {"TWFu\r\nTWE=", "ManMa"},
        {"\r\nTWFu\r\nTWE=\r\n", "ManMa"},
        {"TWFu\r\r\n\n\rTWE=", "ManMa"},
        {"TW\r\nFu", ""},        // each line on its own: both halves are too short
        {"TWFuTW\r\nFu", "Man"},
        {"\r\n", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;

    // Only what follows a line is skipped: a leading LF belongs to the first line.
    EXPECT_EQ(Decode("\nTWFu\r\n"), std::string("\x01\x35\x85"));

    // LF alone does not end a line: it decodes as a character of value 0, here in the
    // group "\nTWF" (0, 19, 22, 5), and the trailing "u" is dropped.
    EXPECT_EQ(Decode("TWFu\nTWFu"), std::string("Man\x01\x35\x85"));

    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(zemDecodeBuffer("TWF", out, 3), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], '\0');
    EXPECT_EQ(out[4], '#');
    EXPECT_EQ(zemDecodeBuffer("TWFu", out, 0), 0);
    EXPECT_EQ(zemDecodeBuffer(nullptr, out, 4), 0);
}

// Writes random data of every length 0..200, has Python encode each (base64.encodebytes:
// lines of 76 characters and LF) and compares with our CR LF lines, both ways.
TEST(Base64RoundTrip, RandomDataAgainstPython) {
    constexpr int kMaxLength = 200;
    char pattern[] = "/tmp/zem_base64_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::mt19937 random(20261218);
    std::vector<std::string> data;
    for (int n = 0; n <= kMaxLength; ++n) {
        std::string bytes(n, '\0');
        for (char &b : bytes) b = static_cast<char>(random() & 255);
        std::ofstream(dir + "/d" + std::to_string(n), std::ios::binary) << bytes;
        data.push_back(bytes);
    }
    const std::string command =
        "/usr/bin/python3 -c \"import base64,sys\n"
        "d=sys.argv[1]\n"
        "for n in range(" + std::to_string(kMaxLength + 1) + "):\n"
        "  b=open(d+'/d%d'%n,'rb').read()\n"
        "  open(d+'/e%d'%n,'wb').write(base64.encodebytes(b))\n"
        "  open(d+'/l%d'%n,'wb').write(base64.b64encode(b))\n\" " + dir;
    ASSERT_EQ(system(command.c_str()), 0);

    for (int n = 0; n <= kMaxLength; ++n) {
        std::stringstream lines, line;
        lines << std::ifstream(dir + "/e" + std::to_string(n), std::ios::binary).rdbuf();
        line << std::ifstream(dir + "/l" + std::to_string(n), std::ios::binary).rdbuf();
        std::string expected;
        for (char ch : lines.str()) {
            if (ch == '\n') expected += '\r';
            expected += ch;
        }
        const std::string ours = Encode(data[n]);
        EXPECT_EQ(ours, expected) << n;
        EXPECT_EQ(Decode(ours), data[n]) << n;
        // Decoding in two calls, split after any line's CR LF, gives the same bytes.
        for (size_t split = 2; split < ours.size(); ++split) {
            if (ours[split - 1] != '\n') continue;
            EXPECT_EQ(Decode(ours.substr(0, split)) + Decode(ours.substr(split)), data[n])
                << n << " split at " << split;
        }

        char one[300];
        EXPECT_EQ(Base64EncodeLine(data[n].data(), n, one, sizeof one),
                  static_cast<int32_t>(line.str().size()));
        EXPECT_EQ(std::string(one), line.str()) << n;
    }
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
}  // namespace zem
