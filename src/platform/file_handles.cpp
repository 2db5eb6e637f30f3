// File handles over POSIX descriptors. A handle of 0 means "none" to every caller, so
// descriptors 0, 1 and 2 are never handed out and never accepted.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zem {

namespace {

constexpr int kFirstHandle = 3;
constexpr mode_t kPrivateFileMode = 0600;  // the files hold private mail

// Moves a descriptor that landed on 0, 1 or 2 (closed standard streams) up to 3 or more.
int32_t RaiseDescriptor(int fd) {
    if (fd < 0) return -errno;
    if (fd >= kFirstHandle) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
    const int savedErrno = errno;
    close(fd);
    return high < 0 ? -savedErrno : high;
}

bool IsOurHandle(int32_t handle) {
    return handle >= kFirstHandle;
}

}  // namespace

int32_t FileCreate(const char *path) {
    if (path == nullptr) return -EINVAL;
    return RaiseDescriptor(
        open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
}

int32_t FileCreateUnique(char *path) {
    if (path == nullptr) return -EINVAL;
    return RaiseDescriptor(mkostemp(path, O_CLOEXEC));
}

int32_t FileRename(const char *from, const char *to) {
    if (from == nullptr || to == nullptr) return -EINVAL;
    return rename(from, to) == 0 ? 0 : -errno;
}

int32_t FileRemove(const char *path) {
    if (path == nullptr) return -EINVAL;
    return unlink(path) == 0 ? 0 : -errno;
}

int32_t FileOpenRead(const char *path) {
    if (path == nullptr) return -EINVAL;
    return RaiseDescriptor(open(path, O_RDONLY | O_CLOEXEC));
}

int64_t RegularFileSize(const char *path) {
    if (path == nullptr) return -EINVAL;
    struct stat info {};
    if (stat(path, &info) != 0) return -errno;
    if (!S_ISREG(info.st_mode)) return -EISDIR;
    return static_cast<int64_t>(info.st_size);
}

int32_t FileRead(int32_t handle, void *buffer, int32_t count) {
    if (!IsOurHandle(handle)) return -EBADF;
    if (buffer == nullptr || count <= 0) return 0;
    for (;;) {
        const ssize_t got = read(handle, buffer, static_cast<size_t>(count));
        if (got >= 0) return static_cast<int32_t>(got);
        if (errno != EINTR) return -errno;
    }
}

int32_t FileRewind(int32_t handle) {
    if (!IsOurHandle(handle)) return -EBADF;
    return lseek(handle, 0, SEEK_SET) < 0 ? -errno : 0;
}

int32_t FileWrite(int32_t handle, const void *buffer, int32_t count) {
    if (!IsOurHandle(handle)) return -EBADF;
    if (buffer == nullptr || count <= 0) return 0;
    const char *bytes = static_cast<const char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t put = write(handle, bytes + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return -errno;
        if (put == 0) return -EIO;  // no progress: report it rather than spin
        done += static_cast<int32_t>(put);
    }
    return done;
}

int32_t FileClose(int32_t handle) {
    if (!IsOurHandle(handle)) return -EBADF;
    // Not retried on EINTR: Linux releases the descriptor whatever close reports.
    return close(handle) == 0 ? 0 : -errno;
}

bool IsDiskFull(int32_t result) { return result == -ENOSPC || result == -EDQUOT; }

}  // namespace zem
