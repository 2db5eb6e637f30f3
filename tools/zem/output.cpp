// What the `zem` tool tells the user: library failures with the server, the path or a
// hint, the exit code each failure maps to, and the progress bar.
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "zem.h"

namespace zemcli {
namespace {

// Socket error numbers reach the application negated, from -10000 down.
constexpr int32_t kFirstSocketError = -10000;
// SMTP reply classes (RFC 5321 section 4.2.1) and the log-in refusals (RFC 4954 section 6).
constexpr int32_t kSmtpTransientFirst = 400;
constexpr int32_t kSmtpPermanentFirst = 500;
constexpr int32_t kSmtpAuthRequired = 530;
constexpr int32_t kSmtpAuthTooWeak = 534;
constexpr int32_t kSmtpAuthFailed = 535;
constexpr int kBarWidth = 40;

bool IsAddressError(int32_t code) {
    switch (code) {
        case ZEM_BAD_ADDRESS_CHAR: case ZEM_EMPTY_ADDRESS: case ZEM_NULL_FROM: case ZEM_MISSING_AT:
        case ZEM_MISSING_FROM: case ZEM_MISSING_LT: case ZEM_MISSING_GT: case ZEM_NO_RECIPIENT:
        case ZEM_TOO_MANY_AT: case ZEM_UNEXPECTED_GT:
            return true;
        default:
            return false;
    }
}

// Failures of the connection itself, named with the host and port.
bool IsConnectionError(int32_t code) {
    return code == ZEM_CONNECT_ERROR || code == ZEM_SERVER_NOT_FOUND || code == ZEM_TIMED_OUT ||
           code == ZEM_LINK_CLOSED || (code <= ZEM_TLS_NOT_OFFERED && code >= ZEM_TLS_INJECTION) ||
           code <= kFirstSocketError;
}

// The system's errno for a socket code in the Winsock numbering the library reports
// (ZEM_ECONNREFUSED is -10061, ECONNREFUSED 111 on Linux); 0 for one it does not name.
int ErrnoOf(int32_t code) {
    static const struct {
        int32_t code;
        int error;
    } kErrors[] = {
        {ZEM_EINTR, EINTR},           {ZEM_EBADF, EBADF},
        {ZEM_EACCES, EACCES},         {ZEM_EFAULT, EFAULT},
        {ZEM_EINVAL, EINVAL},         {ZEM_EMFILE, EMFILE},
        {ZEM_EWOULDBLOCK, EWOULDBLOCK}, {ZEM_EINPROGRESS, EINPROGRESS},
        {ZEM_EALREADY, EALREADY},     {ZEM_ENOTSOCK, ENOTSOCK},
        {ZEM_EDESTADDRREQ, EDESTADDRREQ}, {ZEM_EMSGSIZE, EMSGSIZE},
        {ZEM_EPROTOTYPE, EPROTOTYPE}, {ZEM_ENOPROTOOPT, ENOPROTOOPT},
        {ZEM_EPROTONOSUPPORT, EPROTONOSUPPORT}, {ZEM_ESOCKTNOSUPPORT, ESOCKTNOSUPPORT},
        {ZEM_EOPNOTSUPP, EOPNOTSUPP}, {ZEM_EAFNOSUPPORT, EAFNOSUPPORT},
        {ZEM_EADDRINUSE, EADDRINUSE}, {ZEM_EADDRNOTAVAIL, EADDRNOTAVAIL},
        {ZEM_ENETDOWN, ENETDOWN},     {ZEM_ENETUNREACH, ENETUNREACH},
        {ZEM_ENETRESET, ENETRESET},   {ZEM_ECONNABORTED, ECONNABORTED},
        {ZEM_ECONNRESET, ECONNRESET}, {ZEM_ENOBUFS, ENOBUFS},
        {ZEM_EISCONN, EISCONN},       {ZEM_ENOTCONN, ENOTCONN},
        {ZEM_ESHUTDOWN, ESHUTDOWN},   {ZEM_ETIMEDOUT, ETIMEDOUT},
        {ZEM_ECONNREFUSED, ECONNREFUSED}, {ZEM_EHOSTDOWN, EHOSTDOWN},
        {ZEM_EHOSTUNREACH, EHOSTUNREACH},
    };
    for (const auto &e : kErrors)
        if (e.code == code) return e.error;
    return 0;
}

// Why `host` does not resolve, in the resolver's own code (EAI_NONAME, EAI_AGAIN ...),
// asked again because the library keeps no reason; 0 when it resolves now.
int ResolverFailure(const std::string &host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found) freeaddrinfo(found);
    return rc;
}

// What a time-out waited for, said after the library's text.
void ExplainTimeOut(const Common &c, const char *what, bool connecting) {
    std::string limit = c.timeoutMs > 0 ? "within " + SecondsText(c.timeoutMs) + " s"
                                        : "within the time-out (--timeout changes it)";
    char reply[kReplyLineBytes] = "";
    zemDebug(kChannel, ZEM_DEBUG_LAST_REPLY, reply, static_cast<int32_t>(sizeof reply) - 1);
    if (connecting && reply[0] == '\0') {
        fprintf(stderr, "zem: no connection or no greeting %s: nothing came from the server\n", limit.c_str());
        // A server on an implicit-TLS port waits for our handshake while we wait for its greeting.
        if (c.tlsMode != ZEM_TLS_IMPLICIT) fputs("zem: hint: implicit-TLS port? try --tls implicit\n", stderr);
    } else if (connecting) {
        fprintf(stderr, "zem: the server greeted, then gave no reply %s during the log-in\n", limit.c_str());
    } else if (!strcmp(what, "fetch a message")) {
        fprintf(stderr, "zem: the message stopped coming: nothing arrived %s\n", limit.c_str());
    } else {
        fprintf(stderr, "zem: the server gave no reply %s\n", limit.c_str());
    }
}

}  // namespace

