// The socket layer's input and output: readiness tests that never wait, waits that end
// when the socket is ready, input through the slot's ring, line reading, complete sends,
// held output and their trace records.
#include <cstring>

#include "codec/md5.h"
#include "codec/strings.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

constexpr int32_t kSendLineChars = 125;         // lines up to this length are traced in one record
// Lines up to this length go out with their CR LF in one send: every protocol line
// (RFC 5321 section 4.5.3.1.4: 512 octets; the commands are built in 2,048 bytes).
constexpr int32_t kOneSendLineChars = 2048;
constexpr char kLineEnd[] = "\r\n";
constexpr int32_t kLineEndChars = 2;
constexpr char kMarkedStars[] = "********";
constexpr char kSentPrefix[] = "S: ";
// A writable test this recent answers for the send that follows it (the driver step tests
// the socket, then its state sends): the send makes no test of its own.
constexpr uint32_t kWritableFreshMs = 1;
// A sample that found input this recent answers the waits and the peek that follow it
// until a receive uses the input up: the download's state, its line reader and the peek
// ask the same question one after another.
constexpr uint32_t kSampleFreshMs = 1;

int32_t RingFill(const SocketSlot &entry) { return entry.ringTail - entry.ringHead; }

// Copies up to `length` bytes from the ring's head; `consume` also removes them.
int32_t TakeFromRing(SocketSlot &entry, char *buffer, int32_t length, bool consume) {
    int32_t fill = RingFill(entry);
    int32_t n = fill < length ? fill : length;
    if (n > 0) std::memcpy(buffer, entry.inputRing + entry.ringHead, static_cast<size_t>(n));
    if (consume) {
        if (n > 0) entry.dataMoved = 1;
        entry.ringHead += n;
        if (entry.ringHead == entry.ringTail) entry.ringHead = entry.ringTail = 0;
    }
    return n;
}

// How much a receive into the empty ring asks for. With a log open it asks for what the
// peek wants, as a slot without the large ring would, so the "R: " and "r: " records of
// the reads that follow split the bytes where they always have.
int32_t RingReceiveSize(const SocketSlot &entry, int32_t wanted) {
    return entry.logHandle != 0 ? wanted : kRingBytes;
}

int32_t Receive(SocketSlot &entry, char *buffer, int32_t length) {
    if (!SlotHasSocket(entry)) return -1;
    entry.keptBits = 0;
    int32_t n = entry.transport->receive(entry.socketHandle, buffer, length);
    if (n > 0) entry.dataMoved = 1;
    return n;
}

// What one readiness sample (a set of the transport's bits) says.
bool ReadableBits(int32_t bits) { return (bits & (kCanRead | kHungUp)) != 0; }
bool WritableBits(const SocketSlot &entry, int32_t bits) {
    return (bits & kCanWrite) && !(bits & (kFailed | kHungUp)) && !entry.connectFailed &&
           entry.heldError == 0;
}

// Readiness now (0 for a slot without a socket): a fresh sample that found input and has
// not been used up, or a new one, kept when it finds input.
int32_t Sample(SocketSlot &entry) {
    if (entry.keptBits != 0 && TickCount() - entry.keptTick <= kSampleFreshMs) return entry.keptBits;
    int32_t bits = SlotHasSocket(entry) ? entry.transport->poll(entry.socketHandle) : 0;
    entry.keptBits = ReadableBits(bits) ? bits : 0;
    entry.keptTick = TickCount();
    return bits;
}

// Records a readiness test's answer (`ready` 1 or 0) for the auto-call loop and for the
// send that may follow, and returns it.
int32_t Tested(SocketSlot &entry, int32_t mode, int32_t ready) {
    entry.missedMode = ready ? 0 : mode;
    if (mode == WL_WRITABLE) {
        entry.writableSeen = ready;
        entry.writableTick = TickCount();
    }
    return ready;
}

// The same for a held slot, whose answer no send relies on: held sends test nothing,
// and the first send after the hold makes its own test.
int32_t HeldTested(SocketSlot &entry, int32_t ready) {
    entry.missedMode = ready ? 0 : WL_WRITABLE;
    entry.writableSeen = 0;
    return ready;
}

