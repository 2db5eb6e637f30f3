// The connection states every SMTP and POP3 conversation begins with: local host name,
// server look-up, socket claim and the first attempt, the next address's attempt beside
// the earlier ones (RFC 8305 section 5), and the wait for the first to complete.
#include "engine/connect_states.h"

#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "net/proxy.h"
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

bool ThroughProxy(const Channel &channel) { return channel.options.proxy.kind != kProxyNone; }

// Where the connect goes: the proxy when one is set (it reaches the server), else the server.
const char *ConnectHost(const Channel &channel) {
    return ThroughProxy(channel) ? channel.options.proxy.host : channel.conn.server;
}
int32_t ConnectPort(const Channel &channel) {
    return ThroughProxy(channel) ? channel.options.proxy.port : channel.conn.port;
}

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

// RFC 8305 section 5: once an attempt has tried this long without completing, the next
// address is tried beside it (the recommended Connection Attempt Delay).
constexpr int32_t kAttemptDelayMs = 250;

bool HasNextAddress(const Channel &channel) {
    return channel.driver.addressIndex + 1 < channel.driver.serverAddresses.count;
}

// Moves on to the server's next address while it has one: state 102 starts its attempt.
// The deadline of the first attempt holds for all of them. False when none is left.
bool MoveToNextAddress(Channel &channel) {
    if (!HasNextAddress(channel)) return false;
    ++channel.driver.addressIndex;
    LogAttemptAddress(channel);
    SetState(channel, ST_CONNECT_NEXT);
    return true;
}

// TCP is up: the conversation follows once the socket accepts data; through a proxy its
// handshake comes first, within the connect's own deadline.
int32_t Connected(Channel &channel, uint32_t now) {
    if (channel.options.nonBlockingConnect) wlSetBlocking(channel.conn.socketIndex, 1);
    if (!ThroughProxy(channel)) return HandOverConnection(channel, now);
    channel.driver.proxyDetail[0] = '\0';
    WaitForWritable(channel);
    SetState(channel, ST_PROXY_START);
    return 0;
}

// What a look at the attempts says (wlConnectProgress): the first to complete wins; the
// next address is tried once the delay has passed, and at once when every attempt so far
// has failed; with none left the connect fails with the last failure's code.
int32_t FollowAttempts(Channel &channel, uint32_t now, int32_t progress) {
    if (progress == WL_OK) return Connected(channel, now);
    if (progress == WL_PENDING) return 0;
    if (progress == WL_NEXT_DUE) {
        if (!MoveToNextAddress(channel)) SetState(channel, ST_CONNECT_WAIT);
        return 0;
    }
    return MoveToNextAddress(channel) ? 0 : ErrorExit(channel, progress, ZEM_CONNECT_ERROR);
}

// Starts the attempt to this address beside those still trying, and the wait for them
// (106). Every connect is non-blocking underneath, so no step waits for one.
int32_t StartAttempt(Channel &channel, uint32_t now) {
    const int32_t slot = channel.conn.socketIndex;
    int32_t rc = wlConnectAttempt(slot, ConnectHost(channel), AttemptAddress(channel), ConnectPort(channel),
                                  HasNextAddress(channel) ? kAttemptDelayMs : 0);
    channel.driver.waitWritable = 0;
    if (rc != WL_OK) {
        // Refused at once: the next address now, or the end, unless earlier attempts still try.
        const int32_t progress = wlConnectProgress(slot);
        if (progress != WL_PENDING) return FollowAttempts(channel, now, progress);
    }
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
    // Through a proxy only the proxy's name is looked up here: the proxy reaches the server
    // (a SOCKS5 proxy resolves its name, RFC 1928 section 5).
    if (ThroughProxy(channel) && channel.log.handle != 0)
        LogFormat(channel.log, "Proxy = '%s' port %d\r\n", channel.options.proxy.host, ConnectPort(channel));
    AddressList &addresses = channel.driver.serverAddresses;
    int32_t rc = channel.options.nonBlockingConnect
                     ? wlResolveStart(ConnectHost(channel), &addresses, &channel.driver.resolveJob)
                     : wlResolve(ConnectHost(channel), &addresses);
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
    return FollowAttempts(channel, now, wlConnectProgress(channel.conn.socketIndex));
}

int32_t HandOverConnection(Channel &channel, uint32_t now) {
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
