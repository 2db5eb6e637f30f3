// zemDriver and zemAbort: one step of a channel's operation, and abandoning it, from any
// thread (the thread rules are in api/channel_gates.h).
#include "api/channel_gates.h"
#include "engine/channel.h"
#include "zem.h"

using namespace zem;

int32_t zemDriver(int32_t channel) {
    CallScope call;
    int32_t rc = CheckChannel(channel);
    if (rc != 0) return rc;
    return StepUnderRules(*ChannelAt(channel));
}

int32_t zemAbort(int32_t channel) {
    CallScope call;
    int32_t rc = CheckChannel(channel);
    if (rc != 0) return rc;
    return AbortFromAnyThread(*ChannelAt(channel));
}
