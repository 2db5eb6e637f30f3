// Descriptor counts, tmpfs mounts and quick settings for the fault, load and secrets tests.
#include "support/fault_env.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "zem.h"

namespace zemtest {

int OpenDescriptors() {
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++count;
    }
    // The iterator's own descriptor to the directory was counted while it was open.
    return count - 1;
}

TmpfsMount::TmpfsMount(const std::string &dir, const std::string &options) : dir_(dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    if (mount("none", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        reason_ = "cannot mount a tmpfs on " + dir + ": " + std::strerror(errno);
    }
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

void QuickSettings(int32_t waitMs) {
    zemIntegerParam(0, ZEM_DELAY_TIME, 0);
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, waitMs);
    zemIntegerParam(0, ZEM_CONNECT_WAIT, waitMs);
    zemIntegerParam(0, ZEM_SLEEP_TIME, 2);
}

}  // namespace zemtest
