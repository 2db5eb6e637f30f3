// The client side of SCRAM-SHA-1 and SCRAM-SHA-256 (RFC 5802, RFC 7677), with the -PLUS
// forms that bind the log-in to the TLS channel through tls-exporter (RFC 9266). A pure
// record and three steps: the protocols carry the messages (base64 in SMTP AUTH, RFC 4954,
// and POP3 AUTH, RFC 5034) and hand each server message here decoded.
#pragma once

#include <cstdint>

#include "codec/sha.h"
#include "config/limits.h"

namespace zem {

enum class ScramMechanism : uint8_t {
    kSha1,
    kSha1Plus,
    kSha256,
    kSha256Plus,
};

// The gs2-cbind-flag of the client's first message (RFC 5802 sections 6 and 7).
enum class ScramBinding : uint8_t {
    kNone,         // "n": the client cannot bind (no TLS 1.3, so no tls-exporter)
    kNotOffered,   // "y": the client could bind, but the server offered no -PLUS mechanism
    kTlsExporter,  // "p=tls-exporter": a -PLUS mechanism, the exporter's bytes in c=
};

// What the server offered (the AUTH or SASL capability's names), 1 for each mechanism.
struct ScramOffer {
    uint8_t sha1;
    uint8_t sha1Plus;
    uint8_t sha256;
    uint8_t sha256Plus;
};

// The mechanism to use and its binding flag.
struct ScramChoice {
    uint8_t found;  // 0: the server offered no SCRAM mechanism
    ScramMechanism mechanism;
    ScramBinding binding;
};

// tls-exporter (RFC 9266 section 2): the exporter of the TLS 1.3 session with this label,
// no context, this many bytes.
constexpr char kTlsExporterLabel[] = "EXPORTER-Channel-Binding";
constexpr int32_t kTlsExporterBytes = 32;

constexpr int32_t kScramNonceBytes = 24;              // random bytes of the client's nonce
constexpr int32_t kScramClientNonceChars = 32;        // their base64 (no ',' among them)
constexpr int32_t kScramNonceChars = 256;             // longest nonce with the server's part
constexpr int32_t kScramSaltBytes = 128;              // longest salt accepted
constexpr int32_t kScramBindingBytes = 64;            // longest channel-binding data taken
// The most rounds of Hi() a server may ask for: the derivation runs within one driver
// step (a fifth of a second at this count on a current machine), so a server cannot stall
// the other channels longer. Servers ask for 4096 to some hundred thousand.
constexpr int32_t kScramMaxIterations = 1000000;
constexpr int32_t kScramServerMessageChars = 1024;    // longest server message read
constexpr int32_t kScramUserChars = 4 * kUserChars;   // the user name once prepared
constexpr int32_t kScramPasswordChars = 4 * kUserChars;  // the password once prepared
constexpr int32_t kScramGs2Chars = 3 * kUserChars + 24;  // "p=tls-exporter,a=" authzid ","
constexpr int32_t kScramBareChars = 3 * kScramUserChars + 64;  // "n=" user ",r=" nonce
constexpr int32_t kScramErrorChars = 128;             // the e= text kept for the error
// Room for a client message (client-first, client-final) built by the steps below.
constexpr int32_t kScramClientMessageChars = kScramGs2Chars + kScramBareChars + 1024;

// Results of the steps besides a length of 0 or more. Every one of them fails the log-in:
// the protocol sends "*" to cancel the exchange (RFC 4954 section 4, RFC 5034 section 4)
// unless the server has already answered.
constexpr int32_t kScramMalformed = -1;          // a server-first message outside RFC 5802
                                                 // section 7's grammar (bad base64 included)
constexpr int32_t kScramNonceWrong = -2;         // r= does not begin with the client's nonce,
                                                 // or the server added nothing to it
constexpr int32_t kScramIterationsRefused = -3;  // i= is 0, not a number or above the limit
constexpr int32_t kScramExtensionRefused = -4;   // m=: a mandatory extension (section 5.1)
constexpr int32_t kScramServerError = -5;        // e=: the server refused; its text is kept
constexpr int32_t kScramSignatureWrong = -6;     // no v=, or not the server's signature: the
                                                 // server does not know the password (SMTP
                                                 // maps it to -49, POP3 to -63)
constexpr int32_t kScramPrepFailed = -7;         // the user or password fails SASLprep
constexpr int32_t kScramNoRandom = -8;           // the kernel gave no random bytes
constexpr int32_t kScramTooLong = -9;            // a message does not fit its room
constexpr int32_t kScramOutOfStep = -10;         // a step out of order, or arguments that do
                                                 // not go together (a -PLUS mechanism
                                                 // without binding data, a bad nonce)
constexpr int32_t kScramCryptoFailed = -11;      // libcrypto refused (SHA-1 disabled, say)

// The error text the protocols give for kScramSignatureWrong.
constexpr char kScramSignatureText[] = "The server's SCRAM signature is wrong.";

enum class ScramStep : uint8_t {
    kIdle,        // nothing begun, or cleared
    kSentFirst,   // client-first built: the server-first message is awaited
    kSentFinal,   // client-final built: the server-final message is awaited
    kVerified,    // the server's signature was right
};

// One exchange. Owner: wire/sasl_scram.cpp; the protocols keep it in their log-in state and
// pass it to the steps.
struct ScramExchange {
    ShaKind hash;                                 // SHA-1 or SHA-256
    ScramStep step;                               // where the exchange is
    char gs2Header[kScramGs2Chars + 2];           // "n,," / "y,," / "p=tls-exporter,," with a=
    char clientNonce[kScramClientNonceChars + 2]; // the client's part of r=
    char clientFirstBare[kScramBareChars + 2];    // "n=" user ",r=" nonce: part of AuthMessage
    char password[kScramPasswordChars + 2];       // SASLprep'd; wiped once the keys are made
    unsigned char serverSignature[kShaMaxBytes];  // the v= the server must send
};

// "SCRAM-SHA-1", "SCRAM-SHA-1-PLUS", "SCRAM-SHA-256" or "SCRAM-SHA-256-PLUS".
const char *ScramMechanismName(ScramMechanism mechanism);

// Notes one mechanism name of an AUTH line (RFC 4954 section 3) or a SASL capability
// (RFC 5034 section 6), `length` characters, in `offer` when it names a SCRAM mechanism
// (in any case, RFC 4422 section 3.1); other names leave it as it is.
void NoteScramMechanism(ScramOffer &offer, const char *name, int32_t length);

// The strongest SCRAM mechanism offered: a -PLUS one first when the client can bind (the
// server would take "y" from a client that skipped it as a downgrade and fail, RFC 5802
// section 6), SHA-256 before SHA-1 (RFC 7677 section 2); "y" when the client can bind and
// no -PLUS mechanism was offered.
ScramChoice ChooseScram(const ScramOffer &offer, bool canBind);

// Begins an exchange: the user is SASLprep'd as a query and the password as a stored
// string (RFC 5802 section 2.2), the client nonce drawn from the kernel (or, when `nonce`
// is not null, that printable text without ',' is used: the known-answer tests), and the
// client-first message written to `out` (`size` bytes, NUL-terminated). Returns its
// length, or kScramPrepFailed / kScramNoRandom / kScramTooLong / kScramOutOfStep (a -PLUS
// mechanism goes with kTlsExporter and only then). An empty `authzid` (or null) sends none.
int32_t ScramStart(ScramExchange &exchange, ScramMechanism mechanism, ScramBinding binding, const char *authzid,
                   const char *user, const char *password, const char *nonce, char *out, int32_t size);

// Reads the server-first message (`length` bytes, decoded from base64) and writes the
// client-final message with its proof to `out` (`size` bytes, NUL-terminated). The
// binding data (the tls-exporter bytes) is needed for kTlsExporter and ignored otherwise.
// Returns the message's length, or kScramMalformed, kScramNonceWrong,
// kScramIterationsRefused, kScramExtensionRefused, kScramTooLong, kScramOutOfStep,
// kScramCryptoFailed. The prepared password is wiped either way.
int32_t ScramAnswer(ScramExchange &exchange, const char *serverFirst, int32_t length,
                    const unsigned char *bindingData, int32_t bindingLength, char *out, int32_t size);

// Reads the server-final message (`length` bytes, decoded): 0 when its v= is the server
// signature (compared in constant time); kScramServerError with the e= value in
// `errorText` (`errorSize` bytes, NUL-terminated, bytes outside printable ASCII as '?');
// kScramSignatureWrong for anything else, a missing v= included; kScramOutOfStep before
// ScramAnswer. A success reply of the protocol counts only after a 0 from here.
int32_t ScramVerify(ScramExchange &exchange, const char *serverFinal, int32_t length, char *errorText,
                    int32_t errorSize);

// Wipes the record (the password and keys go with it); the step is then kIdle.
void ScramClear(ScramExchange &exchange);

}  // namespace zem
