// zemDriver and zemAbort: one step of a channel's operation, and abandoning it.
#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "zem.h"

using namespace zem;

int32_t zemDriver(int32_t channel) {
    int32_t rc = CheckChannel(channel);
    if (rc != 0) return rc;
    return StepDriver(*ChannelAt(channel));
}

int32_t zemAbort(int32_t channel) {
    int32_t rc = CheckChannel(channel);
    if (rc != 0) return rc;
    Channel &record = *ChannelAt(channel);
    if (record.log.handle != 0) LogText(record.log, "*** zemAbort\r\n");
    record.options.autoCall = 1;
    AbortOperation(record);
    return 1;
}
