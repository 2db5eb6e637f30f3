// The OAuth 2.0 SASL messages (RFC 7628; XOAUTH2 has the same key=value form without the
// GS2 header, host and port).
#include "wire/sasl.h"

#include "codec/base64.h"
#include "codec/strings.h"
#include "net/socket.h"
#include "net/tls.h"
#include "platform/platform.h"
#include "wire/sasl_scram.h"

namespace zem {

namespace {

// The key-value separator of both mechanisms (RFC 7628 section 3.1: kvsep = %x01).
constexpr char kSeparator = '\x01';

// Appends `text` at `length`, keeping room for the NUL; -1 once it does not fit.
int32_t Put(char *out, int32_t size, int32_t length, const char *text) {
    // A -1 handed in comes straight back out, so a row of calls can pass `length` along unchecked
    // and the caller tests it once at the end.
    if (length < 0) return -1;
    int32_t add = StringLength(text);
    // The sum must stay below `size`, not equal it, because the NUL needs the last byte: with size
    // 8 and length 5, two more characters fit and three do not.
    if (length + add >= size) return -1;
    CopyString(out + length, text, add);
    return length + add;
}

int32_t PutChar(char *out, int32_t size, int32_t length, char ch) {
    // The character is wrapped as a string of one so that the bound and the sticky -1 live in Put
    // alone.
    const char text[2] = {ch, '\0'};
    return Put(out, size, length, text);
}

// The user as a GS2 saslname: ',' is "=2C" and '=' is "=3D" (RFC 5801 section 4).
int32_t PutSaslName(char *out, int32_t size, int32_t length, const char *user) {
    // The loop also stops once `length` is -1, so a name that does not fit fails as a whole and is
    // not sent cut short.
    for (const char *p = user; *p != '\0' && length >= 0; ++p) {
        if (*p == ',') {
            length = Put(out, size, length, "=2C");
        } else if (*p == '=') {
            length = Put(out, size, length, "=3D");
        } else {
            length = PutChar(out, size, length, *p);
        }
    }
    return length;
}

}  // namespace

const char *OauthMechanismName(OauthMechanism mechanism) {
    return mechanism == OauthMechanism::kXoauth2 ? "XOAUTH2" : "OAUTHBEARER";
}

int32_t BuildPlainMessage(const char *authzid, const char *user, const char *password, char *out) {
    // Each + 1 steps over the NUL that CopyString wrote, which turns that terminator into the
    // separator. An empty authzid, "bob" and "pw" start at offsets 0, 1 and 5 and give length 7;
    // the NUL after the password is not counted.
    int32_t length = CopyString(out, authzid, kUserChars) + 1;
    length += CopyString(out + length, user, kUserChars) + 1;
    return length + CopyString(out + length, password, kUserChars);
}

const char *OauthErrorAnswer(OauthMechanism mechanism) {
    return mechanism == OauthMechanism::kXoauth2 ? "" : "AQ==";  // base64 of ^A
}

int32_t BuildOauthMessage(OauthMechanism mechanism, const char *user, const char *host,
                          uint16_t port, const char *token, char *out, int32_t size) {
    if (size <= 0) return -1;
    out[0] = '\0';
    int32_t length = 0;
    if (mechanism == OauthMechanism::kXoauth2) {
        length = Put(out, size, length, "user=");
        length = Put(out, size, length, user);
        length = PutChar(out, size, length, kSeparator);
    } else {
        // The largest port, 65535, takes five digits and the NUL.
        char portText[8];
        FormatLine(portText, sizeof portText, "%u", static_cast<unsigned>(port));
        // "n" says that no channel binding is used, and the comma after the user closes the GS2
        // header. User "a,b", host "h", port 993 and token "t" give
        // "n,a=a=2Cb,^Ahost=h^Aport=993^Aauth=Bearer t^A^A".
        length = Put(out, size, length, "n,a=");
        length = PutSaslName(out, size, length, user);
        length = PutChar(out, size, length, ',');
        length = PutChar(out, size, length, kSeparator);
        length = Put(out, size, length, "host=");
        length = Put(out, size, length, host);
        length = PutChar(out, size, length, kSeparator);
        length = Put(out, size, length, "port=");
        length = Put(out, size, length, portText);
        length = PutChar(out, size, length, kSeparator);
    }
    length = Put(out, size, length, "auth=Bearer ");
    length = Put(out, size, length, token);
    // The first separator ends the auth pair, the second the whole message, so both are needed.
    length = PutChar(out, size, length, kSeparator);
    length = PutChar(out, size, length, kSeparator);
    // On failure `out` reads as an empty string, but bytes put there earlier remain behind the
    // NUL, so the caller's wipe matters here too.
    if (length < 0) out[0] = '\0';
    return length;
}

int32_t DecodeOauthChallenge(const char *base64, char *out, int32_t size) {
    if (size <= 0) return 0;
    Base64Stream stream;
    Base64StreamStart(stream);
    int32_t length = 0;
    char bytes[3 * 4 + 4];
    // Stepping by four cannot jump over the terminator: a group cut short by the NUL or the line
    // end leaves the loop at the break below.
    for (const char *p = base64; *p != '\0' && *p != '\r' && *p != '\n'; p += 4) {
        int32_t run = 0;
        while (run < 4 && p[run] != '\0' && p[run] != '\r' && p[run] != '\n') ++run;
        int32_t n = Base64StreamDecode(stream, p, run, bytes);
        if (run < 4) n += Base64StreamFinish(stream, bytes + n);
        // A full `out` only stops the storing, so a long challenge is shown cut and still ends in
        // a NUL.
        for (int32_t i = 0; i < n && length < size - 1; ++i) {
            // Without the unsigned type, bytes from 0x80 up could be negative where char is
            // signed.
            unsigned char ch = static_cast<unsigned char>(bytes[i]);
            out[length++] = ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
        }
        if (run < 4) break;
    }
    out[length] = '\0';
    return length;
}

void ScramFailureText(int32_t rc, const char *serverError, char *out, int32_t size) {
    switch (rc) {
    case kScramSignatureWrong: CopyString(out, kScramSignatureText, size - 1); return;
    case kScramServerError: FormatLine(out, size, "The server refused the SCRAM log-in: %s.", serverError); return;
    case kScramPrepFailed: CopyString(out, "The user name or password is not valid for SCRAM (SASLprep).", size - 1); return;
    case kScramNoRandom: CopyString(out, "No random bytes for the SCRAM nonce.", size - 1); return;
    default: CopyString(out, "The server's SCRAM message is not valid (RFC 5802).", size - 1); return;
    }
}

bool ScramExporterBinding(const Connection &conn, unsigned char *out) {
    // The exporter is asked only while TLS is active, and `out` counts as filled only when the
    // result is true.
    return conn.tlsActive != 0 && wlTlsExporter(conn.socketIndex, kTlsExporterLabel, out, kTlsExporterBytes) == WL_OK;
}

}  // namespace zem