bool WritableJustSeen(const SocketSlot &entry) {
    return entry.writableSeen && !entry.connectFailed &&
           TickCount() - entry.writableTick <= kWritableFreshMs;
}

// Milliseconds from now until `deadline`, 0 once it is reached.
int32_t TimeLeft(uint32_t deadline) {
    int32_t left = static_cast<int32_t>(deadline - TickCount());
    return left > 0 ? left : 0;
}

// One wait of a wait loop: up to `timeout` ms until a `wanted` bit, an error or a
// hang-up shows; 0 for a slot without a socket.
int32_t WaitOnSocket(const SocketSlot &entry, int32_t wanted, int32_t timeout) {
    if (!SlotHasSocket(entry)) return 0;
    return entry.transport->wait(entry.socketHandle, wanted, timeout);
}

// A wait that ended on a condition that is not what it waits for (an error, a hang-up,
// no socket at all) would end at once again: it pauses the slot's sleepTime, as far as
// the deadline allows, before it looks again.
void PauseBeforeNextLook(const SocketSlot &entry, uint32_t deadline) {
    int32_t left = TimeLeft(deadline);
    SleepMs(entry.sleepTime < left ? entry.sleepTime : left);
}

// Bytes have left for the peer.
void MarkSent(SocketSlot &entry) { entry.dataMoved = 1; }

// Sends every byte on the blocking socket: `count`, -1, or the send error negated.
int32_t SendEvery(SocketSlot &entry, const char *buffer, int32_t count) {
    entry.writableSeen = 0;
    entry.keptBits = 0;
    int32_t sent = 0;
    while (sent < count) {
        int32_t n = entry.transport->send(entry.socketHandle, buffer + sent, count - sent);
        if (n <= 0) {
            entry.isOpen = 0;
            return n < 0 ? n : ZEM_LINK_CLOSED;
        }
        MarkSent(entry);
        // A blocking send that took only part (a signal cut it short) goes on at once.
        sent += n;
    }
    return count;
}

int32_t HeldBytes(const SocketSlot &entry) { return entry.outTail - entry.outHead; }
int32_t HeldRoom(const SocketSlot &entry) { return kOutBytes - HeldBytes(entry); }

// A failed send of held bytes is kept: the next send reports it, as that send would have
// failed had nothing been held.
bool HeldSendFailed(SocketSlot &entry, int32_t rc) {
    if (rc >= 0) return false;
    entry.heldError = rc;
    entry.isOpen = 0;
    return true;
}

// Sends every held byte on the blocking socket (the slot holds one): 0, or the failure
// kept in heldError.
int32_t SendHeldAll(SocketSlot &entry) {
    if (HeldBytes(entry) == 0) return 0;
    int32_t rc = SendEvery(entry, entry.outBuffer + entry.outHead, HeldBytes(entry));
    if (HeldSendFailed(entry, rc)) return rc;
    entry.outHead = entry.outTail = 0;
    return 0;
}

// Sends go through the buffer while the output is held and, after the hold, until what
// it held has left: no send overtakes a held byte.
bool Queued(const SocketSlot &entry) { return entry.holdOutput != 0 || HeldBytes(entry) > 0; }

// Before input is looked at, what is held goes out as far as the socket takes it now:
// the peer may be waiting for it before it answers.
void SendHeldBeforeInput(SocketSlot &entry) {
    if (HeldBytes(entry) > 0) SendHeldNow(entry);
}

// Adds bytes to the held output, sending what is held first when they do not fit (a
// blocking send, as every send without a hold is) and sending them directly when they
// would not fit even then. After the hold the bytes leave as far as the socket takes them.
int32_t Hold(SocketSlot &entry, const char *buffer, int32_t count) {
    if (entry.heldError != 0) return entry.heldError;
    if (!SlotHasSocket(entry)) return ZEM_LINK_CLOSED;
    // A connection known to have failed is tried at once: the send reports how.
    if (count > HeldRoom(entry) || entry.connectFailed) {
        int32_t rc = SendHeldAll(entry);
        if (rc < 0) return rc;
    }
    if (count > kOutBytes) return SendEvery(entry, buffer, count);
    if (count > kOutBytes - entry.outTail) {
        std::memmove(entry.outBuffer, entry.outBuffer + entry.outHead,
                     static_cast<size_t>(HeldBytes(entry)));
        entry.outTail -= entry.outHead;
        entry.outHead = 0;
    }
    std::memcpy(entry.outBuffer + entry.outTail, buffer, static_cast<size_t>(count));
    entry.outTail += count;
    entry.keptBits = 0;
    entry.dataMoved = 1;
    if (entry.holdOutput == 0 && !SendHeldNow(entry)) return entry.heldError;
    return count;
}

