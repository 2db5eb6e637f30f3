// The IMAP log-in, as pure decisions and command lines (RFC 3501 section 6.2, RFC 9051
// section 6.2; AUTHENTICATE with SASL-IR, RFC 4959; PLAIN, RFC 4616; OAUTHBEARER and
// XOAUTH2, RFC 7628): which way the server's capabilities and the caller's choice allow,
// and the command that logs in that way.
#pragma once

#include <cstdint>

#include "imap/capabilities.h"
#include "imap/commands.h"

namespace zem {

enum class ImapLoginMethod : uint8_t { kOauthBearer, kXoauth2, kPlain, kLogin };

// What the caller chose and the connection is.
struct ImapLoginChoice {
    bool haveToken = false;    // an OAuth 2.0 token was given: only OAUTHBEARER or XOAUTH2
    bool encrypted = false;    // TLS is on (STARTTLS done, or implicit TLS)
    bool clearChosen = false;  // the caller chose no TLS: a password may go in the clear
};

// The way to log in: with a token OAUTHBEARER before XOAUTH2; with a password AUTHENTICATE
// PLAIN when offered, else LOGIN unless LOGINDISABLED is listed (RFC 3501 section 6.2.3).
// A password never goes over a plain connection unless the caller chose one. 0 with
// `*method`, or ZEM_IMAP_NO_LOGIN.
int32_t ChooseImapLogin(const ImapCapabilities &capabilities, const ImapLoginChoice &choice, ImapLoginMethod *method);

// The AUTHENTICATE command's mechanism name.
const char *ImapMechanismName(ImapLoginMethod method);

// "TAG LOGIN user password" into `line` (RFC 3501 section 6.2.3), both as astrings. 0,
// kImapLiteralNeeded for 8-bit text on a server without UTF-8 (log in with AUTHENTICATE
// instead), ZEM_IMAP_BAD_ARGUMENT for a CR, LF or NUL, ZEM_IMAP_LIMIT.
int32_t BuildImapLogin(ImapLine &line, const char *tag, const char *user, const char *password, bool utf8);

// "TAG AUTHENTICATE MECHANISM", with the client's first message (`message`, `length`
// bytes) as its base64 initial response when the server offers SASL-IR (RFC 4959 section 3:
// "=" for an empty one); without SASL-IR the message goes after the server's "+" and
// `*initialSent` is false. 0 or ZEM_IMAP_LIMIT. The caller wipes `line` after sending.
int32_t BuildImapAuthenticate(ImapLine &line, const char *tag, ImapLoginMethod method, const char *message,
                              int32_t length, bool saslIr, bool *initialSent);

// The client's message as the line that answers a "+" continuation: its base64, or
// nothing for an empty one (RFC 3501 section 6.2.2); the sender ends the line. 0 or
// ZEM_IMAP_LIMIT.
int32_t BuildImapSaslResponse(ImapLine &line, const char *message, int32_t length);

}  // namespace zem
