// SMTP authentication (RFC 4954) with CRAM-MD5 (RFC 2195), LOGIN, PLAIN (RFC 4616), and
// with an OAuth 2.0 token through OAUTHBEARER (RFC 7628) or XOAUTH2, as far as
// ZEM_SASL_MECHANISMS allows them (SCRAM: scram_states.cpp). Lines that carry
// credentials go through the marked senders, so the trace shows only their command word
// and asterisks; the buffers that held them are wiped after the send.
#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "log/log.h"
#include "platform/platform.h"
#include "smtp/message.h"
#include "smtp/smtp_states.h"
#include "smtp/writer.h"
#include "wire/sasl.h"
#include "zem.h"

namespace zem {

namespace {

// The challenge decoded from the server's 334 line is kept to this many bytes.
constexpr int32_t kChallengeBytes = 128;
// The text of a log-in that ZEM_SASL_MECHANISMS leaves no mechanism for.
constexpr char kNoAllowedLogInText[] = "The server offers no log-in that ZEM_SASL_MECHANISMS allows.";

// The OAuth mechanism for the token: OAUTHBEARER, the standard one, when the server
// offers it, else XOAUTH2 (the state that chooses has seen one of them offered).
OauthMechanism OauthMechanismOf(const Channel &channel) {
    return (AllowedMechanisms(channel) & kAuthOauthBearer) != 0 ? OauthMechanism::kOauthBearer
                                                                 : OauthMechanism::kXoauth2;
}

}  // namespace

int32_t FinishExchange(Channel &channel, const char *mechanism) {
    // RFC 4954 section 6: only 235 says the authentication succeeded; a 334 where the
    // exchange is over, or any other code below 400, is no success.
    if (channel.conn.replyCode != kAuthenticatedCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    LogFormat(channel.log, "AUTH %s ok\r\n", mechanism);
    SetState(channel, ST_FINISHED);
    return 0;
}

const char *ChallengeText(const Channel &channel) {
    return StringLength(channel.conn.response) > 4 ? channel.conn.response + 4 : "";
}

uint16_t AllowedMechanisms(const Channel &channel) {
    const uint32_t allowed = channel.options.saslMechanisms;
    return allowed == 0 ? channel.conn.caps.authMechanisms
                        : static_cast<uint16_t>(channel.conn.caps.authMechanisms & allowed);
}

int32_t NoAllowedLogIn(Channel &channel) {
    LogFormat(channel.log, "Log-in ended: %s\r\n", kNoAllowedLogInText);
    NoteErrorDetail(channel, kNoAllowedLogInText);
    return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
}

int32_t StCramChallenge(Channel &channel, uint32_t) {
    if (channel.conn.replyCode != kChallengeCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    // The base64 text follows the code and its space; the reader holds kReplyRoom bytes,
    // whose decoding needs at most three quarters of that plus four.
    char decoded[kReplyRoom];
    const char *encoded = ChallengeText(channel);
    int32_t length = StringLength(encoded);
    if (length > kReplyRoom - 8) length = kReplyRoom - 8;
    int32_t bytes = zemDecodeBuffer(encoded, decoded, length);
    if (bytes > kChallengeBytes) bytes = kChallengeBytes;
    CopyCount(channel.send->authWork, decoded, bytes);
    LogFormat(channel.log, "Challenge '%s'\r\n", channel.send->authWork);
    SetState(channel, ST_CRAM_RESPONSE);
    return 0;
}

// The challenge may already be there: its state runs in this step.
int32_t StAuthCram(Channel &channel, uint32_t now) {
    int32_t rc = SendSmtpCommand(channel, now, Pace::kDouble, ST_CRAM_CHALLENGE, "AUTH CRAM-MD5");
    if (rc < 0) return rc;
    return RunStateNow(channel, now);
}

int32_t StCramResponse(Channel &channel, uint32_t now) {
    unsigned char digest[16];
    HmacMd5Text(channel.send->authWork, channel.options.smtpPassword, digest);
    DigestResponse(channel.options.user, digest, channel.send->authWork, sizeof channel.send->authWork);
    WipeMemory(digest, sizeof digest);
    return SendSmtpSecret(channel, now, Pace::kSlow, ST_CRAM_RESULT, "", channel.send->authWork,
                          StringLength(channel.send->authWork));
}

int32_t StAuthLogin(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kGreeting, ST_LOGIN_USER, "AUTH LOGIN");
}

int32_t StLoginUser(Channel &channel, uint32_t now) {
    if (channel.conn.replyCode != kChallengeCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    int32_t length = CopyString(channel.send->authWork, channel.options.user, kUserChars);
    return SendSmtpSecret(channel, now, Pace::kCommand, ST_LOGIN_PASSWORD, "", channel.send->authWork, length);
}

int32_t StLoginPassword(Channel &channel, uint32_t now) {
    if (channel.conn.replyCode != kChallengeCode) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    int32_t length = CopyString(channel.send->authWork, channel.options.smtpPassword, kUserChars);
    return SendSmtpSecret(channel, now, Pace::kSlow, ST_LOGIN_RESULT, "", channel.send->authWork, length);
}

int32_t StAuthPlain(Channel &channel, uint32_t now) {
    // The user name serves as both identities; the NULs are part of the message.
    char message[kPlainMessageChars + 2];
    const int32_t length = BuildPlainMessage(channel.options.user, channel.options.user,
                                             channel.options.smtpPassword, message);
    int32_t rc = AwaitSecret(channel, now, Pace::kDouble, ST_PLAIN_RESULT, ZEM_WRITE_ERROR, kPlainCommand, message, length);
    WipeMemory(message, sizeof message);
    return rc;
}

// The last reply of an exchange: its rule has refused 400 and more already.
int32_t StCramResult(Channel &channel, uint32_t) { return FinishExchange(channel, "CRAM-MD5"); }
int32_t StLoginResult(Channel &channel, uint32_t) { return FinishExchange(channel, "LOGIN"); }
int32_t StPlainResult(Channel &channel, uint32_t) { return FinishExchange(channel, "PLAIN"); }

int32_t StAuthOauth(Channel &channel, uint32_t now) {
    const OauthMechanism mechanism = OauthMechanismOf(channel);
    char message[kOauthMessageChars + 2];
    const int32_t length = BuildOauthMessage(mechanism, channel.options.user, channel.conn.server, channel.conn.port,
                                             channel.options.oauthToken, message, sizeof message);
    char prefix[kCommandChars + 2];
    FormatLine(prefix, sizeof prefix, "AUTH %s ", OauthMechanismName(mechanism));
    // The message goes on the AUTH line as its initial response (RFC 4954 section 4).
    const int32_t rc = AwaitSecret(channel, now, Pace::kDouble, ST_OAUTH_REPLY, ZEM_WRITE_ERROR, prefix, message, length);
    WipeMemory(message, sizeof message);
    return rc;
}

// 235 logs in; a 334 carries the server's error, base64 of a JSON object (RFC 7628
// section 3.2.2), which zemErrorText will show. An error longer than the line held (the
// RFC bounds it not) has its reason, the "status" first, in the part that came; the rest
// of the line cannot be answered in step, so the log-in ends there, refused.
int32_t StOauthReply(Channel &channel, uint32_t) {
    const OauthMechanism mechanism = OauthMechanismOf(channel);
    const int32_t rc = channel.conn.replyStatus;
    const bool cut = rc == ZEM_RESPONSE_OVERFLOW && CompareNoCase(channel.conn.response, "334 ", 4) == 1;
    if (rc < 0 && !cut) return ErrorExit(channel, 0, rc);
    if (!cut && channel.conn.replyCode != kChallengeCode) return FinishExchange(channel, OauthMechanismName(mechanism));
    char reason[kReplyRoom];
    DecodeOauthChallenge(ChallengeText(channel), reason, sizeof reason);
    LogFormat(channel.log, "OAuth refused: %s\r\n", reason);
    NoteErrorDetail(channel, reason);
    if (cut) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    SetState(channel, ST_OAUTH_ERROR_ANSWER);
    return 0;
}

// The client answers the error challenge (RFC 7628 section 3.2.3), after which the server
// gives its final refusal.
int32_t StOauthErrorAnswer(Channel &channel, uint32_t now) {
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_OAUTH_REFUSAL, "%s",
                           OauthErrorAnswer(OauthMechanismOf(channel)));
}

// After an error challenge the token was refused, whatever the final reply says; its rule
// has ended the exchange already for a refusal.
int32_t StOauthRefusal(Channel &channel, uint32_t) { return ErrorExit(channel, 0, ZEM_SMTP_ERROR); }

}  // namespace zem