// Sends every byte, without a trace record: `count`, -1, or the send error negated.
int32_t SendAll(int32_t slot, const char *buffer, int32_t count) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (count < 1) return WL_BAD_LENGTH;
    if (Queued(*entry)) return Hold(*entry, buffer, count);
    // The socket is blocking: a send that fails after the test reports its own error.
    if (!WritableJustSeen(*entry) && wlWaitWritable(slot, entry->sendWait) == 0) {
        return ZEM_LINK_CLOSED;
    }
    return SendEvery(*entry, buffer, count);
}

// The trace of a line that carries credentials: its command word (when a space follows
// it) and asterisks instead of the rest.
void TraceMarked(SocketSlot &entry, const char *buffer, int32_t count) {
    if (entry.logHandle == 0) return;
    int32_t space = FindCharIndex(buffer, ' ', count);
    FileWrite(entry.logHandle, kSentPrefix, StringLength(kSentPrefix));
    if (space > 0) FileWrite(entry.logHandle, buffer, space + 1);
    FileWrite(entry.logHandle, kMarkedStars, StringLength(kMarkedStars));
    FileWrite(entry.logHandle, kLineEnd, kLineEndChars);
}

int32_t SendTraced(int32_t slot, const char *buffer, int32_t count, bool marked) {
    int32_t rc = SendAll(slot, buffer, count);
    if (rc < 0) return rc;
    SocketSlot &entry = *SlotAt(slot);
    if (marked) {
        TraceMarked(entry, buffer, count);
    } else {
        SlotTrace(entry, kSentPrefix, buffer, count);
    }
    return rc;
}

// A line longer than the one-send room: its text and then its line end.
int32_t SendLineInTwo(int32_t slot, const char *text, int32_t length, bool marked) {
    int32_t first = SendTraced(slot, text, length, marked);
    if (first < 0) return first;
    // The marked trace already ended its record with the line end.
    int32_t second = marked ? SendAll(slot, kLineEnd, kLineEndChars)
                            : SendTraced(slot, kLineEnd, kLineEndChars, false);
    if (second < 0) return second;
    return length + kLineEndChars;
}

// A line and its CR LF leave in one send (one segment, one TLS record). Its trace is one
// record up to kSendLineChars; a longer line is traced as its text and then its line end.
int32_t SendLine(int32_t slot, const char *text, bool marked) {
    if (SlotAt(slot) == nullptr) return WL_BAD_SLOT;
    int32_t length = StringLength(text);
    if (length > kOneSendLineChars) return SendLineInTwo(slot, text, length, marked);
    char line[kOneSendLineChars + kLineEndChars + 1];
    CopyString(line, text, kOneSendLineChars);
    CopyString(line + length, kLineEnd, kLineEndChars);
    int32_t rc = length <= kSendLineChars ? SendTraced(slot, line, length + kLineEndChars, marked)
                                          : SendAll(slot, line, length + kLineEndChars);
    if (marked) WipeMemory(line, sizeof line);
    if (rc < 0 || length <= kSendLineChars) return rc;
    SocketSlot &entry = *SlotAt(slot);
    if (marked) {
        TraceMarked(entry, text, length);
    } else {
        SlotTrace(entry, kSentPrefix, text, length);
        SlotTrace(entry, kSentPrefix, kLineEnd, kLineEndChars);
    }
    return rc;
}

