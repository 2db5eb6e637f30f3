// The socket layer's table and connection management: start-up, claiming a slot, host
// names, connect, the blocking-mode switch, close, options and address queries.
#include <unistd.h>

#include <cerrno>

#include "codec/strings.h"
#include "net/address.h"
#include "net/platform_errors.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

SocketSlot gSocketTable[kSocketSlots];
int32_t gSocketCount;

namespace {

Lock *gClaimLock;

constexpr char kLayerVersionMarker[] = "$VER 0105 BLD 0001 DEC01 WL$";
constexpr int32_t kMarkerVersionOffset = 5;
constexpr int32_t kMarkerBuildOffset = 14;
constexpr int32_t kMarkerFieldChars = 4;

constexpr char kDescription[] = "zem socket layer 1.0.5: IPv4 and IPv6 TCP over Linux sockets";

// A closing socket lingers this long for unsent data. The lingering close itself waits
// for the data to leave, so no pause follows it: a pause would stall every other channel
// the calling thread drives, long enough for their deadlines to pass.
constexpr int32_t kCloseLingerSeconds = 500;

// Every change of a slot's handle is made under the claim lock, where the claims read it:
// a thread that claims a slot then also sees all that its last holder, on whatever
// thread, did with it before.
void SetSlotHandle(SocketSlot &entry, int32_t handle) {
    if (gClaimLock != nullptr) EnterLock(gClaimLock);
    entry.socketHandle = handle;
    if (gClaimLock != nullptr) LeaveLock(gClaimLock);
}

// The input ring and the held output exist only while a slot is claimed: an idle channel's
// slot holds no buffers (80 KiB each).
bool HoldSlotBuffers(SocketSlot &entry) {
    auto *block = static_cast<char *>(AllocZeroed(kRingBytes + kOutBytes));
    if (block == nullptr) return false;
    entry.inputRing = block;
    entry.outBuffer = block + kRingBytes;
    return true;
}

void ReleaseSlotBuffers(SocketSlot &entry) {
    EmptySlotBuffers(entry);
    FreeBlock(entry.inputRing);
    entry.inputRing = nullptr;
    entry.outBuffer = nullptr;
}

// The buffers go before the slot is free: from then on it may be another's.
void FreeSlot(SocketSlot &entry) {
    EndConnectRace(entry);
    ReleaseSlotBuffers(entry);
    SetSlotHandle(entry, kSlotFree);
}

}  // namespace

SocketSlot *SlotAt(int32_t slot) {
    if (slot < 0 || slot >= gSocketCount) return nullptr;
    return &gSocketTable[slot];
}

bool SlotHasSocket(const SocketSlot &entry) {
    return entry.socketHandle != kSlotFree && entry.socketHandle != kSlotClaimed;
}

void SlotTrace(SocketSlot &entry, const char *prefix, const char *bytes, int32_t count) {
    if (entry.logHandle == 0 || count <= 0) return;
    FileWrite(entry.logHandle, prefix, StringLength(prefix));
    FileWrite(entry.logHandle, bytes, count);
}

int32_t wlInit(int32_t count, int32_t sleepTime) {
    if (count < 0) count = 0;
    gSocketCount = count < kSocketSlots ? count : kSocketSlots;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        SocketSlot &entry = gSocketTable[i];
        // A socket left by an earlier attach belongs to no channel any more.
        if (SlotHasSocket(entry)) entry.transport->close(entry.socketHandle, 0);
        EndConnectRace(entry);
        entry.slotIndex = i;
        entry.socketHandle = kSlotFree;
        ReleaseSlotBuffers(entry);
        entry.sleepTime = sleepTime;
        entry.hostName[0] = '\0';
        entry.modeSwitchEnabled = 1;
    }
    if (gClaimLock == nullptr) gClaimLock = CreateLock();
    return WL_OK;
}

int32_t wlRelease() {
    DropAllResolveJobs();
    // A slot still holding a socket keeps its buffers until the next start-up closes it.
    for (SocketSlot &entry : gSocketTable) {
        if (!SlotHasSocket(entry)) ReleaseSlotBuffers(entry);
    }
    if (gClaimLock != nullptr) DestroyLock(gClaimLock);
    gClaimLock = nullptr;
    return WL_OK;
}

