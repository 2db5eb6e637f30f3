// The driver core: one step of a channel's state machine per zemDriver call, the lookup
// of a state number in the state groups, the SMTP and POP3 reply readers, the single
// error exit, the auto-call loop and zemAbort.
#include "engine/driver.h"

#include <array>
#include <mutex>

#include "codec/strings.h"
#include "pop3/pop3.h"
#include "engine/channel.h"
#include "log/log.h"
#include "engine/version.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// zemDriver's answer when the call found nothing to do yet.
constexpr int32_t kNothingDone = 9999;
// Every state number lies below this bound.
constexpr int32_t kStateNumbers = 1000;
// The error exit writes each code's text through a buffer of this size.
constexpr int32_t kErrorTextRoom = 128;
// lastReply keeps this much of the SMTP reply line read last.
constexpr int32_t kSmtpLastReplyChars = 127;
// The auto-call loop waits between steps in slices of at most sleepTime and never more
// than this, so that a zemAbort from another thread is seen soon.
constexpr int32_t kLoopSliceMs = 100;

// One table from state number to state function, filled once from the groups.
std::array<StateFn, kStateNumbers> gStateTable;
std::once_flag gStateTableFilled;

void FillStateTable() {
    const StateGroup *groups[] = {&kConnectStateGroup, &kAuthStateGroup, &kSmtpStateGroup,
                                  &kComposeStateGroup, &kPop3StateGroup, &kDownloadStateGroup,
                                  &kTlsStateGroup};
    for (const StateGroup *group : groups) {
        for (int32_t i = 0; i < group->count; ++i) {
            const StateEntry &entry = group->entries[i];
            if (entry.number > 0 && entry.number < kStateNumbers) gStateTable[entry.number] = entry.run;
        }
    }
}

StateFn LookUpState(int32_t number) {
    std::call_once(gStateTableFilled, FillStateTable);
    if (number <= 0 || number >= kStateNumbers) return nullptr;
    return gStateTable[number];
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

void LogCodeText(Channel &channel, int32_t code) {
    zemErrorText(channel.channelIndex, code, channel.log.line, kErrorTextRoom);
    LogText(channel.log, channel.log.line);
}

// One status line into `response` (at most kReplyRoom - 1 characters), its pieces
// collected within replyTimeout in all, so that a server sending a byte now and then
// cannot hold the call much longer: the length, ZEM_TIMED_OUT, or a read code.
int32_t ReadStatusLine(Channel &channel) {
    uint32_t limit = TickCount() + static_cast<uint32_t>(gSettings.replyTimeout);
    int32_t total = 0;
    channel.conn.response[0] = '\0';
    for (;;) {
        int32_t length = wlReadLine(channel.conn.socketIndex, channel.conn.response + total,
                                    kReplyRoom - total, 0, 0);
        if (length < 0) return length;
        total += length;
        if (total >= kReplyRoom - 1 || (total > 0 && channel.conn.response[total - 1] == '\n')) return total;
        uint32_t now = TickCount();
        if (!TickBefore(now, limit)) return ZEM_TIMED_OUT;
        wlWaitReadable(channel.conn.socketIndex, static_cast<int32_t>(limit - now));
    }
}

int32_t DriverStep(Channel &channel) {
    channel.conn.lineBuffer[0] = '\0';
    channel.conn.response[0] = '\0';
    uint32_t now = TickCount();
    channel.driver.stepTick = now;
    if (channel.driver.wakeTime != 0 && TickBefore(now, channel.driver.wakeTime)) {
        SleepMs(0);
        return kNothingDone;
    }
    if (channel.driver.deadline != 0 && TickBefore(channel.driver.deadline, now)) {
        return ErrorExit(channel, 0, ZEM_TIMED_OUT);
    }
    if (channel.driver.waitWritable && !SocketAcceptsData(channel)) {
        SleepMs(0);
        return kNothingDone;
    }
    channel.driver.waitWritable = 0;
    channel.driver.thisState = channel.driver.nextState;
    if (channel.driver.thisState > 0) ++channel.driver.stepCount;
    if (channel.log.handle != 0 && channel.driver.thisState != channel.driver.prevState) {
        LogFormat(channel.log, "<%3d:%ld>\r\n", channel.driver.thisState, static_cast<long>(now));
    }
    if (channel.driver.thisState == ST_FINISHED) {
        channel.driver.thisState = -1;
        channel.driver.wakeTime = 0;
        channel.driver.deadline = 0;
        return 0;
    }
    StateFn run = LookUpState(channel.driver.thisState);
    if (run == nullptr) {
        if (channel.log.handle != 0) LogFormat(channel.log, "ERROR! Unknown state %d\r\n", channel.driver.thisState);
    } else {
        int32_t rc = run(channel, now);
        if (rc < 0) {
            // The error exit has already ended the step; a state that gives up without it
            // (no free socket slot) is still recorded as the step's state.
            if (channel.driver.thisState != -1) {
                channel.driver.prevState = channel.driver.thisState;
                channel.driver.thisState = -1;
            }
            return rc;
        }
    }
    channel.driver.prevState = channel.driver.thisState;
    channel.driver.thisState = -1;
    return channel.driver.nextState;
}

}  // namespace

