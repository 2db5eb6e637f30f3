// The IMAP session states (RFC 3501 sections 6.1 and 6.2, RFC 9051 sections 6.1 and 6.2):
// the greeting (OK, PREAUTH or BYE), CAPABILITY when the server has not listed its
// capabilities, STARTTLS (section 6.2.1) through the engine's TLS steps, the log-in by
// AUTHENTICATE (PLAIN, OAUTHBEARER or XOAUTH2, with SASL-IR when offered: RFC 4959) or
// LOGIN, then CAPABILITY again, ENABLE UTF8=ACCEPT (RFC 6855) and ID (RFC 2971) when
// offered; LOGOUT and the free command of zemCommand. Credentials go only through the
// marked sender, which traces asterisks, and the lines that held them are wiped.
#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/connect_states.h"
#include "engine/driver.h"
#include "imap/imap_codes.h"
#include "imap/imap_states.h"
#include "imap/login.h"
#include "log/log.h"
#include "wire/sasl.h"
#include "zem.h"

namespace zem {

namespace {

// An AUTHENTICATE line with the largest initial response the OAuth 2.0 log-in builds.
constexpr int32_t kAuthenticateLineChars = kSaslLineChars + 64;
// What the client says of itself with ID (RFC 2971 section 3.1).
constexpr char kIdCommand[] = "ID (\"name\" \"zem\")";

ImapConnection &ExchangeOf(Channel &channel) { return channel.imap->exchange; }
const ImapCapabilities &Offered(Channel &channel) { return channel.imap->exchange.interpreter.capabilities; }

// The server has said what it offers: a CAPABILITY listing or a [CAPABILITY] code names
// IMAP4rev1 or IMAP4rev2 (RFC 3501 section 7.2.1 requires one of them).
bool CapabilitiesKnown(Channel &channel) { return Offered(channel).imap4rev1 || Offered(channel).imap4rev2; }

// The client's SASL message of the chosen mechanism into `out` (kOauthMessageChars bytes);
// its length, or -1 when it does not fit.
int32_t BuildLoginMessage(Channel &channel, ImapLoginMethod method, char *out) {
    if (method == ImapLoginMethod::kPlain)
        return BuildPlainMessage("", channel.options.user, channel.options.pop3Password, out);
    const OauthMechanism mechanism =
        method == ImapLoginMethod::kOauthBearer ? OauthMechanism::kOauthBearer : OauthMechanism::kXoauth2;
    channel.imap->oauthMechanism = static_cast<uint8_t>(mechanism);
    return BuildOauthMessage(mechanism, channel.options.user, channel.conn.server, channel.conn.port,
                             channel.options.oauthToken, out, kOauthMessageChars);
}

// The answer to a "+" during the log-in: the message the command could not carry (no
// SASL-IR), or, after it, the answer to the server's error challenge (RFC 7628 section
// 3.2.2), whose text is kept for zemErrorText; PLAIN has none and is cancelled with "*"
// (RFC 3501 section 6.2.2).
int32_t AnswerContinuation(Channel &channel, uint32_t now) {
    ImapSession &session = *channel.imap;
    char text[kAuthenticateLineChars];
    ImapLine line{text, sizeof text, 0};
    const auto method = static_cast<ImapLoginMethod>(session.loginMethod);
    if (session.initialSent == 0) {
        char message[kOauthMessageChars];
        const int32_t length = BuildLoginMessage(channel, method, message);
        const int32_t rc = length < 0 ? ZEM_IMAP_LIMIT : BuildImapSaslResponse(line, message, length);
        WipeMemory(message, sizeof message);
        if (rc < 0) return FailImap(channel, rc, nullptr, false);
        session.initialSent = 1;
        return SendImapLine(channel, now, line, true, ST_IMAP_LOGIN_REPLY);
    }
    if (session.errorAnswered != 0) return FailImap(channel, ZEM_IMAP_SYNTAX, "A second challenge after the log-in's answer.", false);
    session.errorAnswered = 1;
    ExchangeOf(channel).continuation = false;
    if (method == ImapLoginMethod::kPlain) {
        AppendImapText(line, "*");
    } else {
        DecodeOauthChallenge(ExchangeOf(channel).interpreter.completion.text, channel.imapRequest->errorDetail,
                             sizeof channel.imapRequest->errorDetail);
        LogFormat(channel.log, "OAuth 2.0 refused: %s\r\n", channel.imapRequest->errorDetail);
        AppendImapText(line, OauthErrorAnswer(static_cast<OauthMechanism>(session.oauthMechanism)));
    }
    return SendImapLine(channel, now, line, false, ST_IMAP_LOGIN_REPLY);
}

}  // namespace

int32_t StImapStart(Channel &channel, uint32_t) {
    StartImapExchange(channel);
    channel.imap->preauth = channel.imap->loggedIn = channel.imap->selected = 0;
    return BeginConversation(channel, ST_IMAP_GREETING);
}

// RFC 3501 section 7.1: OK asks for a log-in, PREAUTH has done it, BYE refuses the
// connection.
int32_t StImapGreeting(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    const ImapCompletion &greeting = ExchangeOf(channel).interpreter.completion;
    if (greeting.status == ImapStatus::kBye) return FailImap(channel, ZEM_IMAP_BYE, nullptr, false);
    if (greeting.status == ImapStatus::kPreauth) channel.imap->preauth = channel.imap->loggedIn = 1;
    SetState(channel, CapabilitiesKnown(channel) ? ST_IMAP_SECURE : ST_IMAP_CAPABILITY);
    return 0;
}

int32_t StImapCapability(Channel &channel, uint32_t now) {
    return SendImapCommand(channel, now, "CAPABILITY", ST_IMAP_CAPABILITY_REPLY);
}

int32_t StImapCapabilityReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (ImapVerdict(ExchangeOf(channel).interpreter.completion) != 0) {
        return FailImap(channel, ZEM_IMAP_REFUSED, nullptr, false);
    }
    SetState(channel, channel.imap->loggedIn ? ST_IMAP_LOGGED_IN : ST_IMAP_SECURE);
    return 0;
}

