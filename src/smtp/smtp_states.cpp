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
#include "log/log.h"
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
    channel.driver.wakeTime = now + 2 * gSettings.commandDelay + 200;
    channel.driver.deadline = now + gSettings.replyTimeout;
}

void DataPacing(Channel &channel, uint32_t now) {
    channel.driver.wakeTime = now + 2 * gSettings.commandDelay;
    channel.driver.deadline = now + gSettings.replyTimeout;
}

int32_t ReadProtocolReply(Channel &channel) {
    return channel.conn.protocol == 'S' ? ReadSmtpReply(channel) : ReadPop3Reply(channel);
}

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

// Puts back the separator of the recipient in flight, so the lists stay whole for the
// header writer.
void RestoreSeparator(Channel &channel) {
    if (channel.send.rcptSeparatorPos == nullptr) return;
    *channel.send.rcptSeparatorPos = gSettings.recipientSeparator;
    channel.send.rcptSeparatorPos = nullptr;
}

// The domain of the greeting line into `domain`: the sender's text after its first '@',
// up to a '>' (or a line break, which never goes into a command).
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

int32_t StSmtpStart(Channel &channel, uint32_t) {
    if (channel.log.handle != 0) WriteVersionBanner(channel);
    channel.conn.tlsActive = 0;
    channel.driver.tlsResumeState = ST_SMTP_GREETING;
    channel.driver.afterConnectState =
        channel.options.tlsMode == ZEM_TLS_IMPLICIT ? ST_TLS_IMPLICIT : ST_SMTP_GREETING;
    channel.driver.nextState = ST_LOCAL_HOST;
    return 0;
}

int32_t StSmtpGreeting(Channel &channel, uint32_t now) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    CommandPacing(channel, now);
    channel.driver.nextState = ST_HELLO;
    return 0;
}

int32_t StHello(Channel &channel, uint32_t now) {
    channel.counters.textBytesSent = channel.counters.attachBytesSent = 0;
    channel.counters.bytesRead = channel.counters.attachBytesRead = 0;
    char domain[kAddressChars + 2];
    HelloDomain(channel, domain, kAddressChars);
    FormatLine(channel.conn.lineBuffer, sizeof channel.conn.lineBuffer, "%s %s",
               channel.options.useEhlo != 0 || channel.options.tlsMode == ZEM_TLS_STARTTLS ? "EHLO" : "HELO",
               domain);
    wlWaitWritable(channel.conn.socketIndex, kHelloWriteWaitMs);
    int32_t rc = SendLine(channel, channel.conn.lineBuffer);
    if (rc < 0) return rc;
    // The EHLO that follows a STARTTLS handshake is no first greeting: it is paced as
    // any other command.
    if (channel.conn.tlsActive != 0 && channel.options.tlsMode == ZEM_TLS_STARTTLS) {
        CommandPacing(channel, now);
    } else {
        GreetingPacing(channel, now);
    }
    channel.driver.nextState = ST_HELLO_REPLY;
    return 0;
}

int32_t StHelloReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    if (channel.options.tlsMode == ZEM_TLS_STARTTLS && channel.conn.tlsActive == 0) {
        rc = AfterPlainEhlo(channel);
        if (rc < 0) return rc;
        channel.driver.nextState = rc;
        return 0;
    }
    channel.driver.nextState = channel.options.useEhlo != 0 ? ChooseAuthentication(channel) : ST_FINISHED;
    return 0;
}

int32_t StMailFrom(Channel &channel, uint32_t now) {
    if (channel.options.fromAddress[0] == '\0') return ErrorExit(channel, 0, ZEM_MISSING_FROM);
    const char *bracket = FindChar(channel.options.fromAddress, '<');
    if (bracket == nullptr) return ErrorExit(channel, 0, ZEM_MISSING_LT);
    // String parameter 53 can set the sender too: a line break never reaches a command.
    if (HasLineBreak(channel.options.fromAddress)) return ErrorExit(channel, 0, ZEM_BAD_ADDRESS_CHAR);
    int32_t rc = SendFormatted(channel, "MAIL FROM:%s", bracket);
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.driver.nextState = ST_MAIL_FROM_REPLY;
    return 0;
}

int32_t StMailFromReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.send.rcptCursor = channel.send.toList;
    channel.send.ccDone = channel.send.ccList == nullptr ? 1 : 0;
    channel.send.bccDone = channel.send.bccList == nullptr ? 1 : 0;
    channel.driver.nextState = ST_NEXT_RCPT;
    return 0;
}

int32_t StNextRcpt(Channel &channel, uint32_t now) {
    // The entry lies in the channel's own copy of the list, which the walk may cut.
    channel.send.currentRecipient = const_cast<char *>(FindInFirstEntry(channel.send.rcptCursor, '<'));
    if (channel.send.currentRecipient == nullptr) return ErrorExit(channel, 0, ZEM_EMPTY_ADDRESS);
    CutEntry(channel, channel.send.currentRecipient);
    channel.driver.deadline = now + gSettings.replyTimeout;
    channel.driver.waitWritable = 1;
    channel.driver.nextState = ST_RCPT_TO;
    return 0;
}

int32_t StRcptTo(Channel &channel, uint32_t now) {
    int32_t rc = SendFormatted(channel, "RCPT TO:%s", channel.send.currentRecipient);
    if (rc < 0) {
        RestoreSeparator(channel);
        return rc;
    }
    channel.driver.deadline = now + gSettings.replyTimeout;
    channel.driver.nextState = ST_RCPT_REPLY;
    return 0;
}