// Receives into the empty ring what the connection has delivered (a slot with a log asks
// for `wanted` bytes only, see RingReceiveSize): the bytes the ring holds, 0 when none
// are waiting (the miss is noted), or -1 (not usable, or the peer closed).
int32_t FillEmptyRing(SocketSlot &entry, int32_t wanted) {
    if (RingFill(entry) > 0) return RingFill(entry);
    SendHeldBeforeInput(entry);
    int32_t bits = Sample(entry);
    if (!WritableBits(entry, bits)) return ZEM_LINK_CLOSED;
    if (!ReadableBits(bits)) {
        entry.missedMode = WL_READABLE;
        return 0;
    }
    int32_t n = Receive(entry, entry.inputRing, RingReceiveSize(entry, wanted));
    if (n <= 0) {
        entry.isOpen = 0;
        return ZEM_LINK_CLOSED;
    }
    entry.ringHead = 0;
    entry.ringTail = n;
    return n;
}

// Moves what the ring holds to its front when the room behind it is less than a full
// read; only done below kRingLowBytes, so it moves less than that.
void MakeRoomForRead(SocketSlot &entry) {
    if (kRingBytes - entry.ringTail >= kRingReadBytes) return;
    int32_t fill = RingFill(entry);
    std::memmove(entry.inputRing, entry.inputRing + entry.ringHead, static_cast<size_t>(fill));
    entry.ringHead = 0;
    entry.ringTail = fill;
}

// A held slot is writable while its buffer has room; once it runs low, what the socket
// takes now is sent and the room looked at again.
int32_t HeldWritable(SocketSlot &entry) {
    if (entry.connectFailed || entry.heldError != 0) return 0;
    if (HeldRoom(entry) < kOutLowRoom && !SendHeldNow(entry)) return 0;
    return HeldRoom(entry) >= kOutLowRoom ? 1 : 0;
}

}  // namespace

void EmptySlotBuffers(SocketSlot &entry) {
    entry.ringHead = entry.ringTail = 0;
    entry.outHead = entry.outTail = 0;
    entry.holdOutput = 0;
    entry.heldError = 0;
}

bool SendHeldNow(SocketSlot &entry) {
    if (entry.heldError != 0) return false;
    if (HeldBytes(entry) > 0 && !SlotHasSocket(entry)) {
        return !HeldSendFailed(entry, ZEM_LINK_CLOSED);
    }
    while (HeldBytes(entry) > 0) {
        int32_t n = entry.transport->sendNow(entry.socketHandle, entry.outBuffer + entry.outHead,
                                             HeldBytes(entry));
        if (HeldSendFailed(entry, n)) return false;
        if (n == 0) break;
        entry.outHead += n;
        MarkSent(entry);
    }
    if (entry.outHead == entry.outTail) entry.outHead = entry.outTail = 0;
    return true;
}

int32_t wlHoldOutput(int32_t slot, int32_t hold) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    entry->holdOutput = hold != 0 ? 1 : 0;
    if (hold != 0) return WL_OK;
    return SendHeldNow(*entry) ? WL_OK : entry->heldError;
}

int32_t wlReady(int32_t slot, int32_t mode) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (mode != WL_READABLE && mode != WL_WRITABLE && mode != WL_EXCEPTION) return WL_BAD_MODE;
    if (!SlotHasSocket(*entry)) return mode == WL_EXCEPTION ? 0 : Tested(*entry, mode, 0);
    if (mode == WL_WRITABLE && Queued(*entry)) return HeldTested(*entry, HeldWritable(*entry));
    if (mode == WL_READABLE) SendHeldBeforeInput(*entry);
    int32_t bits = entry->transport->poll(entry->socketHandle);
    switch (mode) {
        case WL_READABLE:
            return Tested(*entry, mode, ReadableBits(bits));
        case WL_WRITABLE:
            return Tested(*entry, mode, WritableBits(*entry, bits));
        default:
            // Taking the pending error clears it, so the condition is remembered. A
            // connection over in both directions (a reset whose error a read has taken
            // already) is as exceptional: it never accepts data again.
            if ((bits & (kFailed | kHungUp)) || entry->transport->takeError(entry->socketHandle) != 0) {
                entry->connectFailed = 1;
            }
            return entry->connectFailed;
    }
}

