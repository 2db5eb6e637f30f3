// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "frame/channel.h"
#include "zem.h"
using namespace zem;
static int32_t NotBuilt(int32_t channel) { int32_t rc = CheckChannel(channel); return rc ? rc : -1; }
int32_t zemSmtpConnect(int32_t channel, const char *, const char *, const char *) { return NotBuilt(channel); }
int32_t zemVerifyUser(int32_t channel, const char *) { return NotBuilt(channel); }
int32_t zemCommand(int32_t channel, const char *) { return NotBuilt(channel); }
int32_t zemClose(int32_t channel) { return NotBuilt(channel); }