// After an accepted recipient: the rest of the list, then CC, then BCC, then DATA.
void NextRecipient(Channel &channel, uint32_t now) {
    channel.driver.nextState = ST_NEXT_RCPT;
    if (*channel.send.rcptCursor != '\0') return;
    if (channel.send.ccDone == 0) {
        channel.send.rcptCursor = channel.send.ccList;
        channel.send.ccDone = 1;
    } else if (channel.send.bccDone == 0) {
        channel.send.rcptCursor = channel.send.bccList;
        channel.send.bccDone = 1;
    } else {
        channel.driver.wakeTime = now + gSettings.commandDelay;
        channel.driver.nextState = ST_DATA;
    }
}

int32_t StRcptReply(Channel &channel, uint32_t now) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    RestoreSeparator(channel);
    if (rc == 0) {
        ++channel.send.rcptCount;
        CopyString(channel.send.lastRecipient, channel.send.currentRecipient, kLastRecipientChars);
        NextRecipient(channel, now);
        return 0;
    }
    if (rc != ZEM_SMTP_ERROR || channel.options.skipRejected == 0) return ErrorExit(channel, 0, rc);
    // A refused recipient ends the recipient phase; the later ones are not offered.
    if (channel.send.rcptCount == 0) {
        channel.driver.nextState = ST_RSET;
    } else {
        channel.driver.wakeTime = now + gSettings.commandDelay;
        channel.driver.nextState = ST_DATA;
    }
    return 0;
}

int32_t StData(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "DATA");
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.driver.nextState = ST_DATA_REPLY;
    return 0;
}

int32_t StDataReply(Channel &channel, uint32_t now) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    // The message is held in the socket layer until its final "." and leaves in large
    // writes instead of one per line.
    wlHoldOutput(channel.conn.socketIndex, 1);
    DataPacing(channel, now);
    channel.driver.nextState = channel.options.bodyFormat == 2 ? ST_HEADER_HTML : ST_HEADER_MAILER;
    return 0;
}

int32_t StRset(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "RSET");
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.driver.nextState = ST_RSET_REPLY;
    return 0;
}

int32_t StRsetReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadProtocolReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.driver.nextState = ST_FINISHED;
    return 0;
}

int32_t StQuit(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "QUIT");
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.driver.nextState = ST_QUIT_REPLY;
    return 0;
}

int32_t StQuitReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadProtocolReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.driver.nextState = ST_FINISHED;
    CloseChannelSocket(channel);
    return 0;
}

int32_t StNextVrfy(Channel &channel, uint32_t now) {
    channel.send.currentRecipient = channel.send.rcptCursor;
    if (*channel.send.currentRecipient == '\0') {
        channel.driver.nextState = ST_FINISHED;
        return 0;
    }
    CutEntry(channel, channel.send.currentRecipient);
    channel.driver.deadline = now + gSettings.replyTimeout;
    channel.driver.waitWritable = 1;
    channel.driver.nextState = ST_VRFY;
    return 0;
}

int32_t StVrfy(Channel &channel, uint32_t now) {
    int32_t rc = SendFormatted(channel, "VRFY %s", channel.send.currentRecipient);
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.driver.nextState = ST_VRFY_REPLY;
    return 0;
}

int32_t StVrfyReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    // A refusal or a failed read only sets the verdict; the walk goes on.
    int32_t rc = ReadSmtpReply(channel);
    channel.send.verified = rc == 0 && channel.conn.replyCode == 250 ? 1 : 0;
    channel.driver.nextState = ST_NEXT_VRFY;
    return 0;
}

int32_t SendCommandText(Channel &channel, uint32_t now, int32_t replyState) {
    CopyString(channel.conn.lineBuffer, channel.request.commandText, kCommandChars);
    int32_t rc = SendLine(channel, channel.conn.lineBuffer);
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.driver.nextState = replyState;
    return 0;
}

int32_t StSmtpCommand(Channel &channel, uint32_t now) {
    return SendCommandText(channel, now, ST_SMTP_COMMAND_REPLY);
}

int32_t StSmtpCommandReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadSmtpReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.driver.nextState = ST_FINISHED;
    return 0;
}

int32_t StPop3Command(Channel &channel, uint32_t now) {
    return SendCommandText(channel, now, ST_POP3_COMMAND_REPLY);
}

int32_t StPop3CommandReply(Channel &channel, uint32_t) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadPop3Reply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    channel.driver.nextState = ST_FINISHED;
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
    return wlWaitReadable(channel.conn.socketIndex, 0) != 0;
}

int32_t ReadAcceptingReply(Channel &channel) {
    int32_t rc = ReadSmtpReply(channel);
    if (rc < 0) return rc;
    // No code: the peer's close cut the reply short, or the line is no reply at all.
    if (channel.conn.replyCode == 0) {
        bool usable = ChannelSocketOpen(channel) == 1 && wlReady(channel.conn.socketIndex, WL_WRITABLE) == 1;
        return usable ? ZEM_SMTP_ERROR : ZEM_LINK_CLOSED;
    }
    return channel.conn.replyCode >= kFirstRefusalCode ? ZEM_SMTP_ERROR : 0;
}

const StateGroup kSmtpStateGroup{kSmtpStates, static_cast<int32_t>(std::size(kSmtpStates))};

}  // namespace zem
