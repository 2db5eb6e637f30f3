// The socket layer's table of slots, shared by its connection and its input/output code.
#pragma once

#include <cstdint>

#include "net/socket.h"
#include "net/transport.h"

namespace zem {

constexpr int32_t kSlotTextChars = 256;    // textBuffer, receiveScratch
constexpr int32_t kRingBytes = 256;        // the input ring holds kRingBytes - 1 at most
constexpr int32_t kHostNameChars = 127;

// socketHandle values that hold no socket.
constexpr int32_t kSlotFree = 0;
constexpr int32_t kSlotClaimed = 1;

struct SocketSlot {
    int32_t slotIndex;                      // the slot's own index
    int32_t socketHandle;                   // kSlotFree, kSlotClaimed or the transport's handle
    const Transport *transport;             // what carries this slot's connection
    uint32_t remoteAddress;                 // resolved IPv4 address, host byte order
    uint16_t remotePort;                    // port of the last connect
    int32_t modeSwitchEnabled;              // wlSetBlocking acts on the socket
    char textBuffer[kSlotTextChars];        // scratch for the connect log line
    char receiveScratch[kSlotTextChars];    // a receive lands here before the ring
    char inputRing[kRingBytes];             // buffered input
    int32_t ringHead;                       // next byte to read
    int32_t ringTail;                       // next byte to write; empty when equal to head
    int32_t logHandle;                      // log file of the channel using the slot, 0 none
    int32_t sleepTime;                      // pause between polls of this slot's waits, ms
    char hostName[kHostNameChars + 1];      // host name or dotted address last set
    int32_t sendWait;                       // write-readiness wait before each send, ms
    int32_t isOpen;                         // 1 until the connection is known to be over
    int32_t connectFailed;                  // an exceptional condition has been seen
    int32_t writableSeen;                   // a writable test said yes and nothing was sent since
    uint32_t writableTick;                  // when it said so
    int32_t missedMode;                     // WL_READABLE / WL_WRITABLE: the last test found it missing
    int32_t dataMoved;                      // bytes were sent, received or read since wlClearIdle
    int32_t unpushed;                       // bytes were sent since the last wait for input
    int32_t keptBits;                       // a readable sample not used up by a receive, 0 none
    uint32_t keptTick;                      // when it was taken
};

extern SocketSlot gSocketTable[kSocketSlots];
extern int32_t gSocketCount;

// The slot of an index, or null when the index is outside 0 .. count - 1.
SocketSlot *SlotAt(int32_t slot);
// The slot holds a socket of its own (not free, not merely claimed).
bool SlotHasSocket(const SocketSlot &entry);
// Writes a traffic record, `prefix` and then the bytes, to the slot's log if it has one.
void SlotTrace(SocketSlot &entry, const char *prefix, const char *bytes, int32_t count);

}  // namespace zem
