// The SCRAM client's three steps (RFC 5802 sections 3, 5 and 7): client-first, the proof
// from the server-first message, and the check of the server's signature.
#include "wire/sasl_scram.h"

#include "codec/base64.h"
#include "codec/md5.h"
#include "codec/saslprep.h"
#include "codec/strings.h"
#include "platform/random.h"

namespace zem {

namespace {

// Room for AuthMessage: client-first-bare "," server-first "," client-final-without-proof.
constexpr int32_t kAuthMessageChars = kScramBareChars + kScramServerMessageChars + kScramClientMessageChars;

// A text being appended to within `size` bytes; `length` becomes -1 once something did
// not fit, and stays so.
struct Builder {
    // The buffer belongs to the caller; Builder only writes into it.
    char *out;
    int32_t size;
    // Characters written so far, without the NUL, while `size` counts the NUL's byte.
    int32_t length;
};

void Add(Builder &b, const char *text, int32_t count) {
    if (b.length < 0) return;
    // A negative count would move the end backwards, so it fails like an overflow. One byte stays
    // free for the NUL: with size 4 and length 2, one character fits and two do not.
    if (count < 0 || b.length + count >= b.size) {
        b.length = -1;
        return;
    }
    for (int32_t i = 0; i < count; ++i) b.out[b.length + i] = text[i];
    b.length += count;
    b.out[b.length] = '\0';
}

void Add(Builder &b, const char *text) {
    Add(b, text, StringLength(text));
}

// A saslname (RFC 5802 section 7): ',' as "=2C" and '=' as "=3D".
void AddSaslName(Builder &b, const char *name) {
    // Both characters have a meaning in the message syntax, so a raw one would split the
    // attribute: "a,b=c" goes out as "a=2Cb=3Dc".
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == ',') {
            Add(b, "=2C");
        } else if (*p == '=') {
            Add(b, "=3D");
        } else {
            Add(b, p, 1);
        }
    }
}

void AddBase64(Builder &b, const void *bytes, int32_t count) {
    if (b.length < 0) return;
    // Base64 gives four characters for each started group of three bytes: a 20-byte SHA-1 proof
    // takes 28, a 32-byte SHA-256 proof 44.
    const int32_t expected = (count + 2) / 3 * 4;
    const int32_t written = Base64EncodeLine(static_cast<const char *>(bytes), count, b.out + b.length,
                                             b.size - b.length);
    // Any other count means the text did not go in whole, and a cut proof or binding must not be
    // sent, so the builder fails for good.
    if (written != expected) {
        b.length = -1;
        return;
    }
    b.length += written;
}

bool IsBase64Char(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
           ch == '/';
}

// Strict base64 (RFC 5802 section 7: base64 = *base64-4 [base64-3 / base64-2]): whole
// groups, '=' only as the padding of the last. The bytes into `out` (room `room`), or -1.
int32_t DecodeBase64(const char *text, int32_t length, unsigned char *out, int32_t room) {
    if (length % 4 != 0) return -1;
    int32_t bytes = 0;
    for (int32_t at = 0; at < length; at += 4) {
        const char *group = text + at;
        const bool last = at + 4 == length;
        int32_t padding = 0;
        // Padding is looked for only in the last group; an '=' anywhere else fails the character
        // test below. "QUI=" has padding 1 and gives two bytes, "QQ==" has padding 2 and gives
        // one, and "Q===" fails on its second character.
        if (last && group[3] == '=') padding = group[2] == '=' ? 2 : 1;
        for (int32_t i = 0; i < 4 - padding; ++i) {
            if (!IsBase64Char(group[i])) return -1;
        }
        const int32_t count = 3 - padding;
        // The room is tested before the group is stored, so `out` is never written past `room`,
        // and a value that is too long is refused, not cut.
        if (bytes + count > room) return -1;
        char decoded[3];
        Base64DecodeGroup(group, decoded);
        for (int32_t i = 0; i < count; ++i) out[bytes++] = static_cast<unsigned char>(decoded[i]);
    }
    return bytes;
}

