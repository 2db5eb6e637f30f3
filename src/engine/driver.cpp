// The driver core: one step of a channel's state machine per zemDriver call, the lookup
// of a state number in the state table, the one function that changes state, the
// send/reply pattern, the single error exit, the auto-call loop and zemDriver.
#include "engine/driver.h"

#include <array>
#include <mutex>

#include "codec/strings.h"
#include "engine/channel.h"
#include "log/log.h"
#include "engine/errors.h"
#include "engine/handler.h"
#include "engine/version.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "wire/lines.h"
#include "wire/replies.h"
#include "zem.h"

namespace zem {

namespace {

// Every state number lies below this bound.
constexpr int32_t kStateNumbers = kMaxStateNumber + 1;
// The error exit writes each code's text through a buffer of this size.
constexpr int32_t kErrorTextRoom = 128;
// The auto-call loop waits between steps in slices of at most sleepTime and never more
// than this, so that a zemAbort from another thread is seen soon.
constexpr int32_t kLoopSliceMs = 100;
// How often a look-up that runs beside the caller is asked whether it has ended.
constexpr int32_t kLookUpPollMs = 2;
// CollectReply's answer while the reply has not begun to come.
constexpr int32_t kReplyPending = 1;
// The extra wait of a slow reply (Pace::kSlow, Pace::kGreeting).
constexpr int32_t kSlowReplyMs = 200;

// The state table indexed by number, filled once from kStateTable.
std::array<const StateRow *, kStateNumbers> gStateIndex;
std::once_flag gStateIndexFilled;

void FillStateIndex() {
    for (int32_t i = 0; i < kStateTableSize; ++i) {
        const StateRow &row = kStateTable[i];
        if (row.number > 0 && row.number < kStateNumbers) gStateIndex[row.number] = &row;
    }
}

const StateRow *LookUpState(int32_t number) {
    std::call_once(gStateIndexFilled, FillStateIndex);
    if (number <= 0 || number >= kStateNumbers) return nullptr;
    return gStateIndex[number];
}

// A step that waits for the socket to accept data runs once it does, and also when the
// channel holds no socket or its connection has failed or ended: such a socket never
// becomes writable, and the state's own send reports the failure.
bool SocketAcceptsData(Channel &channel) {
    int32_t slot = channel.conn.socketIndex;
    if (slot == kNoSocket) return true;
    if (wlReady(slot, WL_WRITABLE) == 1) return true;
    return wlReady(slot, WL_EXCEPTION) == 1 || wlGetOption(slot, WL_OPT_IS_OPEN) != 1;
}

// Every wait has a deadline: a wait for the socket to accept data whose operation has no
// deadline of its own (the first step of a close or of a request) ends after the reply
// time-out, so a peer that never takes data, or a connection that never shows how it
// ended, cannot hold the channel for good.
bool WritableWaitOver(Channel &channel, uint32_t now) {
    if (channel.driver.deadline != 0) return false;
    if (channel.driver.writableSince == 0) channel.driver.writableSince = now == 0 ? 1 : now;
    return static_cast<int32_t>(now - channel.driver.writableSince) > gSettings.replyTimeout;
}

void LogCodeText(Channel &channel, int32_t code) {
    char text[kErrorTextRoom];
    CopyErrorText(channel, code, text, kErrorTextRoom);
    LogText(channel.log, text);
}

// The form a rule reads its reply in: its own, or that of the connection's protocol.
const ReplyForm *FormOf(const Channel &channel, const ReplyForm *form) {
    if (form != nullptr || channel.conn.handler == nullptr) return form;
    return channel.conn.handler->reply;
}

// The reply of a reply state is complete, by the rule's arrival test; never waits (the
// auto-call loop or the application's own loop waits on the socket between steps).
bool ReplyHasCome(Channel &channel, const ReplyRule &rule) {
    const ReplyForm *form = FormOf(channel, rule.form);
    if (form == nullptr) return false;
    Arrival arrival = ReplyArrived(channel.conn, form->complete);
    switch (rule.arrival) {
    case ReplyArrival::kAnyInput: return arrival != Arrival::kNone;
    case ReplyArrival::kComplete: return arrival == Arrival::kComplete;
    case ReplyArrival::kGreeting:
        // The room test only once the greeting is whole: it would otherwise hide the
        // missing input, and the step would be run again at once instead of waited for.
        if (arrival != Arrival::kComplete) return false;
        if (AcceptsData(channel.conn)) {
            LogText(channel.log, "Greeting seen\r\n");
            return true;
        }
        // A connection that has ended (a reset in place of the greeting) never accepts
        // data: its reader reports the close at once instead of the deadline later.
        return ChannelSocketOpen(channel) == 0;
    }
    return false;
}

// The reply half: kReplyPending while the reply has not begun to come; else the reply is
// read whole; a failed one ends the operation when the rule says so (the exit's code).
int32_t CollectReply(Channel &channel, const ReplyRule &rule) {
    if (!ReplyHasCome(channel, rule)) return kReplyPending;
    int32_t rc = ReadReply(channel, rule.form);
    if (rc < 0 && rule.failure == ReplyFailure::kEnds) return ErrorExit(channel, 0, rc);
    return 0;
}

// Runs a state: a reply state only once its reply is complete.
int32_t RunRow(Channel &channel, const StateRow &row, uint32_t now) {
    if (row.reply != nullptr) {
        int32_t rc = CollectReply(channel, *row.reply);
        if (rc != 0) return rc > 0 ? 0 : rc;
    }
    return row.run(channel, now);
}

// A state that stayed because its socket had no input or no room is waited for on the
// socket; one that stayed for any other reason runs again at once.
void NoteStay(Channel &channel) {
    int32_t slot = channel.conn.socketIndex;
    if (slot == kNoSocket || channel.driver.nextState != channel.driver.thisState) return;
    int32_t mode = wlIdleMode(slot);
    if (mode != WL_READABLE && mode != WL_WRITABLE) return;
    channel.driver.stayedState = channel.driver.thisState;
    channel.driver.stayedMode = mode;
}

}  // namespace

int32_t StepDriver(Channel &channel) {
    ClearExchange(channel.conn);
    uint32_t now = TickCount();
    channel.driver.stepTick = now;
    if (channel.driver.wakeTime != 0 && TickBefore(now, channel.driver.wakeTime)) return kNothingDone;
    if (channel.driver.deadline != 0 && TickBefore(channel.driver.deadline, now)) {
        return ErrorExit(channel, 0, ZEM_TIMED_OUT);
    }
    if (channel.driver.waitWritable && !SocketAcceptsData(channel)) {
        if (WritableWaitOver(channel, now)) return ErrorExit(channel, 0, ZEM_TIMED_OUT);
        return kNothingDone;
    }
    channel.driver.waitWritable = 0;
    channel.driver.writableSince = 0;
    if (channel.conn.socketIndex != kNoSocket) wlClearIdle(channel.conn.socketIndex);
    channel.driver.stayedState = 0;
    channel.driver.thisState = channel.driver.nextState;
    if (channel.driver.thisState > ST_FINISHED) ++channel.driver.stepCount;
    if (channel.log.handle != 0 && channel.driver.thisState != channel.driver.prevState) {
        LogFormat(channel.log, "<%3d:%ld>\r\n", channel.driver.thisState, static_cast<long>(now));
    }
    if (channel.driver.thisState == ST_FINISHED) {
        channel.driver.thisState = ST_BETWEEN_STEPS;
        channel.driver.wakeTime = 0;
        channel.driver.deadline = 0;
        return 0;
    }
    const StateRow *row = LookUpState(channel.driver.thisState);
    if (row == nullptr) {
        if (channel.log.handle != 0) LogFormat(channel.log, "ERROR! Unknown state %d\r\n", channel.driver.thisState);
    } else {
        int32_t rc = RunRow(channel, *row, now);
        if (rc < 0) {
            // The error exit has already ended the step; a state that gives up without it
            // (no free socket slot) is still recorded as the step's state.
            if (channel.driver.thisState != ST_BETWEEN_STEPS) {
                channel.driver.prevState = channel.driver.thisState;
                channel.driver.thisState = ST_BETWEEN_STEPS;
            }
            return rc;
        }
    }
    NoteStay(channel);
    // An operation that has ended leaves nothing to time out or wake for: a late next
    // step finishes instead of failing, and the next operation starts with no deadline.
    if (channel.driver.nextState == ST_FINISHED) ClearPacing(channel);
    channel.driver.prevState = channel.driver.thisState;
    channel.driver.thisState = ST_BETWEEN_STEPS;
    return channel.driver.nextState;
}

namespace {

// Ends the operation that failed: logs it, runs its clean-up, and leaves nothing to time
// out (the next step finishes instead of failing again).
void EndFailedOperation(Channel &channel, int32_t sockCode, int32_t zemCode) {
    if (channel.log.handle != 0) {
        LogFormat(channel.log, "ERROR(%ld): SockCode=%d ZemCode=%d PrevState=%d ThisState=%d NextState=%d\r\n",
                  static_cast<long>(TickCount()), sockCode, zemCode, channel.driver.prevState,
                  channel.driver.thisState, channel.driver.nextState);
        LogCodeText(channel, zemCode);
        if (sockCode < 0) LogCodeText(channel, sockCode);
    }
    // A failing operation (also one ended by its deadline) leaves no file open behind it:
    // its cleanup closes the files it reads or writes.
    if (channel.driver.cleanup != nullptr) channel.driver.cleanup(channel);
    DropLookUp(channel);
    SetState(channel, ST_FINISHED);
    channel.driver.deadline = 0;
    channel.driver.prevState = channel.driver.thisState;
    channel.driver.thisState = ST_BETWEEN_STEPS;
    channel.driver.sockCode = sockCode;
}

}  // namespace

int32_t ErrorExit(Channel &channel, int32_t sockCode, int32_t zemCode) {
    EndFailedOperation(channel, sockCode, zemCode);
    CloseChannelSocket(channel);
    return zemCode;
}

int32_t RefusalExit(Channel &channel, int32_t zemCode) {
    EndFailedOperation(channel, 0, zemCode);
    return zemCode;
}

void DropLookUp(Channel &channel) {
    wlResolveDrop(channel.driver.resolveJob);
    channel.driver.resolveJob = nullptr;
}

void CloseChannelSocket(Channel &channel) {
    if (channel.log.handle != 0) LogText(channel.log, "Closing socket\r\n");
    DropSocket(channel.conn);
}

void SetState(Channel &channel, int32_t state) { channel.driver.nextState = state; }

int32_t CommandInStep(Channel &channel) {
    int32_t discarded = 0;
    const StaleTail tail = channel.conn.handler != nullptr ? channel.conn.handler->staleTail : nullptr;
    int32_t rc = CheckInStep(channel.conn, tail, &discarded);
    if (discarded > 0) LogFormat(channel.log, "Rest of the refused reply dropped: %d bytes\r\n", static_cast<int>(discarded));
    if (rc == 0) return 0;
    const char *stray = channel.conn.lastReply;
    const int32_t length = StringLength(stray);
    LogFormat(channel.log, "Out of step: before the command the server sent %s%s", stray,
              length > 0 && stray[length - 1] == '\n' ? "" : "\r\n");
    return ErrorExit(channel, 0, ZEM_OUT_OF_STEP);
}

int32_t AwaitReply(Channel &channel, uint32_t now, int32_t sent, int32_t failCode, Pace pace,
                   int32_t replyState) {
    if (sent < 0) return ErrorExit(channel, sent, failCode);
    int32_t delay = gSettings.commandDelay;
    // ZEM_FIXED_PAUSES 0 drops the extra wait of the slow replies; commandDelay stays.
    const int32_t slowMs = gSettings.noFixedPauses ? 0 : kSlowReplyMs;
    switch (pace) {
    case Pace::kCommand: break;
    case Pace::kSlow: delay += slowMs; break;
    case Pace::kDouble: delay *= 2; break;
    case Pace::kGreeting: delay = 2 * delay + slowMs; break;
    case Pace::kDeadlineOnly: break;
    case Pace::kAtOnce: WakeAt(channel, 0); break;
    }
    if (pace == Pace::kDeadlineOnly || pace == Pace::kAtOnce) {
        SetDeadline(channel, now, gSettings.replyTimeout);
    } else {
        PaceStep(channel, now, delay, gSettings.replyTimeout);
    }
    channel.driver.replyDeadline = channel.driver.deadline;
    SetState(channel, replyState);
    return 0;
}

int32_t AwaitCommandV(Channel &channel, uint32_t now, Pace pace, int32_t replyState, int32_t failCode,
                      bool secret, const char *format, va_list args) {
    if (int32_t stale = CommandInStep(channel); stale < 0) return stale;
    return AwaitReply(channel, now, SendCommandV(channel.conn, secret, format, args), failCode, pace, replyState);
}

int32_t AwaitSecret(Channel &channel, uint32_t now, Pace pace, int32_t replyState, int32_t failCode,
                    const char *prefix, const char *message, int32_t length) {
    if (int32_t stale = CommandInStep(channel); stale < 0) return stale;
    const int32_t sent = length < 0 ? ZEM_WRITE_ERROR : SendEncodedSecret(channel.conn, prefix, message, length);
    return AwaitReply(channel, now, sent, failCode, pace, replyState);
}

int32_t ReadReply(Channel &channel, const ReplyForm *form) {
    form = FormOf(channel, form);
    if (form == nullptr) return 0;
    // A reply that its reader waits for itself: the step's deadline is over.
    if (form->endsDeadline) channel.driver.deadline = 0;
    return form->read(channel.conn, channel.log);
}

int32_t RunStateNow(Channel &channel, uint32_t now) {
    const StateRow *row = LookUpState(channel.driver.nextState);
    return row != nullptr ? RunRow(channel, *row, now) : 0;
}

void WriteVersionBanner(Channel &channel) {
    int32_t version = wlGetOption(0, WL_OPT_VERSION);
    int32_t build = wlGetOption(0, WL_OPT_BUILD);
    LogFormat(channel.log, " WL Win32 Version %d.%d.%d Build %d\r\n", (version >> 8) & 255,
              (version >> 4) & 15, version & 15, build);
    version = LibraryVersion();
    LogFormat(channel.log, "ZEM Win32 Version %d.%d.%d Build %d\r\n", (version >> 8) & 255,
              (version >> 4) & 15, version & 15, LibraryBuild());
}

void ArmDriver(Channel &channel, int32_t entryState, OperationCleanup cleanup, FirstStep first) {
    if (first != FirstStep::kAsBefore) channel.driver.waitWritable = first == FirstStep::kWhenWritable ? 1 : 0;
    channel.driver.writableSince = 0;
    channel.driver.stayedState = 0;
    DropLookUp(channel);
    channel.driver.cleanup = cleanup;
    SetState(channel, entryState);
    ClearLastFailure(channel);
}

void ClearLastFailure(Channel &channel) {
    channel.driver.afterConnectState = ST_FINISHED;
    channel.driver.sockCode = 0;
}

void AbortOperation(Channel &channel) {
    ClearLastFailure(channel);
    DropLookUp(channel);
    SetState(channel, ST_FINISHED);
    CloseChannelSocket(channel);
}

int32_t PlanPoll(const Channel &channel, uint32_t now, PollPlan &plan) {
    plan.fd = wlDescriptor(channel.conn.socketIndex);
    plan.events = 0;
    plan.timeoutMs = -1;
    const DriverState &driver = channel.driver;
    if (driver.nextState == ST_FINISHED) return 0;
    if (driver.wakeTime != 0 && TickBefore(now, driver.wakeTime)) {
        plan.timeoutMs = static_cast<int32_t>(driver.wakeTime - now);
        return 1;
    }
    if (driver.resolveJob != nullptr) {
        // The resolver gives no descriptor: the look-up is asked again a little later.
        plan.timeoutMs = kLookUpPollMs;
        return 1;
    }
    if (plan.fd >= 0 && driver.waitWritable) {
        plan.events = WL_WRITABLE;
    } else if (plan.fd >= 0 && driver.stayedState != 0 && driver.stayedState == driver.nextState) {
        plan.events = driver.stayedMode;
        // Held output leaves while its reply is awaited.
        if (wlOutputWaiting(channel.conn.socketIndex) == 1) plan.events |= WL_WRITABLE;
    } else {
        plan.timeoutMs = 0;
        return 1;
    }
    uint32_t late = driver.deadline;
    if (late == 0 && driver.waitWritable && driver.writableSince != 0)
        late = driver.writableSince + static_cast<uint32_t>(gSettings.replyTimeout);
    if (late != 0) {
        // The step after the deadline fails with ZEM_TIMED_OUT: one past it.
        int32_t untilLate = static_cast<int32_t>(late - now) + 1;
        plan.timeoutMs = untilLate > 0 ? untilLate : 0;
    }
    return 1;
}

namespace {

// Between two steps of the loop: a step that can run now follows at once; otherwise the
// loop waits for what the channel's plan names (its socket, its wake-up time, its
// deadline), one slice of at most sleepTime and 100 ms at a time, so that a zemAbort from
// another thread is seen soon.
void WaitBetweenSteps(Channel &channel) {
    PollPlan plan{};
    PlanPoll(channel, TickCount(), plan);
    if (plan.timeoutMs == 0) return;
    int32_t wait = gSettings.sleepTime < kLoopSliceMs ? gSettings.sleepTime : kLoopSliceMs;
    if (wait < 1) wait = 1;
    if (plan.timeoutMs > 0 && plan.timeoutMs < wait) wait = plan.timeoutMs;
    WaitEntry entry{plan.fd, plan.events, 0};
    wlWaitMany(&entry, plan.events != 0 ? 1 : 0, wait);
}

}  // namespace

int32_t RunDriverLoop(Channel &channel) {
    for (;;) {
        int32_t rc = zemDriver(channel.channelIndex);
        if (rc <= 0) return rc;
        WaitBetweenSteps(channel);
    }
}

int32_t ChannelSocketOpen(Channel &channel) {
    if (channel.conn.socketIndex == kNoSocket) return 0;
    return wlGetOption(channel.conn.socketIndex, WL_OPT_IS_OPEN) == 1 ? 1 : 0;
}

void CommandPacing(Channel &channel, uint32_t now) {
    PaceStep(channel, now, gSettings.commandDelay, gSettings.replyTimeout);
}

void PaceStep(Channel &channel, uint32_t now, int32_t wakeDelay, int32_t timeout) {
    channel.driver.wakeTime = now + static_cast<uint32_t>(wakeDelay);
    channel.driver.deadline = now + static_cast<uint32_t>(timeout);
}

void WakeAt(Channel &channel, uint32_t tick) { channel.driver.wakeTime = tick; }

void SetDeadline(Channel &channel, uint32_t now, int32_t timeout) {
    channel.driver.deadline = now + static_cast<uint32_t>(timeout);
}

void KeepReplyDeadline(Channel &channel) { channel.driver.deadline = channel.driver.replyDeadline; }

void WaitForWritable(Channel &channel) {
    channel.driver.waitWritable = 1;
    channel.driver.writableSince = 0;
}

void ClearPacing(Channel &channel) { channel.driver.wakeTime = channel.driver.deadline = 0; }

void PlanConnection(Channel &channel, int32_t afterConnect, int32_t tlsResume) {
    channel.driver.afterConnectState = afterConnect;
    channel.driver.tlsResumeState = tlsResume;
}

void ResetCounters(Channel &channel) {
    channel.counters.textBytesSent = channel.counters.attachBytesSent = 0;
    ResetReadCounters(channel);
}

void ResetReadCounters(Channel &channel) {
    channel.counters.bytesRead = channel.counters.attachBytesRead = 0;
}

int32_t CappedSum(int32_t a, int32_t b) {
    const int64_t sum = static_cast<int64_t>(a) + b;
    return sum > INT32_MAX ? INT32_MAX : sum < 0 ? 0 : static_cast<int32_t>(sum);
}

void CountBytesRead(Channel &channel, int32_t bytes) {
    channel.counters.bytesRead = CappedSum(channel.counters.bytesRead, bytes);
}
void CountAttachBytesRead(Channel &channel, int32_t bytes) {
    channel.counters.attachBytesRead = CappedSum(channel.counters.attachBytesRead, bytes);
}
void CountTextBytesSent(Channel &channel, int32_t bytes) {
    channel.counters.textBytesSent = CappedSum(channel.counters.textBytesSent, bytes);
}
void CountAttachBytesSent(Channel &channel, int32_t bytes) {
    channel.counters.attachBytesSent = CappedSum(channel.counters.attachBytesSent, bytes);
}

}  // namespace zem


