// The thread rules of the exports: a gate per channel, zemAbort's stop from any thread,
// and the exclusion of zemRelease from the calls in flight (see channel_gates.h).
#include "api/channel_gates.h"

#include <atomic>
#include <cstdint>

#include "config/limits.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// A thread's token: the address of a byte of its own, so no two running threads share
// one. Bit 0 is free (the alignment) and marks an operation run with auto-call on.
alignas(2) thread_local char tThreadMark;
constexpr uintptr_t kAutoCallBit = 1;

uintptr_t ThisThread() { return reinterpret_cast<uintptr_t>(&tThreadMark); }
// The calls of this thread that hold off a release, one inside the other.
thread_local int32_t tCallDepth;

struct ChannelGate {
    std::atomic<uintptr_t> holder;   // the thread holding the gate, 0 none
    std::atomic<uintptr_t> runner;   // the thread whose last step left the operation in progress, 0 none
    std::atomic<int32_t> stopAsked;  // zemAbort asked the running thread to stop the operation
    int32_t lastNext;                // (held) the next state the last step left in progress, 0 none
    int32_t stopped;                 // (held) zemAbort stopped the operation itself: the next step reports it
};

ChannelGate gGates[kMaxChannels];
std::atomic<int32_t> gCallsInFlight;
std::atomic<int32_t> gReleasing;

// A wait for another thread yields the processor a while, then sleeps a millisecond at
// a time (what it waits for is a step, a plan or a release).
constexpr int32_t kYieldsBeforeSleep = 64;

void PauseFor(int32_t &spins) { SleepMs(++spins < kYieldsBeforeSleep ? 0 : 1); }

bool TakeGate(ChannelGate &gate) {
    uintptr_t free = 0;
    return gate.holder.compare_exchange_strong(free, ThisThread());
}

// The operation the thread stops was asked to stop by zemAbort on another thread: it
// ends as any failed operation does (its files closed, its connection closed), with
// ZEM_ABORTED, and auto-call is on again.
int32_t EndStopped(Channel &channel) {
    LogText(channel.log, "*** zemAbort\r\n");
    channel.options.autoCall = 1;
    ClearLastFailure(channel);
    return ErrorExit(channel, 0, ZEM_ABORTED);
}

// Before the step: a stop asked for while no step ran, for the operation still in
// progress (none armed since), or the report of a stop zemAbort made itself. 0 when the
// step is to run.
int32_t StopBeforeStep(Channel &channel, ChannelGate &gate) {
    if (gate.stopAsked.exchange(0) != 0 && gate.lastNext != 0 && channel.driver.nextState == gate.lastNext) {
        return EndStopped(channel);
    }
    if (gate.stopped != 0) {
        gate.stopped = 0;
        if (channel.driver.nextState == ST_FINISHED) return ErrorExit(channel, 0, ZEM_ABORTED);
    }
    return 0;
}

// After the step, a stop asked for while it ran: an operation still in progress ends with
// ZEM_ABORTED; one that ended within the step keeps its result, and its connection is
// closed as zemAbort closes it.
int32_t StopAfterStep(Channel &channel, int32_t rc) {
    if (rc > 0) return EndStopped(channel);
    LogText(channel.log, "*** zemAbort\r\n");
    channel.options.autoCall = 1;
    AbortOperation(channel);
    return rc;
}

}  // namespace

CallScope::CallScope() {
    // A call within a call of the same thread (an export's steps) is counted without a
    // wait: the release waits for the outer one.
    if (tCallDepth++ > 0) return;
    int32_t spins = 0;
    for (;;) {
        gCallsInFlight.fetch_add(1);
        if (gReleasing.load() == 0) return;
        gCallsInFlight.fetch_sub(1);
        while (gReleasing.load() != 0) PauseFor(spins);
    }
}

CallScope::~CallScope() {
    if (--tCallDepth == 0) gCallsInFlight.fetch_sub(1);
}

ChannelHold::ChannelHold(int32_t index, bool waitForIt) : index_(index), held_(TakeGate(gGates[index])) {
    int32_t spins = 0;
    while (!held_ && waitForIt) {
        PauseFor(spins);
        held_ = TakeGate(gGates[index_]);
    }
}

ChannelHold::~ChannelHold() {
    if (held_) gGates[index_].holder.store(0);
}

int32_t StepUnderRules(Channel &channel) {
    ChannelGate &gate = gGates[channel.channelIndex];
    ChannelHold hold(channel.channelIndex);
    int32_t rc = StopBeforeStep(channel, gate);
    if (rc == 0) {
        rc = StepDriver(channel);
        if (gate.stopAsked.exchange(0) != 0) rc = StopAfterStep(channel, rc);
    }
    // The state, not the result: a step that found nothing to do yet returns 9999.
    gate.lastNext = rc > 0 ? channel.driver.nextState : 0;
    const uintptr_t mode = channel.options.autoCall != 0 ? kAutoCallBit : 0;
    gate.runner.store(rc > 0 ? ThisThread() | mode : 0);
    return rc;
}

int32_t AbortFromAnyThread(Channel &channel) {
    ChannelGate &gate = gGates[channel.channelIndex];
    ChannelHold hold(channel.channelIndex, false);
    const uintptr_t runner = gate.runner.load();
    // A step runs, or an export's auto-call loop on another thread is between two steps
    // (reading the record as it plans its wait): that thread stops the operation.
    if (!hold.held() || (runner != 0 && (runner & kAutoCallBit) != 0 && (runner & ~kAutoCallBit) != ThisThread())) {
        gate.stopAsked.store(1);
        return 1;
    }
    LogText(channel.log, "*** zemAbort\r\n");
    gate.stopped = channel.driver.nextState != ST_FINISHED ? 1 : 0;
    channel.options.autoCall = 1;
    AbortOperation(channel);
    gate.runner.store(0);
    return 1;
}

namespace {

// Another thread's last step left an operation in progress on one of the channels.
bool AnotherThreadRuns(int32_t channelCount) {
    for (int32_t c = 0; c < channelCount && c < kMaxChannels; ++c) {
        const uintptr_t runner = gGates[c].runner.load() & ~kAutoCallBit;
        if (runner != 0 && runner != ThisThread()) return true;
    }
    return false;
}

}  // namespace

int32_t BeginRelease(int32_t channelCount) {
    gReleasing.store(1);
    // The calls in flight end first (a step, a plan); one of them may leave an operation
    // in progress, which makes the release fail.
    for (int32_t spins = 0;; PauseFor(spins)) {
        // Read first: once no call is in flight, no runner can change any more.
        const bool quiet = gCallsInFlight.load() == 0;
        if (AnotherThreadRuns(channelCount)) {
            gReleasing.store(0);
            return ZEM_CHANNEL_BUSY;
        }
        if (quiet) return 0;
    }
}

void EndRelease() {
    for (ChannelGate &gate : gGates) {
        gate.runner.store(0);
        gate.stopAsked.store(0);
        gate.lastNext = 0;
        gate.stopped = 0;
    }
    gReleasing.store(0);
}

}  // namespace zem
