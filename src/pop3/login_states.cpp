// The server's capabilities and the SASL log-ins of POP3: CAPA after the greeting and
// after STLS (RFC 2449, RFC 2595 section 4), then AUTH PLAIN (RFC 5034, RFC 4616) or an
// OAuth 2.0 log-in with OAUTHBEARER (RFC 7628) or XOAUTH2 in place of USER/PASS and APOP.
// Lines that carry a credential go through the marked senders, so the trace shows only
// their command word and asterisks; the buffers that held them are wiped after the send.
#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "platform/platform.h"
#include "pop3/capabilities.h"
#include "pop3/pop3.h"
#include "wire/lines.h"
#include "wire/replies.h"
#include "wire/sasl.h"
#include "zem.h"

namespace zem {

namespace {

// RFC 2449 section 4: a command line is at most 255 octets, its CR LF included. RFC 5034
// section 4: an initial response that would make AUTH longer waits for the server's "+".
constexpr int32_t kCommandOctets = 255;
// The characters of the base64 form of `bytes` bytes.
constexpr int32_t EncodedChars(int32_t bytes) { return (bytes + 2) / 3 * 4; }

// The PLAIN message without an authorization identity (the server takes the user's own).
constexpr int32_t kPlainBytes = 1 + kUserChars + 1 + kUserChars;
static_assert(sizeof kPlainCommand - 1 + EncodedChars(kPlainBytes) + 2 <= kCommandOctets,
              "AUTH PLAIN always carries its initial response");


// The log-in after the capabilities (and STLS): a token asks for OAuth 2.0; APOP when the
// application asked for it; AUTH PLAIN when the server offers it; else USER and PASS.
int32_t LoginState(const Channel &channel) {
    if (channel.options.oauthToken[0] != '\0') return ST_POP3_OAUTH;
    if (channel.options.useApop) return ST_APOP;
    return channel.pop3->capabilities.saslPlain ? ST_POP3_AUTH_PLAIN : ST_USER;
}

OauthMechanism MechanismOf(const Channel &channel) {
    return static_cast<OauthMechanism>(channel.pop3->oauthMechanism);
}

// The OAuth 2.0 message of the log-in into `out` (kOauthMessageChars bytes); its length.
int32_t BuildLoginMessage(const Channel &channel, char *out) {
    return BuildOauthMessage(MechanismOf(channel), channel.options.user, channel.conn.server, channel.conn.port,
                             channel.options.oauthToken, out, kOauthMessageChars);
}

// A reply the state judges failed otherwise than by a refusal (a time-out, a hang-up): the
// log-in ends with the reader's code.
bool ReplyBroken(const Channel &channel) {
    return channel.conn.replyStatus < 0 && channel.conn.replyStatus != ZEM_POP3_ERROR;
}

// The base64 text of a continuation line: after "+" and its blank.
const char *ChallengeOf(const Channel &channel) {
    const char *line = channel.conn.response;
    return line[1] == ' ' ? line + 2 : line + 1;
}

}  // namespace

int32_t StCapa(Channel &channel, uint32_t now) {
    return SendPop3Command(channel, now, Pace::kCommand, ST_CAPA_REPLY, false, ZEM_READ_ERROR, "CAPA");
}

// A server that does not know CAPA answers -ERR (RFC 2449 section 5) and is logged in to
// as RFC 1939 describes.
int32_t StCapaReply(Channel &channel, uint32_t now) {
    if (ReplyBroken(channel)) return ErrorExit(channel, 0, channel.conn.replyStatus);
    ClearPop3Capabilities(channel.pop3->capabilities);
    if (channel.conn.replyStatus != 0) {
        LogText(channel.log, "No CAPA: the server's capabilities are unknown\r\n");
        SetState(channel, ST_CAPA_DONE);
        return 0;
    }
    channel.pop3->capabilities.known = 1;
    channel.request->lineComplete = 1;
    // The status line's reader has ended its deadline; the listing's lines get their own.
    SetDeadline(channel, now, gSettings.replyTimeout);
    SetState(channel, ST_CAPA_LINES);
    return 0;
}

int32_t StCapaLines(Channel &channel, uint32_t now) {
    int32_t length = ReadMultiLinePiece(channel);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    if (IsEndLine(channel)) {
        SetState(channel, ST_CAPA_DONE);
        return 0;
    }
    ReadCapabilityPiece(channel.pop3->capabilities, channel.conn.response, length,
                        channel.request->pieceAtLineStart != 0, channel.request->lineComplete != 0);
    SetDeadline(channel, now, gSettings.replyTimeout);
    return 0;
}

// RFC 2595 section 4: STLS comes before any log-in. A server whose listing leaves STLS out
// does not offer it: the conversation ends with nothing sent, never in clear.
int32_t StCapaDone(Channel &channel, uint32_t) {
    const Pop3Capabilities &offered = channel.pop3->capabilities;
    if (channel.options.tlsMode == ZEM_TLS_STARTTLS && channel.conn.tlsActive == 0) {
        if (offered.known && !offered.stls) {
            LogText(channel.log, "STLS is not among the server's capabilities\r\n");
            return ErrorExit(channel, 0, ZEM_TLS_NOT_OFFERED);
        }
        SetState(channel, ST_STLS);
        return 0;
    }
    SetState(channel, LoginState(channel));
    return 0;
}

int32_t StPop3AuthPlain(Channel &channel, uint32_t now) {
    char message[kPlainMessageChars + 2];
    const int32_t length = BuildPlainMessage("", channel.options.user, channel.options.pop3Password, message);
    int32_t rc = AwaitSecret(channel, now, Pace::kSlow, ST_LOGIN_REPLY, ZEM_READ_ERROR, kPlainCommand, message, length);
    WipeMemory(message, sizeof message);
    return rc;
}

// OAUTHBEARER when the SASL line offers it, else XOAUTH2; a server that offers neither
// (or lists no capabilities) ends the log-in before anything is sent.
int32_t StPop3Oauth(Channel &channel, uint32_t now) {
    const Pop3Capabilities &offered = channel.pop3->capabilities;
    if (!offered.saslOauthBearer && !offered.saslXoauth2) {
        LogText(channel.log, "OAuth 2.0: the server offers neither OAUTHBEARER nor XOAUTH2\r\n");
        CopyString(channel.request->errorDetail, "The server offers no OAuth 2.0 log-in (OAUTHBEARER, XOAUTH2).",
                   kPop3DetailChars);
        return ErrorExit(channel, 0, ZEM_POP3_ERROR);
    }
    OauthMechanism mechanism = offered.saslOauthBearer ? OauthMechanism::kOauthBearer : OauthMechanism::kXoauth2;
    channel.pop3->oauthMechanism = static_cast<uint8_t>(mechanism);
    char command[kCommandChars + 2];
    FormatLine(command, sizeof command, "AUTH %s ", OauthMechanismName(mechanism));
    char message[kOauthMessageChars];
    int32_t length = BuildLoginMessage(channel, message);
    int32_t rc;
    if (StringLength(command) + EncodedChars(length) + 2 <= kCommandOctets) {
        rc = AwaitSecret(channel, now, Pace::kSlow, ST_POP3_OAUTH_REPLY, ZEM_READ_ERROR, command, message, length);
    } else {
        rc = SendPop3Command(channel, now, Pace::kCommand, ST_POP3_OAUTH_READY, false, ZEM_READ_ERROR, "AUTH %s",
                             OauthMechanismName(mechanism));
    }
    WipeMemory(message, sizeof message);
    return rc;
}

// The server's "+" to an AUTH without initial response: the response follows on a line
// of its own (RFC 5034 section 4).
int32_t StPop3OauthReady(Channel &channel, uint32_t now) {
    if (ReplyBroken(channel)) return ErrorExit(channel, 0, channel.conn.replyStatus);
    if (!IsPop3Continuation(channel.conn.response)) return ErrorExit(channel, 0, ZEM_POP3_ERROR);
    char message[kOauthMessageChars];
    int32_t length = BuildLoginMessage(channel, message);
    int32_t rc = AwaitSecret(channel, now, Pace::kSlow, ST_POP3_OAUTH_REPLY, ZEM_READ_ERROR, "", message, length);
    WipeMemory(message, sizeof message);
    return rc;
}

// +OK logs in. A "+" carries the server's error (RFC 7628 section 3.2.2), kept for
// zemErrorText; the client's answer lets the server end the exchange with its -ERR.
int32_t StPop3OauthReply(Channel &channel, uint32_t now) {
    // An error longer than the line held (RFC 7628 bounds it not) has its reason, the
    // "status" first, in the part that came; the rest of the line cannot be answered in
    // step, so the log-in ends there, refused.
    const bool cut = channel.conn.replyStatus == ZEM_RESPONSE_OVERFLOW && IsPop3Continuation(channel.conn.response);
    if (ReplyBroken(channel) && !cut) return ErrorExit(channel, 0, channel.conn.replyStatus);
    if (channel.conn.replyStatus == 0) {
        LogFormat(channel.log, "AUTH %s ok\r\n", OauthMechanismName(MechanismOf(channel)));
        SetState(channel, ST_FINISHED);
        return 0;
    }
    if (!IsPop3Continuation(channel.conn.response)) return ErrorExit(channel, 0, ZEM_POP3_ERROR);
    DecodeOauthChallenge(ChallengeOf(channel), channel.request->errorDetail, sizeof channel.request->errorDetail);
    LogFormat(channel.log, "OAuth 2.0 refused: %s\r\n", channel.request->errorDetail);
    if (cut) return ErrorExit(channel, 0, ZEM_POP3_ERROR);
    return AwaitReply(channel, now, SendLineText(channel.conn, OauthErrorAnswer(MechanismOf(channel))),
                      ZEM_READ_ERROR, Pace::kCommand,
                      ST_POP3_OAUTH_REFUSED);
}

// The last line after an error challenge: its rule has failed a -ERR already; an +OK
// cannot undo the refusal (RFC 7628 section 3.2.3).
int32_t StPop3OauthRefused(Channel &channel, uint32_t) { return ErrorExit(channel, 0, ZEM_POP3_ERROR); }

}  // namespace zem
