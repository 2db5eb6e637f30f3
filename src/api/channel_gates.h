// The thread rules of the exports (zem.h): which thread is inside a channel's step, which
// thread runs its operation, zemAbort's request to that thread, and the exclusion of
// zemRelease from the calls that read channel records. The gates live as long as the
// process: zemRelease frees the records, never the gates a late call looks at.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// Holds off zemRelease for the life of the object. A call that reads channel records
// enters first; while a release runs it waits for the release to end (and then finds
// the library not attached). Scopes of one thread nest: an export that holds one for its
// whole run (its steps included) keeps a release from freeing the records under it.
class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
};

// Holds channel `index`'s gate for the life of the object, so that the steps of one
// channel, the planning of its wait and a stop by zemAbort never run at the same time:
// waits while another thread holds it. held() is false when `waitForIt` is false and
// another thread holds it.
class ChannelHold {
public:
    explicit ChannelHold(int32_t index, bool waitForIt = true);
    ~ChannelHold();
    ChannelHold(const ChannelHold &) = delete;
    ChannelHold &operator=(const ChannelHold &) = delete;
    bool held() const { return held_; }

private:
    int32_t index_;
    bool held_;
};

// One zemDriver step under the thread rules: a stop that zemAbort asked for is carried
// out here, before the step (the operation ends through the error exit with
// ZEM_ABORTED) or after it. The step's result.
int32_t StepUnderRules(Channel &channel);

// zemAbort from any thread: the thread running the operation is asked to stop it (its
// next step ends it with ZEM_ABORTED), or, with no thread inside a step or an auto-call
// loop of the channel, the channel is stopped here (zemAbort's close) and the operation
// that was in progress reports ZEM_ABORTED at its next step. 1.
int32_t AbortFromAnyThread(Channel &channel);

// For zemRelease, under the library lock: ZEM_CHANNEL_BUSY (nothing held) as soon as
// another thread runs an operation on one of the first `channelCount` channels; else 0
// once the calls in flight have ended, every later call waiting until EndRelease.
int32_t BeginRelease(int32_t channelCount);
// The release is over: the gates are reset and waiting calls go on.
void EndRelease();

}  // namespace zem
