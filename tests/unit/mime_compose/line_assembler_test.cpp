// The text reader and line assembler of outgoing messages: line ends, wrapping, '~'
// replacement, quoted-printable escapes and soft breaks, dot-stuffing, the line-buffer
// bound, and the same lines whether the text comes from memory or from a file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "smtp/message.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "platform/platform.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zem {
namespace {

class LineAssemblerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zemAttach(1), 1);
        zemIntegerParam(0, ZEM_MAX_LINE_LENGTH, 78);
        zemIntegerParam(0, ZEM_PASS_8BIT, 0);
        channel_ = ChannelAt(0);
    }
    void TearDown() override { zemRelease(); }

    // Every line the assembler makes of `text` in body format `format`.
    std::vector<std::string> LinesOf(const std::string &text, uint32_t format) {
        text_ = text;
        channel_->options.bodyFormat = static_cast<BodyFormat>(format);
        channel_->send->textCursor = text_.c_str();
        channel_->send->textFromMemory = 1;
        return Drain();
    }

    std::vector<std::string> Drain() {
        GetMsgChar(*channel_, 1);
        channel_->send->pendingChar = 0;
        std::vector<std::string> lines;
        int32_t length;
        while ((length = AssembleLine(*channel_, channel_->conn.lineBuffer)) >= 0) {
            EXPECT_EQ(length, static_cast<int32_t>(std::string(channel_->conn.lineBuffer).size()));
            lines.emplace_back(channel_->conn.lineBuffer);
            if (lines.size() > 10000) break;
        }
        return lines;
    }

    Channel *channel_ = nullptr;
    std::string text_;
};

struct AssemblerCase {
    const char *name;
    uint32_t format;
    std::string text;
    std::vector<std::string> lines;
};

const std::string k64(64, 'x');
const std::string k77(77, 'a');

const AssemblerCase kCases[] = {
    {"LfAndCrLfGiveTheSameLines", 0, "a\r\nb\nc", {"a", "b", "c"}},
    // A bare CR ends a line (RFC 5322 section 2.3), in plain and quoted-printable text.
    {"BareCrEndsALine", 0, "a\rb\r\n\rc\r", {"a", "b", "", "c"}},
    {"QuotedBareCrEndsALine", 1, "a \rb\r\r\nc", {"a=20", "b", "", "c"}},
    {"EmptyTextGivesNoLines", 0, "", {}},
    {"EmptyLinesStay", 0, "a\n\nb\n", {"a", "", "b"}},
    // A word was once cut at 78 characters; plain lines now break only at a blank.
    {"HundredLettersAreNeverCut", 0, std::string(100, 'w'), {std::string(100, 'w')}},
    {"BreaksAfterABlankAtColumn65", 0, k64 + " " + std::string(35, 'y'),
     {k64 + " ", std::string(35, 'y')}},
    {"BlankBeforeWrapColumnDoesNotBreak", 0, "ab cd", {"ab cd"}},
    {"CutOnTheLineEndAddsNoEmptyLine", 0, std::string(78, 'w') + "\nb", {std::string(78, 'w'), "b"}},
    {"HtmlIsNeverWrapped", 2, std::string(100, 'w'), {std::string(100, 'w')}},
    // A tab once became '~' too; it is white space every reader shows, so it stays.
    {"NonPrintableBecomesTilde", 0, "\xe9\tz", {"~\tz"}},
    {"HtmlAlsoShowsTilde", 2, "\x01", {"~"}},
    {"DotIsStuffedPlain", 0, ".\n.a\nb.", {"..", "..a", "b."}},
    {"DotIsStuffedHtml", 2, ".x", {"..x"}},
    {"DotIsStuffedQuoted", 1, ".x", {"..x"}},
    {"QuotedEscapes", 1, "a=b\xe9\tc d", {"a=3Db=E9=09c d"}},
    // Mended: a blank at a line's end once stayed a blank, and quoted lines ran to 80
    // characters; now the blank is encoded and a line holds 76 with its '=' (RFC 2045
    // section 6.7 rules 3 and 5). A continuation line that begins with '.' is stuffed.
    {"QuotedBlankAtEndIsEncoded", 1, "a \n b \t\n", {"a=20", " b =09"}},
    {"QuotedSoftBreakBeforeTheLimit", 3, k77 + "bcd", {std::string(75, 'a') + "=", "aabcd"}},
    {"QuotedContinuationDotIsStuffed", 4, std::string(75, 'a') + ".b", {std::string(75, 'a') + "=", "..b"}},
    {"QuotedEscapeAtTheLimit", 9, std::string(72, 'a') + "==", {std::string(72, 'a') + "=3D=", "=3D"}},
    {"UnknownFormatIsPlain", 5, "a=b", {"a=b"}},
};

