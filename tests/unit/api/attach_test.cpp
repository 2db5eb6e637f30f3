// The channel checks of every per-channel export, attach and release.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "engine/channel.h"
#include "smtp/send_job.h"
#include "engine/slots.h"
#include "frame_fixture.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem::test {
namespace {

// Tests how the library attaches and releases its channels and how the exports answer when a
// channel is missing or out of range. A table wraps the per-channel exports in lambdas that take
// only the channel number, so one loop can put the same bad channels to all of them. The attached
// state is shared by the whole process, so a test that attaches also releases before it ends, and
// several begin or end by checking that no channel or slot is left.
struct ExportRow {
    const char *name;
    std::function<int32_t(int32_t channel)> call;
};

// Shared by the rows that need an output buffer. At namespace scope the lambdas can use it without
// a capture, and it outlives each call.
char gBuffer[256];

// Every export that takes a channel, called with harmless arguments.
const ExportRow kChannelExports[] = {
    {"zemDriver", [](int32_t c) { return zemDriver(c); }},
    {"zemAbort", [](int32_t c) { return zemAbort(c); }},
    {"zemErrorText", [](int32_t c) { return zemErrorText(c, -45, gBuffer, sizeof gBuffer); }},
    {"zemIntegerParam", [](int32_t c) { return zemIntegerParam(c, ZEM_BODY_FORMAT, 0); }},
    {"zemStringParam", [](int32_t c) { return zemStringParam(c, ZEM_REPLY_TO, "<a@b>"); }},
    {"zemDebug", [](int32_t c) { return zemDebug(c, ZEM_DEBUG_LAST_REPLY, gBuffer, 10); }},
    {"zemStatistics", [](int32_t c) { return zemStatistics(c, ZEM_STAT_VERSION); }},
    {"zemSmtpConnect", [](int32_t c) { return zemSmtpConnect(c, "127.0.0.1", "<a@b>", ""); }},
    {"zemSendEmail",
     [](int32_t c) { return zemSendEmail(c, "<a@b>", nullptr, nullptr, "s", "m", nullptr); }},
    {"zemVerifyUser", [](int32_t c) { return zemVerifyUser(c, "<a@b>"); }},
    {"zemCommand", [](int32_t c) { return zemCommand(c, "NOOP"); }},
    {"zemClose", [](int32_t c) { return zemClose(c); }},
    {"zemPop3Connect", [](int32_t c) { return zemPop3Connect(c, "127.0.0.1", "u", "p"); }},
    {"zemGetEmailCount", [](int32_t c) { return zemGetEmailCount(c); }},
    {"zemGetEmailSize", [](int32_t c) { return zemGetEmailSize(c, 1); }},
    {"zemGetEmailLines",
     [](int32_t c) { return zemGetEmailLines(c, 1, 0, gBuffer, sizeof gBuffer); }},
    {"zemGetEmailFile", [](int32_t c) { return zemGetEmailFile(c, 1, "m.txt", "/tmp", "/tmp"); }},
    {"zemGetEmailUID", [](int32_t c) { return zemGetEmailUID(c, 1, gBuffer, sizeof gBuffer); }},
    {"zemDeleteEmail", [](int32_t c) { return zemDeleteEmail(c, 1); }},
};

// Shows the order of the two checks. Channel -1 is wrong in both passes, yet before an attach it
// gives ZEM_NOT_ATTACHED and only afterwards ZEM_BAD_CHANNEL.
TEST(ChannelChecks, EveryPerChannelExportChecksAttachThenRange) {
    ASSERT_EQ(ChannelCount(), 0);
    for (const ExportRow &row : kChannelExports) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(0), ZEM_NOT_ATTACHED);
        EXPECT_EQ(row.call(-1), ZEM_NOT_ATTACHED);
    }
    ASSERT_EQ(zemAttach(3), 1);
    for (const ExportRow &row : kChannelExports) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(-1), ZEM_BAD_CHANNEL);
        // With three channels the valid numbers are 0 to 2, so 3 is the first one past the end.
        EXPECT_EQ(row.call(3), ZEM_BAD_CHANNEL);
        EXPECT_EQ(row.call(1000), ZEM_BAD_CHANNEL);
    }
    zemRelease();
}

TEST(ChannelChecks, UtilitiesWorkBeforeAttach) {
    ASSERT_EQ(ChannelCount(), 0);
    EXPECT_EQ(zemVerifyFormat("<a@b>"), 1);
}

TEST(Attach, CountsAndRepeatedCalls) {
    // One more than the largest count, 128, which is accepted further down.
    EXPECT_EQ(zemAttach(129), ZEM_BAD_CHANNEL);
    EXPECT_EQ(zemAttach(-1), ZEM_BAD_CHANNEL);
    EXPECT_EQ(ChannelCount(), 0);

    // Zero channels are refused like any count out of range.
    EXPECT_EQ(zemAttach(0), ZEM_BAD_CHANNEL);
    EXPECT_EQ(ChannelCount(), 0);
    // An attached channel would answer 849 here, so this shows that the refused calls left no
    // channel 0 behind.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_VERSION), ZEM_NOT_ATTACHED);

    EXPECT_EQ(zemRelease(), 1);  // not attached: nothing to do
    ASSERT_EQ(zemAttach(2), 1);
    EXPECT_EQ(zemAttach(2), ZEM_ALREADY_ATTACHED);
    EXPECT_EQ(zemAttach(500), ZEM_ALREADY_ATTACHED);  // refused before the count is looked at
    EXPECT_EQ(zemRelease(), 1);
    EXPECT_EQ(ChannelCount(), 0);

    ASSERT_EQ(zemAttach(128), 1);  // another count after a release
    EXPECT_EQ(ChannelCount(), 128);
    // Channel 127 is the last of 128, so the full range can be used.
    EXPECT_EQ(zemStatistics(127, ZEM_STAT_VERSION), 849);
    EXPECT_EQ(zemRelease(), 1);
    EXPECT_EQ(SlotsInUse(), 0);
}

