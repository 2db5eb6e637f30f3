// The POP3 conversation states (RFC 1939): greeting, USER/PASS or APOP log-in, STAT,
// LIST, DELE and UIDL, QUIT and the free command, and the STLS upgrade (RFC 2595 section 4), one small step per driver
// call; the capabilities and the SASL log-ins are in login_states.cpp. A reply state runs
// once its status line is complete (engine/driver.h).
#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/connect_states.h"
#include "engine/driver.h"
#include "log/log.h"
#include "platform/platform.h"
#include "pop3/capabilities.h"
#include "pop3/handler.h"
#include "pop3/pop3.h"
#include "wire/lines.h"
#include "wire/replies.h"
#include "wire/sasl_scram.h"
#include "zem.h"

namespace zem {

namespace {

// The greeting's timestamp and the password (64 characters) must fit the APOP text together.
constexpr int32_t kApopStampChars = kWorkChars - kUserChars;

}  // namespace

int32_t SendPop3Command(Channel &channel, uint32_t now, Pace pace, int32_t replyState, bool secret,
                        int32_t failCode, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t rc = AwaitCommandV(channel, now, pace, replyState, failCode, secret, format, args);
    va_end(args);
    return rc;
}

int32_t RefuseUnoffered(Channel &channel, const char *command) {
    LogFormat(channel.log, "%s is not among the server's capabilities\r\n", command);
    FormatLine(channel.request->errorDetail, sizeof channel.request->errorDetail,
               "The server does not offer %s.", command);
    return RefusalExit(channel, ZEM_POP3_ERROR);
}

namespace {

// The APOP timestamp (RFC 1939 section 7): the greeting's text from '<' through '>'.
void TakeApopStamp(Channel &channel) {
    channel.pop3->apopStamp[0] = '\0';
    const char *open = FindChar(channel.conn.response, '<');
    if (open == nullptr) return;
    const char *close = FindChar(open, '>');
    if (close == nullptr) return;
    int32_t length = static_cast<int32_t>(close - open) + 1;
    if (length > kApopStampChars) {
        LogText(channel.log, "APOP timestamp too long\r\n");
        return;
    }
    CopyString(channel.pop3->apopStamp, open, length);
}

}  // namespace

int32_t StPop3Start(Channel &channel, uint32_t) {
    ClearPop3Capabilities(channel.pop3->capabilities);
    ScramClear(channel.pop3->scram);
    return BeginConversation(channel, ST_POP3_GREETING);
}

// The capabilities come first: they decide STLS and the log-in.
int32_t StPop3Greeting(Channel &channel, uint32_t now) {
    TakeApopStamp(channel);
    CommandPacing(channel, now);
    SetState(channel, ST_CAPA);
    return 0;
}

int32_t StApop(Channel &channel, uint32_t now) {
    if (channel.pop3->apopStamp[0] == '\0') {
        // ZEM_APOP_FALLBACK 1: the password may go as it is, but only where TLS hides it.
        if (channel.options.apopFallback == 0 || channel.conn.tlsActive == 0)
            return ErrorExit(channel, 0, ZEM_NO_APOP_TIMESTAMP);
        LogText(channel.log, "APOP timestamp missing: USER/PASS under TLS\r\n");
        SetState(channel, ST_USER);
        return 0;
    }
    char text[kWorkChars + 2];
    CopyString(text, channel.pop3->apopStamp, kWorkChars);
    AppendString(text, channel.options.pop3Password, kUserChars);
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, text, StringLength(text));
    unsigned char digest[16];
    Md5Final(digest, &context);
    DigestResponse(channel.options.user, digest, text, sizeof text);
    int32_t rc = SendPop3Command(channel, now, Pace::kSlow, ST_LOGIN_REPLY, true, ZEM_READ_ERROR, "APOP %s", text);
    WipeMemory(text, sizeof text);
    return rc;
}

