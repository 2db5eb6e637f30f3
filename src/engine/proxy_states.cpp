// The proxy's handshake as states of the connect (ZEM_PROXY), once TCP to the proxy is
// up and before implicit TLS and the greeting: SOCKS5 (RFC 1928) with user name and
// password (RFC 1929), or an HTTP CONNECT tunnel (RFC 9110 section 9.3.6). No state
// waits: each looks at what has come and stays while its message is not whole, within the
// connect's one deadline.
#include <cstdarg>
#include <cstdint>

#include "codec/md5.h"
#include "engine/channel.h"
#include "engine/connect_states.h"
#include "engine/driver.h"
#include "log/log.h"
#include "net/proxy.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// The first printable byte and the one after the last (RFC 9110 section 5.5: a reason
// phrase may hold other octets, which the log and the error text show as '?').
constexpr char kFirstPrintable = ' ';
constexpr char kDelete = '\x7f';

// Fails the connect with `code`, the proxy's words kept for the error text.
int32_t ProxyFailure(Channel &channel, int32_t code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

int32_t ProxyFailure(Channel &channel, int32_t code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    FormatLineV(channel.driver.proxyDetail, kProxyDetailChars + 1, format, args);
    va_end(args);
    return ErrorExit(channel, 0, code);
}

// Sends a SOCKS5 message without its trace: the RFC 1929 request carries the password
// and every message is binary; `what` goes into the log in its place.
int32_t SendSocks(Channel &channel, const uint8_t *message, int32_t length, const char *what) {
    const int32_t slot = channel.conn.socketIndex;
    if (channel.log.handle != 0) LogFormat(channel.log, "Proxy: SOCKS5 %s\r\n", what);
    wlSetOption(slot, WL_OPT_LOG_HANDLE, 0);
    int32_t rc = wlSend(slot, reinterpret_cast<const char *>(message), length);
    wlSetOption(slot, WL_OPT_LOG_HANDLE, channel.log.handle);
    return rc < 0 ? ErrorExit(channel, rc, ZEM_PROXY_FAILED) : 0;
}

// How a reader judges the bytes that have come (net/proxy.h).
using ProxyReader = int32_t (*)(const char *bytes, int32_t count);

// The proxy's next message as `read` judges what has come: its length once whole, taken
// from the input into `message` (room kProxyReplyHeadBytes; traced in the log when
// `traced`); 0 while it is still coming (the state stays and waits for input); or the
// error exit's code for a proxy that closed before it was whole or sent something else.
int32_t TakeProxyMessage(Channel &channel, ProxyReader read, char *message, bool traced) {
    const int32_t slot = channel.conn.socketIndex;
    const char *bytes = nullptr;
    int32_t over = 0;
    int32_t count = wlGather(slot, &bytes, &over);
    if (count < 0) return ErrorExit(channel, count, ZEM_PROXY_FAILED);
    int32_t length = read(bytes, count);
    if (length == kProxyMalformed) return ProxyFailure(channel, ZEM_PROXY_FAILED, "(its reply is of no form the proxy's protocol has)");
    if (length == kProxyNeedMore) {
        if (over) return ProxyFailure(channel, ZEM_PROXY_FAILED, "(it closed the connection after %d bytes of its reply)", count);
        return 0;
    }
    if (!traced) wlSetOption(slot, WL_OPT_LOG_HANDLE, 0);
    int32_t taken = wlRead(slot, message, length);
    if (!traced) wlSetOption(slot, WL_OPT_LOG_HANDLE, channel.log.handle);
    return taken == length ? length : ErrorExit(channel, taken, ZEM_PROXY_FAILED);
}

int32_t SendSocksConnect(Channel &channel) {
    uint8_t request[kSocksMessageBytes];
    int32_t length = SocksConnectRequest(channel.conn.server, channel.conn.port, request);
    if (length == 0) return ErrorExit(channel, 0, ZEM_BAD_SERVER_NAME);
    if (int32_t rc = SendSocks(channel, request, length, "CONNECT")) return rc;
    SetState(channel, ST_SOCKS_CONNECT);
    return 0;
}

// The status line of a reply head, its other bytes shown as '?', into the detail.
void KeepStatusLine(Channel &channel, const char *head, int32_t length) {
    int32_t kept = 0;
    for (int32_t i = 0; i < length && kept < kProxyDetailChars && head[i] != '\r' && head[i] != '\n'; ++i) {
        const char ch = head[i];
        channel.driver.proxyDetail[kept++] = ch >= kFirstPrintable && ch != kDelete ? ch : '?';
    }
    channel.driver.proxyDetail[kept] = '\0';
}

}  // namespace

