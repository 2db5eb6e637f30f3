// zemPollInfo and zemPoll: what an application's own event loop needs to drive many
// channels from one thread with auto-call off, and the one wait for all of them.
#include <poll.h>

#include "api/channel_gates.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

using namespace zem;

namespace {

// The poll(2) events of the socket layer's readiness bits.
int32_t PollEvents(int32_t bits) {
    int32_t events = 0;
    if (bits & WL_READABLE) events |= POLLIN;
    if (bits & WL_WRITABLE) events |= POLLOUT;
    return events;
}

// A channel whose own time has come by `now` since it was planned at `planned`.
bool TimeHasCome(const PollPlan &plan, uint32_t planned, uint32_t now) {
    return plan.timeoutMs >= 0 && static_cast<int32_t>(now - planned) >= plan.timeoutMs;
}

}  // namespace

int32_t zemPollInfo(int32_t channel, int32_t *fd, int32_t *events, int32_t *timeoutMs) {
    CallScope call;
    if (int32_t rc = CheckChannel(channel)) return rc;
    PollPlan plan{};
    ChannelHold hold(channel);
    int32_t busy = PlanPoll(*ChannelAt(channel), TickCount(), plan);
    if (fd != nullptr) *fd = plan.fd;
    if (events != nullptr) *events = PollEvents(plan.events);
    if (timeoutMs != nullptr) *timeoutMs = plan.timeoutMs;
    return busy;
}

int32_t zemPoll(int32_t timeoutMs) {
    CallScope call;
    int32_t count = ChannelCount();
    if (count == 0) return ZEM_NOT_ATTACHED;
    PollPlan plans[kMaxChannels];
    WaitEntry entries[kMaxChannels];
    int32_t entryOf[kMaxChannels];
    int32_t waiting = 0;
    int32_t runnable = 0;
    int32_t wait = timeoutMs;
    uint32_t planned = TickCount();
    for (int32_t c = 0; c < count; ++c) {
        entryOf[c] = -1;
        // A channel another thread is stepping now is that thread's to wait for.
        ChannelHold hold(c, false);
        if (!hold.held() || PlanPoll(*ChannelAt(c), planned, plans[c]) == 0) {
            plans[c].timeoutMs = -1;
            plans[c].events = 0;
            continue;
        }
        if (plans[c].timeoutMs == 0) ++runnable;
        if (plans[c].timeoutMs > 0 && (wait < 0 || plans[c].timeoutMs < wait)) wait = plans[c].timeoutMs;
        if (plans[c].events != 0 && plans[c].fd >= 0) {
            entryOf[c] = waiting;
            entries[waiting++] = WaitEntry{plans[c].fd, plans[c].events, 0};
        }
    }
    if (runnable > 0) return runnable;
    // Nothing in progress and no limit: there is nothing to wait for.
    if (waiting == 0 && wait < 0) return 0;
    int32_t rc = wlWaitMany(entries, waiting, wait);
    if (rc < 0) return rc;
    uint32_t now = TickCount();
    int32_t ready = 0;
    for (int32_t c = 0; c < count; ++c) {
        bool shown = entryOf[c] >= 0 && entries[entryOf[c]].ready != 0;
        if (shown || TimeHasCome(plans[c], planned, now)) ++ready;
    }
    return ready;
}
