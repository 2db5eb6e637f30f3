// The driver core: one step of a channel's state machine per zemDriver call, the one
// function that changes state, the send/reply pattern every protocol uses, the single
// error exit, the pacing of commands and the auto-call loop.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/states.h"

namespace zem {

struct Channel;

// What the error exit runs for the operation that fails: it releases what the operation
// holds (its files). Set when the operation is armed; null: nothing to release.
using OperationCleanup = void (*)(Channel &channel);

// One step of the channel's state machine (zemDriver): the state run's next state (0:
// finished), kNothingDone when the step found nothing to do yet, or a negative code.
int32_t StepDriver(Channel &channel);

// The one way to change state: the next step runs `state` (ST_FINISHED ends the
// operation).
void SetState(Channel &channel, int32_t state);

// Logs the failure, runs the operation's cleanup, sets the next state ST_FINISHED (and
// clears the deadline), records sockCode, closes the channel's socket and returns zemCode
// (always negative). Convention: the function that meets a failure of an operation leaves
// through here, and its callers only pass the negative result on; functions below the
// engine (wire/, mime/, codec/) return codes instead, and the state that called them
// leaves through here.
int32_t ErrorExit(Channel &channel, int32_t sockCode, int32_t zemCode);
// ErrorExit for a refusal the server gave in good order (a POP3 "-ERR" to STAT, LIST or
// DELE): the operation fails with zemCode, and the connection stays for the next one.
int32_t RefusalExit(Channel &channel, int32_t zemCode);

// Abandons a look-up of the server's name still running beside the caller.
void DropLookUp(Channel &channel);

// Logs "Closing socket" and closes the channel's socket; the channel then holds none.
void CloseChannelSocket(Channel &channel);

// ---- The send/reply pattern ----------------------------------------------------------
// A command is a pair of states: the send state formats and sends the line and calls
// AwaitReply; the reply state names a ReplyRule in the state table, and the driver runs it
// only once the rule's reader has collected the complete reply into the connection
// (conn.response, conn.replyCode, conn.replyStatus).

// How long the reply state sleeps after its command before it looks for the reply; the
// deadline is always now + replyTimeout.
enum class Pace : uint8_t {
    kCommand,       // commandDelay
    kSlow,          // commandDelay + 200 (a log-in, a password: the server checks it first)
    kDouble,        // 2 * commandDelay
    kGreeting,      // 2 * commandDelay + 200 (the first EHLO/HELO, AUTH LOGIN)
    kDeadlineOnly,  // the wake-up time stays as it is
    kAtOnce,        // no wake-up time: the reply state looks at the next step
};

// How a reply state learns that its reply has begun to come. Every look takes in what has
// come and never waits: the reply must be complete.
enum class ReplyArrival : uint8_t {
    kAnyInput,  // the reply is complete, or the channel holds no socket at all
    kComplete,  // the reply is complete
    kGreeting,  // the greeting is complete and the connection accepts data
};

// What a failed reply (a negative reader code) does.
enum class ReplyFailure : uint8_t {
    kEnds,         // the error exit with the reader's code; the state never runs
    kStateJudges,  // the state runs and judges conn.replyStatus itself
};

struct ReplyForm;

struct ReplyRule {
    const ReplyForm *form;  // how the reply ends and is read; null: as the connection's protocol reads one
    ReplyArrival arrival;
    ReplyFailure failure;
};

// Before a command that reads its own reply, ahead of its send: 0 when the conversation
// is in step (CheckInStep); else the bytes that came before the command are logged and
// the operation leaves through the error exit with ZEM_OUT_OF_STEP, since no reply it
// reads could be told from a stale one. A command of a pipelined batch after the first
// skips it: the replies to those before it may have come.
int32_t CommandInStep(Channel &channel);

// The send half: a negative `sent` (the socket layer's code) leaves through the error
// exit with failCode; otherwise the reply state is paced and set. 0, or the exit's code.
int32_t AwaitReply(Channel &channel, uint32_t now, int32_t sent, int32_t failCode, Pace pace,
                   int32_t replyState);

// A whole send state: the in-step check, the command formatted and sent (`secret`: the
// log shows it masked), then AwaitReply with failCode. 0, or the exit's code.
int32_t AwaitCommandV(Channel &channel, uint32_t now, Pace pace, int32_t replyState, int32_t failCode,
                      bool secret, const char *format, va_list args);
// The same for a SASL message, sent in base64 after `prefix` and masked in the log; a
// negative length (a message that did not fit) sends nothing and fails with
// ZEM_WRITE_ERROR. The caller wipes its message afterwards.
int32_t AwaitSecret(Channel &channel, uint32_t now, Pace pace, int32_t replyState, int32_t failCode,
                    const char *prefix, const char *message, int32_t length);

// Reads one reply in `form` now (null: the connection protocol's), as a reply state's rule
// does (a form that ends the wait clears the deadline). The reader's code.
int32_t ReadReply(Channel &channel, const ReplyForm *form);

// Runs the state just set within the current step, its reply rule included (a command
// whose reply may already be there).
int32_t RunStateNow(Channel &channel, uint32_t now);

// ---- Pacing, arming, counting ----------------------------------------------------------

// wakeTime = now + commandDelay, deadline = now + replyTimeout.
void CommandPacing(Channel &channel, uint32_t now);
// wakeTime = now + wakeDelay, deadline = now + timeout.
void PaceStep(Channel &channel, uint32_t now, int32_t wakeDelay, int32_t timeout);
// wakeTime = tick (the deadline stays).
void WakeAt(Channel &channel, uint32_t tick);
// deadline = now + timeout (the wake-up time stays).
void SetDeadline(Channel &channel, uint32_t now, int32_t timeout);
// The deadline of the reply awaited again, as its command set it (AwaitReply): a reply
// whose first line has ended the wait (a POP3 status line) must still come whole within
// the reply time-out from its command, however it trickles in (a CAPA listing).
void KeepReplyDeadline(Channel &channel);
// The next step waits until the socket accepts data.
void WaitForWritable(Channel &channel);
// Clears the wake-up time and the deadline (an export about to run its operation).
void ClearPacing(Channel &channel);
// The states the connection states hand over to: afterConnect once TCP is up,
// tlsResume after an implicit handshake.
void PlanConnection(Channel &channel, int32_t afterConnect, int32_t tlsResume);

// Whether the first step of an operation waits until the socket accepts data.
enum class FirstStep : uint8_t { kAsBefore, kAtOnce, kWhenWritable };

// Arms the driver for an operation: nextState = entry, afterConnectState = ST_FINISHED,
// sockCode = 0, waitWritable by `first`, and the operation's cleanup for the error exit
// (wakeTime and deadline are the caller's).
void ArmDriver(Channel &channel, int32_t entryState, OperationCleanup cleanup = nullptr,
               FirstStep first = FirstStep::kAsBefore);
// Forgets the last operation's hand-over state and socket code (afterConnectState
// ST_FINISHED, sockCode 0), before an export's own checks.
void ClearLastFailure(Channel &channel);
// Abandons the operation (zemAbort): the next step finishes; the socket is closed.
void AbortOperation(Channel &channel);

// The byte counters of zemStatistics.
void ResetCounters(Channel &channel);
// The sum of two counts as a counter holds it (zemStatistics returns signed 32-bit
// values): past 2 GiB it stays at the largest value instead of overflowing, never below 0.
int32_t CappedSum(int32_t a, int32_t b);
// Zeroes the two read counters only (a download or TOP: what was sent stays counted).
void ResetReadCounters(Channel &channel);
void CountBytesRead(Channel &channel, int32_t bytes);
void CountAttachBytesRead(Channel &channel, int32_t bytes);
void CountTextBytesSent(Channel &channel, int32_t bytes);
void CountAttachBytesSent(Channel &channel, int32_t bytes);

// Writes the socket layer's and the library's version lines into the channel's log.
void WriteVersionBanner(Channel &channel);

// What a channel's next step waits for, for an event loop (zemPollInfo).
struct PollPlan {
    int32_t fd;         // the descriptor of the channel's connection, -1 for none
    int32_t events;     // WL_READABLE / WL_WRITABLE bits the next step waits for; 0 none
    int32_t timeoutMs;  // ms until the step must run without an event: 0 now, -1 never
};
// Fills `plan` for the clock reading `now`: 1 while an operation is in progress, else 0
// (fd as held, no events, timeout -1). Makes no system call.
int32_t PlanPoll(const Channel &channel, uint32_t now, PollPlan &plan);

// The auto-call loop shared by the operations: zemDriver until 0 or negative; returns
// that last result. Between steps it waits for what PlanPoll names, a slice at a time
// (at most sleepTime and 100 ms), never past the deadline; a step that can run follows at
// once.
int32_t RunDriverLoop(Channel &channel);

// The channel's socket slot is open (option 1102); 0 when it holds none.
int32_t ChannelSocketOpen(Channel &channel);

}  // namespace zem
