// The capabilities and the log-ins that follow from them: the CAPA listing (RFC 2449) and
// what it decides (STLS, AUTH PLAIN, the OAuth 2.0 mechanisms of RFC 7628, UIDL, TOP, the
// response codes of RFC 2449 section 8 and RFC 3206), and the APOP fallback under TLS.
// Against Dovecot where it can show a case; a scripted peer for the lines and replies
// Dovecot never sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "support/peer.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr int32_t kShortWait = 400;  // ms: the scripted peer's reply and connect time-outs
// The example of RFC 1939 section 7: its greeting, user and secret.
constexpr const char *kStampGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n";
constexpr const char *kUser = "mrose";
constexpr const char *kPassword = "tanstaaf";

bool Contains(const std::string &text, const std::string &needle) { return text.find(needle) != std::string::npos; }

// Base64 (RFC 4648 section 4), written here so that the expected lines do not come from
// the library's own encoder.
std::string Base64(const std::string &bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// The client's first OAuth 2.0 message: RFC 7628 section 3.1 for OAUTHBEARER; XOAUTH2
// has the same key=value form without the GS2 header, host and port.
std::string OauthMessage(bool bearer, const std::string &user, int port, const std::string &token) {
    if (!bearer) return "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
    return "n,a=" + user + ",\x01host=127.0.0.1\x01port=" + std::to_string(port) + "\x01" + "auth=Bearer " + token +
           "\x01\x01";
}

// The forms of a token that must never be in a log: as it is, and its base64 at each of
// the three alignments a surrounding message can give it (the stable middle part).
void ExpectNoToken(const std::string &log, const std::string &token) {
    EXPECT_FALSE(Contains(log, token)) << log;
    for (size_t shift = 0; shift < 3; ++shift) {
        std::string encoded = Base64(std::string(shift, '\x01') + token);
        std::string middle = encoded.substr(4, encoded.size() - 8);
        EXPECT_FALSE(Contains(log, middle)) << "alignment " << shift << "\n" << log;
    }
}

// ---- The scripted peer --------------------------------------------------------------

class Pop3LoginPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zemAttach(1), 1);
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, kShortWait);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, kShortWait);
        zemIntegerParam(0, ZEM_SLEEP_TIME, 2);
        char pattern[] = "/tmp/zem-pop3-login-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        log_ = scratch_ + "/channel.log";
        FreshLog();
    }
    // Opens the channel's log anew (emptied).
    void FreshLog() { ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, log_.c_str()), 0); }
    void TearDown() override {
        zemAbort(0);
        zemRelease();
        if (!HasFailure()) std::filesystem::remove_all(scratch_);
    }
    int32_t Connect(const ScriptedPeer &peer) {
        zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
        return zemPop3Connect(0, "127.0.0.1", kUser, kPassword);
    }
    std::string ErrorText(int32_t code) {
        char text[1024] = {};
        zemErrorText(0, code, text, sizeof text);
        return text;
    }
    std::string Log() { return ReadFile(log_); }

    std::string scratch_;
    std::string log_;
};

// One conversation after the greeting: the CAPA listing the peer gives, then pairs of the
// line the client must send and the peer's answer; the exact transcript is checked.
struct CapaRow {
    const char *name;
    std::string listing;                 // the reply to CAPA
    std::vector<std::string> exchange;   // client line (without CR LF), peer reply, ...
    int32_t code;                        // what zemPop3Connect returns
    int32_t tlsMode = ZEM_TLS_OFF;
    bool apop = false;
    const char *token = "";
};

const std::string kPlainLine = "AUTH PLAIN " + Base64(std::string("\0mrose\0tanstaaf", 15));
const std::vector<std::string> kUserPass = {"USER mrose", "+OK\r\n", "PASS tanstaaf", "+OK in\r\n"};
const std::vector<std::string> kAuthPlain = {kPlainLine, "+OK in\r\n"};

