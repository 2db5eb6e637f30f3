// The connection states every SMTP and POP3 conversation begins with: local host name,
// server look-up, socket claim and connect, the move to the server's next address, and
// the wait for the connection.
#include "engine/connect_states.h"

#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "net/socket.h"
#include "zem.h"

namespace zem {

int32_t StLocalHost(Channel &channel, uint32_t) {
    const char *name = TakeLocalHostName(channel.conn);
    if (channel.log.handle != 0) LogFormat(channel.log, "LocalHost = '%s'\r\n", name);
    SetState(channel, ST_RESOLVE);
    return 0;
}

namespace {

const NetAddress &AttemptAddress(const Channel &channel) {
    return channel.driver.serverAddresses.entries[channel.driver.addressIndex];
}

void LogAttemptAddress(Channel &channel) {
    if (channel.log.handle == 0) return;
    char text[kAddressTextRoom];
    wlFormatAddress(AttemptAddress(channel), text, kAddressTextRoom);
    LogFormat(channel.log, "ServerIP = %s\r\n", text);
}

// The end of the look-up: the addresses kept for the connect, or the error exit.
int32_t Resolved(Channel &channel, int32_t rc) {
    if (rc != WL_OK) return ErrorExit(channel, rc, ZEM_SERVER_NOT_FOUND);
    channel.driver.addressIndex = 0;
    LogAttemptAddress(channel);
    SetState(channel, ST_CONNECT);
    return 0;
}

// A failed attempt moves on to the server's next address while it has one (RFC 8305
// section 6, one attempt at a time); the deadline of the first attempt holds for all of
// them. False when none is left.
bool MoveToNextAddress(Channel &channel) {
    if (channel.driver.addressIndex + 1 >= channel.driver.serverAddresses.count) return false;
    ++channel.driver.addressIndex;
    LogAttemptAddress(channel);
    SetState(channel, ST_CONNECT_NEXT);
    return true;
}

// Starts the connection to the address of this attempt on the channel's socket: the wait
// for it follows, or the next address, or the error exit with the connect's code.
int32_t StartAttempt(Channel &channel, uint32_t now) {
    int32_t rc = wlConnectAddress(channel.conn.socketIndex, channel.conn.server, AttemptAddress(channel),
                                  channel.conn.port);
    channel.driver.waitWritable = 0;
    if (rc != WL_OK) return MoveToNextAddress(channel) ? 0 : ErrorExit(channel, rc, ZEM_CONNECT_ERROR);
    channel.driver.wakeTime = now + static_cast<uint32_t>(gSettings.commandDelay);
    SetState(channel, ST_CONNECT_WAIT);
    return 0;
}

}  // namespace

// The look-up needs no socket slot, so it never touches an entry another channel holds.
// It is made once per connect: the connect tries its addresses. A non-blocking connect
// resolves beside the caller, so that no step waits for the resolver (state 103).
int32_t StResolve(Channel &channel, uint32_t now) {
    if (channel.log.handle != 0) LogFormat(channel.log, "Server = '%s'\r\n", channel.conn.server);
    AddressList &addresses = channel.driver.serverAddresses;
    int32_t rc = channel.options.nonBlockingConnect
                     ? wlResolveStart(channel.conn.server, &addresses, &channel.driver.resolveJob)
                     : wlResolve(channel.conn.server, &addresses);
    if (rc != WL_PENDING) return Resolved(channel, rc);
    // The look-up may take as long as a connect may.
    SetDeadline(channel, now, gSettings.connectTimeout);
    SetState(channel, ST_RESOLVE_WAIT);
    return 0;
}

int32_t StResolveWait(Channel &channel, uint32_t) {
    int32_t rc = wlResolveTake(channel.driver.resolveJob, &channel.driver.serverAddresses);
    if (rc == WL_PENDING) return 0;
    channel.driver.resolveJob = nullptr;
    return Resolved(channel, rc);
}

int32_t StConnect(Channel &channel, uint32_t now) {
    int32_t slot = wlCreate();
    // No free slot: the state stays 105 and the next call tries again.
    if (slot < 0) return ZEM_INVALID_SOCKET;
    HoldSocket(channel.conn, slot);
    if (channel.log.handle != 0) wlSetOption(slot, WL_OPT_LOG_HANDLE, channel.log.handle);
    if (channel.options.nonBlockingConnect) wlSetBlocking(slot, 0);
    channel.driver.deadline = now + static_cast<uint32_t>(gSettings.connectTimeout);
    return StartAttempt(channel, now);
}

int32_t StConnectNext(Channel &channel, uint32_t now) { return StartAttempt(channel, now); }

int32_t StConnectWait(Channel &channel, uint32_t now) {
    if (wlReady(channel.conn.socketIndex, WL_EXCEPTION) == 1) {
        return MoveToNextAddress(channel) ? 0 : ErrorExit(channel, 0, ZEM_CONNECT_ERROR);
    }
    if (wlReady(channel.conn.socketIndex, WL_WRITABLE) != 1) return 0;
    if (channel.options.nonBlockingConnect) wlSetBlocking(channel.conn.socketIndex, 1);
    WaitForWritable(channel);
    CommandPacing(channel, now);
    SetState(channel, channel.driver.afterConnectState);
    return 0;
}

int32_t BeginConversation(Channel &channel, int32_t greetingState) {
    if (channel.log.handle != 0) WriteVersionBanner(channel);
    SetTlsActive(channel.conn, 0);
    PlanConnection(channel, channel.options.tlsMode == ZEM_TLS_IMPLICIT ? ST_TLS_IMPLICIT : greetingState,
                   greetingState);
    SetState(channel, ST_LOCAL_HOST);
    return 0;
}

int32_t StReplyEnds(Channel &channel, uint32_t) {
    SetState(channel, ST_FINISHED);
    return 0;
}

}  // namespace zem