std::string ErrorText(int32_t code) {
    char text[512] = "";
    zemErrorText(kChannel, code, text, static_cast<int32_t>(sizeof text));
    size_t n = strlen(text);
    while (n > 0 && strchr(" \r\n", text[n - 1])) text[--n] = '\0';
    return text[0] ? text : "(no text)";
}

int ExitCodeFor(int32_t code) {
    if (IsAddressError(code)) return kExitDataErr;
    if (code <= kFirstSocketError) return kExitTempFail;
    switch (code) {
        // A server that refuses connections may be restarting: try again later.
        case ZEM_TIMED_OUT: case ZEM_LINK_CLOSED: case ZEM_READ_ERROR: case ZEM_WRITE_ERROR:
        case ZEM_CONNECT_ERROR:
            return kExitTempFail;
        case ZEM_SERVER_NOT_FOUND: case ZEM_TLS_NOT_OFFERED: case ZEM_NOT_CONNECTED:
            return kExitUnavailable;
        case ZEM_BAD_SERVER_NAME:
        case ZEM_BAD_DSN_PARAMETER:
            return kExitUsage;
        case ZEM_TLS_UNTRUSTED: case ZEM_TLS_NAME_MISMATCH: case ZEM_NO_USER: case ZEM_NO_PASSWORD:
            return kExitNoPerm;
        case ZEM_TLS_KEY_EXPOSED:
            return kExitNoPerm;
        case ZEM_TLS_CLIENT_CERT: case ZEM_TLS_KEY_MISMATCH:
            return kExitNoInput;
        case ZEM_TLS_HANDSHAKE: case ZEM_TLS_INJECTION: case ZEM_NO_APOP_TIMESTAMP:
        case ZEM_RESPONSE_OVERFLOW: case ZEM_OUT_OF_STEP:
            return kExitProtocol;
        case ZEM_CANNOT_OPEN_FILE:
            return kExitNoInput;
        case ZEM_CANNOT_CREATE_FILE: case ZEM_ATTACHMENT_NOT_SAVED: case ZEM_DISK_FULL:
        case ZEM_FILE_NOT_WRITTEN:
            return kExitCantCreate;
        case ZEM_POP3_ERROR:
            return kExitUnavailable;
        // IMAP: a NO (no such mailbox, no such message) or a command the server lacks is a
        // refusal; a BYE or a message cut short may go better later.
        case ZEM_IMAP_REFUSED: case ZEM_IMAP_NOT_OFFERED: case ZEM_NO_SUCH_MESSAGE:
            return kExitUnavailable;
        case ZEM_IMAP_BYE: case ZEM_IMAP_NO_BODY:
            return kExitTempFail;
        case ZEM_IMAP_BAD_COMMAND: case ZEM_IMAP_SYNTAX:
            return kExitProtocol;
        case ZEM_IMAP_BAD_ARGUMENT: case ZEM_IMAP_BAD_NAME:
            return kExitUsage;
        case ZEM_IMAP_NO_LOGIN:
            return kExitNoPerm;
        case ZEM_PROXY_AUTH: return kExitNoPerm;
        case ZEM_PROXY_REFUSED: return kExitUnavailable;
        case ZEM_PROXY_FAILED: return kExitProtocol;
        case ZEM_SMTP_ERROR: {
            int32_t reply = zemStatistics(kChannel, ZEM_STAT_REPLY_CODE);
            if (reply == kSmtpAuthFailed || reply == kSmtpAuthRequired || reply == kSmtpAuthTooWeak)
                return kExitNoPerm;
            if (reply >= kSmtpTransientFirst && reply < kSmtpPermanentFirst) return kExitTempFail;
            return kExitUnavailable;
        }
        default:
            return kExitSoftware;
    }
}

