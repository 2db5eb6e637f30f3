// A listener with a full backlog on a loopback address (see black_hole.h).
#include "support/black_hole.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zemtest {
namespace {

// Connects that may complete before the backlog is full (Linux takes backlog + 1).
constexpr int kMaxFillers = 4;
// A probe connect still under way after this long shows the hole works.
constexpr int kProbeMs = 100;

// Fills storage for an IPv6 address if the text contains a colon, else for IPv4, and returns the
// length that bind and connect need. It takes numeric addresses only: a host name such as
// localhost fails inet_pton and gives 0, which the constructor reports through reason_.
socklen_t SocketAddress(const std::string &address, int port, sockaddr_storage *storage) {
    std::memset(storage, 0, sizeof *storage);
    if (address.find(':') != std::string::npos) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) return 0;
        return sizeof *v6;
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) return 0;
    return sizeof *v4;
}

}  // namespace

// Failures are not thrown but leave ready_ false with a text in reason_, so callers must check
// ready() before relying on the port.
BlackHole::BlackHole(const std::string &address, int port) {
    sockaddr_storage storage;
    socklen_t length = SocketAddress(address, port, &storage);
    if (length == 0) {
        reason_ = "not an address: " + address;
        return;
    }
    listener_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (storage.ss_family == AF_INET6) setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        listen(listener_, 0) != 0) {
        reason_ = "cannot listen on " + address + ": " + std::strerror(errno);
        return;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    // With port 0 the kernel chose the port at bind, so the address is rebuilt with the real one
    // before connecting to it.
    length = SocketAddress(address, port_, &storage);
    for (int i = 0; i < kMaxFillers && !ready_; ++i) {
        int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        fillers_.push_back(fd);
        // A completed connect keeps its descriptor open, since it occupies a place in the backlog
        // that is never accepted.
        if (connect(fd, reinterpret_cast<sockaddr *>(&storage), length) == 0) continue;
        if (errno != EINPROGRESS) break;
        pollfd entry{fd, POLLOUT, 0};
        // poll returning 0 means the connect was still pending after kProbeMs, which ends the
        // loop. If it returns 1 the connect was settled, and the next filler is tried.
        ready_ = poll(&entry, 1, kProbeMs) == 0;
    }
    if (!ready_) reason_ = "a connect to " + address + " completed although the backlog is full";
}

BlackHole::~BlackHole() {
    // The fillers stay open until here, the pending probe included, so the backlog remains full
    // for the object's whole life.
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
}

}  // namespace zemtest