int32_t StUser(Channel &channel, uint32_t now) {
    return SendPop3Command(channel, now, Pace::kCommand, ST_USER_REPLY, false, ZEM_READ_ERROR, "USER %s",
                           channel.options.user);
}

int32_t StUserReply(Channel &channel, uint32_t) {
    WaitForWritable(channel);
    SetState(channel, ST_PASS);
    return 0;
}

int32_t StPass(Channel &channel, uint32_t now) {
    return SendPop3Command(channel, now, Pace::kSlow, ST_LOGIN_REPLY, true, ZEM_READ_ERROR, "PASS %s",
                           channel.options.pop3Password);
}

// The count is cleared first: a STAT that fails, even in its send, leaves no old count.
int32_t StStat(Channel &channel, uint32_t now) {
    channel.request->messageCount = 0;
    return SendPop3Command(channel, now, Pace::kCommand, ST_STAT_REPLY, false, ZEM_READ_ERROR, "STAT");
}

namespace {

// A refusal or a line that is no status line fails a query with ZEM_POP3_ERROR (replyCode
// 500, the line in zemErrorText) and keeps the connection; a time-out or a hang-up fails
// it through the error exit. A count or size of 0 is then never a guess.
int32_t FailedQuery(Channel &channel, int32_t rc) {
    return rc == ZEM_POP3_ERROR ? RefusalExit(channel, rc) : ErrorExit(channel, 0, rc);
}

}  // namespace

// "+OK nn mm": the count begins at the fifth character.
int32_t StStatReply(Channel &channel, uint32_t) {
    int32_t rc = channel.conn.replyStatus;
    if (rc < 0) return FailedQuery(channel, rc);
    if (StringLength(channel.conn.response) > 4) {
        channel.request->messageCount = ParseDecimal(channel.conn.response + 4);
    }
    SetState(channel, ST_FINISHED);
    return 0;
}

int32_t StDele(Channel &channel, uint32_t now) {
    return SendPop3Command(channel, now, Pace::kCommand, ST_DELE_REPLY, false, ZEM_READ_ERROR, "DELE %d",
                           channel.request->messageNumber);
}

// A message the server did not mark for deletion fails the call, as a query does.
int32_t StDeleReply(Channel &channel, uint32_t) {
    if (channel.conn.replyStatus < 0) return FailedQuery(channel, channel.conn.replyStatus);
    SetState(channel, ST_FINISHED);
    return 0;
}

// The size is cleared first, as STAT's count is.
int32_t StList(Channel &channel, uint32_t now) {
    channel.request->messageSize = 0;
    return SendPop3Command(channel, now, Pace::kCommand, ST_LIST_REPLY, false, ZEM_READ_ERROR, "LIST %d",
                           channel.request->messageNumber);
}

// "+OK n size": the size follows the second space. Failures as for STAT.
int32_t StListReply(Channel &channel, uint32_t) {
    int32_t rc = channel.conn.replyStatus;
    if (rc < 0) return FailedQuery(channel, rc);
    const char *first = FindChar(channel.conn.response, ' ');
    const char *second = first != nullptr ? FindChar(first + 1, ' ') : nullptr;
    if (second != nullptr) channel.request->messageSize = ParseDecimal(second + 1);
    SetState(channel, ST_FINISHED);
    return 0;
}

int32_t StUidl(Channel &channel, uint32_t now) {
    if (channel.pop3->capabilities.known && !channel.pop3->capabilities.uidl) return RefuseUnoffered(channel, "UIDL");
    channel.request->lineComplete = 1;
    if (channel.request->messageNumber < 0)
        return SendPop3Command(channel, now, Pace::kCommand, ST_UIDL_LINES, false, ZEM_WRITE_ERROR, "UIDL");
    return SendPop3Command(channel, now, Pace::kCommand, ST_UIDL_LINES, false, ZEM_WRITE_ERROR, "UIDL %d",
                           channel.request->messageNumber);
}

