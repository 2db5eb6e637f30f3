// The text reader and line assembler against a reference copy of the one-call-per-
// character versions they replaced: after every line the same line, result, reader
// position, block contents, byte counter and look-ahead, and for files the same reads and
// the same "GetMsgChar:Read" log records, over all body formats that differ, line lengths
// around every bound, 8-bit passing on and off, and random texts full of line ends, dots,
// '=' and 8-bit bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/quoted.h"
#include "smtp/message.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zem {
namespace {

// ---- Reference copy of the replaced reader and assembler -------------------------------

namespace ref {

int32_t Byte(char ch) { return static_cast<unsigned char>(ch); }

int32_t OldGetMsgChar(Channel &channel, int32_t reset) {
    if (reset != 0) {
        channel.send->readPos = channel.send->readLimit = channel.send->readEof = 0;
        return 0;
    }
    if (channel.send->readEof != 0) {
        if (channel.send->readPos == channel.send->readLimit) return 0;
        return Byte(channel.send->readBuffer[channel.send->readPos++]);
    }
    int32_t unread = channel.send->readLimit - channel.send->readPos;
    if (unread > 0 && unread > gSettings.maxLineLength) return Byte(channel.send->readBuffer[channel.send->readPos++]);
    std::memmove(channel.send->readBuffer, channel.send->readBuffer + channel.send->readPos, unread);
    channel.send->readPos = 0;
    int32_t room = kLineChars - unread;
    int32_t got = 0;
    if (channel.send->textFromMemory != 0) {
        while (got < room && channel.send->textCursor[got] != '\0') {
            channel.send->readBuffer[unread + got] = channel.send->textCursor[got];
            ++got;
        }
        channel.send->textCursor += got;
    } else {
        got = FileRead(channel.send->fileHandle, channel.send->readBuffer + unread, room);
        LogFormat(channel.log, "GetMsgChar:Read %d bytes\r\n", got);
    }
    if (got <= 0) {
        channel.send->readEof = 1;
        got = 0;
    }
    channel.counters.bytesRead += got;
    channel.send->readLimit = unread + got;
    if (channel.send->readLimit == 0) return 0;
    return Byte(channel.send->readBuffer[channel.send->readPos++]);
}

int32_t NextChar(Channel &channel) {
    if (channel.send->pendingChar == 0) return OldGetMsgChar(channel, 0);
    int32_t ch = Byte(channel.send->pendingChar);
    channel.send->pendingChar = 0;
    return ch;
}

// Mended: a bare CR once was dropped; it ends a line as CR LF and a bare LF do.
void TakeLineFeedAfterCr(Channel &channel) {
    int32_t ch = NextChar(channel);
    if (ch != '\n') channel.send->pendingChar = static_cast<char>(ch);
}

void SkipLineEndAfterCut(Channel &channel) {
    int32_t ch = NextChar(channel);
    if (ch == '\r') {
        TakeLineFeedAfterCr(channel);
    } else if (ch != '\n') {
        channel.send->pendingChar = static_cast<char>(ch);
    }
}

int32_t OldAssembleLine(Channel &channel, char *line) {
    const uint32_t format = static_cast<uint32_t>(channel.options.bodyFormat);
    const bool quoted = format == 1 || format == 3 || format == 4 || format == 9;
    const bool wraps = channel.options.bodyFormat != BodyFormat::kHtml;
    const int32_t maxLength = gSettings.maxLineLength;
    int32_t count = 0;
    int32_t taken = 0;
    int32_t ch = 0;
    for (;;) {
        ch = NextChar(channel);
        if (ch == 0) break;
        ++taken;
        if (ch == '\r') {
            TakeLineFeedAfterCr(channel);
            break;
        }
        if (ch == '\n') break;
        if (!quoted) {
            // A tab stays a tab since the mend that stopped making it '~'.
            line[count++] = IsPrintable(static_cast<char>(ch)) || ch == '\t' || gSettings.pass8Bit != 0
                                ? static_cast<char>(ch)
                                : '~';
            // Mended: a plain line once was also cut at maxLength, inside a word.
            bool cut = count >= kAssembledChars || (wraps && count >= gSettings.wrapColumn && ch == ' ');
            if (cut) {
                SkipLineEndAfterCut(channel);
                break;
            }
            continue;
        }
        // Mended rules: at most 76 characters with the soft break's '=', and a blank
        // before a line end encoded (RFC 2045 section 6.7 rules 5 and 3); the old ones
        // made lines of up to 80 characters and let a blank end a line.
        channel.send->pendingChar = static_cast<char>(OldGetMsgChar(channel, 0));
        const char next = channel.send->pendingChar;
        const bool lineEnds = next == '\0' || next == '\r' || next == '\n';
        if (IsPrintable(static_cast<char>(ch)) && ch != '=' && !(ch == ' ' && lineEnds)) {
            line[count++] = static_cast<char>(ch);
        } else {
            QuoteChar(static_cast<char>(ch), line + count);
            count += 3;
        }
        const int32_t limit = maxLength < 76 ? maxLength : 76;
        const int32_t nextWidth = IsPrintable(next) && next != '=' && next != ' ' ? 1 : 3;
        if (!lineEnds && count + nextWidth + 1 > limit) {
            line[count++] = '=';
            break;
        }
    }
    if (taken == 0 && ch == 0) return -1;
    if (count > 0 && line[0] == '.') {
        std::memmove(line + 1, line, count);
        line[0] = '.';
        ++count;
    }
    line[count] = '\0';
    return count;
}

}  // namespace ref

// ---- Texts and settings -------------------------------------------------------------------

// Lines of random lengths (some far beyond every bound) of printable characters, blanks,
// dots, '=', CRs, 8-bit bytes and, for files, NULs.
std::string RandomText(std::mt19937 &random, size_t length, bool withNul) {
    std::string text;
    while (text.size() < length) {
        const uint32_t kind = random() % 10;
        size_t lineLength = kind < 6 ? random() % 90 : kind < 9 ? random() % 300 : random() % 5000;
        for (size_t i = 0; i < lineLength && text.size() < length; ++i) {
            const uint32_t r = random() % 100;
            char ch;
            if (r < 55) ch = static_cast<char>('a' + random() % 26);
            else if (r < 70) ch = ' ';
            else if (r < 75) ch = '.';
            else if (r < 79) ch = '=';
            else if (r < 82) ch = '\r';
            else if (r < 90) ch = static_cast<char>(128 + random() % 128);
            else ch = static_cast<char>(1 + random() % 127);
            if (withNul && r == 99) ch = '\0';
            text += ch;
        }
        text += random() % 3 == 0 ? "\r\n" : "\n";
    }
    text.resize(length);
    return text;
}

// Line lengths around the wrap column, the soft-break rules, the buffer and the block.
constexpr int32_t kLineLengths[] = {-1, 0, 1, 2, 3, 4, 19, 20, 76, 78, 1000, 2039, 2040,
                                    2046, 2047, 2048, 2049, 100000};
constexpr uint32_t kFormats[] = {0, 1, 2, 5, 9};  // plain, quoted, unwrapped, other, quoted

class AssemblerEquivalence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zemAttach(2), 1);
        fresh_ = ChannelAt(0);
        old_ = ChannelAt(1);
    }
    void TearDown() override { zemRelease(); }

    void Prepare(Channel &channel, uint32_t format) {
        channel.options.bodyFormat = static_cast<BodyFormat>(format);
        channel.counters.bytesRead = 0;
        GetMsgChar(channel, 1);
        channel.send->pendingChar = 0;
    }

    // Drains both channels line by line and compares everything after each line.
    void ExpectSameLines(const std::string &what) {
        for (int line = 0;; ++line) {
            const int32_t got = AssembleLine(*fresh_, fresh_->conn.lineBuffer);
            const int32_t want = ref::OldAssembleLine(*old_, old_->conn.lineBuffer);
            ASSERT_EQ(got, want) << what << " line " << line;
            if (got >= 0) {
                ASSERT_STREQ(fresh_->conn.lineBuffer, old_->conn.lineBuffer) << what << " line " << line;
            }
            ASSERT_EQ(fresh_->send->readPos, old_->send->readPos) << what << " line " << line;
            ASSERT_EQ(fresh_->send->readLimit, old_->send->readLimit) << what << " line " << line;
            ASSERT_EQ(fresh_->send->readEof, old_->send->readEof) << what << " line " << line;
            ASSERT_EQ(fresh_->counters.bytesRead, old_->counters.bytesRead) << what << " line " << line;
            ASSERT_EQ(fresh_->send->pendingChar, old_->send->pendingChar) << what << " line " << line;
            ASSERT_EQ(0, std::memcmp(fresh_->send->readBuffer, old_->send->readBuffer,
                                     static_cast<size_t>(old_->send->readLimit)))
                << what << " line " << line;
            if (got < 0) return;
        }
    }

    Channel *fresh_ = nullptr;
    Channel *old_ = nullptr;
};

