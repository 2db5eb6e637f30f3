// File handles over POSIX descriptors. A handle of 0 means "none" to every caller, so
// descriptors 0, 1 and 2 are never handed out and never accepted.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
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

int32_t FileCreateNew(const char *path) {
    if (path == nullptr) return -EINVAL;
    // O_EXCL fails on any entry under the name, a symbolic link included (dangling or
    // not); O_NONBLOCK keeps even a racing FIFO from blocking the open.
    return RaiseDescriptor(
        open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode));
}

int32_t FileReplace(const char *path) {
    if (path == nullptr) return -EINVAL;
    // O_TRUNC empties only a regular file; a FIFO without a reader fails at once (ENXIO),
    // and a FIFO, socket or block device that opened is closed again unchanged.
    const int32_t handle = RaiseDescriptor(
        open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode));
    if (handle < 0) return handle;
    struct stat info {};
    if (fstat(handle, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        close(handle);
        return -EINVAL;
    }
    const int flags = fcntl(handle, F_GETFL);
    if (flags >= 0) fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

int32_t FileRenameNew(const char *from, const char *to) {
    if (from == nullptr || to == nullptr) return -EINVAL;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -errno;
    // A file system without RENAME_NOREPLACE: link() never replaces either.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return -errno;
    // Nor hard links (FAT): look first. Another process could take the name in between.
    struct stat info {};
    if (lstat(to, &info) == 0) return -EEXIST;
    return rename(from, to) == 0 ? 0 : -errno;
}

bool IsNameTaken(int32_t result) { return result == -EEXIST; }

int32_t VisitDirectory(const char *dir, void (*visit)(const char *name, void *context), void *context) {
    DIR *stream = opendir(dir == nullptr || dir[0] == '\0' ? "." : dir);
    if (stream == nullptr) return -errno;
    while (const struct dirent *entry = readdir(stream)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        visit(name, context);
    }
    closedir(stream);
    return 0;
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

int32_t FileOpenRegular(const char *path, bool ownerOnly) {
    if (path == nullptr) return -EINVAL;
    // O_NONBLOCK makes the open of a FIFO return at once; the kind is judged on what was
    // opened, so a name swapped after a check is no way around it.
    const int32_t handle = RaiseDescriptor(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (handle < 0) return handle;
    struct stat info {};
    int32_t rc = 0;
    if (fstat(handle, &info) != 0) {
        rc = -errno;
    } else if (!S_ISREG(info.st_mode)) {
        rc = -EINVAL;
    } else if (ownerOnly && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        rc = kFileNotPrivate;
    } else if (fcntl(handle, F_SETFL, 0) != 0) {
        rc = -errno;
    }
    if (rc == 0) return handle;
    close(handle);
    return rc;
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