int32_t wlWaitWritable(int32_t slot, int32_t timeout) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    uint32_t deadline = TickCount() + static_cast<uint32_t>(timeout);
    for (;;) {
        // A held slot waits for the socket only while it has no room of its own.
        if (Queued(*entry) && SlotHasSocket(*entry)) {
            if (HeldWritable(*entry)) return HeldTested(*entry, 1);
            if (entry->heldError != 0) return HeldTested(*entry, 0);
        }
        // One sample answers both questions: a pending error shows as kFailed.
        int32_t bits = WaitOnSocket(*entry, kCanWrite, TimeLeft(deadline));
        if (bits & kFailed) entry->connectFailed = 1;
        if (entry->connectFailed) return 0;
        if (WritableBits(*entry, bits)) return Tested(*entry, WL_WRITABLE, 1);
        if (!TickBefore(TickCount(), deadline)) return Tested(*entry, WL_WRITABLE, 0);
        if (bits != 0 || !SlotHasSocket(*entry)) PauseBeforeNextLook(*entry, deadline);
    }
}

int32_t wlWaitReadable(int32_t slot, int32_t timeout) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (RingFill(*entry) > 0) return Tested(*entry, WL_READABLE, 1);
    uint32_t deadline = TickCount() + static_cast<uint32_t>(timeout);
    // What is held leaves while the wait lasts, as fast as the socket takes it; an answer
    // that comes before all of it has gone (a refusal) ends the wait as any input does.
    while (HeldBytes(*entry) > 0 && SendHeldNow(*entry) && HeldBytes(*entry) > 0) {
        int32_t bits = WaitOnSocket(*entry, kCanRead | kCanWrite, TimeLeft(deadline));
        if (ReadableBits(bits)) return Tested(*entry, WL_READABLE, 1);
        if (!TickBefore(TickCount(), deadline)) return Tested(*entry, WL_READABLE, 0);
        if ((bits & kCanWrite) == 0) PauseBeforeNextLook(*entry, deadline);
    }
    if (ReadableBits(Sample(*entry))) return Tested(*entry, WL_READABLE, 1);
    for (;;) {
        if (!TickBefore(TickCount(), deadline)) return Tested(*entry, WL_READABLE, 0);
        int32_t bits = WaitOnSocket(*entry, kCanRead, TimeLeft(deadline));
        if (ReadableBits(bits)) return Tested(*entry, WL_READABLE, 1);
        if (bits != 0 || !SlotHasSocket(*entry)) PauseBeforeNextLook(*entry, deadline);
    }
}

int32_t wlPeek(int32_t slot, char *buffer, int32_t length) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (length < 1) return WL_BAD_LENGTH;
    if (length > kPeekBytes) length = kPeekBytes;
    int32_t filled = FillEmptyRing(*entry, length);
    if (filled <= 0) return filled;
    return TakeFromRing(*entry, buffer, length, false);
}

int32_t wlRead(int32_t slot, char *buffer, int32_t length) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (length < 1) return WL_BAD_LENGTH;
    int32_t n = TakeFromRing(*entry, buffer, length, true);
    SlotTrace(*entry, "R: ", buffer, n);
    if (n == length) return n;
    SendHeldBeforeInput(*entry);
    // Bytes already taken from the ring are handed over even when the connection has
    // just ended; the end shows at the next read.
    int32_t bits = Sample(*entry);
    if (!WritableBits(*entry, bits)) return n > 0 ? n : ZEM_LINK_CLOSED;
    if (!ReadableBits(bits)) {
        entry->missedMode = WL_READABLE;
        return n;
    }
    int32_t received = Receive(*entry, buffer + n, length - n);
    if (received <= 0) {
        entry->isOpen = 0;
        return n > 0 ? n : ZEM_LINK_CLOSED;
    }
    SlotTrace(*entry, "r: ", buffer + n, received);
    return n + received;
}