const CapaRow kCapaRows[] = {
    {"NoCapaKeepsUserPass", "-ERR unknown command\r\n", kUserPass, 0},
    {"EmptyListing", "+OK\r\n.\r\n", kUserPass, 0},
    {"SaslPlain", "+OK Capability list follows\r\nUSER\r\nSASL PLAIN\r\n.\r\n", kAuthPlain, 0},
    {"LowerCase", "+OK\r\nuser\r\nsasl plain\r\nuidl\r\n.\r\n", kAuthPlain, 0},
    {"PlainAmongOthers", "+OK\r\nIMPLEMENTATION x\r\nSASL CRAM-MD5 LOGIN PLAIN\r\n.\r\n", kAuthPlain, 0},
    {"OtherMechanismsOnly", "+OK\r\nSASL CRAM-MD5 PLAINX XPLAIN\r\n.\r\n", kUserPass, 0},
    {"PlainOutsideTheSaslLine", "+OK\r\nX-PLAIN PLAIN\r\nIMPLEMENTATION SASL PLAIN\r\n.\r\n", kUserPass, 0},
    // A line longer than the reader's 1023 characters comes in pieces: only the piece that
    // begins the line names a capability.
    {"LongLineHidesNothing", "+OK\r\nX-LONG " + std::string(1100, 'a') + " SASL PLAIN\r\n.\r\n", kUserPass, 0},
    {"LongSaslLineKeepsItsFirstMechanisms", "+OK\r\nSASL PLAIN " + std::string(1100, 'y') + "\r\n.\r\n", kAuthPlain,
     0},
    // "PLAIN" ends the first piece exactly, and "XYZ" goes on in the next: no PLAIN.
    {"MechanismCutAtThePieceEnd", "+OK\r\nSASL " + std::string(1012, 'X') + " PLAINXYZ\r\n.\r\n", kUserPass, 0},
    // APOP asked for: AUTH PLAIN is not taken.
    {"ApopWinsOverPlain", "+OK\r\nSASL PLAIN\r\n.\r\n", {"APOP mrose c4c9334bac560ecc979e58001b3e22fb", "+OK\r\n"}, 0,
     ZEM_TLS_OFF, true},
    // STLS asked for: a listing without it (or with it only inside a long line) ends the
    // conversation before anything else is sent; a server without CAPA is asked.
    {"StlsNotListed", "+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n", {}, ZEM_TLS_NOT_OFFERED, ZEM_TLS_STARTTLS},
    {"StlsOnlyInALongLine", "+OK\r\nX " + std::string(1021, 'a') + "STLS\r\n.\r\n", {}, ZEM_TLS_NOT_OFFERED,
     ZEM_TLS_STARTTLS},
    {"NoCapaStlsRefused", "-ERR unknown command\r\n", {"STLS", "-ERR not now\r\n"}, ZEM_TLS_NOT_OFFERED,
     ZEM_TLS_STARTTLS},
    // A token asks for OAuth 2.0: a server that offers neither mechanism gets nothing.
    {"OauthNotOffered", "+OK\r\nSASL PLAIN\r\n.\r\n", {}, ZEM_POP3_ERROR, ZEM_TLS_OFF, false, "tok"},
    {"OauthWithoutCapa", "-ERR unknown command\r\n", {}, ZEM_POP3_ERROR, ZEM_TLS_OFF, false, "tok"},
    {"AuthPlainRefused", "+OK\r\nSASL PLAIN\r\n.\r\n", {kPlainLine, "-ERR [AUTH] no\r\n"}, ZEM_POP3_ERROR},
};

class CapaListings : public Pop3LoginPeerTest, public ::testing::WithParamInterface<CapaRow> {};

