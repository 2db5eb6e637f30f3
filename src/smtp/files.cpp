// The one work file of a channel (fileHandle): opened for reading while sending, closed
// here by every path that ends its use.
#include "smtp/files.h"

#include "engine/channel.h"
#include "log/log.h"
#include "platform/platform.h"

namespace zem {

bool HoldSendBlock(Channel &channel) {
    if (channel.send.sendBlock == nullptr) channel.send.sendBlock = static_cast<char *>(AllocZeroed(kSendBlockBytes));
    return channel.send.sendBlock != nullptr;
}

void ReleaseSendBlock(Channel &channel) {
    if (channel.send.sendBlock == nullptr) return;
    FreeBlock(channel.send.sendBlock);
    channel.send.sendBlock = nullptr;
}

void CloseAttachment(Channel &channel) {
    ReleaseSendBlock(channel);
    if (channel.send.fileHandle == 0) return;
    LogFormat(channel.log, "Closing file %d\r\n", channel.send.fileHandle);
    FileClose(channel.send.fileHandle);
    channel.send.fileHandle = 0;
}

int32_t OpenSendFile(const char *path, Channel &channel) {
    CloseAttachment(channel);
    LogFormat(channel.log, "Opening file [%s]. ", path);
    int32_t handle = FileOpenRead(path);
    // A failed open leaves no handle behind for a later close to trip over.
    channel.send.fileHandle = handle > 0 ? handle : 0;
    LogFormat(channel.log, "Handle = %d\r\n", handle);
    return handle;
}

}  // namespace zem
