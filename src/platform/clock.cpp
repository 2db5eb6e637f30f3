// The millisecond tick counter, sleeps and the local time with its zone offset.
#include "platform/platform.h"

#include <cerrno>
#include <sched.h>

namespace zem {

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                        static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);  // wraps like a 32-bit tick counter
}

void SleepMs(int32_t ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec rest{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

LocalTime GetLocalTime() {
    const time_t now = time(nullptr);
    tm parts{};
    LocalTime result{};
    if (localtime_r(&now, &parts) == nullptr) return result;
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec;
    result.weekday = parts.tm_wday;
    // tm_gmtoff already includes daylight saving.
    result.offsetMinutes = static_cast<int32_t>(parts.tm_gmtoff / 60);
    return result;
}

}  // namespace zem
