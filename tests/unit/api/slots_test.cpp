// The string slot store: numbering, guards, the range free and its log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/slots.h"
#include "frame_fixture.h"
#include "zem.h"

namespace zem::test {
namespace {

using SlotStore = AttachedTest;

// Exercises the numbered slot store at two levels: calls that take one store number, and
// AllocAndCopy, AllocateMemory and FreeMemory, which take a channel and a slot. Number joins the
// two forms as channel times ten plus slot, so slot 5 of channel 1 is 15. The fixture's channel
// records already occupy slots, so counts start from kChannels. Damage is made by writing through
// the user pointer onto a guard byte, then observed through CheckSlot, a channel's log or stderr.
uint32_t Number(int32_t channel, int32_t slot) { return static_cast<uint32_t>(channel * 10 + slot); }

TEST_F(SlotStore, NumberBeyondTheTableIsRefusedByEveryOperation) {
    for (uint32_t number : {1280u, 1281u, 65535u}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(AllocSlot(number, 8), SLOT_BAD_NUMBER);
        EXPECT_EQ(CheckSlot(number), SLOT_BAD_NUMBER);
        EXPECT_EQ(FreeSlot(number), SLOT_BAD_NUMBER);
        EXPECT_EQ(SlotInUse(number), SLOT_BAD_NUMBER);
        EXPECT_EQ(SlotSize(number), SLOT_BAD_NUMBER);
        EXPECT_EQ(SlotAddress(number), nullptr);
    }
    EXPECT_EQ(AllocSlot(1279, 8), 1279);  // the last slot is a slot like any other
    EXPECT_EQ(FreeSlot(1279), SLOT_OK);
}

TEST_F(SlotStore, LifeOfASlot) {
    const uint32_t n = Number(1, kSlotTo);
    // For a free slot SlotInUse answers a plain 0, while the other calls answer SLOT_FREE.
    EXPECT_EQ(SlotInUse(n), 0);
    EXPECT_EQ(CheckSlot(n), SLOT_FREE);
    EXPECT_EQ(FreeSlot(n), SLOT_FREE);
    EXPECT_EQ(SlotSize(n), SLOT_FREE);

    // Success returns the slot number itself, not SLOT_OK; the error codes are negative, so the
    // two cannot be confused.
    EXPECT_EQ(AllocSlot(n, 10), static_cast<int32_t>(n));
    EXPECT_EQ(AllocSlot(n, 10), SLOT_IN_USE);
    EXPECT_EQ(SlotInUse(n), 1);
    EXPECT_EQ(SlotSize(n), 10);
    EXPECT_EQ(CheckSlot(n), SLOT_OK);
    char *area = SlotAddress(n);
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(area[i], '\0') << i;  // zero fill
    EXPECT_EQ(area[10], 'z');   // the back guard
    EXPECT_EQ(area[11], '\0');  // and a NUL behind it
    std::memset(area, 'x', 10);  // the whole user area may be written
    EXPECT_EQ(CheckSlot(n), SLOT_OK);
    EXPECT_EQ(FreeSlot(n), SLOT_OK);
    EXPECT_EQ(SlotAddress(n), nullptr);
}

TEST_F(SlotStore, ChannelRecordIsAlignedForItsFields) {
    for (int32_t c = 0; c < kChannels; ++c) {
        // A record lies behind a front guard, so the user address must be aligned, not just the
        // start of the block.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ChannelAt(c)) % alignof(Channel), 0u) << c;
    }
}

TEST_F(SlotStore, GuardOverwrittenOnEitherSide) {
    const uint32_t n = Number(0, kSlotSubject);
    ASSERT_GT(AllocSlot(n, 4), 0);
    char *area = SlotAddress(n);
    area[4] = 'q';  // just past the user area
    EXPECT_EQ(CheckSlot(n), SLOT_DAMAGED);
    // Putting the guard byte back clears the error: the check reads the bytes afresh and remembers
    // no earlier damage.
    area[4] = 'z';
    EXPECT_EQ(CheckSlot(n), SLOT_OK);
    area[-1] = 'q';  // just before it
    EXPECT_EQ(CheckSlot(n), SLOT_DAMAGED);
    EXPECT_EQ(FreeSlot(n), SLOT_OK);  // a direct free does not look at the guards
}

TEST_F(SlotStore, AllocAndCopyReplacesAndLeavesTwoNuls) {
    char *first = AllocAndCopy(0, kSlotTo, "<a@b>");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SlotSize(Number(0, kSlotTo)), 7);
    // The slot is still occupied, and AllocAndCopy replaces its content; first must not be used
    // from here on.
    char *second = AllocAndCopy(0, kSlotTo, "<longer@example.org>");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "<longer@example.org>");
    // 20 characters plus the two NULs, which sit at offsets 20 and 21.
    EXPECT_EQ(SlotSize(Number(0, kSlotTo)), 22);
    EXPECT_EQ(second[20], '\0');
    EXPECT_EQ(second[21], '\0');
    EXPECT_EQ(SlotsInUse(), kChannels + 1);  // the records and one copy
}