namespace {

void StoreUidText(Channel &channel, int32_t length) {
    if (channel.request->userBufferSize == 0) return;
    for (int32_t i = 0; i < length && channel.request->userBufferLength < channel.request->userBufferSize; ++i) {
        channel.request->userBuffer[channel.request->userBufferLength++] = channel.conn.response[i];
    }
    channel.request->userBuffer[channel.request->userBufferLength] = '\0';
}

}  // namespace

// One line of the UIDL reply (or a piece of at most 1023 characters of a longer one). The
// first is its status line (RFC 1939 section 3; nothing is stored before it, and the
// buffer holds at least 127 bytes); the list ends with a line that holds '.' alone, at a
// line's start. A reply that stops before it is incomplete and fails.
int32_t StUidlLines(Channel &channel, uint32_t) {
    int32_t length = ReadMultiLinePiece(channel);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    const bool statusLine = channel.request->userBufferLength == 0;
    // A status line longer than one piece: what it said is not known.
    if (statusLine && channel.request->lineComplete == 0 && length >= kReplyRoom - 1)
        return ErrorExit(channel, 0, ZEM_RESPONSE_OVERFLOW);
    if (statusLine && !IsPositiveStatus(channel.conn.response, length)) {
        // A refusal ("-ERR ...") is handed back as the reply it is: its line in the buffer,
        // replyCode 500. A status line of no kind fails the request.
        RecordRefusal(channel.conn);
        if (!IsNegativeStatus(channel.conn.response, length)) return RefusalExit(channel, ZEM_POP3_ERROR);
        StoreUidText(channel, length);
        SetState(channel, ST_FINISHED);
        return 0;
    }
    // A positive status line begins "+OK": only a later line can end the listing.
    if (IsEndLine(channel)) {
        SetState(channel, ST_FINISHED);
        return 0;
    }
    StoreUidText(channel, length);
    // The whole list comes within the reply time-out from the command.
    if (channel.request->messageNumber >= 1) SetState(channel, ST_FINISHED);
    return 0;
}

int32_t StPop3Quit(Channel &channel, uint32_t now) {
    return SendPop3Command(channel, now, Pace::kCommand, ST_POP3_QUIT_REPLY, false, kPop3Handler.sendFailure, "QUIT");
}

// RFC 1939 section 6: the server's answer to QUIT ends the session; the connection goes.
int32_t StPop3QuitReply(Channel &channel, uint32_t) {
    SetState(channel, ST_FINISHED);
    CloseChannelSocket(channel);
    return 0;
}

// The free command of zemCommand: its text as given, its reply as the server's status line.
int32_t StPop3Command(Channel &channel, uint32_t now) {
    return SendPop3Command(channel, now, Pace::kCommand, ST_POP3_COMMAND_REPLY, false, kPop3Handler.sendFailure,
                           "%s", channel.commandText);
}

int32_t StStls(Channel &channel, uint32_t now) {
    return SendPop3Command(channel, now, Pace::kCommand, ST_STLS_REPLY, false, ZEM_READ_ERROR, "STLS");
}

// "-ERR", or a server that hung up instead of answering, refuses the upgrade.
int32_t StStlsReply(Channel &channel, uint32_t now) {
    int32_t rc = channel.conn.replyStatus;
    if (rc < 0 && rc != ZEM_POP3_ERROR) return ErrorExit(channel, 0, rc);
    if (rc != 0 || channel.conn.response[0] != '+') return ErrorExit(channel, 0, ZEM_TLS_NOT_OFFERED);
    return BeginTls(channel, now, ST_STLS_HANDSHAKE);
}

// RFC 2595 section 4: what the server listed before TLS is forgotten, and a server that
// answers CAPA is asked again. APOP uses the timestamp of the plain greeting, since the
// server sends no second greeting after the handshake.
int32_t StStlsHandshake(Channel &channel, uint32_t now) {
    return HandshakeStep(channel, now, channel.pop3->capabilities.known ? ST_CAPA : ST_CAPA_DONE);
}

}  // namespace zem
