// The SMTP client conversation (RFC 5321): greeting, EHLO/HELO and the choice of the
// authentication, the envelope of a send, RSET, VRFY, free commands and QUIT.
#include <iterator>

#include "codec/strings.h"
#include "mime/compose/address.h"
#include "smtp/writer.h"
#include "engine/driver.h"
#include "smtp/smtp_states.h"
#include "engine/tls_states.h"
#include "engine/channel.h"
#include "engine/log.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// The greeting names this domain when the sender has no '@': the name RFC 1912 and most
// systems give the local host.
constexpr const char *kDefaultHeloDomain = "localhost.localdomain";
// The greeting line waits this long for the socket to accept it.
constexpr int32_t kHelloWriteWaitMs = 1000;
// The lowest reply code that refuses (RFC 5321 section 4.2.1: 4yz and 5yz).
constexpr int32_t kFirstRefusalCode = 400;

void GreetingPacing(Channel &channel, uint32_t now) {
    channel.wakeTime = now + 2 * gSettings.commandDelay + 200;
    channel.deadline = now + gSettings.replyTimeout;
}

void DataPacing(Channel &channel, uint32_t now) {
    channel.wakeTime = now + 2 * gSettings.commandDelay;
    channel.deadline = now + gSettings.replyTimeout;
}

int32_t ReadProtocolReply(Channel &channel) {
    return channel.protocol == 'S' ? ReadSmtpReply(channel) : ReadPop3Reply(channel);
}

// Cuts the entry at rcptCursor at its recipient separator (replaced by NUL) and moves
// rcptCursor behind it, or to the end of the list when the entry is the last.
void CutEntry(Channel &channel, char *entry) {
    char *separator = FindChar(entry, gSettings.recipientSeparator);
    if (separator != nullptr && *separator != '\0') {
        channel.rcptSeparatorPos = separator;
        *separator = '\0';
        channel.rcptCursor = separator + 1;
    } else {
        channel.rcptSeparatorPos = nullptr;
        channel.rcptCursor = entry + StringLength(entry);
    }
}

// Puts back the separator of the recipient in flight, so the lists stay whole for the
// header writer.
void RestoreSeparator(Channel &channel) {
    if (channel.rcptSeparatorPos == nullptr) return;
    *channel.rcptSeparatorPos = gSettings.recipientSeparator;
    channel.rcptSeparatorPos = nullptr;
}

// The domain of the greeting line into `domain`: the sender's text after its first '@',
// up to a '>' (or a line break, which never goes into a command).
void HelloDomain(const Channel &channel, char *domain, int32_t bound) {
    const char *at = FindChar(channel.fromAddress, '@');
    if (at == nullptr) {
        CopyString(domain, kDefaultHeloDomain, bound);
        return;
    }
    int32_t length = 0;
    for (const char *p = at + 1; *p != '\0' && *p != '>' && *p != '\r' && *p != '\n'; ++p)
        if (length < bound) domain[length++] = *p;
    domain[length] = '\0';
}

// The first state of the mechanism the EHLO reply offers, by preference, or 0.
int32_t ChooseAuthentication(const Channel &channel) {
    const char *auth = FindNoCase(channel.response, "AUTH");
    if (auth == nullptr) return ST_FINISHED;
    if (FindNoCase(auth, " CRAM-MD5") != nullptr) return ST_AUTH_CRAM;
    if (FindNoCase(auth, " LOGIN") != nullptr || FindNoCase(auth, "=LOGIN") != nullptr)
        return ST_AUTH_LOGIN;
    if (FindNoCase(auth, " PLAIN") != nullptr) return ST_AUTH_PLAIN;
    return ST_FINISHED;
}

int32_t StSmtpStart(Channel &channel, uint32_t) {
    if (channel.logHandle != 0) WriteVersionBanner(channel);
    channel.tlsActive = 0;
    channel.tlsResumeState = ST_SMTP_GREETING;
    channel.afterConnectState =
        channel.tlsMode == ZEM_TLS_IMPLICIT ? ST_TLS_IMPLICIT : ST_SMTP_GREETING;
    channel.nextState = ST_LOCAL_HOST;
    return 0;
}

int32_t StSmtpGreeting(Channel &channel, uint32_t now) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    CommandPacing(channel, now);
    channel.nextState = ST_HELLO;
    return 0;
}