TEST_F(SlotStore, FailuresAreLoggedOnTheChannel) {
    const std::string log = OpenLog(1);
    EXPECT_EQ(AllocAndCopy(1, kSlotCc, ""), nullptr);
    EXPECT_EQ(AllocAndCopy(1, kSlotCc, nullptr), nullptr);
    ASSERT_NE(AllocateMemory(1, kSlotBcc, 5), nullptr);
    // Unlike AllocAndCopy, AllocateMemory refuses an occupied slot, which gives the -103 line.
    EXPECT_EQ(AllocateMemory(1, kSlotBcc, 5), nullptr);
    // With 0 the very next slot allocation fails, so valid text reaches Error 2 instead of Error
    // 1.
    FailSlotAllocationsAfter(0);
    EXPECT_EQ(AllocAndCopy(1, kSlotSubject, "text"), nullptr);
    FailSlotAllocationsAfter(-1);
    EXPECT_EQ(ReadWholeFile(log),
              "AllocAndCopy Error 1: Chan=1, Index=2, Code=0\r\n"
              "AllocAndCopy Error 1: Chan=1, Index=2, Code=0\r\n"
              "AllocateMemory Error: Chan=1, Index=3, Code=-103\r\n"
              "AllocAndCopy Error 2: Chan=1, Index=4, Code=-102\r\n");
}

TEST_F(SlotStore, FreeMemoryFreesUsedSlotsAndStopsAtADamagedOne) {
    const std::string log = OpenLog(2);
    ASSERT_NE(AllocAndCopy(2, kSlotTo, "a"), nullptr);
    ASSERT_NE(AllocAndCopy(2, kSlotSubject, "s"), nullptr);
    FreeMemory(2, 1, 9);
    EXPECT_EQ(SlotInUse(Number(2, kSlotTo)), 0);
    EXPECT_EQ(SlotInUse(Number(2, kSlotSubject)), 0);
    EXPECT_EQ(ReadWholeFile(log), "");  // free slots are passed over silently

    ASSERT_NE(AllocAndCopy(2, kSlotTo, "a"), nullptr);
    char *damaged = AllocAndCopy(2, kSlotCc, "cc");
    ASSERT_NE(AllocAndCopy(2, kSlotAltText, "alt"), nullptr);
    // SlotSize counts the two NULs, so "cc" has size 4 and this offset is the back guard.
    damaged[SlotSize(Number(2, kSlotCc))] = '#';
    // Slots are taken in ascending order, so the one before the damage is freed and the later one
    // is never reached.
    FreeMemory(2, 1, 9);
    EXPECT_EQ(SlotInUse(Number(2, kSlotTo)), 0);
    EXPECT_EQ(SlotInUse(Number(2, kSlotCc)), 1);       // the damaged block stays
    EXPECT_EQ(SlotInUse(Number(2, kSlotAltText)), 1);  // and so do the slots after it
    EXPECT_EQ(ReadWholeFile(log), "FreeMemory Error: Chan=2, Index=2, Code=-106\r\n");
    // FreeSlot skips the guard check, so it can remove the block that FreeMemory refuses.
    FreeSlot(Number(2, kSlotCc));
}

TEST_F(SlotStore, FreeMemoryReleasesAnEmptyBlock) {
    ASSERT_NE(AllocateMemory(0, kSlotHeldLines, 0), nullptr);
    EXPECT_EQ(CheckSlot(Number(0, kSlotHeldLines)), SLOT_FREE);  // size 0 has no guards to test
    // SLOT_FREE from CheckSlot does not prove a slot empty; skipping on that code alone would
    // leave this block allocated.
    FreeMemory(0, 1, 9);
    EXPECT_EQ(SlotInUse(Number(0, kSlotHeldLines)), 0);
}

TEST_F(SlotStore, MemoryCheckThroughZemDebug) {
    EXPECT_EQ(zemDebug(ZEM_DEBUG_CHECK_MEMORY, 0, nullptr, 0), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zemDebug(ZEM_DEBUG_CHECK_MEMORY, 0, nullptr, 0), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // intact store: no report

    char *text = AllocAndCopy(1, kSlotMessage, "body");
    // "body" has size 6 with its NULs, so this overwrites the back guard at offset 6.
    text[SlotSize(Number(1, kSlotMessage))] = '!';
    ::testing::internal::CaptureStderr();
    // The return value stays 0 despite the damage; only the stderr report shows it.
    EXPECT_EQ(zemDebug(ZEM_DEBUG_CHECK_MEMORY, 99, nullptr, 0), 0);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Memory Corrupted (zemDebug): ID=15 Err=-106"), std::string::npos)
        << report;
    FreeSlot(Number(1, kSlotMessage));
}

}  // namespace
}  // namespace zem::test