int Fail(int32_t code, const Common &c, const char *what) {
    int32_t port = c.port ? c.port : c.pop3 ? kDefaultPop3Port : c.imap ? kDefaultImapPort : kDefaultSmtpPort;
    bool connecting = !strcmp(what, "connect to") || !strcmp(what, "log in to");
    std::string where = what;
    if (IsConnectionError(code) || connecting) where += " " + c.server + " port " + std::to_string(port);
    // Through a proxy the connection, and the look-up, were the proxy's.
    if (!c.proxy.empty() && (IsConnectionError(code) || connecting)) where += " through the proxy";
    // The reason in the system's words: the socket's errno text, or the resolver's.
    int32_t sockCode = code <= kFirstSocketError ? code : zemStatistics(kChannel, ZEM_STAT_SOCK_CODE);
    int reason = code == ZEM_CONNECT_ERROR || code <= kFirstSocketError ? ErrnoOf(sockCode) : 0;
    int resolver = code == ZEM_SERVER_NOT_FOUND && c.proxy.empty() ? ResolverFailure(c.server) : 0;
    if (code <= kFirstSocketError && reason) {
        fprintf(stderr, "zem: %s: %s\n", where.c_str(), strerror(reason));
    } else {
        std::string text = ErrorText(code);
        if (reason || resolver) {
            while (!text.empty() && text.back() == '.') text.pop_back();
            text += ": ";
            text += reason ? strerror(reason) : gai_strerror(resolver);
        }
        fprintf(stderr, "zem: %s: error %d: %s\n", where.c_str(), code, text.c_str());
    }
    if (code == ZEM_TIMED_OUT) ExplainTimeOut(c, what, connecting);
    if (c.tlsMode == ZEM_TLS_IMPLICIT && (code == ZEM_TLS_INJECTION || code == ZEM_TLS_HANDSHAKE))
        fputs("zem: hint: a plain-text port? try --tls starttls (or the server's implicit-TLS port, 465 or 995)\n",
              stderr);
    if (code == ZEM_TLS_UNTRUSTED && c.caFile.empty())
        fputs("zem: hint: a server with a private CA? trust it with --ca-file FILE\n", stderr);
    // A resolver that could not answer now may answer later.
    if (resolver == EAI_AGAIN) return kExitTempFail;
    return ExitCodeFor(code);
}

Progress::Progress(const char *label, int64_t total, bool enabled)
    : label_(label), total_(total), enabled_(enabled && total > 0 && isatty(2)) {}

void Progress::Show(int64_t done) {
    if (!enabled_) return;
    int percent = static_cast<int>(done >= total_ ? 100 : done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    char bar[kBarWidth + 1];
    int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : ' ';
    bar[kBarWidth] = '\0';
    fprintf(stderr, "\r%s [%s] %3d%%", label_, bar, percent);
}

void Progress::Done(bool complete) {
    if (complete) Show(total_);
    if (enabled_ && last_ >= 0) fputs("\n", stderr);
}

}  // namespace zemcli
