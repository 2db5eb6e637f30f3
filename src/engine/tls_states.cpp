// The TLS session of a connection: the implicit-TLS handshake on a fresh connection and the
// session steps the SMTP STARTTLS (RFC 3207) and POP3 STLS (RFC 2595) upgrades share.
// Nothing received in clear before a handshake is ever used after it.
#include "engine/connect_states.h"

#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "net/socket.h"
#include "net/tls.h"
#include "zem.h"

namespace zem {

namespace {

// Room for the negotiated version and cipher, and for OpenSSL's reason.
constexpr int32_t kTlsTextRoom = kTlsReasonChars + 2;

// Writes OpenSSL's reason for the session's failure into the log.
void LogTlsReason(Channel &channel) {
    if (channel.log.handle == 0) return;
    char reason[kTlsTextRoom];
    wlTlsReason(channel.conn.socketIndex, reason, kTlsTextRoom);
    LogFormat(channel.log, "TLS: %s\r\n", reason);
}

int32_t HandshakeFailureCode(int32_t rc) {
    if (rc == WL_TLS_UNTRUSTED) return ZEM_TLS_UNTRUSTED;
    if (rc == WL_TLS_NAME_MISMATCH) return ZEM_TLS_NAME_MISMATCH;
    if (rc == WL_TLS_KEY_EXPOSED) return ZEM_TLS_KEY_EXPOSED;
    if (rc == WL_TLS_CLIENT_CERT) return ZEM_TLS_CLIENT_CERT;
    if (rc == WL_TLS_KEY_MISMATCH) return ZEM_TLS_KEY_MISMATCH;
    return ZEM_TLS_HANDSHAKE;
}

}  // namespace

int32_t BeginTls(Channel &channel, uint32_t now, int32_t handshakeState) {
    if (channel.options.tlsNoVerify != 0 && channel.log.handle != 0)
        LogText(channel.log, "WARNING: TLS certificate verification is off\r\n");
    TlsOptions options{channel.options.tlsCaFile, channel.options.tlsCaDir,
                       channel.options.tlsVerifyName[0] != '\0' ? channel.options.tlsVerifyName : channel.conn.server,
                       channel.options.tlsNoVerify == 0 ? 1 : 0, gSettings.lineTimeout,
                       channel.options.tlsCertFile, channel.options.tlsKeyFile};
    int32_t rc = wlTlsStart(channel.conn.socketIndex, options);
    if (rc == WL_TLS_INPUT_PENDING) return ErrorExit(channel, 0, ZEM_TLS_INJECTION);
    if (rc == WL_TLS_FAILED || rc == WL_TLS_KEY_EXPOSED || rc == WL_TLS_CLIENT_CERT || rc == WL_TLS_KEY_MISMATCH) {
        LogTlsReason(channel);
        return ErrorExit(channel, 0, HandshakeFailureCode(rc));
    }
    if (rc != WL_OK) return ErrorExit(channel, rc, ZEM_NOT_CONNECTED);
    channel.driver.waitWritable = 0;
    channel.driver.wakeTime = 0;
    SetDeadline(channel, now, gSettings.replyTimeout);
    SetState(channel, handshakeState);
    return 0;
}

int32_t HandshakeStep(Channel &channel, uint32_t now, int32_t continueState) {
    int32_t rc = wlTlsHandshake(channel.conn.socketIndex);
    if (rc == WL_TLS_WOULD_BLOCK) return 0;
    if (rc != WL_OK) {
        LogTlsReason(channel);
        return ErrorExit(channel, 0, HandshakeFailureCode(rc));
    }
    SetTlsActive(channel.conn, 1);
    if (channel.log.handle != 0) {
        char text[kTlsTextRoom];
        wlTlsDescription(channel.conn.socketIndex, text, kTlsTextRoom);
        LogFormat(channel.log, "TLS: %s\r\n", text);
    }
    WaitForWritable(channel);
    CommandPacing(channel, now);
    SetState(channel, continueState);
    return 0;
}

int32_t StTlsImplicit(Channel &channel, uint32_t now) { return BeginTls(channel, now, ST_TLS_IMPLICIT_HANDSHAKE); }

int32_t StTlsImplicitHandshake(Channel &channel, uint32_t now) {
    return HandshakeStep(channel, now, channel.driver.tlsResumeState);
}

}  // namespace zem
