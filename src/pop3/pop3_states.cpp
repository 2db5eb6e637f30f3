// The POP3 conversation states (RFC 1939): greeting, USER/PASS or APOP log-in, STAT,
// LIST, DELE and UIDL, one small step per driver call.
#include <cstdarg>

#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/driver.h"
#include "engine/channel.h"
#include "log/log.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// The greeting's timestamp and the password (64 characters) must fit workBuffer together.
constexpr int32_t kApopStampChars = kWorkChars - kUserChars;
// Log-in replies are slower: the server checks the password first.
constexpr int32_t kLoginExtraDelay = 200;

void LoginPacing(Channel &channel, uint32_t now) {
    channel.driver.wakeTime = now + gSettings.commandDelay + kLoginExtraDelay;
    channel.driver.deadline = now + gSettings.replyTimeout;
}

// Formats a command into lineBuffer and sends it; the writer's result.
int32_t SendCommand(Channel &channel, bool marked, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t SendCommand(Channel &channel, bool marked, const char *format, ...) {
    va_list args;
    va_start(args, format);
    FormatLineV(channel.conn.lineBuffer, kLineChars + 1, format, args);
    va_end(args);
    if (marked) {
        int32_t rc = wlSendLineMarked(channel.conn.socketIndex, channel.conn.lineBuffer);
        WipeMemory(channel.conn.lineBuffer, kLineChars + 1);
        return rc;
    }
    return wlSendLine(channel.conn.socketIndex, channel.conn.lineBuffer);
}

// A reply the reader accepted but that never came (the server hung up) is no success:
// ZEM_LINK_CLOSED, whatever the request.
int32_t TakeStatusLine(Channel &channel) {
    int32_t rc = ReadPop3Reply(channel);
    if (rc == 0 && channel.conn.response[0] != '+') rc = ZEM_LINK_CLOSED;
    return rc;
}

// The APOP timestamp (RFC 1939 section 7): the greeting's text from '<' through '>'.
void TakeApopStamp(Channel &channel) {
    channel.conn.workBuffer[0] = '\0';
    const char *open = FindChar(channel.conn.response, '<');
    if (open == nullptr) return;
    const char *close = FindChar(open, '>');
    if (close == nullptr) return;
    int32_t length = static_cast<int32_t>(close - open) + 1;
    if (length > kApopStampChars) {
        LogText(channel.log, "APOP timestamp too long\r\n");
        return;
    }
    CopyString(channel.conn.workBuffer, open, length);
}

bool InputWaiting(Channel &channel, int32_t wait) {
    return wlWaitReadable(channel.conn.socketIndex, wait) == 1;
}

// The pause of a state that found no reply yet: up to sleepTime, over as soon as input
// arrives. The state still returns and stays; its next step reads what came.
void PauseForInput(Channel &channel) { wlWaitReadable(channel.conn.socketIndex, gSettings.sleepTime); }

// The pause of the greeting state while the socket takes no data: up to sleepTime, over
// as soon as it does. A socket in the exception state never will, so that pause is whole.
void PauseForConnection(Channel &channel) {
    uint32_t end = TickCount() + static_cast<uint32_t>(gSettings.sleepTime);
    if (wlWaitWritable(channel.conn.socketIndex, gSettings.sleepTime) == 1) return;
    int32_t left = static_cast<int32_t>(end - TickCount());
    if (left > 0) SleepMs(left);
}

int32_t StPop3Start(Channel &channel, uint32_t) {
    if (channel.log.handle != 0) WriteVersionBanner(channel);
    channel.conn.tlsActive = 0;
    channel.driver.tlsResumeState = ST_POP3_GREETING;
    channel.driver.afterConnectState =
        channel.options.tlsMode == ZEM_TLS_IMPLICIT ? ST_TLS_IMPLICIT : ST_POP3_GREETING;
    channel.driver.nextState = ST_LOCAL_HOST;
    return 0;
}

int32_t StPop3Greeting(Channel &channel, uint32_t now) {
    if (wlWaitWritable(channel.conn.socketIndex, 0) != 1) {
        PauseForConnection(channel);
        return 0;
    }
    if (!InputWaiting(channel, 0)) return 0;
    LogText(channel.log, "Greeting seen\r\n");
    int32_t rc = TakeStatusLine(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    TakeApopStamp(channel);
    CommandPacing(channel, now);
    // RFC 2595 section 4: STLS comes before any log-in.
    if (channel.options.tlsMode == ZEM_TLS_STARTTLS) {
        channel.driver.nextState = ST_STLS;
        return 0;
    }
    channel.driver.nextState = channel.options.useApop ? ST_APOP : ST_USER;
    return 0;
}

int32_t StApop(Channel &channel, uint32_t now) {
    if (channel.conn.workBuffer[0] == '\0') return ErrorExit(channel, 0, ZEM_NO_APOP_TIMESTAMP);
    AppendString(channel.conn.workBuffer, channel.options.pop3Password, kUserChars);
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, channel.conn.workBuffer, StringLength(channel.conn.workBuffer));
    unsigned char digest[16];
    Md5Final(digest, &context);
    DigestResponse(channel, digest);
    int32_t rc = SendCommand(channel, true, "APOP %s", channel.conn.workBuffer);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    LoginPacing(channel, now);
    channel.driver.nextState = ST_LOGIN_REPLY;
    return 0;
}

int32_t StUser(Channel &channel, uint32_t now) {
    int32_t rc = SendCommand(channel, false, "USER %s", channel.options.user);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    CommandPacing(channel, now);
    channel.driver.nextState = ST_USER_REPLY;
    return 0;
}

int32_t StUserReply(Channel &channel, uint32_t) {
    if (!InputWaiting(channel, 0)) {
        PauseForInput(channel);
        return 0;
    }
    int32_t rc = TakeStatusLine(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.driver.waitWritable = 1;
    channel.driver.nextState = ST_PASS;
    return 0;
}

int32_t StPass(Channel &channel, uint32_t now) {
    int32_t rc = SendCommand(channel, true, "PASS %s", channel.options.pop3Password);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    LoginPacing(channel, now);
    channel.driver.nextState = ST_LOGIN_REPLY;
    return 0;
}

int32_t StLoginReply(Channel &channel, uint32_t) {
    if (!InputWaiting(channel, 0)) {
        PauseForInput(channel);
        return 0;
    }
    int32_t rc = TakeStatusLine(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.driver.nextState = 0;
    return 0;
}

int32_t StStat(Channel &channel, uint32_t now) {
    int32_t rc = SendCommand(channel, false, "STAT");
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    CommandPacing(channel, now);
    channel.request.messageCount = 0;
    channel.driver.nextState = ST_STAT_REPLY;
    return 0;
}

// "+OK nn mm": the count begins at the fifth character.
int32_t StStatReply(Channel &channel, uint32_t) {
    if (!InputWaiting(channel, 0)) return 0;
    int32_t rc = TakeStatusLine(channel);
    if (rc == ZEM_LINK_CLOSED) return ErrorExit(channel, 0, rc);
    if (rc >= 0 && StringLength(channel.conn.response) > 4) {
        channel.request.messageCount = ParseDecimal(channel.conn.response + 4);
    }
    channel.driver.nextState = 0;
    return 0;
}

int32_t StDele(Channel &channel, uint32_t now) {
    int32_t rc = SendCommand(channel, false, "DELE %d", channel.request.messageNumber);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    CommandPacing(channel, now);
    channel.driver.nextState = ST_DELE_REPLY;
    return 0;
}

// The outcome is left in replyCode: a refusal is not an error of the call, a server that
// hung up is.
int32_t StDeleReply(Channel &channel, uint32_t) {
    if (!InputWaiting(channel, 0)) return 0;
    if (TakeStatusLine(channel) == ZEM_LINK_CLOSED) return ErrorExit(channel, 0, ZEM_LINK_CLOSED);
    channel.driver.nextState = 0;
    return 0;
}

int32_t StList(Channel &channel, uint32_t now) {
    int32_t rc = SendCommand(channel, false, "LIST %d", channel.request.messageNumber);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    CommandPacing(channel, now);
    channel.request.messageSize = 0;
    channel.driver.nextState = ST_LIST_REPLY;
    return 0;
}

// "+OK n size": the size follows the second space.
int32_t StListReply(Channel &channel, uint32_t) {
    if (!InputWaiting(channel, 0)) return 0;
    int32_t rc = TakeStatusLine(channel);
    if (rc == ZEM_LINK_CLOSED) return ErrorExit(channel, 0, rc);
    if (rc >= 0) {
        const char *first = FindChar(channel.conn.response, ' ');
        const char *second = first != nullptr ? FindChar(first + 1, ' ') : nullptr;
        if (second != nullptr) channel.request.messageSize = ParseDecimal(second + 1);
    }
    channel.driver.nextState = 0;
    return 0;
}

int32_t StUidl(Channel &channel, uint32_t now) {
    int32_t rc = channel.request.messageNumber < 0
                     ? SendCommand(channel, false, "UIDL")
                     : SendCommand(channel, false, "UIDL %d", channel.request.messageNumber);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_WRITE_ERROR);
    CommandPacing(channel, now);
    channel.driver.nextState = ST_UIDL_LINES;
    return 0;
}

void StoreUidText(Channel &channel, int32_t length) {
    if (channel.request.userBufferSize == 0) return;
    for (int32_t i = 0; i < length && channel.request.userBufferLength < channel.request.userBufferSize; ++i) {
        channel.request.userBuffer[channel.request.userBufferLength++] = channel.conn.response[i];
    }
    channel.request.userBuffer[channel.request.userBufferLength] = '\0';
}

// One line of the UIDL reply; the list ends with a line holding a single '.' (a reply
// that stops before it is incomplete and fails).
int32_t StUidlLines(Channel &channel, uint32_t now) {
    if (!InputWaiting(channel, gSettings.readTimeout)) return 0;
    int32_t length = wlReadLine(channel.conn.socketIndex, channel.conn.response, kReplyRoom,
                                gSettings.readTimeout, 4 * gSettings.readTimeout);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    channel.conn.response[length] = '\0';
    if (channel.conn.response[0] == '.' && channel.conn.response[1] != '.') {
        if (channel.request.userBufferLength < channel.request.userBufferSize) {
            channel.request.userBuffer[channel.request.userBufferLength] = '\0';
        }
        channel.driver.nextState = 0;
        return 0;
    }
    StoreUidText(channel, length);
    if (channel.request.messageNumber >= 1) {
        channel.driver.nextState = 0;
    } else {
        channel.driver.deadline = now + gSettings.replyTimeout;
    }
    return 0;
}

const StateEntry kPop3States[] = {
    {ST_POP3_START, StPop3Start},     {ST_POP3_GREETING, StPop3Greeting},
    {ST_APOP, StApop},                {ST_USER, StUser},
    {ST_USER_REPLY, StUserReply},     {ST_PASS, StPass},
    {ST_LOGIN_REPLY, StLoginReply},   {ST_STAT, StStat},
    {ST_STAT_REPLY, StStatReply},     {ST_DELE, StDele},
    {ST_DELE_REPLY, StDeleReply},     {ST_LIST, StList},
    {ST_LIST_REPLY, StListReply},     {ST_UIDL, StUidl},
    {ST_UIDL_LINES, StUidlLines},
};

}  // namespace

const StateGroup kPop3StateGroup{kPop3States,
                                 static_cast<int32_t>(sizeof kPop3States / sizeof kPop3States[0])};

}  // namespace zem