// One attribute of a server message: "x=" and its value up to the next ',' or the end.
struct Attribute {
    char name;
    // Points into the message itself and has no NUL of its own: use it with `length`, and only
    // while the message buffer lives.
    const char *value;
    int32_t length;
};

// Takes the attribute at `*at` and moves past it and its ','; false at the end of the
// message or when no "x=" stands there.
bool NextAttribute(const char *message, int32_t length, int32_t *at, Attribute &attribute) {
    const int32_t start = *at;
    // On false `*at` stays where it was. An empty value passes here, so callers that need one must
    // test the length.
    if (start + 2 > length || message[start + 1] != '=') return false;
    const char name = message[start];
    if (!((name >= 'a' && name <= 'z') || (name >= 'A' && name <= 'Z'))) return false;
    int32_t end = start + 2;
    while (end < length && message[end] != ',') ++end;
    // In "r=ab,s=cd" the first call gives 'r' with value "ab" and moves `*at` from 0 to 5, the
    // second gives 's' with "cd" and moves it to 9, the length, where the message ends.
    attribute = {name, message + start + 2, end - start - 2};
    *at = end < length ? end + 1 : end;
    return true;
}

// Printable ASCII but ',' (RFC 5802 section 7: printable), the characters of a nonce.
bool IsNonceText(const char *text, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        // Bytes from 0x80 up fail whether char is signed (they are negative) or not (they exceed
        // 0x7E).
        if (text[i] < 0x21 || text[i] > 0x7E || text[i] == ',') return false;
    }
    return true;
}

// posit-number: no sign, no leading zero, within 1 .. kScramMaxIterations; 0 otherwise.
int32_t ParseIterations(const char *text, int32_t length) {
    // The test on '0' refuses both a plain zero and a leading zero such as "04096".
    if (length == 0 || text[0] == '0') return 0;
    int64_t value = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
        // Testing after each digit keeps `value` from overflowing, however many digits the server
        // sends.
        if (value > kScramMaxIterations) return 0;
    }
    return static_cast<int32_t>(value);
}

bool IsPlus(ScramMechanism mechanism) {
    return mechanism == ScramMechanism::kSha1Plus || mechanism == ScramMechanism::kSha256Plus;
}

bool DrawNonce(char nonce[kScramClientNonceChars + 2]) {
    unsigned char bytes[kScramNonceBytes];
    if (!RandomBytes(bytes, sizeof bytes)) return false;
    // Base64 text contains no ',' and no blank, so a drawn nonce meets the rule of IsNonceText
    // without a test.
    Base64EncodeLine(reinterpret_cast<const char *>(bytes), kScramNonceBytes, nonce, kScramClientNonceChars + 2);
    return true;
}

// The server-first message's parts (RFC 5802 section 7: server-first-message).
struct ServerFirst {
    // The whole nonce, the client's part and the server's, still pointing into the server's
    // message.
    Attribute nonce;
    unsigned char salt[kScramSaltBytes];
    int32_t saltLength;
    int32_t iterations;
};

// Accepts r=, s= and i= in exactly this order and returns 0 or the code for the first part that
// fails. `first` is complete only when the result is 0.
int32_t ParseServerFirst(const ScramExchange &exchange, const char *message, int32_t length, ServerFirst &first) {
    int32_t at = 0;
    Attribute attribute{};
    if (!NextAttribute(message, length, &at, attribute)) return kScramMalformed;
    // m= announces an extension that the client must understand. This one knows none, so it has to
    // give up and not skip it.
    if (attribute.name == 'm') return kScramExtensionRefused;
    if (attribute.name != 'r' || !IsNonceText(attribute.value, attribute.length)) return kScramMalformed;
    first.nonce = attribute;
    // Section 5.1: the server appends its own part to the client's nonce.
    const int32_t own = StringLength(exchange.clientNonce);
    // The server must add at least one character: for the client nonce "abc", "abc" itself is
    // refused and "abcX" passes. The prefix comparison below ties the reply to this exchange.
    if (attribute.length <= own || attribute.length > kScramNonceChars) return kScramNonceWrong;
    for (int32_t i = 0; i < own; ++i) {
        if (attribute.value[i] != exchange.clientNonce[i]) return kScramNonceWrong;
    }
    if (!NextAttribute(message, length, &at, attribute) || attribute.name != 's') return kScramMalformed;
    first.saltLength = DecodeBase64(attribute.value, attribute.length, first.salt, kScramSaltBytes);
    // Covers bad base64 and a salt beyond kScramSaltBytes (both -1) as well as an empty salt (0).
    if (first.saltLength <= 0) return kScramMalformed;
    if (!NextAttribute(message, length, &at, attribute) || attribute.name != 'i') return kScramMalformed;
    first.iterations = ParseIterations(attribute.value, attribute.length);
    // The count decides how long the key derivation runs, so the upper limit in ParseIterations
    // bounds the work a server can demand.
    if (first.iterations == 0) return kScramIterationsRefused;
    // Extensions may follow and are ignored (section 7: extensions); nothing else may.
    while (at < length) {
        if (!NextAttribute(message, length, &at, attribute)) return kScramMalformed;
    }
    return 0;
}

