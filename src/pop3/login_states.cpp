// The server's capabilities and the SASL log-ins of POP3: CAPA after the greeting and
// after STLS (RFC 2449, RFC 2595 section 4), then SCRAM (RFC 5802, RFC 7677, with channel
// binding by tls-exporter, RFC 9266), AUTH PLAIN (RFC 5034, RFC 4616) or an OAuth 2.0
// log-in with OAUTHBEARER (RFC 7628) or XOAUTH2 in place of USER/PASS and APOP, as far as
// ZEM_SASL_MECHANISMS allows them.
// Lines that carry a credential go through the marked senders, so the trace shows only
// their command word and asterisks; the buffers that held them are wiped after the send.
#include "codec/base64.h"
#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "net/tls.h"
#include "platform/platform.h"
#include "pop3/capabilities.h"
#include "pop3/pop3.h"
#include "wire/lines.h"
#include "wire/replies.h"
#include "wire/sasl.h"
#include "wire/sasl_scram.h"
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


// ZEM_SASL_MECHANISMS lets the log-in use the mechanism of this ZEM_MECH_* bit (0: all).
bool Allows(const Channel &channel, uint32_t bit) {
    return channel.options.saslMechanisms == 0 || (channel.options.saslMechanisms & bit) != 0;
}

// The strongest SCRAM mechanism the SASL line offers and the caller allows. A -PLUS form
// offered but refused leaves the binding out altogether ("n"): a "y" would tell the
// server that it offered none (RFC 5802 section 6).
ScramChoice AllowedScram(const Channel &channel, bool exporter) {
    const ScramOffer &offer = channel.pop3->capabilities.scram;
    ScramOffer usable{};
    usable.sha1 = offer.sha1 && Allows(channel, ZEM_MECH_SCRAM_SHA_1);
    usable.sha1Plus = offer.sha1Plus && Allows(channel, ZEM_MECH_SCRAM_SHA_1_PLUS);
    usable.sha256 = offer.sha256 && Allows(channel, ZEM_MECH_SCRAM_SHA_256);
    usable.sha256Plus = offer.sha256Plus && Allows(channel, ZEM_MECH_SCRAM_SHA_256_PLUS);
    const bool plusOffered = offer.sha1Plus || offer.sha256Plus;
    const bool plusUsable = usable.sha1Plus || usable.sha256Plus;
    const bool plusAllowed = Allows(channel, ZEM_MECH_SCRAM_SHA_1_PLUS | ZEM_MECH_SCRAM_SHA_256_PLUS);
    const bool canBind = exporter && plusAllowed && (plusUsable || !plusOffered);
    return ChooseScram(usable, canBind);
}

// The log-in after the capabilities (and STLS), among those the caller allows: a token
// asks for OAuth 2.0; APOP when the application asked for it; SCRAM, then AUTH PLAIN,
// when the server offers them; else USER and PASS. 0 when none is left.
int32_t LoginState(const Channel &channel) {
    if (channel.options.oauthToken[0] != '\0') return ST_POP3_OAUTH;
    if (channel.options.useApop && Allows(channel, ZEM_MECH_APOP)) return ST_APOP;
    unsigned char binding[kTlsExporterBytes];
    const bool exporter = ScramExporterBinding(channel.conn, binding);
    WipeMemory(binding, sizeof binding);
    if (AllowedScram(channel, exporter).found) return ST_POP3_SCRAM;
    if (channel.pop3->capabilities.saslPlain && Allows(channel, ZEM_MECH_PLAIN)) return ST_POP3_AUTH_PLAIN;
    return Allows(channel, ZEM_MECH_USER_PASS) ? ST_USER : 0;
}

