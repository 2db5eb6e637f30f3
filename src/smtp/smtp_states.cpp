// The SMTP client conversation (RFC 5321): greeting, EHLO/HELO and the choice of the
// authentication, the envelope of a send, RSET, VRFY, free commands and QUIT.
#include "smtp/smtp_states.h"

#include "codec/strings.h"
#include "engine/channel.h"
#include "smtp/dsn.h"
#include "smtp/send_job.h"
#include "engine/connect_states.h"
#include "log/log.h"
#include "mime/compose/address.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "smtp/message.h"
#include "smtp/prepared.h"
#include "smtp/writer.h"
#include "zem.h"

namespace zem {

namespace {

// The greeting names this domain when the sender has no '@': the name RFC 1912 and most
// systems give the local host.
constexpr const char *kDefaultHeloDomain = "localhost.localdomain";
// The reply to VRFY that verifies the address (RFC 5321 section 3.5.3).
constexpr int32_t kVerifiedCode = 250;
constexpr int32_t kHelloCode = 250;
constexpr int32_t kGreetingCode = 220;
// The characters of the sizes noted for zemErrorText.
constexpr int32_t kDetailChars = 80;
// The characters of MAIL FROM's parameters: " SIZE=" with 19 digits and " BODY=8BITMIME".
constexpr int32_t kMailParameterChars = 48;
// The characters of the DSN parameters: " NOTIFY=" with its list and " ORCPT=rfc822;" with
// an address of kLineChars / 4 bytes as xtext, or " RET=HDRS" and " ENVID=" with an ENVID
// of kDsnEnvidChars as xtext (RFC 3461 section 4).
constexpr int32_t kDsnParameterChars = kLineChars / 4 * 3 + 64;

// Cuts the entry at rcptCursor at its recipient separator (replaced by NUL) and moves
// rcptCursor behind it, or to the end of the list when the entry is the last.
void CutEntry(Channel &channel, char *entry) {
    char *separator = const_cast<char *>(NextAddressEntry(entry, gSettings.recipientSeparator).end);
    if (separator != nullptr && *separator != '\0') {
        channel.send->rcptSeparatorPos = separator;
        *separator = '\0';
        channel.send->rcptCursor = separator + 1;
    } else {
        channel.send->rcptSeparatorPos = nullptr;
        channel.send->rcptCursor = entry + StringLength(entry);
    }
}

// The entry cut from its list goes to `commandState` once the socket accepts data.
int32_t OfferEntry(Channel &channel, uint32_t now, int32_t commandState) {
    SetDeadline(channel, now, gSettings.replyTimeout);
    WaitForWritable(channel);
    SetState(channel, commandState);
    return 0;
}

}  // namespace

void StartRecipientWalk(Channel &channel) {
    channel.send->rcptCursor = channel.send->toList;
    channel.send->ccDone = channel.send->ccList == nullptr ? 1 : 0;
    channel.send->bccDone = channel.send->bccList == nullptr ? 1 : 0;
}

bool MoreRecipients(Channel &channel) {
    if (*channel.send->rcptCursor != '\0') return true;
    if (channel.send->ccDone == 0) {
        channel.send->rcptCursor = channel.send->ccList;
        channel.send->ccDone = 1;
        return true;
    }
    if (channel.send->bccDone == 0) {
        channel.send->rcptCursor = channel.send->bccList;
        channel.send->bccDone = 1;
        return true;
    }
    return false;
}

bool CutRecipient(Channel &channel) {
    // The entry lies in the channel's own copy of the list, which the walk may cut.
    channel.send->currentRecipient = const_cast<char *>(FindInFirstEntry(channel.send->rcptCursor, '<'));
    if (channel.send->currentRecipient == nullptr) return false;
    CutEntry(channel, channel.send->currentRecipient);
    return true;
}

void RestoreSeparator(Channel &channel) {
    if (channel.send->rcptSeparatorPos == nullptr) return;
    *channel.send->rcptSeparatorPos = gSettings.recipientSeparator;
    channel.send->rcptSeparatorPos = nullptr;
}

void AcceptRecipient(Channel &channel) {
    ++channel.send->rcptCount;
    CopyString(channel.send->lastRecipient, channel.send->currentRecipient, kLastRecipientChars);
}

bool RefusedInOrder(const Channel &channel) {
    return channel.conn.replyStatus == ZEM_SMTP_ERROR && channel.conn.replyCode != kClosingCode;
}

int32_t SendRcptTo(Channel &channel) {
    char dsn[kDsnParameterChars + 2];
    DsnRcptParameters(channel, channel.send->currentRecipient, dsn, kDsnParameterChars);
    return SendCommand(channel.conn, false, "RCPT TO:%s%s", channel.send->currentRecipient, dsn);
}

int32_t SendMailFrom(Channel &channel) {
    char parameters[kMailParameterChars + 2] = "";
    if (channel.send->prepared != 0) {
        PreparedMailParameters(channel, parameters, sizeof parameters);
    } else if (CarriesEightBit(channel)) {
        CopyString(parameters, " BODY=8BITMIME", kMailParameterChars);
    }
    char dsn[kDsnParameterChars + 2];
    DsnMailParameters(channel, dsn, kDsnParameterChars);
    return SendCommand(channel.conn, false, "MAIL FROM:%s%s%s", FindChar(channel.options.fromAddress, '<'), parameters, dsn);
}

void HelloDomain(const Channel &channel, char *domain, int32_t bound) {
    const char *at = FindChar(channel.options.fromAddress, '@');
    if (at == nullptr) {
        CopyString(domain, kDefaultHeloDomain, bound);
        return;
    }
    int32_t length = 0;
    for (const char *p = at + 1; *p != '\0' && *p != '>' && *p != '\r' && *p != '\n'; ++p)
        if (length < bound) domain[length++] = *p;
    domain[length] = '\0';
}

namespace {

// The greeting is EHLO: asked for, or needed for STARTTLS.
bool GreetsWithEhlo(const Channel &channel) {
    return channel.options.useEhlo != 0 || channel.options.tlsMode == ZEM_TLS_STARTTLS;
}

// The first state of the password mechanism the EHLO reply offers and ZEM_SASL_MECHANISMS
// allows, by preference, SCRAM first (RFC 7677 section 2): none offered, no
// authentication; none allowed of a mask set, the error exit's code.
int32_t ChoosePasswordMechanism(Channel &channel) {
    const uint16_t allowed = AllowedMechanisms(channel);
    if (ScramAllowed(channel)) return ST_AUTH_SCRAM;
    if ((allowed & kAuthCramMd5) != 0) return ST_AUTH_CRAM;
    if ((allowed & kAuthLogin) != 0) return ST_AUTH_LOGIN;
    if ((allowed & kAuthPlain) != 0) return ST_AUTH_PLAIN;
    return channel.options.saslMechanisms == 0 ? ST_FINISHED : NoAllowedLogIn(channel);
}

// The state after the EHLO reply: the log-in with the OAuth token the application set
// (ST_AUTH_OAUTH, or the error exit's code when the server offers no mechanism for it),
// else with the password when EHLO was asked for (with ZEM_PROFILE only when a user name
// is set: an offered AUTH is no demand, RFC 4954 section 3), else none.
int32_t ChooseAuthentication(Channel &channel) {
    if (channel.options.oauthToken[0] != '\0') {
        if ((AllowedMechanisms(channel) & (kAuthOauthBearer | kAuthXoauth2)) != 0) return ST_AUTH_OAUTH;
        LogText(channel.log, "OAuth: the server offers neither OAUTHBEARER nor XOAUTH2\r\n");
        return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    }
    const bool credentials = channel.options.authWithCredentials == 0 || channel.options.user[0] != '\0';
    return channel.options.useEhlo != 0 && credentials ? ChoosePasswordMechanism(channel) : ST_FINISHED;
}

}  // namespace

int32_t StSmtpStart(Channel &channel, uint32_t) {
    // What an earlier failure noted for zemErrorText belongs to that failure, and a new
    // connection has no transaction open.
    NoteErrorDetail(channel, "");
    channel.send->resetDue = 0;
    return BeginConversation(channel, ST_SMTP_GREETING);
}

int32_t StSmtpGreeting(Channel &channel, uint32_t now) {
    // Only 220 greets (RFC 5321 section 4.3.2); another code below 400 is no greeting.
    if (channel.conn.replyCode != kGreetingCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    // The greeting line goes once the socket takes it; the step never waits for that.
    WaitForWritable(channel);
    CommandPacing(channel, now);
    SetState(channel, ST_HELLO);
    return 0;
}

int32_t StHello(Channel &channel, uint32_t now) {
    ResetCounters(channel);
    char domain[kAddressChars + 2];
    HelloDomain(channel, domain, kAddressChars);
    const bool ehlo = GreetsWithEhlo(channel);
    if (ehlo) {
        ExpectCapabilities(channel.conn);
    } else {
        ClearCapabilities(channel.conn);
    }
    // The EHLO that follows a STARTTLS handshake is no first greeting: it is paced as
    // any other command.
    bool again = channel.conn.tlsActive != 0 && channel.options.tlsMode == ZEM_TLS_STARTTLS;
    return SendSmtpCommand(channel, now, again ? Pace::kCommand : Pace::kGreeting, ST_HELLO_REPLY, "%s %s",
                           ehlo ? "EHLO" : "HELO", domain);
}

int32_t StHelloReply(Channel &channel, uint32_t) {
    // The reader noted what has come of a long EHLO reply; the rest is still to come.
    if (ReplyContinues(channel.conn)) return 0;
    // RFC 5321 section 4.3.2: 250 is the only answer that greets back; another code below
    // 400 (199, 334, ...) is no acceptance either.
    if (channel.conn.replyCode != kHelloCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    int32_t next = ST_FINISHED;
    if (channel.options.tlsMode == ZEM_TLS_STARTTLS && channel.conn.tlsActive == 0) {
        next = AfterPlainEhlo(channel);
    } else if (GreetsWithEhlo(channel)) {
        next = ChooseAuthentication(channel);
    }
    if (next < 0) return next;
    SetState(channel, next);
    return 0;
}

namespace {

// The checks of the sender and the message before MAIL FROM: 0, or the error exit's code.
int32_t CheckEnvelope(Channel &channel) {
    if (channel.options.fromAddress[0] == '\0') return ErrorExit(channel, 0, ZEM_MISSING_FROM);
    if (FindChar(channel.options.fromAddress, '<') == nullptr) return ErrorExit(channel, 0, ZEM_MISSING_LT);
    // String parameter 53 can set the sender too: a line break never reaches a command.
    if (HasLineBreak(channel.options.fromAddress)) return ErrorExit(channel, 0, ZEM_BAD_ADDRESS_CHAR);
    if (channel.send->prepared != 0) return CheckPreparedMessage(channel);
    int32_t rc = PlanMessage(channel);
    if (rc < 0) return rc;
    // 8-bit data goes only to a server that offers 8BITMIME, and is announced to it
    // (RFC 6152 section 3); with HELO none is offered.
    if (CarriesEightBit(channel) && channel.conn.caps.eightBitMime == 0) return ErrorExit(channel, 0, ZEM_NO_8BITMIME);
    // A message the server's SIZE refuses is not sent at all (RFC 1870 section 6).
    if (channel.conn.caps.sizeLimit > 0) {
        const int64_t size = MessageSizeAtLeast(channel);
        if (size > channel.conn.caps.sizeLimit) {
            char detail[kDetailChars + 2];
            FormatLine(detail, sizeof detail, "(at least %lld bytes, the server takes %lu)",
                       static_cast<long long>(size), static_cast<unsigned long>(channel.conn.caps.sizeLimit));
            NoteErrorDetail(channel, detail);
            return ErrorExit(channel, 0, ZEM_MESSAGE_TOO_LARGE);
        }
    }
    return 0;
}

}  // namespace

int32_t StMailFrom(Channel &channel, uint32_t now) {
    int32_t rc = CheckEnvelope(channel);
    if (rc < 0) return rc;
    if (int32_t stale = CommandInStep(channel); stale < 0) return stale;
    // The last send left its transaction open (no recipient accepted): RSET ends it
    // first (RFC 5321 section 4.1.1.5), and MAIL FROM follows its reply.
    if (channel.send->resetDue != 0) {
        channel.send->resetDue = 0;
        SetState(channel, ST_RSET);
        return 0;
    }
    // RFC 2920: with the application's consent and the server's offer, the envelope goes
    // as one group.
    if (channel.options.pipelining != 0 && channel.conn.caps.pipelining != 0) {
        SetState(channel, ST_PIPELINE_SEND);
        return 0;
    }
    return AwaitReply(channel, now, SendMailFrom(channel), ZEM_WRITE_ERROR, Pace::kCommand, ST_MAIL_FROM_REPLY);
}

int32_t StMailFromReply(Channel &channel, uint32_t) {
    // Only 250 accepts the sender; another code below 400 (199, 334, ...) is no acceptance.
    if (channel.conn.replyCode != kSenderCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    StartRecipientWalk(channel);
    SetState(channel, ST_NEXT_RCPT);
    return 0;
}

int32_t StNextRcpt(Channel &channel, uint32_t now) {
    if (!CutRecipient(channel)) return ErrorExit(channel, 0, ZEM_EMPTY_ADDRESS);
    return OfferEntry(channel, now, ST_RCPT_TO);
}

int32_t StRcptTo(Channel &channel, uint32_t now) {
    int32_t rc = CommandInStep(channel);
    if (rc >= 0) rc = AwaitReply(channel, now, SendRcptTo(channel), ZEM_WRITE_ERROR, Pace::kDeadlineOnly, ST_RCPT_REPLY);
    if (rc < 0) RestoreSeparator(channel);
    return rc;
}

namespace {

// After an accepted recipient: the rest of the list, then CC, then BCC, then DATA.
void NextRecipient(Channel &channel, uint32_t now) {
    if (MoreRecipients(channel)) {
        SetState(channel, ST_NEXT_RCPT);
        return;
    }
    WakeAt(channel, now + gSettings.commandDelay);
    SetState(channel, ST_DATA);
}

}  // namespace

int32_t StRcptReply(Channel &channel, uint32_t now) {
    int32_t rc = channel.conn.replyStatus;
    // Only 250 and 251 accept a recipient; another code below 400 is neither an
    // acceptance nor a refusal to skip, and ends the send.
    const int32_t code = channel.conn.replyCode;
    const bool accepted = rc == 0 && AcceptsRecipient(code);
    // Still cut at its separator, the entry goes into lastRecipient alone.
    if (accepted) AcceptRecipient(channel);
    RestoreSeparator(channel);
    if (rc == 0 && !accepted) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    if (rc == 0) {
        NextRecipient(channel, now);
        return 0;
    }
    // A server that closes (421) ends the send even where refusals are skipped.
    if (!RefusedInOrder(channel) || channel.options.skipRejected == 0) return ErrorExit(channel, 0, rc);
    // A refused recipient is left out and the later ones are still offered, as in the
    // pipelined group; once all are, a send that none of them accepted fails.
    if (MoreRecipients(channel) || channel.send->rcptCount > 0) {
        NextRecipient(channel, now);
        return 0;
    }
    return NoRecipientAccepted(channel);
}

int32_t NoRecipientAccepted(Channel &channel) {
    // The sender stays accepted on the server until RSET, which the next send begins with.
    channel.send->resetDue = 1;
    return RefusalExit(channel, ZEM_SMTP_ERROR);
}

int32_t StData(Channel &channel, uint32_t now) {
    // With BDAT the message needs no DATA (RFC 3030 section 2).
    if (ChunkingInUse(channel)) {
        SetState(channel, ST_BDAT_CHUNK);
        return 0;
    }
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_DATA_REPLY, "DATA");
}

int32_t StDataReply(Channel &channel, uint32_t now) {
    // Only 354 asks for the message: after any other code its lines would be commands.
    if (channel.conn.replyCode != kGoAheadCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    // The message is held in the socket layer until its final "." and leaves in large
    // writes instead of one per line.
    wlHoldOutput(channel.conn.socketIndex, 1);
    PaceStep(channel, now, 2 * gSettings.commandDelay, gSettings.replyTimeout);
    SetState(channel, channel.send->prepared != 0 ? ST_PREPARED_LINES : FirstHeaderState(channel));
    return 0;
}

int32_t StRset(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_RSET_REPLY, "RSET");
}

int32_t StRsetReply(Channel &channel, uint32_t) {
    SetState(channel, ST_MAIL_FROM);
    return 0;
}

int32_t StQuit(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_QUIT_REPLY, "QUIT");
}

int32_t StQuitReply(Channel &channel, uint32_t) {
    SetState(channel, ST_FINISHED);
    CloseChannelSocket(channel);
    return 0;
}

int32_t StNextVrfy(Channel &channel, uint32_t now) {
    channel.send->currentRecipient = channel.send->rcptCursor;
    if (*channel.send->currentRecipient == '\0') {
        SetState(channel, ST_FINISHED);
        return 0;
    }
    CutEntry(channel, channel.send->currentRecipient);
    return OfferEntry(channel, now, ST_VRFY);
}

int32_t StVrfy(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_VRFY_REPLY, "VRFY %s", channel.send->currentRecipient);
}

// A refusal or a failed read only sets the verdict; the walk goes on.
int32_t StVrfyReply(Channel &channel, uint32_t) {
    channel.send->verified = channel.conn.replyStatus == 0 && channel.conn.replyCode == kVerifiedCode ? 1 : 0;
    SetState(channel, ST_NEXT_VRFY);
    return 0;
}

// The free command of zemCommand on an SMTP connection.
int32_t StSmtpCommand(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_SMTP_COMMAND_REPLY, "%s", channel.commandText);
}

}  // namespace zem
