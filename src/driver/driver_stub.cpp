// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "driver/driver.h"
#include "frame/channel.h"
#include "zem.h"
namespace zem {
// With a count of 0, a loop over the entries ends before it touches the null pointer.
const StateGroup kConnectStateGroup{nullptr, 0};
// Hands zemCode back unchanged, so a state can end with `return ErrorExit(...)`; the socket stays
// as it was.
int32_t ErrorExit(Channel &channel, int32_t sockCode, int32_t zemCode) { channel.nextState = 0; channel.sockCode = sockCode; return zemCode; }
void CloseChannelSocket(Channel &) {}
int32_t ReadSmtpReply(Channel &) { return -1; }
// Being negative, -1 sends the log-in states, which test rc < 0, to ErrorExit.
int32_t ReadPop3Reply(Channel &) { return -1; }
int32_t ParseReplyCode(const char *) { return 0; }
void WriteVersionBanner(Channel &) {}
void ArmDriver(Channel &channel, int32_t entryState) { channel.nextState = entryState; channel.afterConnectState = 0; channel.sockCode = 0; }
int32_t RunDriverLoop(Channel &) { return -1; }
int32_t ChannelSocketOpen(Channel &) { return 0; }
void CommandPacing(Channel &, uint32_t) {}
}  // namespace zem
using namespace zem;
// A nonzero code from CheckChannel takes precedence; a channel that passes gets -1, which ends a
// loop that stops at rc <= 0.
int32_t zemDriver(int32_t channel) { int32_t rc = CheckChannel(channel); return rc ? rc : -1; }
int32_t zemAbort(int32_t channel) { int32_t rc = CheckChannel(channel); return rc ? rc : 1; }
