// Encrypted connections: the SMTP STARTTLS (RFC 3207) and POP3 STLS (RFC 2595) upgrades,
// the implicit-TLS handshake on a fresh connection, and the exports zemTlsMode and
// zemTlsParam. Nothing received in clear before a handshake is ever used after it.
#include "engine/tls_states.h"

#include "codec/strings.h"
#include "smtp/writer.h"
#include "engine/driver.h"
#include "smtp/smtp_states.h"
#include "engine/channel.h"
#include "log/log.h"
#include "net/socket.h"
#include "net/tls.h"
#include "zem.h"

namespace zem {

namespace {

// The reply to STARTTLS that lets the handshake begin (RFC 3207 section 4).
constexpr int32_t kReadyForTls = 220;
constexpr char kStartTlsKeyword[] = "STARTTLS";
constexpr int32_t kKeywordOffset = 4;  // "250-" or "250 " comes before an EHLO keyword
// Room for the negotiated version and cipher, and for OpenSSL's reason.
constexpr int32_t kTlsTextRoom = kTlsReasonChars + 2;

// An EHLO reply line whose keyword is STARTTLS (RFC 5321 section 4.1.1.1: "250-" or
// "250 " and then the keyword, alone or followed by parameters).
bool OffersStartTls(const char *reply) {
    constexpr int32_t keywordChars = sizeof kStartTlsKeyword - 1;
    for (const char *line = reply; *line != '\0';) {
        int32_t i = 0;
        while (i < kKeywordOffset && line[i] != '\0' && line[i] != '\n') ++i;
        // Equal characters are never NUL, so the one after the keyword is still in the text.
        if (i == kKeywordOffset &&
            CompareNoCase(line + kKeywordOffset, kStartTlsKeyword, keywordChars) == 1) {
            char after = line[kKeywordOffset + keywordChars];
            if (after == '\r' || after == '\n' || after == ' ' || after == '\0') return true;
        }
        const char *end = FindChar(line, '\n');
        if (end == nullptr || *end == '\0') break;
        line = end + 1;
    }
    return false;
}

// Writes OpenSSL's reason for the session's failure into the log.
void LogTlsReason(Channel &channel) {
    if (channel.log.handle == 0) return;
    char reason[kTlsTextRoom];
    wlTlsReason(channel.conn.socketIndex, reason, kTlsTextRoom);
    LogFormat(channel.log, "TLS: %s\r\n", reason);
}

// Starts the TLS session on the channel's connection. A byte already received in clear
// ends the connection: it could only be read as if it had come through TLS (the client
// forgets everything from before the handshake: RFC 3207 section 4.2, RFC 2595 section 4).
int32_t BeginTls(Channel &channel, uint32_t now, int32_t handshakeState) {
    if (channel.options.tlsNoVerify != 0 && channel.log.handle != 0)
        LogText(channel.log, "WARNING: TLS certificate verification is off\r\n");
    TlsOptions options{channel.options.tlsCaFile, channel.options.tlsCaDir,
                       channel.options.tlsVerifyName[0] != '\0' ? channel.options.tlsVerifyName : channel.conn.server,
                       channel.options.tlsNoVerify == 0 ? 1 : 0, gSettings.lineTimeout};
    int32_t rc = wlTlsStart(channel.conn.socketIndex, options);
    if (rc == WL_TLS_INPUT_PENDING) return ErrorExit(channel, 0, ZEM_TLS_INJECTION);
    if (rc == WL_TLS_FAILED) {
        LogTlsReason(channel);
        return ErrorExit(channel, 0, ZEM_TLS_HANDSHAKE);
    }
    if (rc != WL_OK) return ErrorExit(channel, rc, ZEM_NOT_CONNECTED);
    channel.driver.waitWritable = 0;
    channel.driver.wakeTime = 0;
    channel.driver.deadline = now + static_cast<uint32_t>(gSettings.replyTimeout);
    channel.driver.nextState = handshakeState;
    return 0;
}

int32_t HandshakeFailureCode(int32_t rc) {
    if (rc == WL_TLS_UNTRUSTED) return ZEM_TLS_UNTRUSTED;
    if (rc == WL_TLS_NAME_MISMATCH) return ZEM_TLS_NAME_MISMATCH;
    return ZEM_TLS_HANDSHAKE;
}

// One step of the handshake; a step that would wait leaves the state as it is.
int32_t HandshakeStep(Channel &channel, uint32_t now, int32_t continueState) {
    int32_t rc = wlTlsHandshake(channel.conn.socketIndex);
    if (rc == WL_TLS_WOULD_BLOCK) return 0;
    if (rc != WL_OK) {
        LogTlsReason(channel);
        return ErrorExit(channel, 0, HandshakeFailureCode(rc));
    }
    channel.conn.tlsActive = 1;
    if (channel.log.handle != 0) {
        char text[kTlsTextRoom];
        wlTlsDescription(channel.conn.socketIndex, text, kTlsTextRoom);
        LogFormat(channel.log, "TLS: %s\r\n", text);
    }
    channel.driver.waitWritable = 1;
    CommandPacing(channel, now);
    channel.driver.nextState = continueState;
    return 0;
}

int32_t StTlsImplicit(Channel &channel, uint32_t now) {
    return BeginTls(channel, now, ST_TLS_IMPLICIT_HANDSHAKE);
}

int32_t StTlsImplicitHandshake(Channel &channel, uint32_t now) {
    return HandshakeStep(channel, now, channel.driver.tlsResumeState);
}

int32_t StStartTls(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "STARTTLS");
    if (rc < 0) return rc;
    CommandPacing(channel, now);
    channel.driver.nextState = ST_STARTTLS_REPLY;
    return 0;
}

int32_t StStartTlsReply(Channel &channel, uint32_t now) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadSmtpReply(channel);
    if (rc < 0 && rc != ZEM_SMTP_ERROR) return ErrorExit(channel, 0, rc);
    if (channel.conn.replyCode != kReadyForTls) return ErrorExit(channel, 0, ZEM_TLS_NOT_OFFERED);
    return BeginTls(channel, now, ST_STARTTLS_HANDSHAKE);
}

