// The string slot store: 1280 guarded heap blocks, numbered channel * 10 + slot, that
// hold every block whose size depends on the application (channel records, request
// copies, the held TOP text).
#pragma once

#include <cstdint>

namespace zem {

constexpr int32_t kSlotCount = 1280;
constexpr int32_t SLOT_OK = 1;
constexpr int32_t SLOT_BAD_NUMBER = -100;
constexpr int32_t SLOT_NO_MEMORY = -102;
constexpr int32_t SLOT_IN_USE = -103;
constexpr int32_t SLOT_FREE = -104;
constexpr int32_t SLOT_MISMATCH = -105;
constexpr int32_t SLOT_DAMAGED = -106;

// Slots within a channel's ten.
constexpr int32_t kSlotRecord = 0;
constexpr int32_t kSlotTo = 1;
constexpr int32_t kSlotCc = 2;
constexpr int32_t kSlotBcc = 3;
constexpr int32_t kSlotSubject = 4;
constexpr int32_t kSlotMessage = 5;
constexpr int32_t kSlotAttachments = 6;
constexpr int32_t kSlotHeaders = 7;
constexpr int32_t kSlotHeldLines = 8;
constexpr int32_t kSlotAltText = 9;

void EmptyStore();
int32_t AllocSlot(uint32_t number, int32_t size);
char *SlotAddress(uint32_t number);
int32_t CheckSlot(uint32_t number);
int32_t FreeSlot(uint32_t number);
int32_t SlotInUse(uint32_t number);
int32_t SlotSize(uint32_t number);

// The channel-level operations; failures write the store's log line on the channel.
char *AllocateMemory(int32_t channel, int32_t slot, int32_t size);
void FreeMemory(int32_t channel, int32_t firstSlot, int32_t lastSlot);
char *AllocAndCopy(int32_t channel, int32_t slot, const char *text);
void CheckAllSlots(const char *callerName);

// Test seam: after `count` more successful allocations AllocSlot fails with SLOT_NO_MEMORY
// (0 fails the next one); -1, the default, never fails.
void FailSlotAllocationsAfter(int32_t count);

}  // namespace zem
