// SMTP authentication (RFC 4954) with CRAM-MD5 (RFC 2195), LOGIN and PLAIN (RFC 4616).
// Lines that carry credentials go through the marked senders, so the trace shows only
// their command word and asterisks; the buffers that held them are wiped after the send.
#include <iterator>

#include "codec/base64.h"
#include "codec/md5.h"
#include "codec/strings.h"
#include "smtp/writer.h"
#include "engine/driver.h"
#include "smtp/smtp_states.h"
#include "engine/channel.h"
#include "log/log.h"
#include "net/socket.h"
#include "zem.h"

namespace zem {

namespace {

// The challenge decoded from the server's 334 line is kept to this many bytes.
constexpr int32_t kChallengeBytes = 128;
// RFC 4616 message: authorization identity, NUL, authentication identity, NUL, password.
constexpr int32_t kPlainChars = 3 * kUserChars + 2;
constexpr const char *kPlainCommand = "AUTH PLAIN ";

// Sends `count` bytes of `text` as one base64 line. An empty text makes the send refuse
// its empty write, which fails the exchange with ZEM_WRITE_ERROR.
int32_t SendCredentialLine(Channel &channel, const char *text, int32_t count) {
    int32_t length = Base64EncodeLine(text, count, channel.conn.lineBuffer, kLineChars - 2);
    if (length > 0) {
        channel.conn.lineBuffer[length++] = '\r';
        channel.conn.lineBuffer[length++] = '\n';
    }
    int32_t sent = wlSendMarked(channel.conn.socketIndex, channel.conn.lineBuffer, length);
    WipeMemory(channel.conn.lineBuffer, sizeof channel.conn.lineBuffer);
    WipeMemory(channel.conn.workBuffer, sizeof channel.conn.workBuffer);
    if (sent < 0) return ErrorExit(channel, sent, ZEM_WRITE_ERROR);
    return 0;
}

void Pacing(Channel &channel, uint32_t now, int32_t delay) {
    channel.driver.wakeTime = now + delay;
    channel.driver.deadline = now + gSettings.replyTimeout;
}

// The last reply of an exchange: a refusal of 400 or more ends the connect.
int32_t FinishExchange(Channel &channel, const char *okLine) {
    if (!ReplyArrived(channel)) return 0;
    int32_t rc = ReadAcceptingReply(channel);
    if (rc < 0) return ErrorExit(channel, 0, rc);
    LogText(channel.log, okLine);
    channel.driver.nextState = ST_FINISHED;
    return 0;
}

// A prompt of the exchange: any reply below 500 lets it go on.
bool TakePrompt(Channel &channel, int32_t *rc) {
    *rc = 0;
    if (!ReplyArrived(channel)) return false;
    *rc = ReadSmtpReply(channel);
    if (*rc < 0) *rc = ErrorExit(channel, 0, *rc);
    return *rc == 0;
}

int32_t StCramChallenge(Channel &channel, uint32_t) {
    int32_t rc;
    if (!TakePrompt(channel, &rc)) return rc;
    // The base64 text follows the code and its space; the reader holds kReplyRoom bytes,
    // whose decoding needs at most three quarters of that plus four.
    char decoded[kReplyRoom];
    const char *encoded = StringLength(channel.conn.response) > 4 ? channel.conn.response + 4 : "";
    int32_t length = StringLength(encoded);
    if (length > kReplyRoom - 8) length = kReplyRoom - 8;
    int32_t bytes = zemDecodeBuffer(encoded, decoded, length);
    if (bytes > kChallengeBytes) bytes = kChallengeBytes;
    CopyCount(channel.conn.workBuffer, decoded, bytes);
    LogFormat(channel.log, "Challenge '%s'\r\n", channel.conn.workBuffer);
    channel.driver.nextState = ST_CRAM_RESPONSE;
    return 0;
}

int32_t StAuthCram(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "AUTH CRAM-MD5");
    if (rc < 0) return rc;
    Pacing(channel, now, 2 * gSettings.commandDelay);
    channel.driver.nextState = ST_CRAM_CHALLENGE;
    return StCramChallenge(channel, now);
}

int32_t StCramResponse(Channel &channel, uint32_t now) {
    unsigned char digest[16];
    HmacMd5Text(channel.conn.workBuffer, channel.options.smtpPassword, digest);
    DigestResponse(channel, digest);
    WipeMemory(digest, sizeof digest);
    int32_t rc = SendCredentialLine(channel, channel.conn.workBuffer, StringLength(channel.conn.workBuffer));
    if (rc < 0) return rc;
    Pacing(channel, now, gSettings.commandDelay + 200);
    channel.driver.nextState = ST_CRAM_RESULT;
    return 0;
}

int32_t StCramResult(Channel &channel, uint32_t) {
    return FinishExchange(channel, "AUTH CRAM-MD5 ok\r\n");
}

int32_t StAuthLogin(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, "AUTH LOGIN");
    if (rc < 0) return rc;
    Pacing(channel, now, 2 * gSettings.commandDelay + 200);
    channel.driver.nextState = ST_LOGIN_USER;
    return 0;
}