int32_t StProxyStart(Channel &channel, uint32_t) {
    const ProxySetting &proxy = channel.options.proxy;
    if (proxy.kind == kProxyHttp) {
        char request[kHttpConnectChars + 1];
        int32_t length = HttpConnectRequest(channel.conn.server, channel.conn.port, request);
        if (length == 0) return ErrorExit(channel, 0, ZEM_BAD_SERVER_NAME);
        int32_t rc = wlSend(channel.conn.socketIndex, request, length);
        if (rc < 0) return ErrorExit(channel, rc, ZEM_PROXY_FAILED);
        SetState(channel, ST_HTTP_CONNECT);
        return 0;
    }
    uint8_t greeting[kSocksMessageBytes];
    const char *what = proxy.user[0] != '\0' ? "methods: none, user name and password" : "method: none";
    if (int32_t rc = SendSocks(channel, greeting, SocksGreeting(proxy, greeting), what)) return rc;
    SetState(channel, ST_SOCKS_METHOD);
    return 0;
}

int32_t StSocksMethod(Channel &channel, uint32_t) {
    char reply[kProxyReplyHeadBytes];
    int32_t length = TakeProxyMessage(channel, SocksShortReply, reply, false);
    if (length <= 0) return length;
    const auto method = static_cast<uint8_t>(reply[1]);
    if (static_cast<uint8_t>(reply[0]) != kSocksVersion)
        return ProxyFailure(channel, ZEM_PROXY_FAILED, "(SOCKS version %d)", static_cast<uint8_t>(reply[0]));
    if (method == kSocksNoMethod)
        return ProxyFailure(channel, ZEM_PROXY_AUTH, "(SOCKS5: no acceptable authentication method)");
    if (method == kSocksNoAuth) return SendSocksConnect(channel);
    if (method != kSocksUserPassword || channel.options.proxy.user[0] == '\0')
        return ProxyFailure(channel, ZEM_PROXY_FAILED, "(SOCKS5 method %d was not offered)", method);
    uint8_t request[kSocksMessageBytes];
    const int32_t requestLength = SocksAuthRequest(channel.options.proxy, request);
    int32_t rc = SendSocks(channel, request, requestLength, "user name and password: ********");
    WipeMemory(request, requestLength);
    if (rc != 0) return rc;
    SetState(channel, ST_SOCKS_AUTH);
    return 0;
}

int32_t StSocksAuth(Channel &channel, uint32_t) {
    char reply[kProxyReplyHeadBytes];
    int32_t length = TakeProxyMessage(channel, SocksShortReply, reply, false);
    if (length <= 0) return length;
    // RFC 1929 section 2: STATUS 0 is success; the connection must close on any other.
    const auto status = static_cast<uint8_t>(reply[1]);
    if (status != 0) return ProxyFailure(channel, ZEM_PROXY_AUTH, "(SOCKS5 user name and password: status %d)", status);
    return SendSocksConnect(channel);
}

int32_t StSocksConnect(Channel &channel, uint32_t now) {
    char reply[kProxyReplyHeadBytes];
    int32_t length = TakeProxyMessage(channel, SocksConnectReply, reply, false);
    if (length <= 0) return length;
    const auto code = static_cast<uint8_t>(reply[1]);
    if (code != kSocksSucceeded)
        return ProxyFailure(channel, ZEM_PROXY_REFUSED, "(SOCKS5 reply %d: %s)", code, SocksReplyMeaning(code));
    if (channel.log.handle != 0) LogText(channel.log, "Proxy: SOCKS5 connected\r\n");
    return HandOverConnection(channel, now);
}

int32_t StHttpConnect(Channel &channel, uint32_t now) {
    char head[kProxyReplyHeadBytes];
    int32_t length = TakeProxyMessage(channel, HttpReplyHead, head, true);
    if (length <= 0) return length;
    const int32_t status = HttpStatusCode(head, length);
    KeepStatusLine(channel, head, length);
    if (status < 0) return ErrorExit(channel, 0, ZEM_PROXY_FAILED);
    // RFC 9110 section 9.3.6: any 2xx makes the tunnel, from the byte after the blank
    // line on; 407 asks for credentials this side does not send (RFC 9110 section 15.5.8).
    if (status >= 200 && status < 300) return HandOverConnection(channel, now);
    return ErrorExit(channel, 0, status == 407 ? ZEM_PROXY_AUTH : ZEM_PROXY_REFUSED);
}

}  // namespace zem