TEST(Attach, NewChannelHasItsDefaults) {
    ASSERT_EQ(zemAttach(2), 1);
    for (int32_t c = 0; c < 2; ++c) {
        // The reference points into the channel's own record and must not be used after
        // zemRelease.
        const Channel &ch = *ChannelAt(c);
        EXPECT_EQ(ch.channelIndex, c);
        EXPECT_EQ(ch.options.autoCall, 1u);
        EXPECT_EQ(ch.options.smtpPort, 25);
        EXPECT_EQ(ch.options.pop3Port, 110);
        EXPECT_EQ(ch.options.inlineImages, 1);
        EXPECT_EQ(ch.driver.prevState, -2);
        EXPECT_EQ(ch.driver.thisState, -1);
        EXPECT_EQ(ch.conn.socketIndex, kNoSocket);
        EXPECT_EQ(ch.driver.nextState, 0);
        EXPECT_EQ(ch.log.handle, 0);
        EXPECT_EQ(ch.conn.server[0], '\0');
        EXPECT_EQ(ch.send->toList, nullptr);
        EXPECT_EQ(ch.options.bodyFormat, BodyFormat::kPlain);
    }
    // The boundary: the tick count printed as a signed 32-bit number.
    EXPECT_TRUE(std::regex_match(gMimeBoundary, std::regex("=====_ZEM-?[0-9]+_=====")))
        << gMimeBoundary;
    zemRelease();
}

TEST(Attach, FailedAllocationLeavesNothingBehind) {
    // The first two records are allocated, the third fails.
    FailSlotAllocationsAfter(2);
    EXPECT_EQ(zemAttach(5), ZEM_NO_MEMORY);
    // Switches the forced failure off again. It outlives the call it was meant for, so the attach
    // at the end of this test would fail too.
    FailSlotAllocationsAfter(-1);
    EXPECT_EQ(ChannelCount(), 0);
    EXPECT_EQ(SlotsInUse(), 0);
    // The entries of the two records that had been allocated must be cleared as well, not just
    // those never reached.
    for (int32_t c = 0; c < 5; ++c) EXPECT_EQ(gChannelTable[c], nullptr);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_VERSION), ZEM_NOT_ATTACHED);

    ASSERT_EQ(zemAttach(5), 1);  // a later attach works as usual
    // A fresh channel takes one slot, its record, so five channels use five.
    EXPECT_EQ(SlotsInUse(), 5);
    zemRelease();
}

TEST(Attach, ReleaseFreesEverySlotAndClosesWhatTheChannelHolds) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/zem-release-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/release.log";
    const std::string work = std::string(dir) + "/work.txt";

    ASSERT_EQ(zemAttach(2), 1);
    ASSERT_GT(zemStringParam(1, ZEM_LOG_FILE, log.c_str()), 0);
    ASSERT_GT(zemStringParam(1, ZEM_ALT_TEXT, "alternate"), 0);
    ASSERT_GT(zemStringParam(0, ZEM_HEADER_LINES, "X-A: 1"), 0);
    Channel &one = *ChannelAt(1);
    // Puts open files straight into the record, as if a send and a download were under way. Both
    // use the same path but get handles of their own.
    one.send->fileHandle = FileCreate(work.c_str());
    one.download.downloadHandle = FileCreate(work.c_str());
    // The handles are copied out now because the record that holds them is freed by the release.
    const int32_t logHandle = one.log.handle;
    const int32_t fileHandle = one.send->fileHandle;
    const int32_t downloadHandle = one.download.downloadHandle;
    ASSERT_GT(fileHandle, 0);
    ASSERT_GT(downloadHandle, 0);

    EXPECT_EQ(zemRelease(), 1);
    EXPECT_EQ(ChannelCount(), 0);
    EXPECT_EQ(SlotsInUse(), 0);
    for (int32_t handle : {logHandle, fileHandle, downloadHandle}) {
        // fcntl with F_GETFD fails with -1 on a descriptor that is not open, so it tests for
        // closing without touching a file.
        EXPECT_EQ(fcntl(handle, F_GETFD), -1) << "handle " << handle << " left open";
    }
    // The log starts after the call that opened it, so that call is missing. The header line set
    // on channel 0 is missing too, because this log belongs to channel 1.
    EXPECT_EQ(ReadWholeFile(log),
              "*** zemStringParam(1,59,alternate)\r\n*** Releasing channel 1 ***\r\n");
    std::filesystem::remove_all(dir);
}

TEST(Attach, ReleaseLeavesADamagedBlockThatTheNextAttachReclaims) {
    ASSERT_EQ(zemAttach(1), 1);
    char *text = AllocAndCopy(0, kSlotSubject, "abc");
    ASSERT_NE(text, nullptr);
    text[SlotSize(kSlotSubject)] = '!';  // the byte just past the user area
    zemRelease();
    // Channel 0's slots start at number 0, so the slot kind alone is the slot number here.
    EXPECT_EQ(SlotInUse(kSlotSubject), 1);  // logged and left allocated, not freed
    ASSERT_EQ(zemAttach(1), 1);
    // A damaged block still held would make this 2.
    EXPECT_EQ(SlotsInUse(), 1);  // the new record only
    zemRelease();
}

}  // namespace
}  // namespace zem::test
