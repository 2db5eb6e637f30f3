// SMTP AUTH with SCRAM-SHA-1 and SCRAM-SHA-256 (RFC 4954, RFC 5802, RFC 7677), the -PLUS
// forms bound to the TLS 1.3 session by tls-exporter (RFC 9266). The messages go in base64
// through the marked senders, so the trace shows asterisks; the log-in succeeds only once
// the server has proved that it knows the password, and the exchange is wiped once it
// ends, whichever way.
#include "codec/base64.h"
#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "log/log.h"
#include "net/tls.h"
#include "platform/platform.h"
#include "smtp/message.h"
#include "smtp/send_job.h"
#include "smtp/smtp_states.h"
#include "smtp/writer.h"
#include "wire/sasl.h"
#include "wire/sasl_scram.h"
#include "zem.h"

namespace zem {

namespace {

// RFC 5321 section 4.5.3.1.4: a command line is at most 512 octets, CR LF included; an
// initial response that would make AUTH longer waits for the server's 334 (RFC 4954
// section 4).
constexpr int32_t kCommandOctets = 512;
constexpr int32_t EncodedChars(int32_t bytes) { return (bytes + 2) / 3 * 4; }
constexpr uint16_t kScramPlusBits = kAuthScramSha1Plus | kAuthScramSha256Plus;

// The strongest SCRAM mechanism offered and allowed. A -PLUS form offered but refused by
// ZEM_SASL_MECHANISMS leaves the binding out ("n"): a "y" would tell the server that it
// offered none (RFC 5802 section 6).
ScramChoice AllowedScram(const Channel &channel, bool exporter) {
    const uint16_t usable = AllowedMechanisms(channel);
    const auto has = [usable](uint16_t bit) { return static_cast<uint8_t>((usable & bit) != 0 ? 1 : 0); };
    const ScramOffer offer{has(kAuthScramSha1), has(kAuthScramSha1Plus), has(kAuthScramSha256),
                           has(kAuthScramSha256Plus)};
    const uint32_t mask = channel.options.saslMechanisms;
    const bool plusAllowed = mask == 0 || (mask & kScramPlusBits) != 0;
    const bool plusOffered = (channel.conn.caps.authMechanisms & kScramPlusBits) != 0;
    const bool canBind = exporter && plusAllowed && ((usable & kScramPlusBits) != 0 || !plusOffered);
    return ChooseScram(offer, canBind);
}

// Wipes the exchange and the binding bytes: the log-in has ended, whichever way.
void EndScram(SendJob &job) {
    ScramClear(job.scram);
    WipeMemory(job.scramBinding, sizeof job.scramBinding);
}

// Ends the log-in with ZEM_SMTP_ERROR and the reason of the failed step `rc` in
// zemErrorText; nothing more is sent, and the exchange is wiped.
int32_t FailScram(Channel &channel, int32_t rc, const char *serverError = "") {
    EndScram(*channel.send);
    char detail[kScramErrorChars + 64];
    ScramFailureText(rc, serverError, detail, sizeof detail);
    LogFormat(channel.log, "Log-in ended: %s\r\n", detail);
    NoteErrorDetail(channel, detail);
    return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
}

// A reply that does not carry the exchange on (a refusal, a time-out, a hang-up, another
// code than 334) ends it: the error exit's code after the exchange is wiped, else 0.
int32_t CheckChallenge(Channel &channel) {
    const int32_t status = channel.conn.replyStatus;
    if (status == 0 && channel.conn.replyCode == kChallengeCode) return 0;
    EndScram(*channel.send);
    return ErrorExit(channel, 0, status < 0 ? status : ZEM_SMTP_ERROR);
}

// The decoded SCRAM message of `text` (base64 up to the line's end) into `out`
// (kScramServerMessageChars bytes and 4 more): its length.
int32_t DecodeServerMessage(const char *text, char *out) {
    int32_t length = 0;
    while (text[length] != '\0' && text[length] != '\r' && text[length] != '\n' && length < kScramServerMessageChars)
        ++length;
    return Base64DecodeLine(text, out, length);
}

// The last word of a 235 line: where a server puts the additional data of its success
// (RFC 4954 section 4), after the code and the enhanced code.
const char *SuccessData(const Channel &channel) {
    const char *text = ChallengeText(channel);
    const char *word = text;
    for (const char *p = text; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
        if (*p == ' ') word = p + 1;
    }
    return word;
}

// The server-final message of `text` verified: 0, or the failure exit's code.
int32_t VerifyServer(Channel &channel, const char *text) {
    char serverFinal[kScramServerMessageChars + 4];
    const int32_t received = DecodeServerMessage(text, serverFinal);
    char serverError[kScramErrorChars + 2];
    const int32_t verdict = ScramVerify(channel.send->scram, serverFinal, received, serverError, sizeof serverError);
    if (verdict < 0) return FailScram(channel, verdict, serverError);
    ScramClear(channel.send->scram);
    LogFormat(channel.log, "AUTH %s: the server's signature is right\r\n",
              ScramMechanismName(channel.send->scramMechanism));
    return 0;
}

// Sends a SCRAM message (`prefix` before the base64 of `length` bytes of `message`, a
// buffer of kScramClientMessageChars bytes, wiped after) and awaits `replyState`; a failed
// send wipes the exchange.
int32_t SendScramMessage(Channel &channel, uint32_t now, Pace pace, int32_t replyState, const char *prefix,
                         char *message, int32_t length) {
    const int32_t rc = AwaitSecret(channel, now, pace, replyState, ZEM_WRITE_ERROR, prefix, message, length);
    WipeMemory(message, kScramClientMessageChars);
    if (rc < 0) EndScram(*channel.send);
    return rc;
}

}  // namespace

bool ScramAllowed(const Channel &channel) {
    unsigned char binding[kTlsExporterBytes];
    const bool exporter = ScramExporterBinding(channel.conn, binding);
    WipeMemory(binding, sizeof binding);
    return AllowedScram(channel, exporter).found != 0;
}

// The client-first message goes on the AUTH line as its initial response when the line
// stays within 512 octets, else after the server's empty 334.
int32_t StAuthScram(Channel &channel, uint32_t now) {
    SendJob &job = *channel.send;
    const ScramChoice choice = AllowedScram(channel, ScramExporterBinding(channel.conn, job.scramBinding));
    job.scramBindingLength = choice.binding == ScramBinding::kTlsExporter ? kTlsExporterBytes : 0;
    job.scramMechanism = choice.mechanism;
    char message[kScramClientMessageChars];
    const int32_t length = ScramStart(job.scram, choice.mechanism, choice.binding, "", channel.options.user,
                                      channel.options.smtpPassword, nullptr, message, sizeof message);
    if (length < 0) return FailScram(channel, length);
    const char *name = ScramMechanismName(choice.mechanism);
    char prefix[kCommandChars + 2];
    FormatLine(prefix, sizeof prefix, "AUTH %s ", name);
    if (StringLength(prefix) + EncodedChars(length) + 2 <= kCommandOctets)
        return SendScramMessage(channel, now, Pace::kDouble, ST_SCRAM_FIRST, prefix, message, length);
    WipeMemory(message, sizeof message);
    return SendSmtpCommand(channel, now, Pace::kDouble, ST_SCRAM_READY, "AUTH %s", name);
}

int32_t StScramReady(Channel &channel, uint32_t now) {
    if (int32_t rc = CheckChallenge(channel); rc < 0) return rc;
    const ScramExchange &exchange = channel.send->scram;
    char message[kScramClientMessageChars];
    int32_t length = CopyString(message, exchange.gs2Header, kScramGs2Chars);
    length += CopyString(message + length, exchange.clientFirstBare, kScramBareChars);
    return SendScramMessage(channel, now, Pace::kCommand, ST_SCRAM_FIRST, "", message, length);
}

// The server-first message (RFC 5802 section 5.1) answered with the proof.
int32_t StScramFirst(Channel &channel, uint32_t now) {
    if (int32_t rc = CheckChallenge(channel); rc < 0) return rc;
    SendJob &job = *channel.send;
    char serverFirst[kScramServerMessageChars + 4];
    const int32_t received = DecodeServerMessage(ChallengeText(channel), serverFirst);
    char message[kScramClientMessageChars];
    const int32_t length = ScramAnswer(job.scram, serverFirst, received, job.scramBinding, job.scramBindingLength,
                                       message, sizeof message);
    WipeMemory(job.scramBinding, sizeof job.scramBinding);
    if (length < 0) return FailScram(channel, length);
    return SendScramMessage(channel, now, Pace::kSlow, ST_SCRAM_FINAL, "", message, length);
}

// The server-final message comes as a last 334 challenge, answered with an empty line, or
// as the additional data of the 235 (RFC 4954 section 4). Its signature must be the
// server's before the log-in may succeed, so a server that does not know the password
// cannot pass for the right one (RFC 5802 section 9): a 235 without it is no log-in.
int32_t StScramFinal(Channel &channel, uint32_t now) {
    if (channel.conn.replyStatus == 0 && channel.conn.replyCode == kAuthenticatedCode) {
        if (int32_t rc = VerifyServer(channel, SuccessData(channel)); rc < 0) return rc;
        return FinishExchange(channel, ScramMechanismName(channel.send->scramMechanism));
    }
    if (int32_t rc = CheckChallenge(channel); rc < 0) return rc;
    if (int32_t rc = VerifyServer(channel, ChallengeText(channel)); rc < 0) return rc;
    return SendSmtpCommand(channel, now, Pace::kCommand, ST_SCRAM_RESULT, "%s", "");
}

// The last reply: its rule has refused 400 and more already.
int32_t StScramResult(Channel &channel, uint32_t) {
    return FinishExchange(channel, ScramMechanismName(channel.send->scramMechanism));
}

}  // namespace zem
