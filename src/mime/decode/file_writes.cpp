// Buffered writes of a download's files (the message file and the attachment file): one
// bounded buffer per channel, held only while a download writes, so that a file gets one
// write per buffer instead of one per line.
#include "mime/decode/file_writes.h"

#include <cstring>

#include "engine/channel.h"
#include "platform/platform.h"

namespace zem {

namespace {

// Held bytes go only into a file the download still has open under that handle: a file
// closed by other means takes nothing more, and a descriptor number used again for some
// other file never receives them.
bool StillOpen(const Channel &channel, int32_t handle) {
    return handle != 0 && (handle == channel.send.fileHandle || handle == channel.download.downloadHandle);
}

int32_t WriteHeld(Channel &channel, FileWrites &writes) {
    if (writes.failure == 0 && writes.used > 0 && StillOpen(channel, writes.handle)) {
        int32_t written = FileWrite(writes.handle, writes.bytes, writes.used);
        if (written < 0) writes.failure = written;
    }
    writes.used = 0;
    writes.handle = 0;
    return writes.failure;
}

}  // namespace

void HoldFileWrites(Channel &channel) {
    if (channel.download.fileWrites != nullptr) return;
    channel.download.fileWrites = static_cast<FileWrites *>(AllocZeroed(sizeof(FileWrites)));
}

int32_t BufferedFileWrite(Channel &channel, int32_t handle, const char *bytes, int32_t count) {
    if (count <= 0) return 0;
    if (channel.download.fileWrites == nullptr) return FileWrite(handle, bytes, count);
    FileWrites &writes = *channel.download.fileWrites;
    if (writes.failure != 0) return writes.failure;
    if (writes.used > 0 && (writes.handle != handle || writes.used + count > kFileWriteBytes)) {
        if (WriteHeld(channel, writes) < 0) return writes.failure;
    }
    if (count > kFileWriteBytes) {
        int32_t written = FileWrite(handle, bytes, count);
        if (written < 0) writes.failure = written;
        return written;
    }
    std::memcpy(writes.bytes + writes.used, bytes, static_cast<size_t>(count));
    writes.used += count;
    writes.handle = handle;
    return count;
}

int32_t FlushFileWrites(Channel &channel) {
    if (channel.download.fileWrites == nullptr) return 0;
    return WriteHeld(channel, *channel.download.fileWrites);
}

int32_t FileWriteFailure(const Channel &channel) {
    return channel.download.fileWrites == nullptr ? 0 : channel.download.fileWrites->failure;
}

void ReleaseFileWrites(Channel &channel) {
    if (channel.download.fileWrites == nullptr) return;
    WriteHeld(channel, *channel.download.fileWrites);
    FreeBlock(channel.download.fileWrites);
    channel.download.fileWrites = nullptr;
}

}  // namespace zem
