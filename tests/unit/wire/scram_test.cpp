// The SCRAM client against the example exchanges of RFC 5802 section 5 and RFC 7677
// section 3, against exchanges that Python's hashlib and hmac computed (binding flags,
// tls-exporter data, authorization identities, escaped and SASLprep'd names), and against
// server messages that break a rule, a row each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/smtp_server.h"  // RunProgram
#include "wire/sasl_scram.h"

namespace zem {
namespace {

// Makes binding data of known bytes: Range(200, 32) holds 200 to 231. Range(0, 32) begins with a
// NUL, so the result must be passed on with its size and never as a C string.
std::string Range(int first, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += static_cast<char>(first + i);
    return bytes;
}

int32_t Size(const std::string &text) {
    return static_cast<int32_t>(text.size());
}

// The pointer is borrowed from the string and is good only while that string lives unchanged; the
// callers pass named strings or row fields that outlast the call.
const unsigned char *Bytes(const std::string &text) {
    return reinterpret_cast<const unsigned char *>(text.data());
}

// One exchange from end to end: the fields down to bindingData are what the client is given, and
// the last four are the messages in the order they pass. A null authzid and an empty one both
// leave the a= field out of the client-first message.
struct Exchange {
    const char *name;
    ScramMechanism mechanism;
    ScramBinding binding;
    const char *authzid;
    const char *user;
    const char *password;
    const char *nonce;
    // A std::string and not a C string, because the bytes may include NUL.
    std::string bindingData;
    const char *clientFirst;
    const char *serverFirst;
    const char *clientFinal;
    const char *serverFinal;
};

// The c= field is the base64 of the header that opened the client-first message, so it changes
// with the flag: "n,," gives "biws", "y,," gives "eSws" and "n,a=boss," gives "bixhPWJvc3Ms". With
// a -PLUS mechanism the 32 binding bytes follow the header before the encoding, which is why those
// fields are long. The fixed nonces make every message repeatable to the byte.
const Exchange kExchanges[] = {
    {"RFC 5802 section 5", ScramMechanism::kSha1, ScramBinding::kNone, "", "user", "pencil",
     "fyko+d2lbbFgONRv9qkxdawL", "", "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {"RFC 7677 section 3", ScramMechanism::kSha256, ScramBinding::kNone, nullptr, "user", "pencil",
     "rOprNGfwEbeRWgbNEkqO", "", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
     "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
    // The rows below were computed by Python's hashlib.pbkdf2_hmac and hmac.
    {"y flag, escaped user, UTF-8 password", ScramMechanism::kSha256, ScramBinding::kNotOffered, "",
     "a,b=c@example.org", "p\xC3\xA4ss w\xC3\xB6rd", "Q3l0aGVyZWFhZGJkYmRiZGJk", "",
     "y,,n=a=2Cb=3Dc@example.org,r=Q3l0aGVyZWFhZGJkYmRiZGJk",
     "r=Q3l0aGVyZWFhZGJkYmRiZGJkc2VydmVy+nonce,s=c2FsdHNhbHRzYWx0,i=4096",
     "c=eSws,r=Q3l0aGVyZWFhZGJkYmRiZGJkc2VydmVy+nonce,p=Db2qQdYgEgot/ju3zguRiP9RS77/crIR5SJbUYu0ZYA=",
     "v=sHC0oO1R7BQ9Nz/roWxXuNQa7uoOq0fB1anVQohC0Ak="},
    {"SHA-256-PLUS with tls-exporter bytes", ScramMechanism::kSha256Plus, ScramBinding::kTlsExporter, "", "user",
     "pencil", "Q3l0aGVyZWFhZGJkYmRiZGJk", Range(0, 32), "p=tls-exporter,,n=user,r=Q3l0aGVyZWFhZGJkYmRiZGJk",
     "r=Q3l0aGVyZWFhZGJkYmRiZGJkPLUS,s=c2FsdA==,i=4096",
     "c=cD10bHMtZXhwb3J0ZXIsLAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f,r=Q3l0aGVyZWFhZGJkYmRiZGJkPLUS,"
     "p=mPqi5nD5oC/1kAI/JozBmAA1qST1mJhYf0TMFSBVEMs=",
     "v=Ly0QM2WN8KjchmtgyQOJ+AV/Y/ZqOnnV3TAjCH8dyOg="},
    {"SHA-1-PLUS with an escaped authzid, one round", ScramMechanism::kSha1Plus, ScramBinding::kTlsExporter,
     "admin,x", "user", "pencil", "abc", Range(100, 32), "p=tls-exporter,a=admin=2Cx,n=user,r=abc",
     "r=abcdef,s=c2FsdA==,i=1",
     "c=cD10bHMtZXhwb3J0ZXIsYT1hZG1pbj0yQ3gsZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=,r=abcdef,"
     "p=32HyUiyDU4sZu7bnoJjW6f9BR9A=",
     "v=zv6L09m+xG0cbLk/xDW3AP7Z2ro="},
    {"authzid without binding, extensions after i= and v=", ScramMechanism::kSha1, ScramBinding::kNone, "boss",
     "user", "pencil", "abc", "", "n,a=boss,n=user,r=abc", "r=abc123,s=c2FsdA==,i=2,x=later",
     "c=bixhPWJvc3Ms,r=abc123,p=5dAWU2z1mVlz+AvA3C6eIzOf5VY=", "v=vFMer3pkE5pDuUDTNBROwf/LpAc=,y=more"},
    // SASLprep: the soft hyphen goes from the user, the roman numeral nine becomes "IX",
    // the no-break space a SPACE; Python was given the prepared texts.
    {"prepared user and password", ScramMechanism::kSha256, ScramBinding::kNone, "", "I\xC2\xAD" "X",
     "\xE2\x85\xA8", "n0nce", "", "n,,n=IX,r=n0nce", "r=n0nceS,s=c2FsdA==,i=4096",
     "c=biws,r=n0nceS,p=iNXDS3KOsJyinMtzp3EttfySqPknrjRysH0x4dnhvmI=",
     "v=PmOF0Zcq4IuEDNImLDvCj7cmDc2cd+ql/aY9zUnTKjk="},
    {"no-break space in the password", ScramMechanism::kSha256, ScramBinding::kNone, "", "user",
     "pass\xC2\xA0word", "n0nce", "", "n,,n=user,r=n0nce", "r=n0nceS,s=c2FsdA==,i=4096",
     "c=biws,r=n0nceS,p=SwJFTcvTJIArZV1yO2z9X2ydngFpNTpfsZXoqCPzkrE=",
     "v=TeGJ7a9Ew7DazdOvgUnCAM4TuoyMbD7eelK80taqIuo="},
};

// The three steps run in order on one exchange, which carries the nonce, the keys and the earlier
// messages from step to step. A slip in any of them changes the proof or the signature, so
// comparing whole messages covers the hashing as well as the form.
TEST(Scram, KnownExchangesGiveTheSameMessagesAndVerify) {
    for (const Exchange &row : kExchanges) {
        SCOPED_TRACE(row.name);
        ScramExchange exchange;
        char out[kScramClientMessageChars];
        const int32_t first = ScramStart(exchange, row.mechanism, row.binding, row.authzid, row.user, row.password,
                                         row.nonce, out, sizeof out);
        ASSERT_GT(first, 0);
        EXPECT_EQ(std::string(out), row.clientFirst);
        const std::string serverFirst = row.serverFirst;
        const int32_t final = ScramAnswer(exchange, serverFirst.data(), Size(serverFirst), Bytes(row.bindingData),
                                          Size(row.bindingData), out, sizeof out);
        ASSERT_GT(final, 0);
        // The returned length is used here, so that a wrong length fails even when the text in the
        // buffer is right.
        EXPECT_EQ(std::string(out, static_cast<size_t>(final)), row.clientFinal);
        // The password is gone once the keys are made.
        const char zeros[sizeof exchange.password] = {};
        // The whole array is compared: a string comparison would stop at the first NUL and pass
        // with only the first byte wiped.
        EXPECT_EQ(memcmp(exchange.password, zeros, sizeof zeros), 0);
        const std::string serverFinal = row.serverFinal;
        char error[64];
        EXPECT_EQ(ScramVerify(exchange, serverFinal.data(), Size(serverFinal), error, sizeof error), 0);
        EXPECT_EQ(exchange.step, ScramStep::kVerified);
    }
}

// The server's side in Python (hashlib, hmac, base64), run as a program: "first" answers a
// client-first message with a server-first one of its own nonce and salt; "final" checks
// the client-final message (binding, nonce, proof) and answers with v=, or e= for a proof
// it does not take.
const char kPythonServer[] = R"(
import base64, hashlib, hmac, os, sys
mode, name, user, password, binding = sys.argv[1:6]
hash_name = "sha1" if name == "SHA-1" else "sha256"
digest = lambda data: hashlib.new(hash_name, data).digest()
mac = lambda key, data: hmac.new(key, data, hash_name).digest()
header, _, rest = sys.argv[6].partition(",n=")
gs2, bare = header + ",", "n=" + rest
if bare.split(",")[0][2:].replace("=2C", ",").replace("=3D", "=") != user:
    sys.exit("wrong user " + bare)
if mode == "first":
    nonce = bare.split(",r=")[1] + base64.b64encode(os.urandom(18)).decode()
    print("r=%s,s=%s,i=%d" % (nonce, base64.b64encode(os.urandom(16)).decode(), 4096), end="")
    sys.exit(0)
server_first, client_final = sys.argv[7:9]
attrs = dict(item.split("=", 1) for item in server_first.split(","))
without_proof, _, proof = client_final.rpartition(",p=")
expected = "c=" + base64.b64encode(gs2.encode() + bytes.fromhex(binding)).decode() + ",r=" + attrs["r"]
salted = hashlib.pbkdf2_hmac(hash_name, password.encode(), base64.b64decode(attrs["s"]), int(attrs["i"]))
auth = ",".join([bare, server_first, without_proof]).encode()
stored = digest(mac(salted, b"Client Key"))
client_key = bytes(a ^ b for a, b in zip(base64.b64decode(proof), mac(stored, auth)))
if without_proof != expected or digest(client_key) != stored:
    print("e=invalid-proof", end="")
else:
    print("v=" + base64.b64encode(mac(mac(salted, b"Server Key"), auth)).decode(), end="")
)";

std::string Hex(const std::string &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : bytes) {
        out += kHex[ch >> 4];
        out += kHex[ch & 15];
    }
    return out;
}

// Here both sides draw random nonces, so no message can be compared with a fixed text; what counts
// is that each side accepts the other's. Python runs twice and keeps nothing between the runs, so
// the second run gets the whole conversation back as arguments.
TEST(Scram, PythonsServerSideTakesOurProofAndWeItsSignature) {
    struct Row {
        ScramMechanism mechanism;
        ScramBinding binding;
        const char *hash;
        const char *user;
        const char *password;
        std::string bindingData;
        const char *claimed;  // the password Python's side holds
        // What ScramVerify has to return for Python's last message.
        int32_t verdict;
    };
    // The user "a,b=c" has to be escaped in the message and unescaped by Python before it
    // compares. The password with a comma and quotes needs no escaping, since it goes only into
    // the key derivation.
    const Row rows[] = {
        {ScramMechanism::kSha1, ScramBinding::kNone, "SHA-1", "user", "pencil", "", "pencil", 0},
        {ScramMechanism::kSha256, ScramBinding::kNone, "SHA-256", "a,b=c", "p,w=d \"q\"", "", "p,w=d \"q\"", 0},
        {ScramMechanism::kSha256, ScramBinding::kNotOffered, "SHA-256", "user", "pencil", "", "pencil", 0},
        {ScramMechanism::kSha256Plus, ScramBinding::kTlsExporter, "SHA-256", "user", "pencil", Range(7, 32), "pencil", 0},
        {ScramMechanism::kSha1Plus, ScramBinding::kTlsExporter, "SHA-1", "user", "pencil", Range(200, 32), "pencil", 0},
        // Python's side holds another password: it refuses the proof with e=.
        {ScramMechanism::kSha256, ScramBinding::kNone, "SHA-256", "user", "pencil", "", "crayon", kScramServerError},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(ScramMechanismName(row.mechanism) + std::string(" ") + row.user);
        ScramExchange exchange;
        char out[kScramClientMessageChars];
        ASSERT_GT(ScramStart(exchange, row.mechanism, row.binding, "", row.user, row.password, nullptr, out, sizeof out), 0);
        // A copy is needed because ScramAnswer writes over `out`, while the second Python run
        // still needs the client-first message.
        const std::string clientFirst = out;
        const std::vector<std::string> common = {"/usr/bin/python3", "-c", kPythonServer};
        std::vector<std::string> argv = common;
        // The order is fixed by the script. Under "-c" its sys.argv[1] is argv[3] here, so the
        // mode, hash, user, password and binding are argv[3] to argv[7] and the client-first
        // message is argv[8].
        for (const std::string &arg : {std::string("first"), std::string(row.hash), std::string(row.user),
                                       std::string(row.claimed), Hex(row.bindingData), clientFirst})
            argv.push_back(arg);
        std::string serverFirst;
        ASSERT_EQ(zemtest::RunProgram(argv, &serverFirst), 0) << serverFirst;
        const int32_t length = ScramAnswer(exchange, serverFirst.data(), Size(serverFirst), Bytes(row.bindingData),
                                           Size(row.bindingData), out, sizeof out);
        ASSERT_GT(length, 0) << serverFirst;
        // Only the mode changes; the two messages pushed next become sys.argv[7] and [8], which
        // the script reads in "final" mode alone.
        argv[3] = "final";
        argv.push_back(serverFirst);
        argv.push_back(out);
        std::string serverFinal;
        // Python ends with 0 for a refused proof too, having printed "e=invalid-proof"; the
        // refusal has to come out of ScramVerify below.
        ASSERT_EQ(zemtest::RunProgram(argv, &serverFinal), 0) << serverFinal;
        char error[64];
        EXPECT_EQ(ScramVerify(exchange, serverFinal.data(), Size(serverFinal), error, sizeof error), row.verdict)
            << serverFinal;
    }
}

// The RFC 5802 exchange up to the server-first message.
void StartRfc5802(ScramExchange &exchange) {
    // The message itself is dropped, since the callers need only the state of the exchange. The
    // nonce is the one their server-first messages begin with; another would fail them all for the
    // wrong reason.
    char out[kScramClientMessageChars];
    ASSERT_GT(ScramStart(exchange, ScramMechanism::kSha1, ScramBinding::kNone, "", "user", "pencil",
                         "fyko+d2lbbFgONRv9qkxdawL", out, sizeof out),
              0);
}

// Each message is given to a fresh exchange, because a refusal ends the exchange it happens in.
// The expected codes tell a bad nonce, a bad count and a mandatory extension apart from messages
// that are malformed in some other way.
TEST(Scram, ServerFirstMessagesThatBreakARuleAreRefused) {
    struct Row {
        const char *name;
        std::string message;
        int32_t code;
    };
    const std::string nonce = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j";
    // The leading ',' lets the salt be appended straight to the nonce; the row with the attributes
    // out of order takes it off again with substr(1).
    const std::string salt = ",s=QSXCR+Q6sek8bf92";
    // Each row is built from good parts with one thing spoiled. The salt over the limit takes one
    // base64 group more than fits: a limit of 10 bytes would give 4 groups, 16 characters, 12
    // bytes. The row with a NUL states its length, 12, because a string made from the bare literal
    // would stop at the NUL and be a valid message.
    const Row rows[] = {
        {"wrong nonce prefix", "r=fyko+d2lbbFgONRv9qkxdawM3rfcNHYJY1ZVvWVs7j" + salt + ",i=4096", kScramNonceWrong},
        {"nonce cut short", "r=fyko+d2lbbFgONRv9qk" + salt + ",i=4096", kScramNonceWrong},
        {"nothing added to the nonce", "r=fyko+d2lbbFgONRv9qkxdawL" + salt + ",i=4096", kScramNonceWrong},
        {"nonce over the limit", "r=fyko+d2lbbFgONRv9qkxdawL" + std::string(kScramNonceChars, 'x') + salt + ",i=4096",
         kScramNonceWrong},
        {"blank in the nonce", "r=fyko+d2lbbFgONRv9qkxdawL3rfc NHYJ" + salt + ",i=4096", kScramMalformed},
        {"salt not whole groups", nonce + ",s=QSXCR+Q6sek8bf9,i=4096", kScramMalformed},
        {"salt with a foreign character", nonce + ",s=QSX*R+Q6sek8bf92,i=4096", kScramMalformed},
        {"padding inside the salt", nonce + ",s=QS==R+Q6sek8bf92,i=4096", kScramMalformed},
        {"empty salt", nonce + ",s=,i=4096", kScramMalformed},
        {"salt over the limit", nonce + ",s=" + std::string(4 * (kScramSaltBytes / 3 + 1), 'A') + ",i=4096",
         kScramMalformed},
        {"iteration count 0", nonce + salt + ",i=0", kScramIterationsRefused},
        {"leading zero", nonce + salt + ",i=04096", kScramIterationsRefused},
        {"signed count", nonce + salt + ",i=-1", kScramIterationsRefused},
        {"count with junk", nonce + salt + ",i=4096x", kScramIterationsRefused},
        {"empty count", nonce + salt + ",i=", kScramIterationsRefused},
        {"count above the limit", nonce + salt + ",i=" + std::to_string(kScramMaxIterations + 1),
         kScramIterationsRefused},
        {"huge count", nonce + salt + ",i=99999999999999999999", kScramIterationsRefused},
        {"mandatory extension", "m=ext," + nonce + salt + ",i=4096", kScramExtensionRefused},
        {"no salt", nonce + ",i=4096", kScramMalformed},
        {"no count", nonce + salt, kScramMalformed},
        {"attributes out of order", salt.substr(1) + "," + nonce + ",i=4096", kScramMalformed},
        {"an error where the challenge belongs", "e=other-error", kScramMalformed},
        {"junk after the count", nonce + salt + ",i=4096,junk", kScramMalformed},
        {"NUL inside", nonce + salt + std::string(",i=4096\0,x=1", 12), kScramMalformed},
        {"not SCRAM at all", "hello", kScramMalformed},
        {"empty", "", kScramMalformed},
        {"longer than any server message", nonce + salt + ",i=4096,x=" + std::string(kScramServerMessageChars, 'x'),
         kScramMalformed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScramExchange exchange;
        StartRfc5802(exchange);
        char out[kScramClientMessageChars];
        EXPECT_EQ(ScramAnswer(exchange, row.message.data(), Size(row.message), nullptr, 0, out, sizeof out), row.code);
        // A refusal must leave nothing in the buffer that a caller could send.
        EXPECT_STREQ(out, "");
        EXPECT_EQ(exchange.step, ScramStep::kIdle) << "the exchange is over";
    }
}

// Every row first goes through a good server-first message, so that the verdict depends on the
// server-final message alone. The error text is filled only for an e= message, cut at the next ','
// and with unprintable bytes shown as '?'.
TEST(Scram, ServerFinalMessagesOtherThanTheRightSignatureFail) {
    struct Row {
        const char *name;
        std::string message;
        int32_t code;
        const char *errorText;
    };
    // The row with one bit wrong changes the last group from "sKQ=" to "sKA=", which turns the
    // final byte from 0xA4 to 0xA0. The short signature is valid base64 but decodes to 15 bytes
    // where SHA-1 gives 20, and SHA-256's has 32, so the length must be compared as well as the
    // bytes.
    const Row rows[] = {
        {"right signature", "v=rmF9pqV8S7suAoZWja4dJRkFsKQ=", 0, ""},
        {"one bit wrong", "v=rmF9pqV8S7suAoZWja4dJRkFsKA=", kScramSignatureWrong, ""},
        {"no v=", "", kScramSignatureWrong, ""},
        {"another attribute only", "x=rmF9pqV8S7suAoZWja4dJRkFsKQ=", kScramSignatureWrong, ""},
        {"signature cut short", "v=rmF9pqV8S7suAoZWja4d", kScramSignatureWrong, ""},
        {"signature of SHA-256's length", "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", kScramSignatureWrong, ""},
        {"signature not base64", "v=rmF9pqV8S7suAoZWja4dJRkFs*Q=", kScramSignatureWrong, ""},
        {"server error", "e=invalid-proof", kScramServerError, "invalid-proof"},
        {"server error with an extension", "e=unknown-user,x=1", kScramServerError, "unknown-user"},
        {"control bytes in the error", std::string("e=bad\x01\xFFtext"), kScramServerError, "bad??text"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScramExchange exchange;
        StartRfc5802(exchange);
        const std::string first = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096";
        char out[kScramClientMessageChars];
        ASSERT_GT(ScramAnswer(exchange, first.data(), Size(first), nullptr, 0, out, sizeof out), 0);
        // Text put there beforehand shows that ScramVerify empties the buffer even when it has no
        // server error to report.
        char error[64] = "left over";
        EXPECT_EQ(ScramVerify(exchange, row.message.data(), Size(row.message), error, sizeof error), row.code);
        EXPECT_STREQ(error, row.errorText);
        // Only the right signature reaches kVerified; every failure puts the exchange back to
        // kIdle, so it cannot be tried again with another message.
        EXPECT_EQ(exchange.step, row.code == 0 ? ScramStep::kVerified : ScramStep::kIdle);
    }
}

// One exchange is used throughout, and several misuses share the code kScramOutOfStep. A
// successful ScramStart therefore goes before each check of the answer's arguments, so that the
// refusal cannot come from a start that failed earlier.
TEST(Scram, StepsRefuseWhatDoesNotGoTogether) {
    ScramExchange exchange;
    char out[kScramClientMessageChars];
    const std::string first = "r=abcdef,s=c2FsdA==,i=1";
    // A -PLUS mechanism binds, and only it does.
    EXPECT_EQ(ScramStart(exchange, ScramMechanism::kSha256Plus, ScramBinding::kNone, "", "u", "p", "abc", out,
                         sizeof out),
              kScramOutOfStep);
    EXPECT_EQ(ScramStart(exchange, ScramMechanism::kSha256, ScramBinding::kTlsExporter, "", "u", "p", "abc", out,
                         sizeof out),
              kScramOutOfStep);
    // Binding data is needed for p=, and within its limit.
    ASSERT_GT(ScramStart(exchange, ScramMechanism::kSha256Plus, ScramBinding::kTlsExporter, "", "u", "p", "abc", out,
                         sizeof out),
              0);
    // A -PLUS exchange without binding data must fail here; sending a c= field with the header
    // alone would claim a binding that was not made.
    EXPECT_EQ(ScramAnswer(exchange, first.data(), Size(first), nullptr, 0, out, sizeof out), kScramOutOfStep);
    const std::string tooMuch(kScramBindingBytes + 1, 'b');
    // Started anew so that the next refusal is due to the size of the data, one byte over the
    // limit, and not to the refusal just before.
    ASSERT_GT(ScramStart(exchange, ScramMechanism::kSha256Plus, ScramBinding::kTlsExporter, "", "u", "p", "abc", out,
                         sizeof out),
              0);
    EXPECT_EQ(ScramAnswer(exchange, first.data(), Size(first), Bytes(tooMuch), Size(tooMuch), out, sizeof out),
              kScramOutOfStep);
    // Out of order.
    ScramClear(exchange);
    EXPECT_EQ(ScramAnswer(exchange, first.data(), Size(first), nullptr, 0, out, sizeof out), kScramOutOfStep);
    // With no error wanted, a null buffer with room 0 is passed.
    EXPECT_EQ(ScramVerify(exchange, "v=", 2, nullptr, 0), kScramOutOfStep);
    // Nonces given by the caller are printable and have no ','.
    for (const char *nonce : {"", "a,b", "a b", "caf\xC3\xA9"}) {
        // An empty nonce is not the same as nullptr: nullptr asks for a random one, while "" is a
        // given nonce with nothing in it. A ',' inside would end the r= field early.
        EXPECT_EQ(ScramStart(exchange, ScramMechanism::kSha1, ScramBinding::kNone, "", "u", "p", nonce, out, sizeof out),
                  kScramOutOfStep)
            << nonce;
    }
    // Names and passwords SASLprep refuses, and a room too small for the message.
    EXPECT_EQ(ScramStart(exchange, ScramMechanism::kSha1, ScramBinding::kNone, "", "u", "pass\x07", "abc", out,
                         sizeof out),
              kScramPrepFailed);
    // The user is an Arabic letter followed by the digit 1. SASLprep wants a text with
    // right-to-left letters to begin and end with one, so it is refused. The literal is split to
    // keep the '1' out of the hex escape.
    EXPECT_EQ(ScramStart(exchange, ScramMechanism::kSha1, ScramBinding::kNone, "", "\xD8\xA7" "1", "p", "abc", out,
                         sizeof out),
              kScramPrepFailed);
    // The message "n,,n=user,r=abc" takes 15 characters and a NUL, so 12 is too little.
    EXPECT_EQ(ScramStart(exchange, ScramMechanism::kSha1, ScramBinding::kNone, "", "user", "p", "abc", out, 12),
              kScramTooLong);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(exchange.step, ScramStep::kIdle);
    // A client-final message that does not fit.
    ASSERT_GT(ScramStart(exchange, ScramMechanism::kSha1, ScramBinding::kNone, "", "user", "p", "abc", out, sizeof out), 0);
    // "c=biws,r=abcdef,p=" has 18 characters and the base64 of a 20-byte SHA-1 proof 28, which
    // makes 46 against a room of 40.
    EXPECT_EQ(ScramAnswer(exchange, first.data(), Size(first), nullptr, 0, out, 40), kScramTooLong);
}

// Two exchanges with the same user and password must still differ, since a repeated nonce would
// let an old conversation be replayed.
TEST(Scram, TheKernelGivesEachExchangeItsOwnNonce) {
    ScramExchange a;
    ScramExchange b;
    char out[kScramClientMessageChars];
    ASSERT_GT(ScramStart(a, ScramMechanism::kSha256, ScramBinding::kNone, "", "user", "pencil", nullptr, out, sizeof out), 0);
    // Copied before the second ScramStart writes over `out`.
    const std::string first = out;
    ASSERT_GT(ScramStart(b, ScramMechanism::kSha256, ScramBinding::kNone, "", "user", "pencil", nullptr, out, sizeof out), 0);
    EXPECT_EQ(static_cast<int32_t>(strlen(a.clientNonce)), kScramClientNonceChars);
    EXPECT_STRNE(a.clientNonce, b.clientNonce);
    // The nonce kept in the exchange must be the very one that was sent, because the server's
    // nonce is later checked against it.
    EXPECT_EQ(first, std::string("n,,n=user,r=") + a.clientNonce);
    // A ',' in the nonce would end the r= field and cut it short for the server.
    EXPECT_EQ(std::string(a.clientNonce).find(','), std::string::npos);
}

TEST(Scram, ChoiceTakesBindingFirstThenTheStrongerHash) {
    struct Row {
        // The four flags stand for SHA-1, SHA-1-PLUS, SHA-256 and SHA-256-PLUS, in that order.
        ScramOffer offer;
        bool canBind;
        uint8_t found;
        ScramMechanism mechanism;
        ScramBinding binding;
    };
    // With {1, 1, 1, 0} and a client that can bind, SHA-1-PLUS wins over plain SHA-256, since
    // binding counts for more than the hash. kNotOffered is for a client that could bind but saw
    // no -PLUS name; it sends the "y" flag, by which a server that did offer one can notice that
    // the list was altered. A client that cannot bind sends "n", and a lone -PLUS offer is then no
    // choice at all.
    const Row rows[] = {
        {{1, 1, 1, 1}, true, 1, ScramMechanism::kSha256Plus, ScramBinding::kTlsExporter},
        {{1, 1, 1, 1}, false, 1, ScramMechanism::kSha256, ScramBinding::kNone},
        {{1, 1, 1, 0}, true, 1, ScramMechanism::kSha1Plus, ScramBinding::kTlsExporter},
        {{1, 0, 1, 0}, true, 1, ScramMechanism::kSha256, ScramBinding::kNotOffered},
        {{1, 0, 0, 0}, true, 1, ScramMechanism::kSha1, ScramBinding::kNotOffered},
        {{1, 0, 0, 0}, false, 1, ScramMechanism::kSha1, ScramBinding::kNone},
        {{0, 0, 0, 1}, false, 0, ScramMechanism::kSha256, ScramBinding::kNone},
        {{0, 0, 0, 0}, true, 0, ScramMechanism::kSha256, ScramBinding::kNone},
    };
    for (const Row &row : rows) {
        const ScramChoice choice = ChooseScram(row.offer, row.canBind);
        EXPECT_EQ(choice.found, row.found);
        // When nothing is found, the mechanism and binding in the row carry no meaning and are not
        // compared.
        if (row.found == 0) continue;
        // Compared by name, so that a failure prints the mechanisms in words.
        EXPECT_STREQ(ScramMechanismName(choice.mechanism), ScramMechanismName(row.mechanism));
        EXPECT_EQ(choice.binding, row.binding);
    }
}

TEST(Scram, OfferNotedFromTheNamesOfAnAuthLine) {
    struct Row {
        std::string line;
        ScramOffer offer;
    };
    // The lower-case row shows that case does not matter. "SCRAM-SHA-1-PLUS" alone sets only its
    // own flag, so a name has to match in full and not just by its beginning.
    const Row rows[] = {
        {"PLAIN LOGIN SCRAM-SHA-256 SCRAM-SHA-1", {1, 0, 1, 0}},
        {"scram-sha-256-plus SCRAM-SHA-256", {0, 0, 1, 1}},
        {"SCRAM-SHA-1-PLUS", {0, 1, 0, 0}},
        // Near names are other mechanisms.
        {"SCRAM-SHA-2 SCRAM-SHA-256X SCRAM-SHA-1-PLU SCRAM-SHA-512 XSCRAM-SHA-1", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        // Starts with no flag set; each call below may add one and must leave the others as they
        // are.
        ScramOffer offer{};
        size_t start = 0;
        while (start < row.line.size()) {
            size_t end = row.line.find(' ', start);
            if (end == std::string::npos) end = row.line.size();
            // The name is passed as a pointer into the line with a length and no NUL after it, so
            // the length alone marks its end. In the first row "PLAIN" is offset 0 with length 5,
            // and the next name starts at 6.
            NoteScramMechanism(offer, row.line.data() + start, static_cast<int32_t>(end - start));
            start = end + 1;
        }
        EXPECT_EQ(offer.sha1, row.offer.sha1);
        EXPECT_EQ(offer.sha1Plus, row.offer.sha1Plus);
        EXPECT_EQ(offer.sha256, row.offer.sha256);
        EXPECT_EQ(offer.sha256Plus, row.offer.sha256Plus);
    }
}

// Server messages cut, grown and changed at random stay within every bound: each result
// is a client-final message that fits its room or one of the documented codes (run under
// the sanitizers too, where an overrun would stop the test).
TEST(Scram, MutatedServerMessagesStayWithinTheirBounds) {
    // One iteration keeps thousands of rounds quick, and the extension at the end gives the edits
    // an optional part to damage as well.
    const std::string first = "r=abcdef,s=c2FsdA==,i=1,x=ext";
    const std::string final = "v=zv6L09m+xG0cbLk/xDW3AP7Z2ro=";
    // The separators, attribute letters and base64 characters make edits that often still look
    // like SCRAM. The NUL is one of the 15 bytes, so the count must come from sizeof less the
    // terminator; strlen would stop at 13 and lose the last two.
    const char kBytes[] = "=,rsivemx0A+/\x00\xFF";
    // A fixed seed gives the same messages in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a short period, so the lowest eight are
        // dropped. The bound must not be 0.
        return (seed >> 8) % bound;
    };
    auto mutate = [&next, &kBytes](std::string text) {
        // One to four edits, each made on the result of the one before. The text may become empty
        // on the way, so the position falls back to 0 and is not drawn with a bound of 0.
        for (uint32_t edits = 1 + next(4); edits > 0; --edits) {
            const size_t at = text.empty() ? 0 : next(static_cast<uint32_t>(text.size()));
            const char ch = kBytes[next(sizeof kBytes - 1)];
            switch (next(4)) {
            case 0:
                if (!text.empty()) text[at] = ch;
                break;
            case 1:
                text.insert(at, 1, ch);
                break;
            case 2:
                if (!text.empty()) text.erase(at, 1);
                break;
            default:
                // A run of one byte, up to nearly twice the longest server message, so that the
                // length limits are reached too.
                text.insert(at, std::string(next(2 * kScramServerMessageChars), ch));
                break;
            }
        }
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        ScramExchange exchange;
        char out[kScramClientMessageChars];
        ASSERT_GT(ScramStart(exchange, ScramMechanism::kSha1Plus, ScramBinding::kTlsExporter, "", "user", "pencil",
                             "abc", out, sizeof out),
                  0);
        // Every third round keeps the message whole, so that enough rounds get past ScramAnswer to
        // exercise ScramVerify.
        const std::string serverFirst = round % 3 == 0 ? first : mutate(first);
        const std::string binding = Range(100, 32);
        const int32_t answer = ScramAnswer(exchange, serverFirst.data(), Size(serverFirst), Bytes(binding),
                                           Size(binding), out, sizeof out);
        if (answer < 0) {
            // Refusals are negative, and none may lie below kScramCryptoFailed.
            EXPECT_GE(answer, kScramCryptoFailed) << serverFirst;
            EXPECT_STREQ(out, "");
            continue;
        }
        // The returned length must agree with the terminated text: no NUL inside the message and
        // one right after it.
        EXPECT_EQ(static_cast<size_t>(answer), strlen(out));
        const std::string serverFinal = mutate(final);
        // Kept small, so that a long e= text has to be cut to fit.
        char error[16];
        const int32_t verdict = ScramVerify(exchange, serverFinal.data(), Size(serverFinal), error, sizeof error);
        // The exchange has just answered, so being out of step is not an acceptable verdict here.
        EXPECT_TRUE(verdict == 0 || verdict == kScramSignatureWrong || verdict == kScramServerError) << serverFinal;
        // A length below the size shows that the text was terminated inside its buffer.
        EXPECT_LT(strlen(error), sizeof error);
    }
}

}  // namespace
}  // namespace zem
