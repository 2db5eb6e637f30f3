// The IMAP log-in's choice and command lines (RFC 3501 section 6.2, RFC 4959, RFC 7628).
#include "imap/login.h"

#include "codec/base64.h"
#include "codec/strings.h"
#include "imap/imap_codes.h"

namespace zem {

namespace {

// Appends the base64 of the message; "=" for an empty one (RFC 4959 section 3).
int32_t AppendBase64(ImapLine &line, const char *message, int32_t length) {
    // Without the "=", an empty message would leave the command ending in a bare blank.
    if (length == 0) return AppendImapText(line, "=");
    // Every started group of three bytes gives four characters: 5 bytes need 4 * (7 / 3) = 8. The
    // sum is 64-bit so that a length near the int32_t limit cannot overflow.
    const int64_t needed = 4 * ((int64_t{length} + 2) / 3);
    // The test keeps one byte for the closing NUL, and comes before anything is written, so a
    // refusal leaves the line as it was.
    if (line.length + needed >= line.size) return ZEM_IMAP_LIMIT;
    line.length += Base64EncodeLine(message, length, line.text + line.length, static_cast<int32_t>(needed) + 1);
    return 0;
}

}  // namespace

int32_t ChooseImapLogin(const ImapCapabilities &capabilities, const ImapLoginChoice &choice, ImapLoginMethod *method) {
    if (choice.haveToken) {
        if (capabilities.authOauthBearer) {
            *method = ImapLoginMethod::kOauthBearer;
        } else if (capabilities.authXoauth2) {
            *method = ImapLoginMethod::kXoauth2;
        } else {
            // A token is never swapped for a password log-in: with neither token mechanism
            // offered, the choice fails.
            return ZEM_IMAP_NO_LOGIN;
        }
        return 0;
    }
    // From here a password is sent, so this test must stay ahead of both password methods.
    if (!choice.encrypted && !choice.clearChosen) return ZEM_IMAP_NO_LOGIN;
    // LOGINDISABLED bars the LOGIN command alone, so PLAIN is taken even when it is listed.
    if (capabilities.authPlain) {
        *method = ImapLoginMethod::kPlain;
    } else if (!capabilities.loginDisabled) {
        *method = ImapLoginMethod::kLogin;
    } else {
        return ZEM_IMAP_NO_LOGIN;
    }
    return 0;
}

const char *ImapMechanismName(ImapLoginMethod method) {
    switch (method) {
    case ImapLoginMethod::kOauthBearer: return "OAUTHBEARER";
    case ImapLoginMethod::kXoauth2: return "XOAUTH2";
    case ImapLoginMethod::kPlain: return "PLAIN";
    // LOGIN is a command of its own and no AUTHENTICATE mechanism, so kLogin must not reach
    // BuildImapAuthenticate.
    default: return "";
    }
}

int32_t BuildImapLogin(ImapLine &line, const char *tag, const char *user, const char *password, bool utf8) {
    const int32_t start = line.length;
    // Each step runs only while rc is 0, so the first failure is the code returned.
    int32_t rc = AppendImapText(line, tag);
    if (rc == 0) rc = AppendImapText(line, " LOGIN ");
    if (rc == 0) rc = AppendImapString(line, user, StringLength(user), utf8);
    if (rc == 0) rc = AppendImapText(line, " ");
    if (rc == 0) rc = AppendImapString(line, password, StringLength(password), utf8);
    // Any failure, kImapLiteralNeeded included, sets the line back to its length at entry, so no
    // half command stays in it.
    if (rc != 0) {
        line.length = start;
        line.text[start] = '\0';
    }
    return rc;
}

int32_t BuildImapAuthenticate(ImapLine &line, const char *tag, ImapLoginMethod method, const char *message,
                              int32_t length, bool saslIr, bool *initialSent) {
    const int32_t start = line.length;
    int32_t rc = AppendImapText(line, tag);
    if (rc == 0) rc = AppendImapText(line, " AUTHENTICATE ");
    if (rc == 0) rc = AppendImapText(line, ImapMechanismName(method));
    // The blank belongs to the initial response; without SASL-IR the command ends at the mechanism
    // name.
    if (rc == 0 && saslIr) rc = AppendImapText(line, " ");
    if (rc == 0 && saslIr) rc = AppendBase64(line, message, length);
    if (rc != 0) {
        line.length = start;
        line.text[start] = '\0';
        return rc;
    }
    *initialSent = saslIr;
    return 0;
}

int32_t BuildImapSaslResponse(ImapLine &line, const char *message, int32_t length) {
    if (length == 0) return 0;  // an empty response is the empty line (RFC 3501 section 6.2.2)
    // One append that checks its room first, so there is nothing to roll back as in the two
    // command builders.
    return AppendBase64(line, message, length);
}

}  // namespace zem
