// Buffered writes of a download's files (the message file and the attachment file): one
// bounded buffer per channel, held only while a download writes, so that a file gets one
// write per buffer instead of one per line.
#include "mime/decode/file_writes.h"

#include <cstring>

#include "codec/strings.h"
#include "mime/decode/download.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// Held bytes go only into a file the download still has open under that handle: a file
// closed by other means takes nothing more, and a descriptor number used again for some
// other file never receives them.
bool StillOpen(const Download &download, int32_t handle) {
    return handle != 0 && (handle == download.attachHandle || handle == download.downloadHandle);
}

}  // namespace

// A failed write fails the download with a code of the library's, never the system's
// number (the log keeps that).
int32_t FailureOfFile(Download &download, int32_t handle, int32_t written) {
    const bool attachment = handle == download.attachHandle;
    CopyString(download.failedPath, attachment ? download.attachPath : download.emailPath, kPathChars);
    download.failedSystemCode = written;
    if (IsDiskFull(written)) return ZEM_DISK_FULL;
    return attachment ? ZEM_ATTACHMENT_NOT_SAVED : ZEM_FILE_NOT_WRITTEN;
}

namespace {

int32_t WriteHeld(Download &download, FileWrites &writes) {
    if (writes.failure == 0 && writes.used > 0 && StillOpen(download, writes.handle)) {
        int32_t written = FileWrite(writes.handle, writes.bytes, writes.used);
        if (written < 0) writes.failure = FailureOfFile(download, writes.handle, written);
    }
    writes.used = 0;
    writes.handle = 0;
    return writes.failure;
}

}  // namespace

void HoldFileWrites(Download &download) {
    if (download.fileWrites != nullptr) return;
    download.fileWrites = static_cast<FileWrites *>(AllocZeroed(sizeof(FileWrites)));
}

int32_t BufferedFileWrite(Download &download, int32_t handle, const char *bytes, int32_t count) {
    if (count <= 0) return 0;
    if (download.fileWrites == nullptr) {
        int32_t written = FileWrite(handle, bytes, count);
        return written < 0 ? FailureOfFile(download, handle, written) : written;
    }
    FileWrites &writes = *download.fileWrites;
    if (writes.failure != 0) return writes.failure;
    if (writes.used > 0 && writes.handle != handle && WriteHeld(download, writes) < 0) return writes.failure;
    const char *rest = bytes;
    int32_t left = count;
    // What fits completes the held bytes, and a full buffer leaves in one write.
    if (writes.used > 0) {
        int32_t room = kFileWriteBytes - writes.used;
        int32_t taken = left < room ? left : room;
        std::memcpy(writes.bytes + writes.used, rest, static_cast<size_t>(taken));
        writes.used += taken;
        rest += taken;
        left -= taken;
        if (writes.used == kFileWriteBytes && WriteHeld(download, writes) < 0) return writes.failure;
    }
    // A run of a buffer or more goes straight into the file, in one write.
    if (left >= kFileWriteBytes) {
        int32_t written = FileWrite(handle, rest, left);
        if (written < 0) writes.failure = FailureOfFile(download, handle, written);
        return written < 0 ? writes.failure : count;
    }
    if (left > 0) {
        std::memcpy(writes.bytes + writes.used, rest, static_cast<size_t>(left));
        writes.used += left;
    }
    if (writes.used > 0) writes.handle = handle;
    return count;
}

int32_t FlushFileWrites(Download &download) {
    if (download.fileWrites == nullptr) return 0;
    return WriteHeld(download, *download.fileWrites);
}

void RecordFileFailure(Download &download, int32_t code) {
    if (download.fileWrites != nullptr && download.fileWrites->failure == 0) download.fileWrites->failure = code;
}

int32_t FileWriteFailure(const Download &download) {
    return download.fileWrites == nullptr ? 0 : download.fileWrites->failure;
}

void ReleaseFileWrites(Download &download) {
    if (download.fileWrites == nullptr) return;
    WriteHeld(download, *download.fileWrites);
    FreeBlock(download.fileWrites);
    download.fileWrites = nullptr;
}

}  // namespace zem
