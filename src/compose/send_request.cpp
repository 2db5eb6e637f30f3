// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "frame/channel.h"
#include "zem.h"
using namespace zem;
int32_t zemSendEmail(int32_t channel, const char *, const char *, const char *, const char *, const char *, const char *) {
    int32_t rc = CheckChannel(channel); return rc ? rc : -1;
}
