// The channel table.
#include "engine/channel.h"

#include "zem.h"

namespace zem {

Channel *gChannelTable[kMaxChannels];
uint16_t gChannelCount;

int32_t ChannelCount() { return gChannelCount; }

Channel *ChannelAt(int32_t channel) {
    if (channel < 0 || channel >= gChannelCount) return nullptr;
    return gChannelTable[channel];
}

void InitChannel(Channel &channel, int32_t index) {
    channel.channelIndex = index;
    // nextState keeps the 0 of the zeroed record, so a step taken before any operation simply
    // finishes.
    channel.driver.prevState = ST_NO_STEP_YET;
    channel.driver.thisState = ST_BETWEEN_STEPS;
    ResetConnection(channel.conn);
}

int32_t CheckChannel(int32_t channel) {
    // Tested first, since with a count of 0 the range test would answer ZEM_BAD_CHANNEL for every
    // index.
    if (gChannelCount == 0) return ZEM_NOT_ATTACHED;
    if (channel < 0 || channel >= gChannelCount) return ZEM_BAD_CHANNEL;
    return 0;
}

}  // namespace zem