// c=: base64 of the GS2 header and, for tls-exporter ("p="), the binding data (section 7);
// false when p= has no binding data or more than kScramBindingBytes.
bool AddChannelBinding(Builder &b, const char *gs2Header, const unsigned char *data, int32_t length) {
    const bool binds = gs2Header[0] == 'p';
    // Only a "p" header carries binding data; with "n" or "y" whatever the caller passed in `data`
    // is ignored.
    if (binds && (data == nullptr || length <= 0 || length > kScramBindingBytes)) return false;
    unsigned char input[kScramGs2Chars + 2 + kScramBindingBytes];
    int32_t count = 0;
    // The header is repeated here because the proof covers c=, which lets the server notice a
    // header changed on the way. The plain header "n,," becomes "c=biws".
    for (const char *p = gs2Header; *p != '\0'; ++p) input[count++] = static_cast<unsigned char>(*p);
    for (int32_t i = 0; binds && i < length; ++i) input[count++] = data[i];
    Add(b, "c=");
    AddBase64(b, input, count);
    // True says only that the binding data was usable; a lack of room shows in the builder's
    // length, which the caller tests.
    return true;
}

// The gs2-cbind-flag and its comma.
const char *BindingFlag(ScramBinding binding) {
    switch (binding) {
    case ScramBinding::kTlsExporter:
        return "p=tls-exporter,";
    case ScramBinding::kNotOffered:
        return "y,";
    case ScramBinding::kNone:
        break;
    }
    return "n,";
}

// The keys of section 3 from the salted password: the client proof into `proof` and the
// server signature into the exchange; false when libcrypto failed.
bool MakeProof(ScramExchange &exchange, const ServerFirst &first, const char *authMessage, int32_t authLength,
               unsigned char proof[kShaMaxBytes]) {
    const ShaKind hash = exchange.hash;
    const int32_t bytes = ShaBytes(hash);
    unsigned char salted[kShaMaxBytes];
    unsigned char clientKey[kShaMaxBytes];
    unsigned char storedKey[kShaMaxBytes];
    unsigned char clientSignature[kShaMaxBytes];
    unsigned char serverKey[kShaMaxBytes];
    // Each step runs only if the one before gave its full digest length, so one failure carries
    // through to the result.
    bool ok = Pbkdf2Sha(hash, exchange.password, StringLength(exchange.password), first.salt, first.saltLength,
                        first.iterations, salted, bytes) == bytes;
    // The label's length, 10, leaves out the NUL; counting it would give another key, as it would
    // for "Server Key".
    ok = ok && HmacSha(hash, salted, bytes, "Client Key", 10, clientKey) == bytes;
    ok = ok && ShaDigest(hash, clientKey, bytes, storedKey) == bytes;
    ok = ok && HmacSha(hash, storedKey, bytes, authMessage, authLength, clientSignature) == bytes;
    ok = ok && HmacSha(hash, salted, bytes, "Server Key", 10, serverKey) == bytes;
    // Kept in the exchange because ScramVerify compares the server's final message with it, after
    // the password is gone.
    ok = ok && HmacSha(hash, serverKey, bytes, authMessage, authLength, exchange.serverSignature) == bytes;
    // A server that stores only the hash of the client key can compute the same signature, XOR it
    // off the proof and hash the result to check it.
    for (int32_t i = 0; i < bytes; ++i) proof[i] = clientKey[i] ^ clientSignature[i];
    WipeMemory(salted, sizeof salted);
    WipeMemory(clientKey, sizeof clientKey);
    WipeMemory(storedKey, sizeof storedKey);
    WipeMemory(clientSignature, sizeof clientSignature);
    WipeMemory(serverKey, sizeof serverKey);
    return ok;
}