// STARTTLS comes before the log-in when the caller chose it (RFC 3501 section 6.2.1); a
// server that does not offer it, or has logged the client in already (PREAUTH: STARTTLS
// is a command of the not-authenticated state), is left with nothing sent, never in clear.
int32_t StImapSecure(Channel &channel, uint32_t) {
    if (channel.options.tlsMode == ZEM_TLS_STARTTLS && channel.conn.tlsActive == 0) {
        if (channel.imap->preauth != 0 || !Offered(channel).startTls) {
            LogText(channel.log, "STARTTLS is not among the server's capabilities\r\n");
            return FailImap(channel, ZEM_TLS_NOT_OFFERED, nullptr, false);
        }
        SetState(channel, ST_IMAP_STARTTLS);
        return 0;
    }
    SetState(channel, channel.imap->preauth ? ST_IMAP_LOGGED_IN : ST_IMAP_LOGIN);
    return 0;
}

int32_t StImapStartTls(Channel &channel, uint32_t now) {
    return SendImapCommand(channel, now, "STARTTLS", ST_IMAP_STARTTLS_REPLY);
}

int32_t StImapStartTlsReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (ImapVerdict(ExchangeOf(channel).interpreter.completion) != 0) {
        return FailImap(channel, ZEM_TLS_NOT_OFFERED, nullptr, false);
    }
    return BeginTls(channel, now, ST_IMAP_STARTTLS_HANDSHAKE);
}

// RFC 3501 section 6.2.1: what the server listed before TLS is forgotten and asked again.
int32_t StImapStartTlsHandshake(Channel &channel, uint32_t now) {
    ClearImapCapabilities(ExchangeOf(channel).interpreter.capabilities);
    return HandshakeStep(channel, now, ST_IMAP_CAPABILITY);
}

