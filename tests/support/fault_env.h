// Helpers of the fault, load and secrets tests: the count of open descriptors, small
// tmpfs mounts (read-only, or too small for what is written) and quick library settings.
#pragma once

#include <cstdint>
#include <string>

namespace zemtest {

// Entries of /proc/self/fd: every open file and socket of the process.
int OpenDescriptors();

// A tmpfs mounted on `dir` (created when missing) with mount options such as
// "ro,size=1m" or "size=16k"; unmounted by the destructor. When mounting is not
// permitted, mounted() is false and reason() says why.
class TmpfsMount {
public:
    TmpfsMount(const std::string &dir, const std::string &options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &reason() const { return reason_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string reason_;
};

// Fast pacing for every channel: no command delay, `waitMs` for replies, reads and
// connects, 2 ms polls.
void QuickSettings(int32_t waitMs);

}  // namespace zemtest
