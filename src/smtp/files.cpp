// The one work file of a channel (fileHandle): opened for reading while sending, closed
// here by every path that ends its use.
#include "smtp/files.h"

#include "engine/channel.h"
#include "engine/log.h"
#include "platform/platform.h"

namespace zem {

bool HoldSendBlock(Channel &channel) {
    if (channel.sendBlock == nullptr) channel.sendBlock = static_cast<char *>(AllocZeroed(kSendBlockBytes));
    return channel.sendBlock != nullptr;
}

void ReleaseSendBlock(Channel &channel) {
    if (channel.sendBlock == nullptr) return;
    FreeBlock(channel.sendBlock);
    channel.sendBlock = nullptr;
}

void CloseAttachment(Channel &channel) {
    ReleaseSendBlock(channel);
    if (channel.fileHandle == 0) return;
    LogFormat(channel, "Closing file %d\r\n", channel.fileHandle);
    FileClose(channel.fileHandle);
    channel.fileHandle = 0;
}

int32_t OpenSendFile(const char *path, Channel &channel) {
    CloseAttachment(channel);
    LogFormat(channel, "Opening file [%s]. ", path);
    int32_t handle = FileOpenRead(path);
    // A failed open leaves no handle behind for a later close to trip over.
    channel.fileHandle = handle > 0 ? handle : 0;
    LogFormat(channel, "Handle = %d\r\n", handle);
    return handle;
}

}  // namespace zem