// RFC 3207 section 4.2: the client forgets what it learnt before TLS and greets again.
int32_t StStartTlsHandshake(Channel &channel, uint32_t now) {
    return HandshakeStep(channel, now, ST_HELLO);
}

int32_t StStls(Channel &channel, uint32_t now) {
    int32_t rc = wlSendLine(channel.conn.socketIndex, "STLS");
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    CommandPacing(channel, now);
    channel.driver.nextState = ST_STLS_REPLY;
    return 0;
}

int32_t StStlsReply(Channel &channel, uint32_t now) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadPop3Reply(channel);
    if (rc < 0 && rc != ZEM_POP3_ERROR) return ErrorExit(channel, 0, rc);
    // "-ERR", or a server that hung up instead of answering.
    if (rc != 0 || channel.conn.response[0] != '+') return ErrorExit(channel, 0, ZEM_TLS_NOT_OFFERED);
    return BeginTls(channel, now, ST_STLS_HANDSHAKE);
}

// The log-in follows; APOP uses the timestamp of the plain greeting, since the server
// sends no second greeting after the handshake.
int32_t StStlsHandshake(Channel &channel, uint32_t now) {
    return HandshakeStep(channel, now, channel.options.useApop ? ST_APOP : ST_USER);
}

constexpr StateEntry kTlsStates[] = {
    {ST_TLS_IMPLICIT, StTlsImplicit},
    {ST_TLS_IMPLICIT_HANDSHAKE, StTlsImplicitHandshake},
    {ST_STARTTLS, StStartTls},
    {ST_STARTTLS_REPLY, StStartTlsReply},
    {ST_STARTTLS_HANDSHAKE, StStartTlsHandshake},
    {ST_STLS, StStls},
    {ST_STLS_REPLY, StStlsReply},
    {ST_STLS_HANDSHAKE, StStlsHandshake},
};

}  // namespace

int32_t AfterPlainEhlo(Channel &channel) {
    if (!OffersStartTls(channel.conn.response)) return ErrorExit(channel, 0, ZEM_TLS_NOT_OFFERED);
    return ST_STARTTLS;
}

const StateGroup kTlsStateGroup{kTlsStates, sizeof kTlsStates / sizeof kTlsStates[0]};

}  // namespace zem

using namespace zem;

int32_t zemTlsMode(int32_t channelIndex, int32_t mode) {
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    if (mode != ZEM_TLS_OFF && mode != ZEM_TLS_STARTTLS && mode != ZEM_TLS_IMPLICIT)
        return ZEM_LINK_CLOSED;
    ChannelAt(channelIndex)->options.tlsMode = static_cast<uint8_t>(mode);
    return 1;
}

int32_t zemTlsParam(int32_t channelIndex, int32_t code, const char *text) {
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    char *target = nullptr;
    int32_t bound = 0;
    switch (code) {
        case ZEM_TLS_CA_FILE: target = channel.options.tlsCaFile; bound = kTlsPathChars; break;
        case ZEM_TLS_CA_DIR: target = channel.options.tlsCaDir; bound = kTlsPathChars; break;
        case ZEM_TLS_VERIFY_NAME: target = channel.options.tlsVerifyName; bound = kServerChars; break;
        case ZEM_TLS_NO_VERIFY: channel.options.tlsNoVerify = 1; return 1;
        default: return ZEM_LINK_CLOSED;
    }
    if (text == nullptr) return ZEM_NULL_POINTER;
    // A cut path names no file, so the handshake then fails: verification is never lost.
    if (StringLength(text) > bound && channel.log.handle != 0)
        LogFormat(channel.log, "TLS: parameter %d cut to %d characters\r\n", code, bound);
    CopyString(target, text, bound);
    return 1;
}
