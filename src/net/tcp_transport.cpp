// Plain TCP under the socket layer, over the system's BSD sockets (IPv4 and IPv6).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/address.h"
#include "net/platform_errors.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "net/transport.h"

namespace zem {

namespace {

// The lowest descriptor a socket may have: 0, 1 and 2 mean "free", "claimed" and standard
// error to the layers above.
constexpr int kLowestHandle = 3;

// A peer that stops reading could hold a lingering close for the full linger time; while
// unsent bytes are still queued the close waits at most this long.
constexpr int kBusyLingerSeconds = 5;

int32_t Failure() { return -WinsockNumber(errno); }

int SocketFamily(int32_t family) { return family == WL_FAMILY_IPV6 ? AF_INET6 : AF_INET; }

// Every connection sends without Nagle's delay (RFC 896, RFC 1122 section 4.2.3.4): the
// layer above gathers a step's output into as few sends as it can, and a command or the
// tail of a message that waits for its reply must not wait for the peer's delayed
// acknowledgement first. A socket that refuses the option still works, only slower.
int NewSocket(int32_t family) {
    int fd = socket(SocketFamily(family), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    int on = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int32_t TcpOpen(int32_t family) {
    int fd = NewSocket(family);
    if (fd < 0) return Failure();
    if (fd >= kLowestHandle) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLowestHandle);
    int32_t result = moved < 0 ? Failure() : moved;
    ::close(fd);
    return result;
}

// The descriptor stays what it was, so a caller's event loop that watches it keeps
// watching the connection; dup3 closes the old socket as it puts the new one there.
int32_t TcpRenew(int32_t handle, int32_t family) {
    int fd = NewSocket(family);
    if (fd < 0) return Failure();
    int32_t result = dup3(fd, handle, O_CLOEXEC) < 0 ? Failure() : 0;
    ::close(fd);
    return result;
}

int32_t TcpConnect(int32_t handle, const NetAddress &address, uint16_t port) {
    sockaddr_storage target;
    socklen_t length = ToSocketAddress(address, port, &target);
    if (::connect(handle, reinterpret_cast<sockaddr *>(&target), length) == 0) return 0;
    // A non-blocking connect (EINPROGRESS) or an interrupted one (EINTR) goes on in the
    // background; the readiness tests tell how it ends.
    if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN) return 0;
    return Failure();
}

// One send, never raising SIGPIPE, repeated when a signal interrupts it; errno tells
// why it failed.
ssize_t SendOnce(int32_t handle, const char *bytes, int32_t count, int flags) {
    ssize_t sent;
    do {
        sent = ::send(handle, bytes, static_cast<size_t>(count), MSG_NOSIGNAL | flags);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

int32_t TcpSend(int32_t handle, const char *bytes, int32_t count) {
    ssize_t sent = SendOnce(handle, bytes, count, 0);
    return sent < 0 ? Failure() : static_cast<int32_t>(sent);
}

int32_t TcpSendNow(int32_t handle, const char *bytes, int32_t count) {
    ssize_t sent = SendOnce(handle, bytes, count, MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return sent < 0 ? Failure() : static_cast<int32_t>(sent);
}

int32_t TcpReceive(int32_t handle, char *bytes, int32_t count) {
    ssize_t received;
    do {
        received = ::recv(handle, bytes, static_cast<size_t>(count), 0);
    } while (received < 0 && errno == EINTR);
    return received < 0 ? Failure() : static_cast<int32_t>(received);
}

// One poll; a signal that cuts it short reports nothing, and the caller's wait goes on
// with the time it has left.
int32_t TcpWait(int32_t handle, int32_t wanted, int32_t timeoutMs) {
    short events = 0;
    if (wanted & kCanRead) events |= POLLIN;
    if (wanted & kCanWrite) events |= POLLOUT;
    pollfd entry{handle, events, 0};
    if (::poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0) return 0;
    int32_t bits = 0;
    if (entry.revents & POLLIN) bits |= kCanRead;
    if (entry.revents & POLLOUT) bits |= kCanWrite;
    if (entry.revents & (POLLERR | POLLNVAL)) bits |= kFailed;
    if (entry.revents & POLLHUP) bits |= kHungUp;
    return bits;
}

int32_t TcpPoll(int32_t handle) { return TcpWait(handle, kCanRead | kCanWrite, 0); }

int32_t TcpTakeError(int32_t handle) {
    int pending = 0;
    socklen_t length = sizeof pending;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return Failure();
    return pending == 0 ? 0 : -WinsockNumber(pending);
}

int32_t TcpSetBlocking(int32_t handle, int32_t blocking) {
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0) return Failure();
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(handle, F_SETFL, flags) == 0 ? 0 : Failure();
}

int32_t TcpClose(int32_t handle, int32_t lingerSeconds) {
    if (lingerSeconds > 0) {
        int queued = 0;
        if (ioctl(handle, SIOCOUTQ, &queued) == 0 && queued > 0 &&
            lingerSeconds > kBusyLingerSeconds) {
            lingerSeconds = kBusyLingerSeconds;
        }
        linger option{1, lingerSeconds};
        setsockopt(handle, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    return ::close(handle) == 0 ? 0 : Failure();
}

int32_t TcpLocalAddress(int32_t handle, NetAddress *address) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(handle, reinterpret_cast<sockaddr *>(&local), &length) != 0) return Failure();
    return FromSocketAddress(reinterpret_cast<sockaddr *>(&local), address) ? 0 : -WinsockNumber(EAFNOSUPPORT);
}

}  // namespace

int32_t wlWaitMany(WaitEntry *entries, int32_t count, int32_t timeoutMs) {
    if (count <= 0) {
        if (timeoutMs > 0) SleepMs(timeoutMs);
        return 0;
    }
    constexpr int32_t kMaxEntries = kSocketSlots;
    if (count > kMaxEntries) count = kMaxEntries;
    pollfd polled[kMaxEntries];
    for (int32_t i = 0; i < count; ++i) {
        short events = 0;
        if (entries[i].wanted & WL_READABLE) events |= POLLIN;
        if (entries[i].wanted & WL_WRITABLE) events |= POLLOUT;
        polled[i] = pollfd{entries[i].fd, events, 0};
        entries[i].ready = 0;
    }
    int shown = ::poll(polled, static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
    if (shown < 0) return errno == EINTR ? 0 : Failure();
    for (int32_t i = 0; i < count; ++i) {
        if (polled[i].revents & POLLIN) entries[i].ready |= WL_READABLE;
        if (polled[i].revents & POLLOUT) entries[i].ready |= WL_WRITABLE;
        if (polled[i].revents & (POLLERR | POLLHUP | POLLNVAL)) entries[i].ready |= WL_EXCEPTION;
    }
    return shown;
}

const Transport kTcpTransport = {
    TcpOpen,  TcpRenew,     TcpConnect,     TcpSend,  TcpSendNow,     TcpReceive, TcpPoll,
    TcpWait,  TcpTakeError,   TcpSetBlocking, TcpClose, TcpLocalAddress,
};

}  // namespace zem