TEST_F(AssemblerEquivalence, TextFromMemory) {
    std::mt19937 random(31);
    std::vector<std::string> texts = {"", ".", "\n", "a", std::string(5000, '.'),
                                      std::string(3000, '=') + "\n.\n", std::string(4100, ' ')};
    for (int i = 0; i < 4; ++i) texts.push_back(RandomText(random, 3000 + random() % 6000, false));
    for (int32_t lineLength : kLineLengths) {
        zemIntegerParam(0, ZEM_MAX_LINE_LENGTH, lineLength);
        for (int32_t pass8Bit : {0, 1}) {
            zemIntegerParam(0, ZEM_PASS_8BIT, pass8Bit);
            for (uint32_t format : kFormats) {
                for (const std::string &text : texts) {
                    for (Channel *channel : {fresh_, old_}) {
                        channel->send->textCursor = text.c_str();
                        channel->send->textFromMemory = 1;
                        Prepare(*channel, format);
                    }
                    ExpectSameLines("length " + std::to_string(lineLength) + " format " +
                                    std::to_string(format) + " text of " + std::to_string(text.size()));
                    if (HasFatalFailure()) return;
                    EXPECT_EQ(fresh_->send->textCursor, old_->send->textCursor);
                }
            }
        }
    }
}

TEST_F(AssemblerEquivalence, TextFromFileWithTheSameReadsAndLogRecords) {
    std::mt19937 random(32);
    const std::string dir = zemtest::MakeScratchDir("assembler-equivalence");
    const std::string textPath = dir + "/text.txt";
    const std::string freshLog = dir + "/fresh.log", oldLog = dir + "/old.log";
    for (int round = 0; round < 3; ++round) {
        zemtest::WriteFileBytes(textPath, RandomText(random, 2000 + random() % 7000, true));
        for (int32_t lineLength : kLineLengths) {
            zemIntegerParam(0, ZEM_MAX_LINE_LENGTH, lineLength);
            zemIntegerParam(0, ZEM_PASS_8BIT, round % 2);
            for (uint32_t format : kFormats) {
                for (Channel *channel : {fresh_, old_}) {
                    channel->send->fileHandle = FileOpenRead(textPath.c_str());
                    ASSERT_GT(channel->send->fileHandle, 0);
                    channel->log.handle = FileCreate((channel == fresh_ ? freshLog : oldLog).c_str());
                    ASSERT_GT(channel->log.handle, 0);
                    channel->send->textFromMemory = 0;
                    Prepare(*channel, format);
                }
                ExpectSameLines("file, length " + std::to_string(lineLength) + " format " +
                                std::to_string(format));
                for (Channel *channel : {fresh_, old_}) {
                    FileClose(channel->send->fileHandle);
                    FileClose(channel->log.handle);
                    channel->send->fileHandle = 0;
                    channel->log.handle = 0;
                }
                if (HasFatalFailure()) return;
                const std::string log = zemtest::ReadFile(freshLog);
                EXPECT_EQ(log, zemtest::ReadFile(oldLog));
                EXPECT_NE(log.find("GetMsgChar:Read"), std::string::npos);
            }
        }
    }
    zemtest::RemoveTree(dir);
}

}  // namespace
}  // namespace zem
