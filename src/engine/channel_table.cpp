// The channel table and the process-wide settings shared by every channel.
#include "engine/channel.h"

#include "zem.h"

namespace zem {

GlobalSettings gSettings = {
    25,     // commandDelay
    0,      // lineDelay
    25000,  // replyTimeout
    25000,  // lineTimeout
    25000,  // readTimeout
    60000,  // connectTimeout
    100,    // sleepTime
    61,     // wrapColumn
    78,     // maxLineLength
    0, 0, 0,
    ',', ',', '|',
};
CustomText gCustomTextType;
CustomText gCustomTextEncoding;
CustomText gCustomAttachType;
char gMimeBoundary[32];

Channel *gChannelTable[kMaxChannels];
uint16_t gChannelCount;

int32_t ChannelCount() { return gChannelCount; }

Channel *ChannelAt(int32_t channel) {
    if (channel < 0 || channel >= gChannelCount) return nullptr;
    return gChannelTable[channel];
}

int32_t CheckChannel(int32_t channel) {
    if (gChannelCount == 0) return ZEM_NOT_ATTACHED;
    if (channel < 0 || channel >= gChannelCount) return ZEM_BAD_CHANNEL;
    return 0;
}

}  // namespace zem
