// The SASL messages that the SMTP (RFC 4954) and POP3 (RFC 5034) log-ins share: PLAIN's
// (RFC 4616), the client's first message of XOAUTH2 and of OAUTHBEARER (RFC 7628), the
// server's error challenge made readable, and what both need around a SCRAM exchange.
#pragma once

#include <cstdint>

#include "config/limits.h"
#include "wire/connection.h"

namespace zem {

constexpr char kPlainCommand[] = "AUTH PLAIN ";
// RFC 4616: authorization identity, NUL, authentication identity (the user), NUL, password.
constexpr int32_t kPlainMessageChars = 3 * kUserChars + 2;

// The PLAIN message into `out` (kPlainMessageChars + 2 bytes), each part cut at
// kUserChars; an empty `authzid` lets the server take the user's own. Its length (the
// NULs are part of it). The caller wipes `out` after sending.
int32_t BuildPlainMessage(const char *authzid, const char *user, const char *password, char *out);

enum class OauthMechanism {
    kXoauth2,      // "user=" user ^A "auth=Bearer " token ^A ^A
    kOauthBearer,  // RFC 7628 section 3.1: GS2 header, host, port, auth, each ended by ^A
};

// The room for a client's first message before base64: its base64 fills the longest SASL
// line; the user (escaped, three characters each at worst), server, port and token fit.
constexpr int32_t kOauthMessageChars = kSaslLineChars / 4 * 3;
static_assert(kOauthMessageChars > kOauthTokenChars + 3 * kUserChars + kServerChars + 64,
              "every OAuth 2.0 message fits");

// The mechanism's name as the AUTH command gives it.
const char *OauthMechanismName(OauthMechanism mechanism);

// The client's first message (before base64) into `out` (`size` bytes, NUL-terminated);
// returns its length, or -1 when it does not fit (nothing is then to be sent). The user's
// ',' and '=' are escaped in the OAUTHBEARER GS2 header (RFC 7628 section 3.1, RFC 5801
// section 4). The caller wipes `out` after sending.
int32_t BuildOauthMessage(OauthMechanism mechanism, const char *user, const char *host,
                          uint16_t port, const char *token, char *out, int32_t size);

// The server's error challenge, base64 of a JSON object (RFC 7628 section 3.2.2), decoded
// into `out` (`size` bytes, NUL-terminated) with every byte outside printable ASCII shown
// as '?', so that it can go into an error text; returns its length.
int32_t DecodeOauthChallenge(const char *base64, char *out, int32_t size);

// The client's answer to an error challenge as the line it sends (base64), after which the
// server sends its final refusal: OAUTHBEARER takes a single ^A (RFC 7628 section 3.2.3),
// XOAUTH2 an empty response.
const char *OauthErrorAnswer(OauthMechanism mechanism);

// What a failed SCRAM step (a code of wire/sasl_scram.h) means for zemErrorText, into
// `out` (`size` bytes); `serverError` is the server's e= text.
void ScramFailureText(int32_t rc, const char *serverError, char *out, int32_t size);

// The tls-exporter bytes (RFC 9266) of the connection's TLS session into `out`
// (kTlsExporterBytes): false when the connection has none (no TLS, or not TLS 1.3).
bool ScramExporterBinding(const Connection &conn, unsigned char *out);

}  // namespace zem
