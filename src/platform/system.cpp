// Locks, zero-filled memory blocks and the warning report on standard error.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unistd.h>

namespace zem {

struct Lock {
    std::mutex mutex;
};

Lock *CreateLock() {
    return new (std::nothrow) Lock;
}

void DestroyLock(Lock *lock) {
    delete lock;
}

void EnterLock(Lock *lock) {
    if (lock != nullptr) lock->mutex.lock();
}

void LeaveLock(Lock *lock) {
    if (lock != nullptr) lock->mutex.unlock();
}

void *AllocZeroed(int32_t size) {
    if (size <= 0) return nullptr;
    return calloc(1, static_cast<size_t>(size));
}

void FreeBlock(void *block) {
    free(block);
}

namespace {

// Writes all of `text` to standard error, retrying short writes and EINTR.
void WriteAllToStderr(const char *text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t put = write(STDERR_FILENO, text, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text += put;
        left -= static_cast<size_t>(put);
    }
}

}  // namespace

void ShowReport(const char *caption, const char *text) {
    WriteAllToStderr(caption != nullptr ? caption : "");
    WriteAllToStderr(": ");
    WriteAllToStderr(text != nullptr ? text : "");
    WriteAllToStderr("\n");
}

}  // namespace zem
