// SMTP STARTTLS (RFC 3207): the offer in the EHLO reply, the command, its reply and the
// handshake, after which the client greets again.
#include "codec/strings.h"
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
constexpr char kStartTlsKeyword[] = "STARTTLS";
constexpr int32_t kKeywordOffset = 4;  // "250-" or "250 " comes before an EHLO keyword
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

}  // namespace

int32_t AfterPlainEhlo(Channel &channel) {
    if (!OffersStartTls(channel.conn.response)) return ErrorExit(channel, 0, ZEM_TLS_NOT_OFFERED);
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