int32_t Answer(ScramExchange &exchange, const char *serverFirst, int32_t length, const unsigned char *bindingData,
               int32_t bindingLength, char *out, int32_t size) {
    // kAuthMessageChars is reckoned with this limit for the server's message.
    if (length > kScramServerMessageChars) return kScramMalformed;
    for (int32_t i = 0; i < length; ++i) {
        // A NUL is refused wherever it stands, also inside an extension that the parser would
        // skip.
        if (serverFirst[i] == '\0') return kScramMalformed;
    }
    ServerFirst first{};
    const int32_t parsed = ParseServerFirst(exchange, serverFirst, length, first);
    if (parsed != 0) return parsed;

    Builder message{out, size, 0};
    if (!AddChannelBinding(message, exchange.gs2Header, bindingData, bindingLength)) return kScramOutOfStep;
    Add(message, ",r=");
    // The combined nonce goes back as the server sent it, not just the client's part.
    Add(message, first.nonce.value, first.nonce.length);
    if (message.length < 0) return kScramTooLong;
    // Marks the end of client-final-without-proof. It must be taken before ",p=" is added, since
    // the proof is computed over this stretch and cannot cover itself.
    const int32_t withoutProof = message.length;

    char authMessage[kAuthMessageChars];
    Builder auth{authMessage, kAuthMessageChars, 0};
    Add(auth, exchange.clientFirstBare);
    Add(auth, ",");
    // The server's message goes in byte for byte, ignored extensions included: both sides must
    // sign the same text, so rebuilding it from the parsed parts would break the proof.
    Add(auth, serverFirst, length);
    Add(auth, ",");
    Add(auth, out, withoutProof);
    if (auth.length < 0) return kScramTooLong;

    unsigned char proof[kShaMaxBytes];
    if (!MakeProof(exchange, first, authMessage, auth.length, proof)) return kScramCryptoFailed;
    Add(message, ",p=");
    AddBase64(message, proof, ShaBytes(exchange.hash));
    WipeMemory(proof, sizeof proof);
    if (message.length < 0) return kScramTooLong;
    return message.length;
}

// The e= value made fit for an error text.
void KeepErrorText(const Attribute &attribute, char *errorText, int32_t errorSize) {
    if (errorText == nullptr || errorSize <= 0) return;
    int32_t kept = 0;
    // The text is cut at the smaller of the caller's buffer and kScramErrorChars, and bytes
    // outside printable ASCII become '?' below.
    for (int32_t i = 0; i < attribute.length && kept < errorSize - 1 && kept < kScramErrorChars; ++i) {
        const unsigned char ch = static_cast<unsigned char>(attribute.value[i]);
        errorText[kept++] = ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    }
    errorText[kept] = '\0';
}

}  // namespace

const char *ScramMechanismName(ScramMechanism mechanism) {
    switch (mechanism) {
    case ScramMechanism::kSha1:
        return "SCRAM-SHA-1";
    case ScramMechanism::kSha1Plus:
        return "SCRAM-SHA-1-PLUS";
    case ScramMechanism::kSha256:
        return "SCRAM-SHA-256";
    case ScramMechanism::kSha256Plus:
        return "SCRAM-SHA-256-PLUS";
    }
    return "";
}

