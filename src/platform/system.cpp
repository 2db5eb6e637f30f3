// Locks, zero-filled memory blocks and the warning report on standard error.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

namespace zem {

UniqueStamp TakeUniqueStamp() {
    UniqueStamp stamp{};
    timeval now{};
    gettimeofday(&now, nullptr);
    // The seconds are widened before the multiplication so the product is formed in 64 bits: 3 s
    // and 250 µs give 3000250.
    stamp.microseconds = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
    stamp.processId = static_cast<int32_t>(getpid());
    // GRND_NONBLOCK returns with an error instead of waiting while the kernel's pool is not ready.
    // The size is cast to the signed type so that -1 compares as a failure.
    if (getrandom(&stamp.random, sizeof stamp.random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof stamp.random))
        stamp.random = static_cast<uint32_t>(stamp.microseconds * 2654435761u);
    return stamp;
}

struct Lock {
    std::mutex mutex;
};

Lock *CreateLock() {
    // Null when memory runs out; EnterLock and LeaveLock do nothing for a null lock.
    return new (std::nothrow) Lock;
}

// No thread may still hold the lock here: destroying a locked std::mutex is undefined.
void DestroyLock(Lock *lock) {
    delete lock;
}

// The mutex is not recursive, so a thread must leave before it enters again.
void EnterLock(Lock *lock) {
    if (lock != nullptr) lock->mutex.lock();
}

void LeaveLock(Lock *lock) {
    if (lock != nullptr) lock->mutex.unlock();
}

void *AllocZeroed(int32_t size) {
    // Null therefore means either a size below 1 or no memory.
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
        // Any other failure drops the rest of the text, which also keeps the loop from spinning on
        // a write that takes nothing.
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
