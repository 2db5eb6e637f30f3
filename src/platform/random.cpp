// The kernel's random bytes through getrandom(2); never a clock or a seeded generator.
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace zem {

bool RandomBytes(void *buffer, int32_t count) {
    if (buffer == nullptr || count < 0) return false;
    auto *bytes = static_cast<unsigned char *>(buffer);
    int32_t filled = 0;
    while (filled < count) {
        // Reads of up to 256 bytes are never cut short once the pool is ready; longer ones
        // and signals may be, so the loop takes what came and asks for the rest.
        const ssize_t got = getrandom(bytes + filled, static_cast<size_t>(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<int32_t>(got);
    }
    return true;
}

}  // namespace zem