void PrintTo(const AssemblerCase &row, std::ostream *out) { *out << row.name; }

class AssemblerTable : public LineAssemblerTest,
                       public ::testing::WithParamInterface<AssemblerCase> {};

TEST_P(AssemblerTable, MakesTheLines) {
    const AssemblerCase &row = GetParam();
    EXPECT_EQ(LinesOf(row.text, row.format), row.lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, AssemblerTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LineAssemblerTest, Pass8BitKeepsBytesInPlainText) {
    zemIntegerParam(0, ZEM_PASS_8BIT, 1);
    EXPECT_EQ(LinesOf("\xe9\tz", 0), std::vector<std::string>{"\xe9\tz"});
}

TEST_F(LineAssemblerTest, MaxLineLengthSetsTheWrapColumnToo) {
    zemIntegerParam(0, ZEM_MAX_LINE_LENGTH, 40);  // wrap column 22
    std::string text = std::string(21, 'a') + " " + std::string(30, 'b');
    EXPECT_EQ(LinesOf(text, 0),
              (std::vector<std::string>{std::string(21, 'a') + " ", std::string(30, 'b')}));
}

// A line that does not fit lineBuffer goes out in pieces that do, each its own line.
TEST_F(LineAssemblerTest, HtmlLineLongerThanTheBufferGoesOutInPieces) {
    std::string text = std::string(".") + std::string(4999, 'h') + "\nend";
    std::vector<std::string> lines = LinesOf(text, 2);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(".") + text.substr(0, kAssembledChars));
    EXPECT_EQ(lines[1], std::string(kAssembledChars, 'h'));
    EXPECT_EQ(lines[2], std::string(5000 - 2 * kAssembledChars, 'h'));
    EXPECT_EQ(lines[3], "end");
}

TEST_F(LineAssemblerTest, QuotedLinesStayInsideTheBufferWithAHugeLineLength) {
    zemIntegerParam(0, ZEM_MAX_LINE_LENGTH, 100000);
    std::vector<std::string> lines = LinesOf(std::string(3000, '\xff'), 1);
    ASSERT_GE(lines.size(), 2u);
    for (const std::string &line : lines) {
        EXPECT_LE(line.size(), static_cast<size_t>(kAssembledChars + 1));
    }
    EXPECT_EQ(lines[0].back(), '=');
}

// Whatever the bytes and the line length, a line never holds a line end, never outgrows
// the buffer, and never goes out as a lone "." that would end the DATA stream.
TEST_F(LineAssemblerTest, RandomTextNeverBreaksTheLineRules) {
    std::mt19937 random(2024);
    for (int round = 0; round < 60; ++round) {
        zemIntegerParam(0, ZEM_MAX_LINE_LENGTH, static_cast<int32_t>(random() % 3000) + 1);
        std::string text(random() % 6000, '\0');
        for (char &byte : text) {
            uint32_t pick = random() % 8;
            byte = pick == 0 ? '\n' : pick == 1 ? '.' : pick == 2 ? '\r' : static_cast<char>(random() % 255 + 1);
        }
        for (uint32_t format : {0u, 1u, 2u}) {
            for (const std::string &line : LinesOf(text, format)) {
                ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
                ASSERT_LE(line.size(), static_cast<size_t>(kAssembledChars + 2));
                ASSERT_NE(line, ".");
                if (line[0] == '.') {
                    ASSERT_EQ(line[1], '.') << line;
                }
            }
        }
    }
}

// The reader refills its 2048-byte block whenever one line's worth is left, so lines
// that straddle block boundaries come out whole, from memory and from a file alike.
TEST_F(LineAssemblerTest, FileAndMemoryGiveTheSameLinesAcrossBlocks) {
    std::string text;
    for (int i = 0; text.size() < 9000; ++i)
        text += std::string(static_cast<size_t>(i * 7 % 90), static_cast<char>('a' + i % 26)) +
                (i % 3 ? "\r\n" : "\n");
    for (uint32_t format : {0u, 1u, 2u}) {
        std::vector<std::string> fromMemory = LinesOf(text, format);
        std::string dir = zemtest::MakeScratchDir("assembler");
        std::string path = dir + "/text.txt";
        zemtest::WriteFileBytes(path, text);
        channel_->send->fileHandle = FileOpenRead(path.c_str());
        ASSERT_GT(channel_->send->fileHandle, 0);
        channel_->send->textFromMemory = 0;
        channel_->counters.bytesRead = 0;
        EXPECT_EQ(Drain(), fromMemory) << "format " << format;
        EXPECT_EQ(channel_->counters.bytesRead, static_cast<int32_t>(text.size()));
        FileClose(channel_->send->fileHandle);
        channel_->send->fileHandle = 0;
        zemtest::RemoveTree(dir);
    }
}

}  // namespace
}  // namespace zem
