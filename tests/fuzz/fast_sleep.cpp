// Sleeps become yields in the fuzz executables: every wait of the library polls against a
// tick deadline, so it still ends, but the fixed pauses (500 ms after each lingering
// close) no longer throttle a run to two inputs a second.
#include <sched.h>
#include <time.h>

extern "C" int nanosleep(const struct timespec *, struct timespec *) {
    sched_yield();
    return 0;
}
