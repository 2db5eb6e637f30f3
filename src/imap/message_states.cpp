// The IMAP states that change messages by UID: STORE of flags (RFC 3501 section 6.4.6),
// delete as \Deleted and UID EXPUNGE of that UID alone (RFC 4315 section 2.1: a bare
// EXPUNGE would remove every message another client marked too), and move by UID MOVE
// (RFC 6851) or, without it, UID COPY, \Deleted and UID EXPUNGE. A message is reported
// gone only once the server's OK to the command that removes it has been read.
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "imap/imap_codes.h"
#include "imap/imap_states.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

ImapInterpreter &InterpreterOf(Channel &channel) { return channel.imap->exchange.interpreter; }

// "UID verb uid " and the request's mailbox as an astring, sent.
int32_t SendToMailbox(Channel &channel, uint32_t now, const char *verb, int32_t replyState) {
    char text[kImapLineChars];
    ImapLine line{text, sizeof text, 0};
    BeginImapLine(channel, line, false, false);
    char head[64];
    FormatLine(head, sizeof head, "UID %s %u ", verb, static_cast<unsigned>(channel.imapRequest->uid));
    AppendImapText(line, head);
    const char *name = channel.imapRequest->argument;
    const int32_t rc = AppendImapMailbox(line, name, StringLength(name), InterpreterOf(channel).utf8Enabled);
    if (rc != 0) return FailImap(channel, rc < 0 ? rc : ZEM_IMAP_BAD_NAME, nullptr, true);
    return SendImapLine(channel, now, line, false, replyState);
}

// The OK of a command, then `next`.
int32_t AcceptedThen(Channel &channel, uint32_t now, int32_t next) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    SetState(channel, next);
    return 0;
}

}  // namespace

// The flags are the caller's text, checked by the export to be flag names only.
int32_t StImapStore(Channel &channel, uint32_t now) {
    const ImapRequest &request = *channel.imapRequest;
    char command[kImapLineChars];
    FormatLine(command, sizeof command, "UID STORE %u %cFLAGS.SILENT (%s)", static_cast<unsigned>(request.uid),
               request.removeFlags ? '-' : '+', request.expungeAfter ? "\\Deleted" : request.argument);
    return SendImapCommand(channel, now, command, ST_IMAP_STORE_REPLY);
}

int32_t StImapStoreReply(Channel &channel, uint32_t now) {
    return AcceptedThen(channel, now, channel.imapRequest->expungeAfter ? ST_IMAP_EXPUNGE : ST_FINISHED);
}

int32_t StImapExpunge(Channel &channel, uint32_t now) {
    char command[kImapLineChars];
    FormatLine(command, sizeof command, "UID EXPUNGE %u", static_cast<unsigned>(channel.imapRequest->uid));
    return SendImapCommand(channel, now, command, ST_IMAP_EXPUNGE_REPLY);
}

int32_t StImapExpungeReply(Channel &channel, uint32_t now) { return AcceptedThen(channel, now, ST_FINISHED); }

int32_t StImapMove(Channel &channel, uint32_t now) { return SendToMailbox(channel, now, "MOVE", ST_IMAP_MOVE_REPLY); }

int32_t StImapMoveReply(Channel &channel, uint32_t now) { return AcceptedThen(channel, now, ST_FINISHED); }

int32_t StImapCopy(Channel &channel, uint32_t now) { return SendToMailbox(channel, now, "COPY", ST_IMAP_COPY_REPLY); }

// The copy is in the target: the original is marked and expunged by its UID.
int32_t StImapCopyReply(Channel &channel, uint32_t now) {
    channel.imapRequest->expungeAfter = 1;
    channel.imapRequest->removeFlags = 0;
    return AcceptedThen(channel, now, ST_IMAP_STORE);
}

}  // namespace zem