int32_t StLoginUser(Channel &channel, uint32_t now) {
    int32_t rc;
    if (!TakePrompt(channel, &rc)) return rc;
    int32_t length = CopyString(channel.conn.workBuffer, channel.options.user, kUserChars);
    rc = SendCredentialLine(channel, channel.conn.workBuffer, length);
    if (rc < 0) return rc;
    Pacing(channel, now, gSettings.commandDelay);
    channel.driver.nextState = ST_LOGIN_PASSWORD;
    return 0;
}

int32_t StLoginPassword(Channel &channel, uint32_t now) {
    int32_t rc;
    if (!TakePrompt(channel, &rc)) return rc;
    int32_t length = CopyString(channel.conn.workBuffer, channel.options.smtpPassword, kUserChars);
    rc = SendCredentialLine(channel, channel.conn.workBuffer, length);
    if (rc < 0) return rc;
    Pacing(channel, now, gSettings.commandDelay + 200);
    channel.driver.nextState = ST_LOGIN_RESULT;
    return 0;
}

int32_t StLoginResult(Channel &channel, uint32_t) {
    return FinishExchange(channel, "AUTH LOGIN ok\r\n");
}

int32_t StAuthPlain(Channel &channel, uint32_t now) {
    // The user name serves as both identities; the NULs are part of the message.
    char message[kPlainChars + 2];
    int32_t length = CopyString(message, channel.options.user, kUserChars) + 1;
    length += CopyString(message + length, channel.options.user, kUserChars) + 1;
    length += CopyString(message + length, channel.options.smtpPassword, kUserChars);
    int32_t prefix = CopyString(channel.conn.lineBuffer, kPlainCommand, kLineChars);
    int32_t encoded = Base64EncodeLine(message, length, channel.conn.lineBuffer + prefix,
                                       kLineChars - prefix - 2);
    WipeMemory(message, sizeof message);
    int32_t total = prefix + encoded;
    channel.conn.lineBuffer[total++] = '\r';
    channel.conn.lineBuffer[total++] = '\n';
    int32_t sent = wlSendMarked(channel.conn.socketIndex, channel.conn.lineBuffer, total);
    WipeMemory(channel.conn.lineBuffer, sizeof channel.conn.lineBuffer);
    if (sent < 0) return ErrorExit(channel, sent, ZEM_WRITE_ERROR);
    Pacing(channel, now, 2 * gSettings.commandDelay);
    channel.driver.nextState = ST_PLAIN_RESULT;
    return 0;
}

int32_t StPlainResult(Channel &channel, uint32_t) {
    return FinishExchange(channel, "AUTH PLAIN ok\r\n");
}

constexpr StateEntry kAuthStates[] = {
    {ST_AUTH_CRAM, StAuthCram},         {ST_CRAM_CHALLENGE, StCramChallenge},
    {ST_CRAM_RESPONSE, StCramResponse}, {ST_CRAM_RESULT, StCramResult},
    {ST_AUTH_LOGIN, StAuthLogin},       {ST_LOGIN_USER, StLoginUser},
    {ST_LOGIN_PASSWORD, StLoginPassword}, {ST_LOGIN_RESULT, StLoginResult},
    {ST_AUTH_PLAIN, StAuthPlain},       {ST_PLAIN_RESULT, StPlainResult},
};

}  // namespace

const StateGroup kAuthStateGroup{kAuthStates, static_cast<int32_t>(std::size(kAuthStates))};

}  // namespace zem