namespace {

// Claims the lowest free slot and empties what an earlier connection left in it; null
// when none is free.
SocketSlot *ClaimSlot() {
    if (gClaimLock == nullptr) return nullptr;
    SocketSlot *claimed = nullptr;
    EnterLock(gClaimLock);
    for (int32_t i = 0; i < gSocketCount && claimed == nullptr; ++i) {
        if (gSocketTable[i].socketHandle == kSlotFree) {
            claimed = &gSocketTable[i];
            claimed->socketHandle = kSlotClaimed;
        }
    }
    LeaveLock(gClaimLock);
    if (claimed == nullptr) return nullptr;
    if (!HoldSlotBuffers(*claimed)) {
        SetSlotHandle(*claimed, kSlotFree);
        return nullptr;
    }

    // Bytes an earlier connection left unread or unsent must never reach this one.
    EmptySlotBuffers(*claimed);
    claimed->connectFailed = 0;
    claimed->writableSeen = 0;
    claimed->missedMode = 0;
    claimed->dataMoved = 0;
    claimed->keptBits = 0;
    claimed->connectStarted = 0;
    claimed->nonBlocking = 0;
    // The previous holder's log is not this connection's: its holder hands over its own.
    claimed->logHandle = 0;
    claimed->transport = &kTcpTransport;
    return claimed;
}

}  // namespace

int32_t wlCreate() {
    SocketSlot *claimed = ClaimSlot();
    if (claimed == nullptr) return WL_NO_FREE_SLOT;
    int32_t handle = claimed->transport->open(WL_FAMILY_IPV4);
    if (handle < 0) {
        FreeSlot(*claimed);
        return WL_SOCKET_FAILED;
    }
    SetSlotHandle(*claimed, handle);
    claimed->socketFamily = WL_FAMILY_IPV4;
    claimed->isOpen = 1;
    return claimed->slotIndex;
}

int32_t wlAdoptSocket(int fd) {
    // 0 and 1 mean "free" and "claimed" to the table, 2 is standard error.
    if (fd < 3) return WL_SOCKET_FAILED;
    SocketSlot *claimed = ClaimSlot();
    if (claimed == nullptr) return WL_NO_FREE_SLOT;
    SetSlotHandle(*claimed, fd);
    claimed->isOpen = 1;
    // Already connected: a connect on the slot would need a socket of its own.
    claimed->connectStarted = 1;
    return claimed->slotIndex;
}

int32_t wlSetHost(int32_t slot, const char *name) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (StringLength(name) > kHostNameChars) return WL_NAME_TOO_LONG;
    CopyString(entry->hostName, name, kHostNameChars);
    AddressList addresses;
    int32_t rc = wlResolve(name, &addresses);
    if (rc != WL_OK) return rc;
    entry->remoteAddress = addresses.entries[0];
    return WL_OK;
}

int32_t wlConnect(int32_t slot, const char *name, int32_t port) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    entry->remotePort = static_cast<uint16_t>(port);
    int32_t rc = wlSetHost(slot, name);
    if (rc != WL_OK) return rc;
    NetAddress address = entry->remoteAddress;
    return wlConnectAddress(slot, name, address, port);
}

// The connect log line; an IPv4 address in hexadecimal as it always was, an IPv6 one as
// text.
void LogConnect(SocketSlot &entry, int32_t handle) {
    char text[kAddressTextRoom];
    if (entry.remoteAddress.family == WL_FAMILY_IPV6) {
        wlFormatAddress(entry.remoteAddress, text, kAddressTextRoom);
    } else {
        FormatLine(text, kAddressTextRoom, "%1x", Ipv4Value(entry.remoteAddress));
    }
    const int32_t length = FormatLine(entry.textBuffer, kSlotTextChars, "Socket=%d, RemoteIP=%s, RemotePort=%d\r\n",
                                      handle, text, static_cast<int>(entry.remotePort));
    FileWrite(entry.logHandle, entry.textBuffer, length);
}

void MarkFreshSocket(SocketSlot &entry, int32_t family) {
    entry.socketFamily = family;
    entry.connectFailed = 0;
    entry.writableSeen = 0;
    entry.keptBits = 0;
    entry.missedMode = 0;
    entry.isOpen = 1;
}

namespace {

// A socket for this attempt: the one the slot holds while it is fresh and of the
// address's family, else a new one on the same descriptor in the slot's mode, with
// nothing of the failed attempt left in the slot. 0, or the failure negated.
int32_t SocketForAttempt(SocketSlot &entry, int32_t family) {
    if (!entry.connectStarted && entry.socketFamily == family) return 0;
    int32_t rc = entry.transport->renew(entry.socketHandle, family);
    if (rc < 0) return rc;
    MarkFreshSocket(entry, family);
    entry.connectStarted = 0;
    EmptySlotBuffers(entry);
    if (entry.nonBlocking && entry.modeSwitchEnabled) entry.transport->setBlocking(entry.socketHandle, 0);
    return 0;
}

}  // namespace

