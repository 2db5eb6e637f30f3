// The envelope of a send as one group (RFC 2920): MAIL FROM, every RCPT TO and DATA leave
// in one write once the server offers PIPELINING and the application asked for it
// (ZEM_PIPELINING), and their replies are then taken in order, each judged as the envelope
// sent command by command judges it.
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "engine/driver.h"
#include "net/socket.h"
#include "smtp/prepared.h"
#include "smtp/smtp_states.h"
#include "smtp/writer.h"
#include "zem.h"

namespace zem {

namespace {

// Every recipient entry has its '<'. It is checked before the group goes, so that a
// group never stops half-way.
bool EveryRecipientAddressed(Channel &channel) {
    StartRecipientWalk(channel);
    while (MoreRecipients(channel)) {
        if (!CutRecipient(channel)) return false;
        RestoreSeparator(channel);
    }
    return true;
}

// The group's lines, in the order of the walk; DATA ends it (RFC 2920 section 3.1), unless
// the message goes in BDAT chunks. The last send's result.
int32_t SendGroup(Channel &channel) {
    int32_t sent = SendMailFrom(channel);
    StartRecipientWalk(channel);
    while (sent >= 0 && MoreRecipients(channel)) {
        CutRecipient(channel);
        sent = SendRcptTo(channel);
        RestoreSeparator(channel);
    }
    return sent < 0 || ChunkingInUse(channel) ? sent : SendCommand(channel.conn, false, "DATA");
}

}  // namespace

int32_t StPipelineSend(Channel &channel, uint32_t now) {
    if (!EveryRecipientAddressed(channel)) return ErrorExit(channel, 0, ZEM_EMPTY_ADDRESS);
    // The socket layer holds the lines and lets them go together.
    wlHoldOutput(channel.conn.socketIndex, 1);
    int32_t sent = SendGroup(channel);
    const int32_t released = wlHoldOutput(channel.conn.socketIndex, 0);
    if (sent >= 0 && released < 0) sent = released;
    return AwaitReply(channel, now, sent, ZEM_WRITE_ERROR, Pace::kCommand, ST_PIPELINE_MAIL_REPLY);
}

// Its rule has refused MAIL FROM's refusal already: the send ends as without the group;
// only 250 accepts the sender.
int32_t StPipelineMailReply(Channel &channel, uint32_t now) {
    if (channel.conn.replyCode != kSenderCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    StartRecipientWalk(channel);
    SetDeadline(channel, now, gSettings.replyTimeout);
    SetState(channel, ST_PIPELINE_RCPT_REPLY);
    return 0;
}

// One recipient's reply, for the entry the walk is at. With skipRejected a refused one is
// left out and the others are still judged, since every RCPT TO went.
int32_t StPipelineRcptReply(Channel &channel, uint32_t now) {
    const int32_t rc = channel.conn.replyStatus;
    if (rc < 0 && (channel.options.skipRejected == 0 || !RefusedInOrder(channel))) return ErrorExit(channel, 0, rc);
    const bool accepted = rc == 0 && AcceptsRecipient(channel.conn.replyCode);
    CutRecipient(channel);
    if (accepted) AcceptRecipient(channel);
    RestoreSeparator(channel);
    if (rc == 0 && !accepted) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    SetDeadline(channel, now, gSettings.replyTimeout);
    if (!MoreRecipients(channel) && ChunkingInUse(channel)) {
        // Without DATA in the group, the first chunk follows the last recipient's reply.
        if (channel.send->rcptCount == 0) return NoRecipientAccepted(channel);
        SetState(channel, ST_BDAT_CHUNK);
        return 0;
    }
    SetState(channel, MoreRecipients(channel) ? ST_PIPELINE_RCPT_REPLY : ST_PIPELINE_DATA_REPLY);
    return 0;
}

int32_t StPipelineDataReply(Channel &channel, uint32_t now) {
    const int32_t rc = channel.conn.replyStatus;
    if (channel.send->rcptCount > 0) return rc < 0 ? ErrorExit(channel, 0, rc) : StDataReply(channel, now);
    // RFC 2920 section 3.1: with no recipient accepted, DATA's own reply still decides.
    // A refusal fails the send as without the group and leaves the transaction to RSET; a
    // go-ahead is ended at once by an empty message, which goes to no one.
    if (rc < 0 && !RefusedInOrder(channel)) return ErrorExit(channel, 0, rc);
    if (channel.conn.replyCode == kGoAheadCode) {
        return SendSmtpCommand(channel, now, Pace::kCommand, ST_PIPELINE_EMPTY_END, ".");
    }
    return NoRecipientAccepted(channel);
}

// The reply to the empty message: whatever it is, nothing was delivered and the send
// fails; the "." has ended the transaction.
int32_t StPipelineEmptyEnd(Channel &channel, uint32_t) {
    if (channel.conn.replyStatus < 0 && !RefusedInOrder(channel)) {
        return ErrorExit(channel, 0, channel.conn.replyStatus);
    }
    return RefusalExit(channel, ZEM_SMTP_ERROR);
}

}  // namespace zem