// Called with one name at a time, it adds bits and never clears any, so the offer gathers over
// several calls. A name it does not know changes nothing.
void NoteScramMechanism(ScramOffer &offer, const char *name, int32_t length) {
    const struct {
        ScramMechanism mechanism;
        uint8_t ScramOffer::*bit;
    } kNames[] = {
        {ScramMechanism::kSha1, &ScramOffer::sha1},
        {ScramMechanism::kSha1Plus, &ScramOffer::sha1Plus},
        {ScramMechanism::kSha256, &ScramOffer::sha256},
        {ScramMechanism::kSha256Plus, &ScramOffer::sha256Plus},
    };
    for (const auto &known : kNames) {
        const char *text = ScramMechanismName(known.mechanism);
        // Comparing the lengths first keeps "SCRAM-SHA-1" from matching the beginning of
        // "SCRAM-SHA-1-PLUS".
        if (StringLength(text) == length && CompareNoCase(name, text, length) == 1) offer.*known.bit = 1;
    }
}

ScramChoice ChooseScram(const ScramOffer &offer, bool canBind) {
    // Channel binding counts for more than the hash: a client that can bind and is offered
    // SCRAM-SHA-1-PLUS and SCRAM-SHA-256 takes the first.
    if (canBind && offer.sha256Plus) return {1, ScramMechanism::kSha256Plus, ScramBinding::kTlsExporter};
    if (canBind && offer.sha1Plus) return {1, ScramMechanism::kSha1Plus, ScramBinding::kTlsExporter};
    // A client that could bind but sees no -PLUS name says so with "y" (section 6).
    const ScramBinding flag = canBind ? ScramBinding::kNotOffered : ScramBinding::kNone;
    if (offer.sha256) return {1, ScramMechanism::kSha256, flag};
    if (offer.sha1) return {1, ScramMechanism::kSha1, flag};
    // A leading 0 means that no offered mechanism can be used, also when only -PLUS names came and
    // the client cannot bind; the other two values then carry no meaning.
    return {0, ScramMechanism::kSha256, ScramBinding::kNone};
}

int32_t ScramStart(ScramExchange &exchange, ScramMechanism mechanism, ScramBinding binding, const char *authzid,
                   const char *user, const char *password, const char *nonce, char *out, int32_t size) {
    // Whatever an earlier exchange left is wiped, and the step stays kIdle until the end, so after
    // a failed start ScramAnswer refuses to run.
    ScramClear(exchange);
    // A -PLUS mechanism and the tls-exporter binding go together; either without the other would
    // contradict the GS2 header sent to the server.
    if (IsPlus(mechanism) != (binding == ScramBinding::kTlsExporter) || out == nullptr || size <= 0)
        return kScramOutOfStep;
    out[0] = '\0';
    exchange.hash = mechanism == ScramMechanism::kSha1 || mechanism == ScramMechanism::kSha1Plus ? ShaKind::kSha1
                                                                                                : ShaKind::kSha256;
    if (nonce == nullptr) {
        if (!DrawNonce(exchange.clientNonce)) return kScramNoRandom;
    } else {
        const int32_t length = StringLength(nonce);
        // The length is tested before the copy, so a nonce is refused and not cut.
        if (length == 0 || length > kScramClientNonceChars || !IsNonceText(nonce, length)) return kScramOutOfStep;
        CopyString(exchange.clientNonce, nonce, kScramClientNonceChars);
    }

    char preparedUser[kScramUserChars + 2];
    // In stringprep a query may hold unassigned code points and a stored string may not, so the
    // password is held to the stricter rule.
    const int32_t userLength = SaslPrep(user, SaslPrepUse::kQuery, preparedUser, kScramUserChars + 1);
    // When the user name fails, its code is kept and the password is not prepared at all.
    const int32_t prepared =
        userLength < 0 ? userLength : SaslPrep(password, SaslPrepUse::kStored, exchange.password, kScramPasswordChars + 1);
    if (prepared < 0) {
        ScramClear(exchange);
        return prepared == kSaslPrepTooLong ? kScramTooLong : kScramPrepFailed;
    }

    Builder header{exchange.gs2Header, kScramGs2Chars + 1, 0};
    // The flag brings its own comma and a second one closes the header, with a= between them if
    // there is an authzid: "n,," without one, "n,a=admin," with "admin".
    Add(header, BindingFlag(binding));
    if (authzid != nullptr && authzid[0] != '\0') {
        Add(header, "a=");
        AddSaslName(header, authzid);
    }
    Add(header, ",");
    // Kept apart from the header because AuthMessage begins with this part alone, while the header
    // returns in c= of the final message. Sent together they read like "n,,n=user,r=" and the
    // nonce.
    Builder bare{exchange.clientFirstBare, kScramBareChars + 1, 0};
    Add(bare, "n=");
    AddSaslName(bare, preparedUser);
    Add(bare, ",r=");
    Add(bare, exchange.clientNonce);
    Builder message{out, size, 0};
    Add(message, exchange.gs2Header);
    Add(message, exchange.clientFirstBare);
    WipeMemory(preparedUser, sizeof preparedUser);
    if (header.length < 0 || bare.length < 0 || message.length < 0) {
        ScramClear(exchange);
        out[0] = '\0';
        return kScramTooLong;
    }
    // Set only once the message is complete; this is what lets ScramAnswer run.
    exchange.step = ScramStep::kSentFirst;
    return message.length;
}

