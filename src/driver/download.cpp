// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "frame/channel.h"
#include "zem.h"
using namespace zem;
static int32_t NotBuilt(int32_t channel) { int32_t rc = CheckChannel(channel); return rc ? rc : -1; }
int32_t zemGetEmailLines(int32_t channel, int32_t, int32_t, char *, int32_t) { return NotBuilt(channel); }
int32_t zemGetEmailFile(int32_t channel, int32_t, const char *, const char *, const char *) { return NotBuilt(channel); }
