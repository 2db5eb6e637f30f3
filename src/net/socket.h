// The socket layer: a process-wide table of 32 socket slots over TCP, each with a
// 256-byte input ring, readiness tests that never wait, polling waits, buffered line
// input and complete sends. Results are the layer's own codes (WL_OK, WL_*), -1 for a
// connection that is gone, or a platform error negated in the Winsock numbering.
#pragma once

#include <cstdint>

namespace zem {

constexpr int32_t WL_OK = 1000;
constexpr int32_t WL_NO_FREE_SLOT = -1002;
constexpr int32_t WL_BAD_SLOT = -1003;
constexpr int32_t WL_BAD_MODE = -1004;
constexpr int32_t WL_SOCKET_FAILED = -1005;
constexpr int32_t WL_BAD_OPTION = -1006;
constexpr int32_t WL_NOT_OPEN = -1007;
constexpr int32_t WL_NAME_TOO_LONG = -1008;
constexpr int32_t WL_HOST_UNKNOWN = -1009;
constexpr int32_t WL_BAD_LENGTH = -1010;

constexpr int32_t WL_OPT_LOG_HANDLE = 1001;
constexpr int32_t WL_OPT_SEND_TIMEOUT = 1002;
constexpr int32_t WL_OPT_VERSION = 1100;
constexpr int32_t WL_OPT_BUILD = 1101;
constexpr int32_t WL_OPT_IS_OPEN = 1102;

constexpr int32_t WL_READABLE = 1;
constexpr int32_t WL_WRITABLE = 2;
constexpr int32_t WL_EXCEPTION = 3;

constexpr int32_t kSocketSlots = 32;

// Table, connections (set-up, close, options, addresses)
int32_t wlInit(int32_t count, int32_t sleepTime);
int32_t wlRelease();
int32_t wlCreate();
int32_t wlSetHost(int32_t slot, const char *name);
int32_t wlConnect(int32_t slot, const char *name, int32_t port);
int32_t wlSetBlocking(int32_t slot, int32_t flag);
int32_t wlClose(int32_t slot);
int32_t wlResetInput(int32_t slot);
int32_t wlRemoteAddress(int32_t slot, char *buffer, int32_t size);
int32_t wlLocalAddress(int32_t slot, char *buffer, int32_t size);
int32_t wlFormatAddress(uint32_t address, char *buffer, int32_t size);
int32_t wlSetOption(int32_t slot, int32_t option, int32_t value);
int32_t wlGetOption(int32_t slot, int32_t option);
int32_t wlLocalHostName(char *buffer, int32_t size);
int32_t wlDescription(char *buffer, int32_t size);

// Resolves a server name (or dotted quad) to an IPv4 address in host byte order without
// touching any slot: WL_OK, WL_NAME_TOO_LONG or WL_HOST_UNKNOWN.
int32_t wlResolve(const char *name, uint32_t *address);

// Input and output
int32_t wlReady(int32_t slot, int32_t mode);
int32_t wlWaitWritable(int32_t slot, int32_t timeout);
int32_t wlWaitReadable(int32_t slot, int32_t timeout);
int32_t wlPeek(int32_t slot, char *buffer, int32_t length);
int32_t wlRead(int32_t slot, char *buffer, int32_t length);
int32_t wlReadChunk(int32_t slot, char *buffer, int32_t size);
int32_t wlReadLine(int32_t slot, char *buffer, int32_t size, int32_t firstWait,
                   int32_t nextWait);
// Sends `count` bytes; the caller's buffer needs one writable byte after the data.
int32_t wlSend(int32_t slot, char *buffer, int32_t count);
int32_t wlSendText(int32_t slot, const char *text);
int32_t wlSendLine(int32_t slot, const char *text);
// Marked forms for lines that carry credentials: sent unchanged, traced as the command
// word and asterisks.
int32_t wlSendMarked(int32_t slot, char *buffer, int32_t count);
int32_t wlSendLineMarked(int32_t slot, const char *text);
int32_t wlFlushInput(int32_t slot);

}  // namespace zem
