// The socket layer's table of slots, shared by its connection and its input/output code.
#pragma once

#include <cstdint>

#include "net/socket.h"
#include "net/transport.h"

namespace zem {

constexpr int32_t kSlotTextChars = 256;    // textBuffer
// Input is received into the ring in big pieces and parsed where it lies, so a download
// is not a system call per line: into the empty ring as much as fits, and behind what it
// holds only once that runs below kRingLowBytes (less than a reader's longest piece of a
// reply line, 1,023 bytes), after moving that rest to the front so the read has room for
// at least kRingReadBytes. The ring never wraps; a peek hands out at most kPeekBytes.
constexpr int32_t kRingBytes = 32768;
constexpr int32_t kRingReadBytes = 16384;
constexpr int32_t kRingLowBytes = 1024;
static_assert(kRingBytes - kRingLowBytes >= kRingReadBytes, "a top-up always has room for a full read");
constexpr int32_t kPeekBytes = 255;
// Held output (wlHoldOutput) collects here and leaves in writes of up to this size; a
// held slot counts as writable while at least kOutLowRoom of it is free.
constexpr int32_t kOutBytes = 65536;
constexpr int32_t kOutLowRoom = 8192;
constexpr int32_t kHostNameChars = 127;

// socketHandle values that hold no socket.
constexpr int32_t kSlotFree = 0;
constexpr int32_t kSlotClaimed = 1;

// One attempt of a connect race: its own socket and the address it connects to.
struct ConnectAttempt {
    int32_t handle;                         // the attempt's socket, 0 none
    NetAddress address;                     // where it connects to
};

// The attempts of the slot's connect that still try (connect_race.cpp), oldest first.
// While any runs the slot's descriptor is the waiter: an epoll instance over their
// sockets and the timer. All zero when no connect runs.
struct ConnectRace {
    int32_t count;                          // attempts still trying
    ConnectAttempt attempts[kMaxServerAddresses];
    int32_t timerHandle;                    // timerfd that wakes the waiter for the next attempt, 0 none
    uint8_t waiterUp;                       // the slot's descriptor is the waiter
    uint8_t nextArmed;                      // a next attempt is due at nextDue
    uint32_t nextDue;                       // tick the next attempt is due
    int32_t lastError;                      // failure of the last attempt that ended, 0 none
};

struct SocketSlot {
    int32_t slotIndex;                      // the slot's own index
    int32_t socketHandle;                   // kSlotFree, kSlotClaimed or the transport's handle
    const Transport *transport;             // what carries this slot's connection
    NetAddress remoteAddress;               // the address of the last connect (or wlSetHost)
    int32_t socketFamily;                   // WL_FAMILY_IPV4 / WL_FAMILY_IPV6 of the socket
    int32_t connectStarted;                 // a connect was started on this socket
    int32_t nonBlocking;                    // the mode wlSetBlocking last set
    uint16_t remotePort;                    // port of the last connect
    int32_t modeSwitchEnabled;              // wlSetBlocking acts on the socket
    ConnectRace race;                       // the attempts of a connect under way (connect_race.cpp)
    char textBuffer[kSlotTextChars];        // scratch for the connect log line
    char *inputRing;                        // buffered input (kRingBytes), while claimed
    int32_t ringHead;                       // next byte to read
    int32_t ringTail;                       // end of the input; empty when equal to head
    char *outBuffer;                        // held output not yet sent (kOutBytes), while claimed
    int32_t outHead;                        // next held byte to send
    int32_t outTail;                        // end of the held bytes
    int32_t holdOutput;                     // sends are held (wlHoldOutput)
    int32_t heldError;                      // a send of held bytes failed: its code, else 0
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
    int32_t keptBits;                       // a readable sample not used up by a receive, 0 none
    uint32_t keptTick;                      // when it was taken
};

extern SocketSlot gSocketTable[kSocketSlots];
extern int32_t gSocketCount;

// The slot of an index, or null when the index is outside 0 .. count - 1.
SocketSlot *SlotAt(int32_t slot);
// The slot holds a socket of its own (not free, not merely claimed).
bool SlotHasSocket(const SocketSlot &entry);
// Forgets the slot's buffered input and held output.
void EmptySlotBuffers(SocketSlot &entry);
// Sends what the slot holds without waiting for room: false when a send failed.
bool SendHeldNow(SocketSlot &entry);
// Writes a traffic record, `prefix` and then the bytes, to the slot's log if it has one.
void SlotTrace(SocketSlot &entry, const char *prefix, const char *bytes, int32_t count);
// The slot's socket is a new one of `family`: nothing a socket before it saw (a failure,
// a readiness sample) holds for it, and it is open.
void MarkFreshSocket(SocketSlot &entry, int32_t family);
// The connect log line of a connect from socket `handle` to the slot's remote address.
void LogConnect(SocketSlot &entry, int32_t handle);
// Closes the sockets of the attempts and the timer a connect race still holds (the slot's
// own descriptor stays as it is) and empties the race.
void EndConnectRace(SocketSlot &entry);

}  // namespace zem
