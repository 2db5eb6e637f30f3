// The SMTP client conversation (RFC 5321): greeting, EHLO/HELO and the choice of the
// authentication, the envelope of a send, RSET, VRFY, free commands and QUIT.
#include "smtp/smtp_states.h"

#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/connect_states.h"
#include "log/log.h"
#include "mime/compose/address.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "smtp/message.h"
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
// RFC 5321 section 4.3.2: the only answers that let each step go on.
constexpr int32_t kGreetingCode = 220;
constexpr int32_t kSenderCode = 250;
constexpr int32_t kRecipientCode = 250;
constexpr int32_t kForwardCode = 251;
constexpr int32_t kGoAheadCode = 354;
// The characters of the sizes noted for zemErrorText.
constexpr int32_t kDetailChars = 80;

// Cuts the entry at rcptCursor at its recipient separator (replaced by NUL) and moves
// rcptCursor behind it, or to the end of the list when the entry is the last.
void CutEntry(Channel &channel, char *entry) {
    char *separator = FindChar(entry, gSettings.recipientSeparator);
    if (separator != nullptr && *separator != '\0') {
        channel.send.rcptSeparatorPos = separator;
        *separator = '\0';
        channel.send.rcptCursor = separator + 1;
    } else {
        channel.send.rcptSeparatorPos = nullptr;
        channel.send.rcptCursor = entry + StringLength(entry);
    }
}

// Cuts the entry at currentRecipient from its list; `commandState` offers it once the
// socket accepts data.
int32_t OfferEntry(Channel &channel, uint32_t now, int32_t commandState) {
    CutEntry(channel, channel.send.currentRecipient);
    SetDeadline(channel, now, gSettings.replyTimeout);
    WaitForWritable(channel);
    SetState(channel, commandState);
    return 0;
}

// Puts back the separator of the recipient in flight, so the lists stay whole for the
// header writer.
void RestoreSeparator(Channel &channel) {
    if (channel.send.rcptSeparatorPos == nullptr) return;
    *channel.send.rcptSeparatorPos = gSettings.recipientSeparator;
    channel.send.rcptSeparatorPos = nullptr;
}

}  // namespace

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

// The first state of the mechanism the EHLO reply offers, by preference, or 0.
int32_t ChooseAuthentication(const Channel &channel) {
    const char *auth = FindNoCase(channel.conn.response, "AUTH");
    if (auth == nullptr) return ST_FINISHED;
    if (FindNoCase(auth, " CRAM-MD5") != nullptr) return ST_AUTH_CRAM;
    if (FindNoCase(auth, " LOGIN") != nullptr || FindNoCase(auth, "=LOGIN") != nullptr)
        return ST_AUTH_LOGIN;
    if (FindNoCase(auth, " PLAIN") != nullptr) return ST_AUTH_PLAIN;
    return ST_FINISHED;
}

}  // namespace

int32_t StSmtpStart(Channel &channel, uint32_t) { return BeginConversation(channel, ST_SMTP_GREETING); }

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
    // The EHLO that follows a STARTTLS handshake is no first greeting: it is paced as
    // any other command.
    bool again = channel.conn.tlsActive != 0 && channel.options.tlsMode == ZEM_TLS_STARTTLS;
    return SendSmtpCommand(channel, now, again ? Pace::kCommand : Pace::kGreeting, ST_HELLO_REPLY, "%s %s",
                           channel.options.useEhlo != 0 || channel.options.tlsMode == ZEM_TLS_STARTTLS
                               ? "EHLO"
                               : "HELO",
                           domain);
}

int32_t StHelloReply(Channel &channel, uint32_t) {
    // RFC 5321 section 4.3.2: 250 is the only answer that greets back; another code below
    // 400 (199, 334, ...) is no acceptance either.
    if (channel.conn.replyCode != kHelloCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    if (channel.options.tlsMode == ZEM_TLS_STARTTLS && channel.conn.tlsActive == 0) {
        int32_t rc = AfterPlainEhlo(channel);
        if (rc < 0) return rc;
        SetState(channel, rc);
        return 0;
    }
    if (channel.options.useEhlo != 0 || channel.options.tlsMode == ZEM_TLS_STARTTLS) {
        ReadCapabilities(channel.conn);
    } else {
        ClearCapabilities(channel.conn);
    }
    SetState(channel, channel.options.useEhlo != 0 ? ChooseAuthentication(channel) : ST_FINISHED);
    return 0;
}

int32_t StMailFrom(Channel &channel, uint32_t now) {
    if (channel.options.fromAddress[0] == '\0') return ErrorExit(channel, 0, ZEM_MISSING_FROM);
    const char *bracket = FindChar(channel.options.fromAddress, '<');
    if (bracket == nullptr) return ErrorExit(channel, 0, ZEM_MISSING_LT);
    // String parameter 53 can set the sender too: a line break never reaches a command.
    if (HasLineBreak(channel.options.fromAddress)) return ErrorExit(channel, 0, ZEM_BAD_ADDRESS_CHAR);
    int32_t rc = PlanMessage(channel);
    if (rc < 0) return rc;
    // 8-bit data goes only to a server that offers 8BITMIME, and is announced to it
    // (RFC 6152 section 3); with HELO none is offered.
    const bool eightBit = CarriesEightBit(channel);
    if (eightBit && channel.conn.offers8BitMime == 0) return ErrorExit(channel, 0, ZEM_NO_8BITMIME);
    // A message the server's SIZE refuses is not sent at all (RFC 1870 section 6).
    if (channel.conn.sizeLimit > 0) {
        const int64_t size = MessageSizeAtLeast(channel);
        if (size > channel.conn.sizeLimit) {
            char detail[kDetailChars + 2];
            FormatLine(detail, sizeof detail, "(at least %lld bytes, the server takes %lu)",
                       static_cast<long long>(size), static_cast<unsigned long>(channel.conn.sizeLimit));
            NoteErrorDetail(channel, detail);
            return ErrorExit(channel, 0, ZEM_MESSAGE_TOO_LARGE);
        }
    }
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_MAIL_FROM_REPLY, "MAIL FROM:%s%s", bracket,
                           eightBit ? " BODY=8BITMIME" : "");
}

