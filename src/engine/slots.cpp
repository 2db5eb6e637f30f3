// The string slot store: a fixed table of guarded, zero-filled heap blocks addressed by
// channel * 10 + slot. A guard byte on each side of the user area reveals a write past
// either end when the block is checked.
#include "engine/slots.h"

#include <cstddef>
#include <cstdint>

#include "codec/strings.h"
#include "engine/channel.h"
#include "log/log.h"
#include "platform/platform.h"

namespace zem {

namespace {

constexpr unsigned char kGuardFront = 'U';
constexpr unsigned char kGuardBack = 'z';
// The user area starts this far into the allocation, so that a Channel record kept in a
// slot is properly aligned; the front guard is the byte just before it.
constexpr int32_t kUserOffset = static_cast<int32_t>(alignof(std::max_align_t));
// Padding with the front guard, then the back guard and a NUL that stays behind it.
constexpr int32_t kBlockOverhead = kUserOffset + 2;

struct SlotEntry {
    unsigned char *block;  // the front guard, followed by the user area; or null
    int32_t size;          // size of the user area asked for
    void *handle;          // the platform allocation; null while the slot is free
    int16_t number;        // the entry's own number, compared on every access
};

SlotEntry gStore[kSlotCount];

// Allocations left before the test seam makes AllocSlot fail; -1 = never fail.
int32_t gAllocationsBeforeFailure = -1;

// 0 when `number` addresses a valid entry, else SLOT_BAD_NUMBER or SLOT_MISMATCH.
int32_t ValidateNumber(uint32_t number) {
    if (number >= static_cast<uint32_t>(kSlotCount)) return SLOT_BAD_NUMBER;
    if (gStore[number].number != static_cast<int16_t>(number)) return SLOT_MISMATCH;
    return 0;
}

// The store's log line, on the channel's log when its record exists.
void LogStoreError(int32_t channel, const char *message, int32_t slot, int32_t code) {
    if (channel < 0 || channel >= kMaxChannels || gChannelTable[channel] == nullptr) return;
    LogFormat(gChannelTable[channel]->log, "%s: Chan=%d, Index=%d, Code=%d\r\n", message, channel,
              slot, code);
}

uint32_t SlotNumber(int32_t channel, int32_t slot) {
    return static_cast<uint32_t>(channel * 10 + slot);
}

}  // namespace

void EmptyStore() {
    for (int32_t n = 0; n < kSlotCount; ++n) {
        // A block still held here is one a range free left behind because its guards were
        // damaged; the damage lies inside our own allocation, so releasing it is safe and
        // keeps it from leaking across attaches.
        if (gStore[n].handle != nullptr) FreeBlock(gStore[n].handle);
        gStore[n] = SlotEntry{nullptr, 0, nullptr, static_cast<int16_t>(n)};
    }
}

int32_t AllocSlot(uint32_t number, int32_t size) {
    if (int32_t rc = ValidateNumber(number)) return rc;
    SlotEntry &entry = gStore[number];
    if (entry.handle != nullptr) return SLOT_IN_USE;
    if (size < 0 || size > INT32_MAX - kBlockOverhead) return SLOT_NO_MEMORY;
    if (gAllocationsBeforeFailure == 0) return SLOT_NO_MEMORY;
    if (gAllocationsBeforeFailure > 0) --gAllocationsBeforeFailure;
    void *handle = AllocZeroed(size + kBlockOverhead);
    if (handle == nullptr) return SLOT_NO_MEMORY;
    entry.handle = handle;
    entry.block = static_cast<unsigned char *>(handle) + kUserOffset - 1;
    entry.size = size;
    entry.block[0] = kGuardFront;
    entry.block[size + 1] = kGuardBack;
    return static_cast<int32_t>(number);
}

char *SlotAddress(uint32_t number) {
    if (ValidateNumber(number) != 0) return nullptr;
    const SlotEntry &entry = gStore[number];
    if (entry.handle == nullptr || entry.block == nullptr) return nullptr;
    return reinterpret_cast<char *>(entry.block + 1);
}

int32_t CheckSlot(uint32_t number) {
    if (int32_t rc = ValidateNumber(number)) return rc;
    const SlotEntry &entry = gStore[number];
    if (entry.handle == nullptr || entry.block == nullptr || entry.size == 0) return SLOT_FREE;
    if (entry.block[0] != kGuardFront || entry.block[entry.size + 1] != kGuardBack) {
        return SLOT_DAMAGED;
    }
    return SLOT_OK;
}

int32_t FreeSlot(uint32_t number) {
    if (int32_t rc = ValidateNumber(number)) return rc;
    SlotEntry &entry = gStore[number];
    if (entry.handle == nullptr) return SLOT_FREE;
    void *handle = entry.handle;
    entry = SlotEntry{nullptr, 0, nullptr, entry.number};
    FreeBlock(handle);
    return SLOT_OK;
}

int32_t SlotInUse(uint32_t number) {
    if (int32_t rc = ValidateNumber(number)) return rc;
    return gStore[number].handle != nullptr ? 1 : 0;
}

int32_t SlotSize(uint32_t number) {
    if (int32_t rc = ValidateNumber(number)) return rc;
    if (gStore[number].handle == nullptr) return SLOT_FREE;
    return gStore[number].size;
}

char *AllocateMemory(int32_t channel, int32_t slot, int32_t size) {
    uint32_t number = SlotNumber(channel, slot);
    int32_t rc = AllocSlot(number, size);
    if (rc < 0) {
        LogStoreError(channel, "AllocateMemory Error", slot, rc);
        return nullptr;
    }
    return SlotAddress(number);
}

void FreeMemory(int32_t channel, int32_t firstSlot, int32_t lastSlot) {
    for (int32_t slot = firstSlot; slot <= lastSlot; ++slot) {
        uint32_t number = SlotNumber(channel, slot);
        int32_t rc = CheckSlot(number);
        if (rc == SLOT_MISMATCH || rc == SLOT_DAMAGED) {
            // The damaged block and the slots after it stay allocated.
            LogStoreError(channel, "FreeMemory Error", slot, rc);
            return;
        }
        // A block of size 0 has no guards to check (SLOT_FREE) but is still held.
        if (rc == SLOT_OK || SlotInUse(number) == 1) FreeSlot(number);
    }
}

char *AllocAndCopy(int32_t channel, int32_t slot, const char *text) {
    int32_t length = StringLength(text);
    if (length == 0) {
        LogStoreError(channel, "AllocAndCopy Error 1", slot, 0);
        return nullptr;
    }
    uint32_t number = SlotNumber(channel, slot);
    if (SlotInUse(number) == 1) FreeSlot(number);
    // Two bytes more than the text: the zero fill leaves at least two NULs behind it.
    int32_t rc = AllocSlot(number, length + 2);
    if (rc < 0) {
        LogStoreError(channel, "AllocAndCopy Error 2", slot, rc);
        return nullptr;
    }
    char *copy = SlotAddress(number);
    CopyCount(copy, text, length);
    return copy;
}

void CheckAllSlots(const char *callerName) {
    for (int32_t n = 0; n < kSlotCount; ++n) {
        if (SlotInUse(static_cast<uint32_t>(n)) != 1) continue;
        int32_t rc = CheckSlot(static_cast<uint32_t>(n));
        if (rc != SLOT_DAMAGED) continue;
        char text[kFormatLimit + 1];
        FormatLine(text, sizeof text, "Memory Corrupted (%s): ID=%d Err=%d", callerName, n, rc);
        ShowReport("Info", text);
    }
}

void FailSlotAllocationsAfter(int32_t count) { gAllocationsBeforeFailure = count; }

}  // namespace zem
