// The driver core: one step of a channel's state machine per zemDriver call, the reply
// readers shared by SMTP and POP3, the single error exit and the auto-call loop.
#pragma once

#include <cstdint>

#include "engine/states.h"

namespace zem {

struct Channel;

// A state does one piece of work, sets nextState (and wakeTime, deadline, waitWritable as
// it needs) and returns 0; or it returns a negative code that the step returns at once
// (the result of ErrorExit, or -7 from the connect state). `now` is the step's clock.
using StateFn = int32_t (*)(Channel &channel, uint32_t now);

struct StateEntry {
    int32_t number;
    StateFn run;
};

struct StateGroup {
    const StateEntry *entries;
    int32_t count;
};

// The groups, each defined beside its states; the dispatcher looks a number up in them.
extern const StateGroup kConnectStateGroup;   // 101-106        driver/connect_states.cpp
extern const StateGroup kSmtpStateGroup;      // 200-212 ...    driver/smtp_states.cpp
extern const StateGroup kAuthStateGroup;      // 150-171        driver/auth_states.cpp
extern const StateGroup kComposeStateGroup;   // 220-267, 400   compose/message_states.cpp
extern const StateGroup kPop3StateGroup;      // 300-308 ...    driver/pop3_states.cpp
extern const StateGroup kDownloadStateGroup;  // 309-314        driver/download_states.cpp
extern const StateGroup kTlsStateGroup;       // 107-108, 180-182, 330-332  driver/tls_states.cpp

// Logs the failure, sets nextState 0 (and clears deadline), records sockCode, closes the
// channel's socket and returns zemCode (always negative).
int32_t ErrorExit(Channel &channel, int32_t sockCode, int32_t zemCode);

// Logs "Closing socket" and closes the channel's socket; the channel then holds none.
void CloseChannelSocket(Channel &channel);

// One complete SMTP reply into `response` (first 1024 bytes), called once input is
// waiting; a line that arrives in pieces is judged once its line feed is in. 0 (also when
// the peer closed before the reply was complete: replyCode is then 0), ZEM_SMTP_ERROR for
// a first code of 500 or more (the rest is not read), ZEM_RESPONSE_OVERFLOW,
// ZEM_TIMED_OUT when no last line came within sleepTime + replyTimeout, or a read code.
// Sets replyCode from the first line and lastReply to the first 127 characters of the
// line read last.
int32_t ReadSmtpReply(Channel &channel);
// One POP3 status line into `response`, waiting up to readTimeout for it to begin and
// replyTimeout for all of it: 0 ('+': replyCode 100; or the peer closed: `response` is
// then empty), ZEM_POP3_ERROR (replyCode 500), ZEM_TIMED_OUT, or a read code. Clears
// deadline; lastReply gets the first 128 characters.
int32_t ReadPop3Reply(Channel &channel);

// The leading decimal number of a reply line (at most 10 digits, capped); 0 without one.
int32_t ParseReplyCode(const char *text);

// Writes the socket layer's and the library's version lines into the channel's log.
void WriteVersionBanner(Channel &channel);

// Arms the driver for an operation: nextState = entry, afterConnectState = 0,
// sockCode = 0 (waitWritable, wakeTime and deadline are the caller's).
void ArmDriver(Channel &channel, int32_t entryState);

// The auto-call loop shared by the operations: zemDriver until 0 or negative; returns
// that last result. After a step that did nothing it waits (a slice at a time, never past
// the deadline) until the socket is ready or the wake-up time has come; after any other
// step it yields the processor.
int32_t RunDriverLoop(Channel &channel);

// The channel's socket slot is open (option 1102); 0 when it holds none.
int32_t ChannelSocketOpen(Channel &channel);

// Command pacing after a state has sent a command: wakeTime = now + commandDelay,
// deadline = now + replyTimeout.
void CommandPacing(Channel &channel, uint32_t now);

}  // namespace zem