int32_t ErrorExit(Channel &channel, int32_t sockCode, int32_t zemCode) {
    if (channel.log.handle != 0) {
        LogFormat(channel.log, "ERROR(%ld): SockCode=%d ZemCode=%d PrevState=%d ThisState=%d NextState=%d\r\n",
                  static_cast<long>(TickCount()), sockCode, zemCode, channel.driver.prevState,
                  channel.driver.thisState, channel.driver.nextState);
        LogCodeText(channel, zemCode);
        if (sockCode < 0) LogCodeText(channel, sockCode);
    }
    // A failing operation (also one ended by its deadline) leaves no file open behind it:
    // the text or attachment file being read or written, and a download's message file,
    // which stays on disk as far as it was written.
    CloseDownloadFiles(channel);
    channel.driver.nextState = ST_FINISHED;
    // Nothing is left to time out: the next step finishes instead of failing again.
    channel.driver.deadline = 0;
    channel.driver.prevState = channel.driver.thisState;
    channel.driver.thisState = -1;
    channel.driver.sockCode = sockCode;
    CloseChannelSocket(channel);
    SleepMs(0);
    return zemCode;
}

void CloseChannelSocket(Channel &channel) {
    if (channel.log.handle != 0) LogText(channel.log, "Closing socket\r\n");
    if (channel.conn.socketIndex == kNoSocket) return;
    wlClose(channel.conn.socketIndex);
    channel.conn.socketIndex = kNoSocket;
}

int32_t ReadSmtpReply(Channel &channel) {
    channel.conn.replyCode = 0;
    uint32_t limit = TickCount() + static_cast<uint32_t>(gSettings.sleepTime + gSettings.replyTimeout);
    int32_t nextWait = gSettings.replyTimeout <= 1 ? 0 : 1;
    // A line may arrive in pieces: it is judged once its line feed is in.
    char *line = channel.conn.response;
    char *end = channel.conn.response;
    int32_t room = kReplyRoom;
    for (uint32_t now = TickCount(); TickBefore(now, limit); now = TickCount()) {
        *end = '\0';
        // A line that has not come yet is waited for, not polled for.
        int32_t length = wlReadLine(channel.conn.socketIndex, end, room,
                                    static_cast<int32_t>(limit - now), nextWait);
        if (length == ZEM_LINK_CLOSED) {
            // A reply the close cut short accepts nothing.
            channel.conn.replyCode = 0;
            return 0;
        }
        CopyString(channel.conn.lastReply, line, kSmtpLastReplyChars);
        if (length < 0) return length;
        if (length == 0) continue;
        end += length;
        room -= length;
        // A read leaves room for its NUL, so a full buffer shows as one byte of room.
        if (end[-1] != '\n') {
            if (room <= 1) return ZEM_RESPONSE_OVERFLOW;
            continue;
        }
        if (channel.conn.replyCode == 0) {
            channel.conn.replyCode = ParseReplyCode(line);
            if (channel.conn.replyCode >= 500) return ZEM_SMTP_ERROR;
        }
        // RFC 5321 section 4.2.1: the last line of a reply has a space after its code.
        if (end - line > 3 && (line[3] == ' ' || line[3] == '\r')) return 0;
        line = end;
        if (room <= 1) return ZEM_RESPONSE_OVERFLOW;
    }
    // The reply did not end in time: what came of it is no reply.
    return ZEM_TIMED_OUT;
}

int32_t ReadPop3Reply(Channel &channel) {
    channel.driver.deadline = 0;
    if (wlWaitReadable(channel.conn.socketIndex, gSettings.readTimeout) != 1) return ZEM_TIMED_OUT;
    int32_t length = ReadStatusLine(channel);
    if (length == ZEM_LINK_CLOSED) {
        // A line the close cut short is no status line.
        channel.conn.response[0] = '\0';
        return 0;
    }
    CopyString(channel.conn.lastReply, channel.conn.response, kLastReplyChars);
    if (length < 0) return length;
    // RFC 1939 section 3: a positive status indicator begins with '+'.
    if (channel.conn.response[0] != '+') {
        channel.conn.replyCode = 500;
        return ZEM_POP3_ERROR;
    }
    channel.conn.replyCode = 100;
    return 0;
}

