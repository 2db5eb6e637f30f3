// APPEND (RFC 3501 section 6.3.11, RFC 9051 section 6.3.12): the caller's message as a
// literal into a mailbox, with its flags. A synchronizing literal waits for the server's
// "+" (section 7.5); LITERAL+ (or LITERAL- up to 4096 bytes, RFC 7888) sends it at once.
// The bytes go out a piece per step, so a large message never holds the driver; the UID
// the server gave it comes from [APPENDUID] (RFC 4315 section 3).
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "imap/imap_codes.h"
#include "imap/imap_states.h"
#include "net/socket.h"
#include "zem.h"

namespace zem {

namespace {

// The bytes of the message sent in one step.
constexpr int32_t kAppendPieceBytes = 65536;

}  // namespace

int32_t StImapAppend(Channel &channel, uint32_t now) {
    ImapRequest &request = *channel.imapRequest;
    ImapInterpreter &interpreter = channel.imap->exchange.interpreter;
    request.appendSent = 0;
    bool nonSynchronizing = false;
    char text[kImapLineChars];
    ImapLine line{text, sizeof text, 0};
    BeginImapLine(channel, line, true, false);
    AppendImapText(line, "APPEND ");
    int32_t rc = AppendImapMailbox(line, request.argument, StringLength(request.argument), interpreter.utf8Enabled);
    if (rc == 0 && request.flags[0] != '\0') {
        AppendImapText(line, " (");
        AppendImapText(line, request.flags);
        rc = AppendImapText(line, ")");
    }
    if (rc == 0) rc = AppendImapText(line, " ");
    if (rc == 0)
        rc = AppendImapLiteralHead(line, static_cast<uint64_t>(request.appendLength), interpreter.capabilities,
                                   &nonSynchronizing);
    if (rc != 0) return FailImap(channel, rc < 0 ? rc : ZEM_IMAP_BAD_NAME, nullptr, true);
    // With "{n+}" no "+" comes: only the completion ends the wait.
    channel.imap->exchange.continuation = !nonSynchronizing;
    return SendImapLine(channel, now, line, false, nonSynchronizing ? ST_IMAP_APPEND_DATA : ST_IMAP_APPEND_READY);
}

// "+": the literal may follow. A completion instead is the server's refusal (a NO such as
// [TRYCREATE], or [TOOBIG]).
int32_t StImapAppendReady(Channel &channel, uint32_t now) {
    const int32_t rc = TakeContinuation(channel, now, "APPEND completed before its message was sent.");
    if (rc <= 0) return rc;
    channel.imap->exchange.continuation = false;
    SetState(channel, ST_IMAP_APPEND_DATA);
    return 0;
}

// A piece of the message per step; after its last byte the line end that ends the command.
int32_t StImapAppendData(Channel &channel, uint32_t now) {
    ImapRequest &request = *channel.imapRequest;
    const int64_t left = request.appendLength - request.appendSent;
    if (left == 0) {
        char end[] = "\r\n";
        return AwaitReply(channel, now, wlSend(channel.conn.socketIndex, end, 2), ZEM_WRITE_ERROR, Pace::kAtOnce,
                          ST_IMAP_APPEND_REPLY);
    }
    const int32_t piece = left < kAppendPieceBytes ? static_cast<int32_t>(left) : kAppendPieceBytes;
    const int32_t sent = wlSend(channel.conn.socketIndex, request.appendData + request.appendSent, piece);
    if (sent < 0) return ErrorExit(channel, sent, ZEM_WRITE_ERROR);
    request.appendSent += sent;
    CountTextBytesSent(channel, sent);
    SetDeadline(channel, now, gSettings.replyTimeout);
    WaitForWritable(channel);
    return 0;
}

// The message is in the mailbox only with the OK; its UID when the server names it.
int32_t StImapAppendReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (rc == kImapContinue) return FailImap(channel, ZEM_IMAP_SYNTAX, nullptr, false);
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    uint32_t uidValidity = 0;
    uint32_t uid = 0;
    channel.imapRequest->result =
        ReadAppendUid(channel.imap->exchange.interpreter.completion, &uidValidity, &uid) && uid <= INT32_MAX
            ? static_cast<int32_t>(uid)
            : 0;
    SetState(channel, ST_FINISHED);
    return 0;
}

}  // namespace zem
