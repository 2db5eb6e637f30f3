// The connection states every SMTP and POP3 conversation begins with: local host name,
// server look-up, socket claim and connect, and the wait for the connection.
#include "engine/driver.h"
#include "engine/channel.h"
#include "engine/log.h"
#include "net/socket.h"
#include "zem.h"

namespace zem {

namespace {

constexpr int32_t kAddressTextRoom = 20;

int32_t StLocalHost(Channel &channel, uint32_t) {
    if (wlLocalHostName(channel.response, kLineChars) != 1) channel.response[0] = '\0';
    if (channel.logHandle != 0) LogFormat(channel, "LocalHost = '%s'\r\n", channel.response);
    channel.nextState = ST_RESOLVE;
    return 0;
}

// The look-up needs no socket slot, so it never touches an entry another channel holds.
int32_t StResolve(Channel &channel, uint32_t) {
    if (channel.logHandle != 0) LogFormat(channel, "Server = '%s'\r\n", channel.server);
    uint32_t address = 0;
    int32_t rc = wlResolve(channel.server, &address);
    if (rc != WL_OK) return ErrorExit(channel, rc, ZEM_SERVER_NOT_FOUND);
    if (channel.logHandle != 0) {
        char text[kAddressTextRoom];
        wlFormatAddress(address, text, kAddressTextRoom);
        LogFormat(channel, "ServerIP = %s\r\n", text);
    }
    channel.nextState = ST_CONNECT;
    return 0;
}

int32_t StConnect(Channel &channel, uint32_t now) {
    int32_t slot = wlCreate();
    // No free slot: the state stays 105 and the next call tries again.
    if (slot < 0) return ZEM_INVALID_SOCKET;
    channel.socketIndex = slot;
    if (channel.logHandle != 0) wlSetOption(slot, WL_OPT_LOG_HANDLE, channel.logHandle);
    if (channel.nonBlockingConnect) wlSetBlocking(slot, 0);
    int32_t rc = wlConnect(slot, channel.server, channel.port);
    channel.waitWritable = 0;
    if (rc != WL_OK) return ErrorExit(channel, rc, ZEM_CONNECT_ERROR);
    channel.wakeTime = now + static_cast<uint32_t>(gSettings.commandDelay);
    channel.deadline = now + static_cast<uint32_t>(gSettings.connectTimeout);
    channel.nextState = ST_CONNECT_WAIT;
    return 0;
}

int32_t StConnectWait(Channel &channel, uint32_t now) {
    if (wlReady(channel.socketIndex, WL_EXCEPTION) == 1) return ErrorExit(channel, 0, ZEM_CONNECT_ERROR);
    if (wlReady(channel.socketIndex, WL_WRITABLE) != 1) return 0;
    if (channel.nonBlockingConnect) wlSetBlocking(channel.socketIndex, 1);
    channel.waitWritable = 1;
    CommandPacing(channel, now);
    channel.nextState = channel.afterConnectState;
    return 0;
}

constexpr StateEntry kConnectStates[] = {
    {ST_LOCAL_HOST, StLocalHost},
    {ST_RESOLVE, StResolve},
    {ST_CONNECT, StConnect},
    {ST_CONNECT_WAIT, StConnectWait},
};

}  // namespace

const StateGroup kConnectStateGroup{kConnectStates, sizeof kConnectStates / sizeof kConnectStates[0]};

}  // namespace zem