int32_t StHello(Channel &channel, uint32_t now) {
    channel.textBytesSent = channel.attachBytesSent = 0;
    channel.bytesRead = channel.attachBytesRead = 0;
    char domain[kAddressChars + 2];
    HelloDomain(channel, domain, kAddressChars);
    FormatLine(channel.lineBuffer, sizeof channel.lineBuffer, "%s %s",
               channel.useEhlo != 0 || channel.tlsMode == ZEM_TLS_STARTTLS ? "EHLO" : "HELO",
               domain);
    wlWaitWritable(channel.socketIndex, kHelloWriteWaitMs);
    int32_t rc = SendLine(channel, channel.lineBuffer);
    if (rc < 0) return rc;
    // The EHLO that follows a STARTTLS handshake is no first greeting: it is paced as
    // any other command.
    if (channel.tlsActive != 0 && channel.tlsMode == ZEM_TLS_STARTTLS) {
        CommandPacing(channel, now);
    } else {
        GreetingPacing(channel, now);
    }
    channel.nextState = ST_HELLO_REPLY;
    return 0;
}

int32_t StHelloReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    if (channel.tlsMode == ZEM_TLS_STARTTLS && channel.tlsActive == 0) {
        rc = AfterPlainEhlo(channel);
        if (rc < 0) return rc;
        channel.nextState = rc;
        return 0;
    }
    channel.nextState = channel.useEhlo != 0 ? ChooseAuthentication(channel) : ST_FINISHED;
    return 0;
}

int32_t StMailFrom(Channel &channel, uint32_t now) {
    if (channel.fromAddress[0] == '\0') return ErrorExit(channel, 0, ZEM_MISSING_FROM);
    const char *bracket = FindChar(channel.fromAddress, '<');
    if (bracket == nullptr) return ErrorExit(channel, 0, ZEM_MISSING_LT);
    // String parameter 53 can set the sender too: a line break never reaches a command.
    if (HasLineBreak(channel.fromAddress)) return ErrorExit(channel, 0, ZEM_BAD_ADDRESS_CHAR);
    int32_t rc = SendFormatted(channel, "MAIL FROM:%s", bracket);
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.nextState = ST_MAIL_FROM_REPLY;
    return 0;
}

int32_t StMailFromReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.rcptCursor = channel.toList;
    channel.ccDone = channel.ccList == nullptr ? 1 : 0;
    channel.bccDone = channel.bccList == nullptr ? 1 : 0;
    channel.nextState = ST_NEXT_RCPT;
    return 0;
}

int32_t StNextRcpt(Channel &channel, uint32_t now) {
    // The entry lies in the channel's own copy of the list, which the walk may cut.
    channel.currentRecipient = const_cast<char *>(FindInFirstEntry(channel.rcptCursor, '<'));
    if (channel.currentRecipient == nullptr) return ErrorExit(channel, 0, ZEM_EMPTY_ADDRESS);
    CutEntry(channel, channel.currentRecipient);
    channel.deadline = now + gSettings.replyTimeout;
    channel.waitWritable = 1;
    channel.nextState = ST_RCPT_TO;
    return 0;
}

int32_t StRcptTo(Channel &channel, uint32_t now) {
    int32_t rc = SendFormatted(channel, "RCPT TO:%s", channel.currentRecipient);
    if (rc < 0) {
        RestoreSeparator(channel);
        return rc;
    }
    channel.deadline = now + gSettings.replyTimeout;
    channel.nextState = ST_RCPT_REPLY;
    return 0;
}

// After an accepted recipient: the rest of the list, then CC, then BCC, then DATA.
void NextRecipient(Channel &channel, uint32_t now) {
    channel.nextState = ST_NEXT_RCPT;
    if (*channel.rcptCursor != '\0') return;
    if (channel.ccDone == 0) {
        channel.rcptCursor = channel.ccList;
        channel.ccDone = 1;
    } else if (channel.bccDone == 0) {
        channel.rcptCursor = channel.bccList;
        channel.bccDone = 1;
    } else {
        channel.wakeTime = now + gSettings.commandDelay;
        channel.nextState = ST_DATA;
    }
}

int32_t StRcptReply(Channel &channel, uint32_t now) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    RestoreSeparator(channel);
    if (rc == 0) {
        ++channel.rcptCount;
        CopyString(channel.lastRecipient, channel.currentRecipient, kLastRecipientChars);
        NextRecipient(channel, now);
        return 0;
    }
    if (rc != ZEM_SMTP_ERROR || channel.skipRejected == 0) return ErrorExit(channel, 0, rc);
    // A refused recipient ends the recipient phase; the later ones are not offered.
    if (channel.rcptCount == 0) {
        channel.nextState = ST_RSET;
    } else {
        channel.wakeTime = now + gSettings.commandDelay;
        channel.nextState = ST_DATA;
    }
    return 0;
}

int32_t StData(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "DATA");
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.nextState = ST_DATA_REPLY;
    return 0;
}