int32_t wlReadChunk(int32_t slot, char *buffer, int32_t size) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (size < 2) return WL_BAD_LENGTH;
    int32_t limit = size - 1 < kPeekBytes ? size - 1 : kPeekBytes;
    int32_t filled = FillEmptyRing(*entry, limit);
    if (filled <= 0) return filled;
    if (filled < limit) limit = filled;
    // The line end is looked for where the input lies, over every byte of the piece: a
    // NUL inside a line must not hide its line feed, or the next line (a POP3 end line
    // among them) would be glued to it.
    const char *start = entry->inputRing + entry->ringHead;
    const void *lineFeed = std::memchr(start, '\n', static_cast<size_t>(limit));
    int32_t wanted = limit;
    if (lineFeed != nullptr) wanted = static_cast<int32_t>(static_cast<const char *>(lineFeed) - start) + 1;
    int32_t taken = wlRead(slot, buffer, wanted);
    if (taken < 1) return taken;
    buffer[taken] = '\0';
    return taken;
}

int32_t wlReadLine(int32_t slot, char *buffer, int32_t size, int32_t firstWait, int32_t nextWait) {
    if (SlotAt(slot) == nullptr) return WL_BAD_SLOT;
    if (size < 2) return WL_BAD_LENGTH;
    buffer[0] = '\0';
    if (wlWaitReadable(slot, firstWait) == 0) return 0;
    int32_t total = wlReadChunk(slot, buffer, size);
    if (total <= 0) return total;
    for (;;) {
        if (total >= size - 1 || buffer[total - 1] == '\n') return total;
        if (wlWaitReadable(slot, nextWait) == 0) return total;
        int32_t more = wlReadChunk(slot, buffer + total, size - total);
        // The part already taken is handed over; a closed connection shows at the next read.
        if (more <= 0) return total;
        total += more;
    }
}

int32_t wlSend(int32_t slot, const char *buffer, int32_t count) {
    return SendTraced(slot, buffer, count, false);
}

int32_t wlSendText(int32_t slot, const char *text) {
    return SendTraced(slot, text, StringLength(text), false);
}

int32_t wlSendLine(int32_t slot, const char *text) { return SendLine(slot, text, false); }

int32_t wlSendMarked(int32_t slot, const char *buffer, int32_t count) {
    return SendTraced(slot, buffer, count, true);
}

int32_t wlSendLineMarked(int32_t slot, const char *text) { return SendLine(slot, text, true); }

int32_t wlIdleMode(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    return entry->dataMoved ? 0 : entry->missedMode;
}

int32_t wlClearIdle(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    entry->missedMode = 0;
    entry->dataMoved = 0;
    return WL_OK;
}

int32_t wlGather(int32_t slot, const char **bytes, int32_t *over) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    *over = 0;
    *bytes = entry->inputRing;
    if (!SlotHasSocket(*entry) || entry->isOpen == 0) {
        *over = 1;
        return RingFill(*entry);
    }
    SendHeldBeforeInput(*entry);
    bool gained = false;
    bool looked = false;
    // A TLS session hands out one record per receive: the loop takes records until the
    // ring holds enough.
    while (RingFill(*entry) < kRingLowBytes) {
        MakeRoomForRead(*entry);
        int32_t bits = Sample(*entry);
        looked = true;
        if (!ReadableBits(bits)) {
            if (!WritableBits(*entry, bits) && (bits & (kFailed | kHungUp)) != 0) *over = 1;
            break;
        }
        int32_t n = Receive(*entry, entry->inputRing + entry->ringTail, kRingBytes - entry->ringTail);
        if (n <= 0) {
            entry->isOpen = 0;
            *over = 1;
            break;
        }
        entry->ringTail += n;
        gained = true;
    }
    *bytes = entry->inputRing + entry->ringHead;
    if (looked && !gained && *over == 0) entry->missedMode = WL_READABLE;
    return RingFill(*entry);
}

int32_t wlDescriptor(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr || !SlotHasSocket(*entry)) return -1;
    return entry->socketHandle;
}

int32_t wlOutputWaiting(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr || !SlotHasSocket(*entry)) return 0;
    return HeldBytes(*entry) > 0 ? 1 : 0;
}

int32_t wlFlushInput(int32_t slot) {
    if (SlotAt(slot) == nullptr) return WL_BAD_SLOT;
    char discarded[kPeekBytes];
    while (wlWaitReadable(slot, 0) == 1) {
        if (wlRead(slot, discarded, kPeekBytes) <= 0) break;
    }
    return WL_OK;
}

}  // namespace zem