int32_t ParseReplyCode(const char *text) { return ParseDecimal(text); }

void WriteVersionBanner(Channel &channel) {
    int32_t version = wlGetOption(0, WL_OPT_VERSION);
    int32_t build = wlGetOption(0, WL_OPT_BUILD);
    LogFormat(channel.log, " WL Win32 Version %d.%d.%d Build %d\r\n", (version >> 8) & 255,
              (version >> 4) & 15, version & 15, build);
    version = LibraryVersion();
    LogFormat(channel.log, "ZEM Win32 Version %d.%d.%d Build %d\r\n", (version >> 8) & 255,
              (version >> 4) & 15, version & 15, LibraryBuild());
}

void ArmDriver(Channel &channel, int32_t entryState) {
    channel.driver.nextState = entryState;
    channel.driver.afterConnectState = 0;
    channel.driver.sockCode = 0;
}

namespace {

// How long the loop may wait before the next step: one slice, and never past the moment
// the deadline has passed (the step then fails with ZEM_TIMED_OUT, as it would have).
int32_t LoopWait(const Channel &channel, uint32_t now) {
    int32_t wait = gSettings.sleepTime < kLoopSliceMs ? gSettings.sleepTime : kLoopSliceMs;
    if (wait < 1) wait = 1;
    if (channel.driver.deadline != 0) {
        int32_t untilLate = static_cast<int32_t>(channel.driver.deadline - now) + 1;
        if (untilLate < wait) wait = untilLate > 0 ? untilLate : 0;
    }
    return wait;
}

// Between two steps of the loop: a step that did nothing (9999, or a state that stayed
// because its socket had no input or no room) is followed by a wait on the socket that
// ends when it is ready; a wake-up time still ahead is slept off. A step that made
// progress is followed at once by the next.
void WaitBetweenSteps(Channel &channel, int32_t rc, int32_t stateRun) {
    // A wake-up time the step's own clock reading has reached needs no new reading: a
    // line step without a line delay wakes at once.
    if (channel.driver.wakeTime != 0 && TickBefore(channel.driver.stepTick, channel.driver.wakeTime)) {
        uint32_t now = TickCount();
        if (TickBefore(now, channel.driver.wakeTime)) {
            int32_t untilWake = static_cast<int32_t>(channel.driver.wakeTime - now);
            SleepMs(untilWake < kLoopSliceMs ? untilWake : kLoopSliceMs);
            return;
        }
    }
    int32_t slot = channel.conn.socketIndex;
    int32_t mode = 0;
    if (slot != kNoSocket) {
        if (rc == kNothingDone && channel.driver.waitWritable) {
            mode = WL_WRITABLE;
        } else if (rc == stateRun) {
            mode = wlIdleMode(slot);
        }
    }
    if (mode == WL_WRITABLE) {
        wlWaitWritable(slot, LoopWait(channel, TickCount()));
    } else if (mode == WL_READABLE) {
        wlWaitReadable(slot, LoopWait(channel, TickCount()));
    } else if (rc == kNothingDone) {
        SleepMs(0);
    }
}

}  // namespace

int32_t RunDriverLoop(Channel &channel) {
    for (;;) {
        if (channel.conn.socketIndex != kNoSocket) wlClearIdle(channel.conn.socketIndex);
        int32_t stateRun = channel.driver.nextState;
        int32_t rc = zemDriver(channel.channelIndex);
        if (rc <= 0) return rc;
        WaitBetweenSteps(channel, rc, stateRun);
    }
}

int32_t ChannelSocketOpen(Channel &channel) {
    if (channel.conn.socketIndex == kNoSocket) return 0;
    return wlGetOption(channel.conn.socketIndex, WL_OPT_IS_OPEN) == 1 ? 1 : 0;
}

void CommandPacing(Channel &channel, uint32_t now) {
    channel.driver.wakeTime = now + static_cast<uint32_t>(gSettings.commandDelay);
    channel.driver.deadline = now + static_cast<uint32_t>(gSettings.replyTimeout);
}

}  // namespace zem

using namespace zem;

int32_t zemDriver(int32_t channel) {
    int32_t rc = CheckChannel(channel);
    if (rc != 0) return rc;
    return DriverStep(*ChannelAt(channel));
}

int32_t zemAbort(int32_t channel) {
    int32_t rc = CheckChannel(channel);
    if (rc != 0) return rc;
    Channel &record = *ChannelAt(channel);
    if (record.log.handle != 0) LogText(record.log, "*** zemAbort\r\n");
    record.driver.afterConnectState = 0;
    record.driver.sockCode = 0;
    record.options.autoCall = 1;
    record.driver.nextState = ST_FINISHED;
    CloseChannelSocket(record);
    return 1;
}