int32_t StImapLogin(Channel &channel, uint32_t now) {
    ImapSession &session = *channel.imap;
    ImapLoginChoice choice;
    choice.haveToken = channel.options.oauthToken[0] != '\0';
    choice.encrypted = channel.conn.tlsActive != 0;
    choice.clearChosen = channel.options.tlsMode == ZEM_TLS_OFF;
    ImapLoginMethod method = ImapLoginMethod::kLogin;
    if (ChooseImapLogin(Offered(channel), choice, &method) < 0) {
        return FailImap(channel, ZEM_IMAP_NO_LOGIN,
                        choice.haveToken ? "The server offers no OAuth 2.0 log-in (OAUTHBEARER, XOAUTH2)."
                                         : "The server offers no log-in that keeps the password safe.",
                        false);
    }
    session.loginMethod = static_cast<uint8_t>(method);
    session.errorAnswered = 0;
    char text[kAuthenticateLineChars];
    ImapLine line{text, sizeof text, 0};
    const char *tag = BeginImapCommand(session.exchange, method != ImapLoginMethod::kLogin, false);
    int32_t rc;
    if (method == ImapLoginMethod::kLogin) {
        session.initialSent = 1;
        rc = BuildImapLogin(line, tag, channel.options.user, channel.options.pop3Password,
                            session.exchange.interpreter.utf8Enabled);
        // 8-bit text without UTF-8 would need literals; this server takes it no other way.
        if (rc == kImapLiteralNeeded) rc = ZEM_IMAP_NO_LOGIN;
    } else {
        char message[kOauthMessageChars];
        const int32_t length = BuildLoginMessage(channel, method, message);
        bool initialSent = false;
        rc = length < 0 ? ZEM_IMAP_LIMIT
                        : BuildImapAuthenticate(line, tag, method, message, length, Offered(channel).saslIr,
                                                &initialSent);
        WipeMemory(message, sizeof message);
        session.initialSent = initialSent ? 1 : 0;
    }
    if (rc < 0) {
        WipeMemory(text, sizeof text);
        return FailImap(channel, rc, nullptr, false);
    }
    LogFormat(channel.log, "Log-in with %s\r\n",
              method == ImapLoginMethod::kLogin ? "LOGIN" : ImapMechanismName(method));
    return SendImapLine(channel, now, line, true, ST_IMAP_LOGIN_REPLY);
}

// OK logs in; a [CAPABILITY] code on it spares the CAPABILITY command (RFC 3501 section
// 6.2.3). A refusal ends the connection with the server's reason.
int32_t StImapLoginReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (rc == kImapContinue) return AnswerContinuation(channel, now);
    const ImapCompletion &completion = ExchangeOf(channel).interpreter.completion;
    if (int32_t verdict = ImapVerdict(completion); verdict != 0) return FailImap(channel, verdict, nullptr, false);
    channel.imap->loggedIn = 1;
    SetState(channel, completion.code == ImapCode::kCapability ? ST_IMAP_LOGGED_IN : ST_IMAP_CAPABILITY);
    return 0;
}

int32_t StImapLoggedIn(Channel &channel, uint32_t) {
    const ImapCapabilities &offered = Offered(channel);
    if (offered.enable && offered.utf8Accept) {
        SetState(channel, ST_IMAP_ENABLE);
    } else {
        SetState(channel, offered.id ? ST_IMAP_ID : ST_FINISHED);
    }
    return 0;
}

int32_t StImapEnable(Channel &channel, uint32_t now) {
    return SendImapCommand(channel, now, "ENABLE UTF8=ACCEPT", ST_IMAP_ENABLE_REPLY);
}

// A refused ENABLE leaves the names in modified UTF-7 (the interpreter notes ENABLED).
int32_t StImapEnableReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    SetState(channel, Offered(channel).id ? ST_IMAP_ID : ST_FINISHED);
    return 0;
}

int32_t StImapId(Channel &channel, uint32_t now) { return SendImapCommand(channel, now, kIdCommand, ST_IMAP_ID_REPLY); }

// ID is information only: its answer, whatever it is, ends the connect.
int32_t StImapIdReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    SetState(channel, ST_FINISHED);
    return 0;
}

int32_t StImapLogout(Channel &channel, uint32_t now) {
    char text[kImapLineChars];
    ImapLine line{text, sizeof text, 0};
    BeginImapLine(channel, line, false, true);
    AppendImapText(line, "LOGOUT");
    return SendImapLine(channel, now, line, false, ST_IMAP_LOGOUT_REPLY);
}

// RFC 3501 section 6.1.3: BYE, then the completion; a server that closes after its BYE
// has answered too. The connection goes either way.
int32_t StImapLogoutReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now, true);
    if (rc <= 0) return rc;
    SetState(channel, ST_FINISHED);
    CloseChannelSocket(channel);
    return 0;
}

// The free command of zemCommand under a tag of its own; the untagged responses are read
// into the records on the way, and its completion is its answer.
int32_t StImapCommand(Channel &channel, uint32_t now) {
    return SendImapCommand(channel, now, channel.commandText, ST_IMAP_COMMAND_REPLY);
}

int32_t StImapCommandReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    SetState(channel, ST_FINISHED);
    return 0;
}

}  // namespace zem
