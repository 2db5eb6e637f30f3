// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "frame/channel.h"
#include "zem.h"
using namespace zem;
// CheckChannel's own code wins: -71 while the library is not attached, -73 for an index out of
// range. Only a valid channel, where rc is 0, gets the -1 answer.
static int32_t NotBuilt(int32_t channel) { int32_t rc = CheckChannel(channel); return rc ? rc : -1; }
int32_t zemPop3Connect(int32_t channel, const char *, const char *, const char *) { return NotBuilt(channel); }
int32_t zemGetEmailCount(int32_t channel) { return NotBuilt(channel); }
int32_t zemGetEmailSize(int32_t channel, int32_t) { return NotBuilt(channel); }
int32_t zemGetEmailUID(int32_t channel, int32_t, char *, int32_t) { return NotBuilt(channel); }
int32_t zemDeleteEmail(int32_t channel, int32_t) { return NotBuilt(channel); }