int32_t wlConnectAddress(int32_t slot, const char *name, const NetAddress &address, int32_t port) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    CopyString(entry->hostName, name, kHostNameChars);
    entry->remoteAddress = address;
    entry->remotePort = static_cast<uint16_t>(port);
    if (!SlotHasSocket(*entry)) return WL_NOT_OPEN;
    if (address.family != WL_FAMILY_IPV4 && address.family != WL_FAMILY_IPV6) return WL_NOT_OPEN;
    if (entry->logHandle != 0) LogConnect(*entry, entry->socketHandle);
    int32_t rc = SocketForAttempt(*entry, address.family);
    if (rc < 0) return rc;
    entry->connectStarted = 1;
    rc = entry->transport->connect(entry->socketHandle, entry->remoteAddress, entry->remotePort);
    return rc < 0 ? rc : WL_OK;
}

int32_t wlSetBlocking(int32_t slot, int32_t flag) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    entry->nonBlocking = flag == 0 ? 1 : 0;
    if (entry->modeSwitchEnabled && SlotHasSocket(*entry)) {
        entry->transport->setBlocking(entry->socketHandle, flag);
    }
    return WL_OK;
}

int32_t wlClose(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (entry->isOpen == 0) {
        // The peer has closed or a send failed: the socket is dead but still held, and
        // the slot must be freed all the same or no connect would work any more.
        if (SlotHasSocket(*entry)) {
            entry->transport->close(entry->socketHandle, 0);
            FreeSlot(*entry);
        }
        return WL_NOT_OPEN;
    }
    if (entry->socketHandle == kSlotFree) return WL_OK;
    // What is still held goes out as far as the socket takes it now; the linger below
    // waits for it as for any unsent data.
    SendHeldNow(*entry);
    int32_t rc = 0;
    if (SlotHasSocket(*entry)) rc = entry->transport->close(entry->socketHandle, kCloseLingerSeconds);
    // The slot is done with before it is freed: from then on it may be another's.
    if (rc >= 0) entry->isOpen = 0;
    FreeSlot(*entry);
    return rc < 0 ? rc : WL_OK;
}

int32_t wlResetInput(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    entry->ringHead = entry->ringTail = 0;
    return WL_OK;
}

int32_t wlRemoteAddress(int32_t slot, char *buffer, int32_t size) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    return wlFormatAddress(entry->remoteAddress, buffer, size);
}

int32_t wlLocalAddress(int32_t slot, char *buffer, int32_t size) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (!SlotHasSocket(*entry)) return 0;
    NetAddress address;
    if (entry->transport->localAddress(entry->socketHandle, &address) < 0) return 0;
    return wlFormatAddress(address, buffer, size);
}

int32_t wlSetOption(int32_t slot, int32_t option, int32_t value) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    switch (option) {
        case WL_OPT_LOG_HANDLE: entry->logHandle = value; return WL_OK;
        case WL_OPT_SEND_TIMEOUT: entry->sendWait = value; return WL_OK;
        default: return WL_BAD_OPTION;
    }
}

int32_t wlGetOption(int32_t slot, int32_t option) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    switch (option) {
        case WL_OPT_VERSION: return ParseHex(kLayerVersionMarker + kMarkerVersionOffset, kMarkerFieldChars);
        case WL_OPT_BUILD: return ParseHex(kLayerVersionMarker + kMarkerBuildOffset, kMarkerFieldChars);
        case WL_OPT_IS_OPEN: return entry->isOpen;
        default: return WL_BAD_OPTION;
    }
}

int32_t wlLocalHostName(char *buffer, int32_t size) {
    if (buffer == nullptr || size < 1) return ZEM_NO_HOST_NAME;
    buffer[0] = '\0';
    if (gethostname(buffer, static_cast<size_t>(size)) != 0) {
        int32_t rc = -WinsockNumber(errno);
        buffer[0] = '\0';
        return rc;
    }
    buffer[size - 1] = '\0';  // a cut name need not be terminated
    return buffer[0] == '\0' ? ZEM_NO_HOST_NAME : 1;
}

int32_t wlDescription(char *buffer, int32_t size) {
    if (buffer == nullptr || size < 1) return 0;
    return CopyString(buffer, kDescription, size - 1);
}

}  // namespace zem