// Ends the log-in with ZEM_POP3_ERROR and `detail` in zemErrorText, before anything (more)
// is sent; the SCRAM exchange, if any, is wiped.
int32_t FailLogIn(Channel &channel, const char *detail) {
    ScramClear(channel.pop3->scram);
    LogFormat(channel.log, "Log-in ended: %s\r\n", detail);
    CopyString(channel.request->errorDetail, detail, kPop3DetailChars);
    return ErrorExit(channel, 0, ZEM_POP3_ERROR);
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
int32_t StCapaReply(Channel &channel, uint32_t) {
    if (ReplyBroken(channel)) return ErrorExit(channel, 0, channel.conn.replyStatus);
    ClearPop3Capabilities(channel.pop3->capabilities);
    if (channel.conn.replyStatus != 0) {
        LogText(channel.log, "No CAPA: the server's capabilities are unknown\r\n");
        SetState(channel, ST_CAPA_DONE);
        return 0;
    }
    channel.pop3->capabilities.known = 1;
    channel.request->lineComplete = 1;
    // The status line's reader has ended its deadline; the listing comes whole within the
    // reply time-out from the command, however slowly its lines trickle in.
    KeepReplyDeadline(channel);
    SetState(channel, ST_CAPA_LINES);
    return 0;
}

int32_t StCapaLines(Channel &channel, uint32_t) {
    int32_t length = ReadMultiLinePiece(channel);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    if (IsEndLine(channel)) {
        SetState(channel, ST_CAPA_DONE);
        return 0;
    }
    ReadCapabilityPiece(channel.pop3->capabilities, channel.conn.response, length,
                        channel.request->pieceAtLineStart != 0, channel.request->lineComplete != 0);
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
    const int32_t login = LoginState(channel);
    if (login == 0) return FailLogIn(channel, "The server offers no log-in that ZEM_SASL_MECHANISMS allows.");
    SetState(channel, login);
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
    const bool bearer = offered.saslOauthBearer && Allows(channel, ZEM_MECH_OAUTHBEARER);
    const bool xoauth2 = offered.saslXoauth2 && Allows(channel, ZEM_MECH_XOAUTH2);
    if (!bearer && !xoauth2) {
        LogText(channel.log, "OAuth 2.0: the server offers neither OAUTHBEARER nor XOAUTH2\r\n");
        return FailLogIn(channel, "The server offers no OAuth 2.0 log-in (OAUTHBEARER, XOAUTH2).");
    }
    OauthMechanism mechanism = bearer ? OauthMechanism::kOauthBearer : OauthMechanism::kXoauth2;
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

namespace {

int32_t FailScram(Channel &channel, int32_t rc, const char *serverError = "") {
    char detail[kPop3DetailChars + 2];
    ScramFailureText(rc, serverError, detail, sizeof detail);
    return FailLogIn(channel, detail);
}

// The decoded SCRAM message of the server's continuation line into `out`
// (kScramServerMessageChars bytes and 4 more): its length.
int32_t ScramChallenge(const Channel &channel, char *out) {
    const char *text = ChallengeOf(channel);
    int32_t length = 0;
    while (text[length] != '\0' && text[length] != '\r' && text[length] != '\n') ++length;
    return Base64DecodeLine(text, out, length);
}

// The client-first message of the exchange begun (gs2 header and bare part) into `out`.
int32_t ClientFirst(const Channel &channel, char *out, int32_t size) {
    const ScramExchange &exchange = channel.pop3->scram;
    int32_t length = CopyString(out, exchange.gs2Header, size - 1);
    return length + CopyString(out + length, exchange.clientFirstBare, size - 1 - length);
}

// The server's answer to a SCRAM step must be a continuation: "-ERR" (a wrong password,
// a refused mechanism) ends the log-in with the server's line; a broken reply with its code.
int32_t CheckContinuation(Channel &channel) {
    if (ReplyBroken(channel)) return ErrorExit(channel, 0, channel.conn.replyStatus);
    if (IsPop3Continuation(channel.conn.response)) return 0;
    ScramClear(channel.pop3->scram);
    return ErrorExit(channel, 0, ZEM_POP3_ERROR);
}

}  // namespace

// The client-first message goes on the AUTH line when the line stays within 255 octets
// (RFC 5034 section 4), else after the server's "+".
int32_t StPop3Scram(Channel &channel, uint32_t now) {
    Pop3Session &session = *channel.pop3;
    const bool exporter = ScramExporterBinding(channel.conn, session.binding);
    const ScramChoice choice = AllowedScram(channel, exporter);
    session.bindingLength = choice.binding == ScramBinding::kTlsExporter ? kTlsExporterBytes : 0;
    session.scramMechanism = choice.mechanism;
    char message[kScramClientMessageChars];
    const int32_t length = ScramStart(session.scram, choice.mechanism, choice.binding, "", channel.options.user,
                                      channel.options.pop3Password, nullptr, message, sizeof message);
    if (length < 0) return FailScram(channel, length);
    const char *name = ScramMechanismName(choice.mechanism);
    char command[kCommandChars + 2];
    FormatLine(command, sizeof command, "AUTH %s ", name);
    int32_t rc;
    if (StringLength(command) + EncodedChars(length) + 2 <= kCommandOctets) {
        rc = AwaitSecret(channel, now, Pace::kCommand, ST_POP3_SCRAM_FIRST, ZEM_READ_ERROR, command, message, length);
    } else {
        rc = SendPop3Command(channel, now, Pace::kCommand, ST_POP3_SCRAM_READY, false, ZEM_READ_ERROR, "AUTH %s",
                             name);
    }
    WipeMemory(message, sizeof message);
    return rc;
}

int32_t StPop3ScramReady(Channel &channel, uint32_t now) {
    if (int32_t rc = CheckContinuation(channel); rc < 0) return rc;
    char message[kScramClientMessageChars];
    const int32_t length = ClientFirst(channel, message, sizeof message);
    return AwaitSecret(channel, now, Pace::kCommand, ST_POP3_SCRAM_FIRST, ZEM_READ_ERROR, "", message, length);
}

// The server-first message (RFC 5802 section 5.1) answered with the proof.
int32_t StPop3ScramFirst(Channel &channel, uint32_t now) {
    if (int32_t rc = CheckContinuation(channel); rc < 0) return rc;
    Pop3Session &session = *channel.pop3;
    char serverFirst[kScramServerMessageChars + 4];
    const int32_t received = ScramChallenge(channel, serverFirst);
    char message[kScramClientMessageChars];
    const int32_t length = ScramAnswer(session.scram, serverFirst, received, session.binding,
                                       session.bindingLength, message, sizeof message);
    WipeMemory(session.binding, sizeof session.binding);
    if (length < 0) return FailScram(channel, length);
    const int32_t rc = AwaitSecret(channel, now, Pace::kSlow, ST_POP3_SCRAM_FINAL, ZEM_READ_ERROR, "", message, length);
    WipeMemory(message, sizeof message);
    return rc;
}

// The server-final message comes as a last challenge (RFC 5034 section 4: POP3 carries no
// data with +OK); its signature must be the server's before the log-in may succeed, so a
// server that does not know the password cannot pass for the right one (RFC 5802 section
// 9). An "+OK" without it logs in to no server that proved itself.
int32_t StPop3ScramFinal(Channel &channel, uint32_t now) {
    if (ReplyBroken(channel)) return ErrorExit(channel, 0, channel.conn.replyStatus);
    if (channel.conn.replyStatus == 0) return FailScram(channel, kScramSignatureWrong);
    if (int32_t rc = CheckContinuation(channel); rc < 0) return rc;
    char serverFinal[kScramServerMessageChars + 4];
    const int32_t received = ScramChallenge(channel, serverFinal);
    char serverError[kScramErrorChars + 2];
    const int32_t verdict = ScramVerify(channel.pop3->scram, serverFinal, received, serverError, sizeof serverError);
    if (verdict < 0) return FailScram(channel, verdict, serverError);
    ScramClear(channel.pop3->scram);
    LogFormat(channel.log, "AUTH %s: the server's signature is right\r\n",
              ScramMechanismName(channel.pop3->scramMechanism));
    return SendPop3Command(channel, now, Pace::kCommand, ST_LOGIN_REPLY, false, ZEM_READ_ERROR, "%s", "");
}

}  // namespace zem