TEST_P(CapaListings, DecideTheLogIn) {
    const CapaRow &row = GetParam();
    ScriptedPeer peer;
    peer.Accept().Send(kStampGreeting).Expect("CAPA\r\n").Send(row.listing);
    std::string expected = "CAPA\r\n";
    for (size_t i = 0; i + 1 < row.exchange.size(); i += 2) {
        peer.Expect(row.exchange[i] + "\r\n").Send(row.exchange[i + 1]);
        expected += row.exchange[i] + "\r\n";
    }
    peer.WaitClose();
    peer.Start();
    zemIntegerParam(0, ZEM_USE_APOP, row.apop ? 1 : 0);
    zemTlsMode(0, row.tlsMode);
    zemStringParam(0, ZEM_OAUTH_TOKEN, row.token);
    EXPECT_EQ(Connect(peer), row.code) << Log();
    zemAbort(0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_EQ(peer.received(), expected);
    if (row.token[0] != '\0' && row.code == ZEM_POP3_ERROR) {
        EXPECT_EQ(ErrorText(ZEM_POP3_ERROR),
                  "POP3 returned error. The server offers no OAuth 2.0 log-in (OAUTHBEARER, XOAUTH2). ");
        EXPECT_TRUE(Contains(Log(), "OAuth 2.0: the server offers neither OAUTHBEARER nor XOAUTH2")) << Log();
    }
    if (row.code == ZEM_TLS_NOT_OFFERED && row.exchange.empty()) {
        EXPECT_TRUE(Contains(Log(), "STLS is not among the server's capabilities")) << Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CapaListings, ::testing::ValuesIn(kCapaRows),
                         [](const auto &info) { return std::string(info.param.name); });

// A server that answers CAPA lists what it offers: UIDL and TOP left out fail their
// requests with nothing sent, and the connection stays for the next.
TEST_F(Pop3LoginPeerTest, UidlAndTopLeftOutOfTheListingFailAtOnce) {
    ScriptedPeer peer;
    peer.Accept().Send(kStampGreeting).Expect("CAPA\r\n").Send("+OK\r\nUSER\r\n.\r\n");
    for (size_t i = 0; i < kUserPass.size(); i += 2) peer.Expect(kUserPass[i] + "\r\n").Send(kUserPass[i + 1]);
    peer.Expect("STAT\r\n").Send("+OK 2 300\r\n").WaitClose();
    peer.Start();
    ASSERT_EQ(Connect(peer), 0) << Log();
    char buffer[256] = {};
    EXPECT_EQ(zemGetEmailUID(0, 1, buffer, sizeof buffer), ZEM_POP3_ERROR);
    EXPECT_EQ(ErrorText(ZEM_POP3_ERROR), "POP3 returned error. The server does not offer UIDL. ");
    EXPECT_EQ(zemGetEmailLines(0, 1, 3, buffer, sizeof buffer), ZEM_POP3_ERROR);
    EXPECT_EQ(ErrorText(ZEM_POP3_ERROR), "POP3 returned error. The server does not offer TOP. ");
    EXPECT_EQ(zemGetEmailCount(0), 2);
    // The detail belongs to the request it ended: now only the last reply follows.
    EXPECT_EQ(ErrorText(ZEM_POP3_ERROR), "POP3 returned error. +OK 2 300\r\n");
    zemAbort(0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_EQ(peer.received(), "CAPA\r\nUSER mrose\r\nPASS tanstaaf\r\nSTAT\r\n");
}

// RFC 2449 section 8 and RFC 3206: a server that lists RESP-CODES (or AUTH-RESP-CODE)
// marks its refusals, and zemErrorText says what the mark means before the server's line.
TEST_F(Pop3LoginPeerTest, ResponseCodesAreExplained) {
    struct Row {
        const char *listing;
        const char *refusal;
        const char *text;
    } rows[] = {
        {"RESP-CODES", "-ERR [IN-USE] Do you have another POP session running?",
         "POP3 returned error. The mailbox is in use by another session. -ERR [IN-USE] Do you have another POP "
         "session running?\r\n"},
        {"RESP-CODES", "-ERR [SYS/TEMP] try later",
         "POP3 returned error. A temporary failure of the server: try again later. -ERR [SYS/TEMP] try later\r\n"},
        {"resp-codes", "-ERR [sys/temp/disk] full",
         "POP3 returned error. A temporary failure of the server: try again later. -ERR [sys/temp/disk] full\r\n"},
        {"AUTH-RESP-CODE", "-ERR [AUTH] bad password",
         "POP3 returned error. The server refused the credentials. -ERR [AUTH] bad password\r\n"},
        // Codes that are not explained, and a server that never said it sends codes.
        {"RESP-CODES", "-ERR [LOGIN-DELAY] wait", "POP3 returned error. -ERR [LOGIN-DELAY] wait\r\n"},
        {"RESP-CODES", "-ERR [IN-USEX] odd", "POP3 returned error. -ERR [IN-USEX] odd\r\n"},
        {"USER", "-ERR [IN-USE] locked", "POP3 returned error. -ERR [IN-USE] locked\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.refusal);
        ScriptedPeer peer;
        peer.Accept().Send(kStampGreeting).Expect("CAPA\r\n").Send(std::string("+OK\r\n") + row.listing + "\r\n.\r\n");
        peer.Expect("USER mrose\r\n").Send("+OK\r\n").Expect("PASS tanstaaf\r\n").Send(std::string(row.refusal) + "\r\n");
        peer.WaitClose();
        peer.Start();
        EXPECT_EQ(Connect(peer), ZEM_POP3_ERROR);
        EXPECT_EQ(ErrorText(ZEM_POP3_ERROR), row.text);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
}

// The longest token whose AUTH line, CR LF included, fits in 255 octets.
size_t LongestInlineToken(bool bearer, int port) {
    const std::string name = bearer ? "OAUTHBEARER" : "XOAUTH2";
    size_t fits = 0;
    for (size_t length = 1; length < 300; ++length) {
        std::string line = "AUTH " + name + " " + Base64(OauthMessage(bearer, kUser, port, std::string(length, 't')));
        if (line.size() + 2 <= 255) fits = length;
    }
    return fits;
}

// RFC 5034 section 4: the initial response rides on the AUTH line only while the line
// fits in 255 octets; a longer one follows the server's "+" on a line of its own.
TEST_F(Pop3LoginPeerTest, OauthInitialResponseOnlyWithinTheLineLimit) {
    for (bool bearer : {true, false}) {
        for (bool longer : {false, true}) {
            const std::string name = bearer ? "OAUTHBEARER" : "XOAUTH2";
            ScriptedPeer peer;
            const size_t fits = LongestInlineToken(bearer, peer.port());
            ASSERT_GT(fits, 0u);
            const std::string token(longer ? fits + 1 : fits, 't');
            SCOPED_TRACE(name + " token of " + std::to_string(token.size()));
            FreshLog();
            const std::string response = Base64(OauthMessage(bearer, kUser, peer.port(), token));
            peer.Accept().Send(kStampGreeting).Expect("CAPA\r\n");
            peer.Send(bearer ? "+OK\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n" : "+OK\r\nSASL PLAIN XOAUTH2\r\n.\r\n");
            if (longer) {
                peer.Expect("AUTH " + name + "\r\n").Send("+ \r\n").Expect(response + "\r\n").Send("+OK in\r\n");
            } else {
                peer.Expect("AUTH " + name + " " + response + "\r\n").Send("+OK in\r\n");
            }
            peer.WaitClose();
            peer.Start();
            zemStringParam(0, ZEM_OAUTH_TOKEN, token.c_str());
            EXPECT_EQ(Connect(peer), 0) << Log();
            zemAbort(0);
            EXPECT_TRUE(peer.Finish()) << peer.failures();
            EXPECT_TRUE(Contains(Log(), "AUTH " + name + " ok")) << Log();
            ExpectNoToken(Log(), token);
        }
    }
}

// RFC 7628 section 3.2.2: a refusal comes as a "+" with the server's error in base64 JSON;
// the client answers it (OAUTHBEARER: ^A, XOAUTH2: an empty line), and the log-in fails
// with the decoded error in zemErrorText, also when the server's last word is +OK.
TEST_F(Pop3LoginPeerTest, OauthErrorChallengeIsAnsweredAndReported) {
    const std::string error = "{\"status\":\"invalid_token\",\"scope\":\"mail\"}";
    for (bool bearer : {true, false}) {
        for (const char *last : {"-ERR [AUTH] denied\r\n", "+OK in after all\r\n"}) {
            SCOPED_TRACE(std::string(bearer ? "OAUTHBEARER " : "XOAUTH2 ") + last);
            FreshLog();
            ScriptedPeer peer;
            const std::string name = bearer ? "OAUTHBEARER" : "XOAUTH2";
            peer.Accept().Send(kStampGreeting).Expect("CAPA\r\n").Send("+OK\r\nSASL " + name + "\r\n.\r\n");
            peer.Expect("AUTH " + name + " " + Base64(OauthMessage(bearer, kUser, peer.port(), "expired")) + "\r\n");
            peer.Send("+ " + Base64(error) + "\r\n").Expect(bearer ? "AQ==\r\n" : "\r\n").Send(last).WaitClose();
            peer.Start();
            zemStringParam(0, ZEM_OAUTH_TOKEN, "expired");
            EXPECT_EQ(Connect(peer), ZEM_POP3_ERROR) << Log();
            EXPECT_TRUE(peer.Finish()) << peer.failures();
            EXPECT_EQ(ErrorText(ZEM_POP3_ERROR), "POP3 returned error. " + error + " " + last);
            EXPECT_TRUE(Contains(Log(), "OAuth 2.0 refused: " + error)) << Log();
        }
    }
}

// ---- Dovecot ------------------------------------------------------------------------

class Pop3LoginDovecotTest : public Pop3Test {
protected:
    // zemPop3Connect to `port` with the fixture's timings, as Dovecot's user.
    int32_t ConnectTo(int port, const char *password = DovecotServer::kPassword) {
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, 3000);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, 3000);
        zemIntegerParam(0, ZEM_SLEEP_TIME, 2);
        zemIntegerParam(0, ZEM_POP3_PORT, port);
        return zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, password);
    }
    // Dovecot offering only `mechanisms` (and TLS with the test certificate when `tls`).
    static bool StartWith(DovecotServer &server, const std::string &mechanisms, bool tls) {
        server.SetAuthMechanisms(mechanisms);
        if (tls) server.EnableTls(TestCertificates().serverCert, TestCertificates().serverKey);
        return server.Start();
    }
};

// Dovecot's CAPA lists PLAIN, OAUTHBEARER and XOAUTH2 (or the one it is given): a known
// token logs in, short or too long for the AUTH line, and never reaches the log; an
// unknown one fails with Dovecot's own error.
TEST_F(Pop3LoginDovecotTest, OauthWithEitherMechanism) {
    DovecotServer xoauth2Only;
    ASSERT_TRUE(StartWith(xoauth2Only, "plain xoauth2", false)) << xoauth2Only.Log();
    server_->AddMessage("Subject: one\n\nbody\n");
    xoauth2Only.AddMessage("Subject: one\n\nbody\n");
    struct Server {
        DovecotServer *server;
        const char *mechanism;
    } servers[] = {{server_, "OAUTHBEARER"}, {&xoauth2Only, "XOAUTH2"}};
    for (const Server &s : servers) {
        for (const std::string &token : {std::string(DovecotServer::kOauthToken), DovecotServer::LongOauthToken()}) {
            SCOPED_TRACE(std::string(s.mechanism) + " token of " + std::to_string(token.size()));
            std::string log = OpenLog(0);
            zemStringParam(0, ZEM_OAUTH_TOKEN, token.c_str());
            // The password is not what logs in: a wrong one changes nothing.
            ASSERT_EQ(ConnectTo(s.server->Port(), "not-the-password"), 0) << ReadFile(log) << s.server->Log();
            EXPECT_EQ(zemGetEmailCount(0), 1);
            zemAbort(0);
            std::string text = ReadFile(log);
            EXPECT_TRUE(Contains(text, std::string("AUTH ") + s.mechanism + " ok")) << text;
            EXPECT_EQ(Contains(text, std::string("S: AUTH ") + s.mechanism + "\r\n"), token.size() > 100) << text;
            EXPECT_FALSE(Contains(text, "S: USER") || Contains(text, "S: AUTH PLAIN")) << text;
            ExpectNoToken(text, token);
            zemStringParam(0, ZEM_LOG_FILE, "");
        }
        SCOPED_TRACE(std::string(s.mechanism) + " refused");
        zemStringParam(0, ZEM_OAUTH_TOKEN, "zem-unknown-token");
        EXPECT_EQ(ConnectTo(s.server->Port()), ZEM_POP3_ERROR);
        std::string text = ErrorText(0, ZEM_POP3_ERROR);
        EXPECT_EQ(text.rfind("POP3 returned error. The server refused the credentials. {", 0), 0u) << text;
        EXPECT_TRUE(Contains(text, "\"status\":")) << text;
        EXPECT_TRUE(Contains(text, "} -ERR [AUTH]")) << text;
        EXPECT_EQ(zemGetEmailCount(0), ZEM_NOT_CONNECTED);
    }
    zemStringParam(0, ZEM_OAUTH_TOKEN, "");
}

TEST_F(Pop3LoginDovecotTest, AuthPlainRefusalIsExplained) {
    EXPECT_EQ(Connect(0, false, "wrong"), ZEM_POP3_ERROR);
    EXPECT_EQ(ErrorText(0, ZEM_POP3_ERROR),
              "POP3 returned error. The server refused the credentials. -ERR [AUTH] Authentication failed.\r\n");
}

// ZEM_APOP_FALLBACK: APOP asked for, and a greeting without a timestamp (Dovecot sends one
// only while it offers APOP). Without TLS the log-in fails, whatever the parameter says;
// under TLS (STLS or pop3s) 1 logs in with USER and PASS.
TEST_F(Pop3LoginDovecotTest, ApopFallbackOnlyUnderTls) {
    ASSERT_TRUE(TestCertificates().ok);
    DovecotServer noApop;
    ASSERT_TRUE(StartWith(noApop, "plain", true)) << noApop.Log();
    struct Row {
        int32_t tlsMode;
        int32_t fallback;
        int32_t code;
    } rows[] = {
        {ZEM_TLS_OFF, 0, ZEM_NO_APOP_TIMESTAMP},      {ZEM_TLS_OFF, 1, ZEM_NO_APOP_TIMESTAMP},
        {ZEM_TLS_STARTTLS, 0, ZEM_NO_APOP_TIMESTAMP}, {ZEM_TLS_STARTTLS, 1, 0},
        {ZEM_TLS_IMPLICIT, 0, ZEM_NO_APOP_TIMESTAMP}, {ZEM_TLS_IMPLICIT, 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("TLS mode " + std::to_string(row.tlsMode) + ", fallback " + std::to_string(row.fallback));
        std::string log = OpenLog(0);
        zemTlsMode(0, row.tlsMode);
        zemTlsParam(0, ZEM_TLS_CA_FILE, TestCertificates().caFile.c_str());
        zemIntegerParam(0, ZEM_USE_APOP, 1);
        zemIntegerParam(0, ZEM_APOP_FALLBACK, row.fallback);
        EXPECT_EQ(ConnectTo(row.tlsMode == ZEM_TLS_IMPLICIT ? noApop.TlsPort() : noApop.Port()), row.code)
            << ReadFile(log);
        zemAbort(0);
        std::string text = ReadFile(log);
        EXPECT_FALSE(Contains(text, "S: APOP")) << text;
        EXPECT_EQ(Contains(text, "S: USER zemuser\r\n"), row.code == 0) << text;
        EXPECT_EQ(Contains(text, "S: PASS ********\r\n"), row.code == 0) << text;
        EXPECT_EQ(Contains(text, "APOP timestamp missing: USER/PASS under TLS"), row.code == 0) << text;
        EXPECT_FALSE(Contains(text, "S: AUTH")) << text;
        ExpectNoToken(text, DovecotServer::kPassword);
        zemStringParam(0, ZEM_LOG_FILE, "");
    }
    zemTlsMode(0, ZEM_TLS_OFF);
    zemIntegerParam(0, ZEM_USE_APOP, 0);
}

}  // namespace
}  // namespace zemtest
