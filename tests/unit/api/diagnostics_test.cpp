// zemDebug and zemStatistics: the texts and values each item gives.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "engine/channel.h"
#include "smtp/send_job.h"
#include "engine/slots.h"
#include "pop3/records.h"
#include "frame_fixture.h"
#include "zem.h"

namespace zem::test {
namespace {

using Diagnostics = AttachedTest;

// Checks what zemDebug copies into a caller's buffer and what zemStatistics returns for each item.
// The tests write known values straight into the channel records of the attached fixture, so no
// server or connection is needed, and then read them back through the exports. Tables pair an item
// with its expected answer, including items that do not exist. One test runs without the fixture
// to cover the calls made before an attach.
struct DebugRow {
    int32_t item;
    int32_t count;
    const char *expectedText;
    int32_t expectedResult;
};

// The text and the result are checked apart because they can differ: "250 OK\r\n" is copied with
// all its 8 characters but the result is 6.
TEST_F(Diagnostics, DebugItemsCopyTheChannelTexts) {
    Channel &ch = Record(0);
    std::strcpy(ch.conn.lastReply, "250 OK\r\n");
    std::strcpy(ch.download.savedNames, "a.txt,b.pdf");
    std::strcpy(ch.send->lastRecipient, "<rcpt@example.org>");
    const DebugRow rows[] = {
        {ZEM_DEBUG_LAST_REPLY, 200, "250 OK\r\n", 6},   // the line end is not counted
        {ZEM_DEBUG_LAST_REPLY, 7, "250 OK\r", 7},       // cut before the LF: all counted
        {ZEM_DEBUG_LAST_REPLY, 3, "250", 3},
        {ZEM_DEBUG_SAVED_NAMES, 100, "a.txt,b.pdf", 11},
        {ZEM_DEBUG_SAVED_NAMES, 5, "a.txt", 5},
        {ZEM_DEBUG_LAST_RECIPIENT, 100, "<rcpt@example.org>", 18},
        {ZEM_DEBUG_LAST_RECIPIENT, 0, "", 0},
        {99, 10, "?", 0},
        {0, 10, "?", 0},
        {-7, 0, "", 0},  // "?" needs a count of 1
        {ZEM_DEBUG_SERVER_IP, 16, "", 0},  // fewer than 17: nothing
        {ZEM_DEBUG_SERVER_IP, 17, "", 0},  // the channel holds no socket
        {ZEM_DEBUG_LOCAL_IP, 40, "", 0},
    };
    for (const DebugRow &row : rows) {
        SCOPED_TRACE("item " + std::to_string(row.item) + " count " + std::to_string(row.count));
        char buffer[256];
        // The filler makes a missing terminator show up. Rows with a count of 0 still expect an
        // empty string, so the buffer needs one byte more than the count.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(zemDebug(0, row.item, buffer, row.count), row.expectedResult);
        EXPECT_STREQ(buffer, row.expectedText);
    }
}

TEST_F(Diagnostics, LastReplyIsCopiedAt128CharactersAtMost) {
    std::memset(Record(1).conn.lastReply, 'r', kLastReplyChars);
    Record(1).conn.lastReply[kLastReplyChars] = '\0';
    char buffer[300];
    // The count of 299 leaves one byte of the 300 for the terminator. It is larger than the reply,
    // so the field's own limit decides the result.
    EXPECT_EQ(zemDebug(1, ZEM_DEBUG_LAST_REPLY, buffer, 299), kLastReplyChars);
}

TEST_F(Diagnostics, HeldLines) {
    char buffer[64];
    // No lines are held yet, which is an error and differs from the empty block further down,
    // which gives 0.
    EXPECT_EQ(zemDebug(2, ZEM_DEBUG_HELD_LINES, buffer, 63), ZEM_NULL_POINTER);
    char *held = AllocateMemory(2, kSlotHeldLines, 8);
    std::memcpy(held, "12345678", 8);  // fills the block: the copy stops at its size
    EXPECT_EQ(zemDebug(2, ZEM_DEBUG_HELD_LINES, buffer, 63), 8);
    EXPECT_STREQ(buffer, "12345678");
    EXPECT_EQ(zemDebug(2, ZEM_DEBUG_HELD_LINES, buffer, 3), 3);
    EXPECT_STREQ(buffer, "123");
    // A slot's number is ten times its channel plus its kind, so channel 2 starts at 20. The block
    // is freed before one of size 0 takes its place.
    FreeSlot(static_cast<uint32_t>(2 * 10 + kSlotHeldLines));
    ASSERT_NE(AllocateMemory(2, kSlotHeldLines, 0), nullptr);
    EXPECT_EQ(zemDebug(2, ZEM_DEBUG_HELD_LINES, buffer, 63), 0);
}

TEST_F(Diagnostics, DateLine) {
    char buffer[128];
    // The date line is written to the buffer although the result is 0, so a caller cannot take its
    // length from the result.
    EXPECT_EQ(zemDebug(0, ZEM_DEBUG_DATE_LINE, buffer, 127), 0);
    EXPECT_TRUE(std::regex_match(
        buffer, std::regex("Date: [A-Z][a-z]{2}, [1-9][0-9]? [A-Z][a-z]{2} [0-9]{4} "
                           "[0-9]{1,2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}")))
        << buffer;
    EXPECT_EQ(zemDebug(0, ZEM_DEBUG_DATE_LINE, buffer, 5), 0);
    EXPECT_STREQ(buffer, "Date:");
}

TEST_F(Diagnostics, DebugBufferAndChannelChecks) {
    EXPECT_EQ(zemDebug(0, ZEM_DEBUG_LAST_REPLY, nullptr, 10), 0);
    // kChannels is one past the last channel, yet the answer is 0 and not ZEM_BAD_CHANNEL.
    EXPECT_EQ(zemDebug(kChannels, ZEM_DEBUG_LAST_REPLY, nullptr, 10), 0);  // null first
    char buffer[16] = "untouched";
    EXPECT_EQ(zemDebug(5, ZEM_DEBUG_LAST_REPLY, buffer, 10), ZEM_BAD_CHANNEL);
    EXPECT_STREQ(buffer, "");  // emptied before the channel check
}

TEST(DiagnosticsBeforeAttach, DebugEmptiesTheBufferAndMemoryCheckStillRuns) {
    char buffer[16] = "untouched";
    EXPECT_EQ(zemDebug(0, ZEM_DEBUG_LAST_REPLY, buffer, 10), ZEM_NOT_ATTACHED);
    EXPECT_STREQ(buffer, "");
    // The memory check is asked for in the channel position, not as an item, and needs neither an
    // attach nor a buffer.
    EXPECT_EQ(zemDebug(ZEM_DEBUG_CHECK_MEMORY, 0, nullptr, 0), 0);
}

// Fills one channel with known values. The two totals have no field set here and must be sums: 10
// + 11 = 21 bytes read and 13 + 14 = 27 sent.
TEST_F(Diagnostics, StatisticsItems) {
    Channel &ch = Record(1);
    ch.driver.stepCount = 2;
    ch.conn.replyCode = 250;
    ch.driver.sockCode = -1009;
    ch.counters.bytesRead = 10;
    ch.counters.attachBytesRead = 11;
    ch.counters.textBytesSent = 13;
    ch.counters.attachBytesSent = 14;
    ch.request->messageCount = 17;
    ch.request->messageSize = 18;
    ch.request->userBufferLength = 19;
    ch.download.attachmentsSaved = 22;
    ch.send->verified = 1;
    ch.send->rcptCount = 30;
    ch.conn.enhancedClass = 4;
    ch.request->listingLength = 3200;
    struct Row {
        int32_t item;
        int32_t value;
    };
    // The fixture never connects, so the connected item is 0 and the socket index is kNoSocket.
    const Row rows[] = {
        {ZEM_STAT_STEPS, 2}, {ZEM_STAT_REPLY_CODE, 250}, {ZEM_STAT_SOCK_CODE, -1009},
        {ZEM_STAT_BYTES_READ, 10}, {ZEM_STAT_ATTACH_BYTES_READ, 11}, {ZEM_STAT_TOTAL_READ, 21},
        {ZEM_STAT_TEXT_BYTES_SENT, 13}, {ZEM_STAT_ATTACH_BYTES_SENT, 14},
        {ZEM_STAT_TOTAL_SENT, 27}, {ZEM_STAT_VERSION, 849}, {ZEM_STAT_MESSAGE_COUNT, 17},
        {ZEM_STAT_MESSAGE_SIZE, 18}, {ZEM_STAT_BUFFER_LENGTH, 19}, {ZEM_STAT_CONNECTED, 0},
        {ZEM_STAT_ATTACHMENTS_SAVED, 22}, {ZEM_STAT_VERIFIED, 1}, {ZEM_STAT_BUILD, 2},
        {ZEM_STAT_SOCKET_INDEX, kNoSocket}, {ZEM_STAT_RCPT_COUNT, 30}, {ZEM_STAT_ENHANCED_CLASS, 4},
        {ZEM_STAT_LISTING_LENGTH, 3200},
        {ZEM_STAT_IMAP_RESULT, 0},
        // Items outside the table.
        {0, -1}, {1, -1}, {5, -1}, {9, -1}, {21, -1}, {23, -1}, {25, -1}, {28, -1},
        {29, -1}, {34, -1}, {-3, -1},
    };
    for (const Row &row : rows) EXPECT_EQ(zemStatistics(1, row.item), row.value) << row.item;
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_STEPS), 0);  // another channel has its own counters
}

}  // namespace
}  // namespace zem::test
