// The byte transport under the socket layer: open, connect, send, receive, readiness and
// close of one connection. The wl* operations reach the network only through a Transport,
// so another transport (an encrypted one) can sit under them without changing them.
#pragma once

#include <cstdint>

namespace zem {

struct NetAddress;

// Readiness bits reported by Transport::poll.
constexpr int32_t kCanRead = 1;    // input or the peer's close is waiting
constexpr int32_t kCanWrite = 2;   // the connection accepts data
constexpr int32_t kFailed = 4;     // an error is pending on the connection
constexpr int32_t kHungUp = 8;     // both directions are over

// Every operation answers a negative Winsock-compatible number on failure.
struct Transport {
    // A new stream socket of `family` (WL_FAMILY_IPV4, WL_FAMILY_IPV6), close-on-exec,
    // never descriptor 0, 1 or 2: the handle, or < 0.
    int32_t (*open)(int32_t family);
    // A new stream socket of `family` in blocking mode in place of the one at `handle`,
    // which it closes, on the same descriptor: 0, or < 0 (the old socket is left).
    int32_t (*renew)(int32_t handle, int32_t family);
    // Starts a connection to an address and port (host byte order): 0 when up or under
    // way, or < 0.
    int32_t (*connect)(int32_t handle, const NetAddress &address, uint16_t port);
    // Sends up to `count` bytes (never raising SIGPIPE): the number sent, or < 0.
    int32_t (*send)(int32_t handle, const char *bytes, int32_t count);
    // Sends as many of `count` bytes as the connection takes without waiting for room:
    // the number sent (0 when it has none), or < 0.
    int32_t (*sendNow)(int32_t handle, const char *bytes, int32_t count);
    // Receives up to `count` bytes: the number received, 0 when the peer has closed, < 0.
    int32_t (*receive)(int32_t handle, char *bytes, int32_t count);
    // Readiness now, without waiting: a set of the k* bits above.
    int32_t (*poll)(int32_t handle);
    // Waits up to `timeoutMs` (0: not at all) until one of the `wanted` bits (kCanRead,
    // kCanWrite), an error or a hang-up shows: the bits seen, 0 when the time ran out or
    // a signal cut the wait short. Only the wanted bits are reported besides kFailed and
    // kHungUp.
    int32_t (*wait)(int32_t handle, int32_t wanted, int32_t timeoutMs);
    // Takes the error pending on the connection (a failed connect): 0 when none.
    int32_t (*takeError)(int32_t handle);
    // Switches between blocking (non-zero) and non-blocking (0) mode: 0, or < 0.
    int32_t (*setBlocking)(int32_t handle, int32_t blocking);
    // Closes the connection; with `lingerSeconds` above 0 the close first waits up to that
    // long for unsent data to leave. 0, or < 0 (the handle is released either way).
    int32_t (*close)(int32_t handle, int32_t lingerSeconds);
    // The local address of the connection: 0, or < 0.
    int32_t (*localAddress)(int32_t handle, NetAddress *address);
};

// Plain TCP over the system's sockets.
extern const Transport kTcpTransport;

}  // namespace zem
