// SMTP STARTTLS (RFC 3207): the offer in the EHLO reply, the command, its reply and the
// handshake, after which the client greets again.
#include "engine/channel.h"
#include "engine/connect_states.h"
#include "engine/driver.h"
#include "smtp/smtp_states.h"
#include "smtp/writer.h"
#include "zem.h"

namespace zem {

namespace {

// The reply to STARTTLS that lets the handshake begin (RFC 3207 section 4).
constexpr int32_t kReadyForTls = 220;

}  // namespace

int32_t AfterPlainEhlo(Channel &channel) {
    if (channel.conn.caps.startTls == 0) return ErrorExit(channel, 0, ZEM_TLS_NOT_OFFERED);
    return ST_STARTTLS;
}

int32_t StStartTls(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_STARTTLS_REPLY, "STARTTLS");
}

// Only 220 lets the handshake begin; any other reply, a refusal too, means no TLS.
int32_t StStartTlsReply(Channel &channel, uint32_t now) {
    int32_t rc = channel.conn.replyStatus;
    if (rc < 0 && rc != ZEM_SMTP_ERROR) return ErrorExit(channel, 0, rc);
    if (channel.conn.replyCode != kReadyForTls) return ErrorExit(channel, 0, ZEM_TLS_NOT_OFFERED);
    return BeginTls(channel, now, ST_STARTTLS_HANDSHAKE);
}

// RFC 3207 section 4.2: the client forgets what it learnt before TLS and greets again.
int32_t StStartTlsHandshake(Channel &channel, uint32_t now) { return HandshakeStep(channel, now, ST_HELLO); }

}  // namespace zem