int32_t StMailFromReply(Channel &channel, uint32_t) {
    // Only 250 accepts the sender; another code below 400 (199, 334, ...) is no acceptance.
    if (channel.conn.replyCode != kSenderCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    channel.send.rcptCursor = channel.send.toList;
    channel.send.ccDone = channel.send.ccList == nullptr ? 1 : 0;
    channel.send.bccDone = channel.send.bccList == nullptr ? 1 : 0;
    SetState(channel, ST_NEXT_RCPT);
    return 0;
}

int32_t StNextRcpt(Channel &channel, uint32_t now) {
    // The entry lies in the channel's own copy of the list, which the walk may cut.
    channel.send.currentRecipient = const_cast<char *>(FindInFirstEntry(channel.send.rcptCursor, '<'));
    if (channel.send.currentRecipient == nullptr) return ErrorExit(channel, 0, ZEM_EMPTY_ADDRESS);
    return OfferEntry(channel, now, ST_RCPT_TO);
}

int32_t StRcptTo(Channel &channel, uint32_t now) {
    int32_t rc = SendSmtpCommand(channel, now, Pace::kDeadlineOnly, ST_RCPT_REPLY, "RCPT TO:%s",
                                 channel.send.currentRecipient);
    if (rc < 0) RestoreSeparator(channel);
    return rc;
}

namespace {

// After an accepted recipient: the rest of the list, then CC, then BCC, then DATA.
void NextRecipient(Channel &channel, uint32_t now) {
    SetState(channel, ST_NEXT_RCPT);
    if (*channel.send.rcptCursor != '\0') return;
    if (channel.send.ccDone == 0) {
        channel.send.rcptCursor = channel.send.ccList;
        channel.send.ccDone = 1;
    } else if (channel.send.bccDone == 0) {
        channel.send.rcptCursor = channel.send.bccList;
        channel.send.bccDone = 1;
    } else {
        WakeAt(channel, now + gSettings.commandDelay);
        SetState(channel, ST_DATA);
    }
}

}  // namespace

int32_t StRcptReply(Channel &channel, uint32_t now) {
    int32_t rc = channel.conn.replyStatus;
    RestoreSeparator(channel);
    // Only 250 and 251 accept a recipient; another code below 400 is neither an
    // acceptance nor a refusal to skip, and ends the send.
    const int32_t code = channel.conn.replyCode;
    if (rc == 0 && code != kRecipientCode && code != kForwardCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    if (rc == 0) {
        ++channel.send.rcptCount;
        CopyString(channel.send.lastRecipient, channel.send.currentRecipient, kLastRecipientChars);
        NextRecipient(channel, now);
        return 0;
    }
    if (rc != ZEM_SMTP_ERROR || channel.options.skipRejected == 0) return ErrorExit(channel, 0, rc);
    // A refused recipient ends the recipient phase; the later ones are not offered.
    if (channel.send.rcptCount == 0) {
        SetState(channel, ST_RSET);
    } else {
        WakeAt(channel, now + gSettings.commandDelay);
        SetState(channel, ST_DATA);
    }
    return 0;
}

int32_t StData(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_DATA_REPLY, "DATA");
}

int32_t StDataReply(Channel &channel, uint32_t now) {
    // Only 354 asks for the message: after any other code its lines would be commands.
    if (channel.conn.replyCode != kGoAheadCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    // The message is held in the socket layer until its final "." and leaves in large
    // writes instead of one per line.
    wlHoldOutput(channel.conn.socketIndex, 1);
    PaceStep(channel, now, 2 * gSettings.commandDelay, gSettings.replyTimeout);
    SetState(channel, channel.options.bodyFormat == 2 ? ST_HEADER_HTML : ST_HEADER_MAILER);
    return 0;
}

int32_t StRset(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_RSET_REPLY, "RSET");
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
    channel.send.currentRecipient = channel.send.rcptCursor;
    if (*channel.send.currentRecipient == '\0') {
        SetState(channel, ST_FINISHED);
        return 0;
    }
    return OfferEntry(channel, now, ST_VRFY);
}

int32_t StVrfy(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_VRFY_REPLY, "VRFY %s", channel.send.currentRecipient);
}

// A refusal or a failed read only sets the verdict; the walk goes on.
int32_t StVrfyReply(Channel &channel, uint32_t) {
    channel.send.verified = channel.conn.replyStatus == 0 && channel.conn.replyCode == kVerifiedCode ? 1 : 0;
    SetState(channel, ST_NEXT_VRFY);
    return 0;
}

// The free command of zemCommand, on an SMTP or a POP3 connection.
int32_t StSmtpCommand(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_SMTP_COMMAND_REPLY, "%s", channel.request.commandText);
}

int32_t StPop3Command(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_POP3_COMMAND_REPLY, "%s", channel.request.commandText);
}

}  // namespace zem