int32_t StDataReply(Channel &channel, uint32_t now) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    // The message is held in the socket layer until its final "." and leaves in large
    // writes instead of one per line.
    wlHoldOutput(channel.socketIndex, 1);
    DataPacing(channel, now);
    channel.nextState = channel.bodyFormat == 2 ? ST_HEADER_HTML : ST_HEADER_MAILER;
    return 0;
}

int32_t StRset(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "RSET");
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.nextState = ST_RSET_REPLY;
    return 0;
}

int32_t StRsetReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadProtocolReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.nextState = ST_FINISHED;
    return 0;
}

int32_t StQuit(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "QUIT");
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.nextState = ST_QUIT_REPLY;
    return 0;
}

int32_t StQuitReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadProtocolReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.nextState = ST_FINISHED;
    CloseChannelSocket(channel);
    return 0;
}

int32_t StNextVrfy(Channel &channel, uint32_t now) {
    channel.currentRecipient = channel.rcptCursor;
    if (*channel.currentRecipient == '\0') {
        channel.nextState = ST_FINISHED;
        return 0;
    }
    CutEntry(channel, channel.currentRecipient);
    channel.deadline = now + gSettings.replyTimeout;
    channel.waitWritable = 1;
    channel.nextState = ST_VRFY;
    return 0;
}

int32_t StVrfy(Channel &channel, uint32_t now) {
    int32_t rc = SendFormatted(channel, "VRFY %s", channel.currentRecipient);
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.nextState = ST_VRFY_REPLY;
    return 0;
}

int32_t StVrfyReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    // A refusal or a failed read only sets the verdict; the walk goes on.
    int32_t rc = ReadSmtpReply(channel);
    channel.verified = rc == 0 && channel.replyCode == 250 ? 1 : 0;
    channel.nextState = ST_NEXT_VRFY;
    return 0;
}

int32_t SendCommandText(Channel &channel, uint32_t now, int32_t replyState) {
    CopyString(channel.lineBuffer, channel.commandText, kCommandChars);
    int32_t rc = SendLine(channel, channel.lineBuffer);
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.nextState = replyState;
    return 0;
}

int32_t StSmtpCommand(Channel &channel, uint32_t now) {
    return SendCommandText(channel, now, ST_SMTP_COMMAND_REPLY);
}

int32_t StSmtpCommandReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadSmtpReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.nextState = ST_FINISHED;
    return 0;
}

int32_t StPop3Command(Channel &channel, uint32_t now) {
    return SendCommandText(channel, now, ST_POP3_COMMAND_REPLY);
}

int32_t StPop3CommandReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadPop3Reply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.nextState = ST_FINISHED;
    return 0;
}

constexpr StateEntry kSmtpStates[] = {
    {ST_SMTP_START, StSmtpStart},
    {ST_SMTP_GREETING, StSmtpGreeting},
    {ST_HELLO, StHello},
    {ST_HELLO_REPLY, StHelloReply},
    {ST_MAIL_FROM, StMailFrom},
    {ST_MAIL_FROM_REPLY, StMailFromReply},
    {ST_NEXT_RCPT, StNextRcpt},
    {ST_RCPT_TO, StRcptTo},
    {ST_RCPT_REPLY, StRcptReply},
    {ST_DATA, StData},
    {ST_DATA_REPLY, StDataReply},
    {ST_RSET, StRset},
    {ST_RSET_REPLY, StRsetReply},
    {ST_QUIT, StQuit},
    {ST_QUIT_REPLY, StQuitReply},
    {ST_NEXT_VRFY, StNextVrfy},
    {ST_VRFY, StVrfy},
    {ST_VRFY_REPLY, StVrfyReply},
    {ST_SMTP_COMMAND, StSmtpCommand},
    {ST_SMTP_COMMAND_REPLY, StSmtpCommandReply},
    {ST_POP3_COMMAND, StPop3Command},
    {ST_POP3_COMMAND_REPLY, StPop3CommandReply},
};

}  // namespace

bool ReplyArrived(Channel &channel) {
    return wlWaitReadable(channel.socketIndex, 0) != 0;
}

int32_t ReadAcceptingReply(Channel &channel) {
    int32_t rc = ReadSmtpReply(channel);
    if (rc < 0) return rc;
    // No code: the peer's close cut the reply short, or the line is no reply at all.
    if (channel.replyCode == 0) {
        bool usable = ChannelSocketOpen(channel) == 1 && wlReady(channel.socketIndex, WL_WRITABLE) == 1;
        return usable ? ZEM_SMTP_ERROR : ZEM_LINK_CLOSED;
    }
    return channel.replyCode >= kFirstRefusalCode ? ZEM_SMTP_ERROR : 0;
}

const StateGroup kSmtpStateGroup{kSmtpStates, static_cast<int32_t>(std::size(kSmtpStates))};

}  // namespace zem
