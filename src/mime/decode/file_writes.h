// Buffered writes of a download's files (the message file and the attachment file): one
// bounded buffer per channel, held only while a download writes, so that a file gets one
// write per buffer instead of one per line.
#pragma once

#include <cstdint>

namespace zem {

struct Download;

// Room of the buffer: a file gets one write per full buffer. It holds the bytes of one
// file at a time: bytes for the other file push the held ones out first, so every byte
// reaches the disk in the order it was written (and a full disk stops the files at the
// same place as unbuffered writes would).
constexpr int32_t kFileWriteBytes = 64 * 1024;

struct FileWrites {
    int32_t handle;                // the file the held bytes belong to, 0 none
    int32_t used;                  // bytes held
    int32_t failure;               // the first failed write's result, 0 none
    char bytes[kFileWriteBytes];
};

// Gives the download its buffer (a download has opened its message file). Without one (no
// memory, or no download) every write goes straight into its file, as unbuffered.
void HoldFileWrites(Download &download);

// Writes `count` bytes into `handle` through the buffer: `count`, or the first write
// failure of the download (negative), after which nothing more is written. Without a
// buffer: the write's own result.
int32_t BufferedFileWrite(Download &download, int32_t handle, const char *bytes, int32_t count);

// Writes the held bytes into their file. 0, or the first write failure of the download.
int32_t FlushFileWrites(Download &download);

// Records `code` as the download's failure unless it already has one (a file that could
// not be closed: its last bytes may not be on disk). Without a buffer nothing is kept.
void RecordFileFailure(Download &download, int32_t code);

// The download's code for a failed write or close of `handle` (its system result in
// `written`): ZEM_DISK_FULL for a full device or quota, else ZEM_ATTACHMENT_NOT_SAVED for
// the attachment file and ZEM_FILE_NOT_WRITTEN for the message file. The file's path and
// the system's code are kept for zemErrorText and the log.
int32_t FailureOfFile(Download &download, int32_t handle, int32_t written);

// The first write failure of the download, 0 when there was none.
int32_t FileWriteFailure(const Download &download);

// Flushes the held bytes (a failure is dropped: the caller is closing the files) and
// frees the buffer. Called before the download's files are closed, on every path.
void ReleaseFileWrites(Download &download);

}  // namespace zem
