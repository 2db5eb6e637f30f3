// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "net/socket.h"
namespace zem {
// Start-up and release succeed but wlCreate never hands out a slot, so a caller gets through
// initialisation and first meets failure when it asks for a connection. No call keeps state, so
// their order does not matter.
int32_t wlInit(int32_t, int32_t) { return WL_OK; }
int32_t wlRelease() { return WL_OK; }
int32_t wlCreate() { return WL_NO_FREE_SLOT; }
int32_t wlSetHost(int32_t, const char *) { return WL_BAD_SLOT; }
int32_t wlConnect(int32_t, const char *, int32_t) { return WL_BAD_SLOT; }
int32_t wlSetBlocking(int32_t, int32_t) { return WL_BAD_SLOT; }
int32_t wlClose(int32_t) { return WL_BAD_SLOT; }
int32_t wlResetInput(int32_t) { return WL_BAD_SLOT; }
int32_t wlRemoteAddress(int32_t, char *, int32_t) { return WL_BAD_SLOT; }
int32_t wlLocalAddress(int32_t, char *, int32_t) { return WL_BAD_SLOT; }
// The buffer stays unwritten, without even a terminator, so callers must go by the 0 and not read
// the text.
int32_t wlFormatAddress(uint32_t, char *, int32_t) { return 0; }
int32_t wlSetOption(int32_t, int32_t, int32_t) { return WL_BAD_SLOT; }
int32_t wlGetOption(int32_t, int32_t) { return WL_BAD_SLOT; }
int32_t wlLocalHostName(char *, int32_t) { return -12; }
int32_t wlDescription(char *, int32_t) { return 0; }
// Nothing is stored through the pointer; the result has to be checked before the address is used.
int32_t wlResolve(const char *, uint32_t *) { return WL_HOST_UNKNOWN; }
int32_t wlReady(int32_t, int32_t) { return WL_BAD_SLOT; }
// Returns at once whatever the arguments, so a loop that repeats on 0 spins without a pause.
int32_t wlWaitWritable(int32_t, int32_t) { return 0; }
int32_t wlWaitReadable(int32_t, int32_t) { return 0; }
int32_t wlPeek(int32_t, char *, int32_t) { return -1; }
int32_t wlRead(int32_t, char *, int32_t) { return -1; }
int32_t wlReadChunk(int32_t, char *, int32_t) { return -1; }
int32_t wlReadLine(int32_t, char *, int32_t, int32_t, int32_t) { return -1; }
int32_t wlSend(int32_t, char *, int32_t) { return -1; }
int32_t wlSendText(int32_t, const char *) { return -1; }
int32_t wlSendLine(int32_t, const char *) { return -1; }
int32_t wlSendMarked(int32_t, char *, int32_t) { return -1; }
int32_t wlSendLineMarked(int32_t, const char *) { return -1; }
// Succeeds for any slot number, unlike wlResetInput, which rejects them all.
int32_t wlFlushInput(int32_t) { return WL_OK; }
}  // namespace zem