int32_t ScramAnswer(ScramExchange &exchange, const char *serverFirst, int32_t length,
                    const unsigned char *bindingData, int32_t bindingLength, char *out, int32_t size) {
    // A call out of turn or with unusable arguments leaves the exchange and `out` as they were.
    if (exchange.step != ScramStep::kSentFirst || serverFirst == nullptr || length < 0 || out == nullptr ||
        size <= 0)
        return kScramOutOfStep;
    out[0] = '\0';
    const int32_t result = Answer(exchange, serverFirst, length, bindingData, bindingLength, out, size);
    // The proof and the expected server signature are computed by now, so the password goes
    // whether or not the answer succeeded.
    WipeMemory(exchange.password, sizeof exchange.password);
    if (result < 0) {
        // `out` may hold part of a message. With the exchange cleared as well, another try has to
        // begin at ScramStart.
        WipeMemory(out, size);
        ScramClear(exchange);
        return result;
    }
    exchange.step = ScramStep::kSentFinal;
    return result;
}

int32_t ScramVerify(ScramExchange &exchange, const char *serverFinal, int32_t length, char *errorText,
                    int32_t errorSize) {
    if (errorText != nullptr && errorSize > 0) errorText[0] = '\0';
    if (exchange.step != ScramStep::kSentFinal || serverFinal == nullptr || length < 0) return kScramOutOfStep;
    int32_t at = 0;
    Attribute attribute{};
    // The result starts as a failure, so a message that cannot be parsed, an unknown attribute or
    // a signature of the wrong length all end as kScramSignatureWrong.
    int32_t result = kScramSignatureWrong;
    // Only the first attribute decides; what follows it is not looked at.
    if (length <= kScramServerMessageChars && NextAttribute(serverFinal, length, &at, attribute)) {
        if (attribute.name == 'e') {
            KeepErrorText(attribute, errorText, errorSize);
            result = kScramServerError;
        } else if (attribute.name == 'v') {
            unsigned char signature[kShaMaxBytes];
            const int32_t bytes = ShaBytes(exchange.hash);
            // The decoded length must equal the digest length first, so a short signature cannot
            // match as a prefix. The comparison takes the same time wherever the bytes differ.
            if (DecodeBase64(attribute.value, attribute.length, signature, kShaMaxBytes) == bytes &&
                EqualInConstantTime(signature, exchange.serverSignature, bytes))
                result = 0;
        }
    }
    // ScramClear wipes the hash kind and resets the step, so the one is saved here and kVerified
    // is set only afterwards. The expected signature is gone then, and a second call returns
    // kScramOutOfStep.
    const ShaKind hash = exchange.hash;
    ScramClear(exchange);
    exchange.hash = hash;
    if (result == 0) exchange.step = ScramStep::kVerified;
    return result;
}

void ScramClear(ScramExchange &exchange) {
    // Wiping the object as raw bytes works only while ScramExchange holds plain data; a member
    // that owns memory would be destroyed by it.
    WipeMemory(&exchange, sizeof exchange);
    // Set by name so that the idle state does not depend on kIdle being zero.
    exchange.step = ScramStep::kIdle;
}

}  // namespace zem
