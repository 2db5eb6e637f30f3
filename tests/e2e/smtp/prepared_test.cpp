// Prepared messages (zemSendMessage) judged by others: sent to the test SMTP server (stock
// aiosmtpd) and through the tests' own strict Postfix, and compared byte for byte with the
// message as given, once aiosmtpd has undone the dot rule and with every line end CR LF.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "smtp_test_util.h"
#include "support/postfix.h"
#include "support/smtp_server.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr int kRelayWaitMs = 15000;
// The test server's SIZE: above the 50 MiB message with its CR LF line ends.
constexpr const char *kTestServerSize = "60000000";

std::string Header(const std::string &subject, const std::string &more = "") {
    return "From: Sender <sender@example.com>\nTo: <a@relay.zem.test>\nSubject: " + subject +
           "\nDate: Mon, 04 Jan 2027 10:00:00 +0000\nMessage-ID: <" + subject + "@example.com>\nMIME-Version: 1.0\n" +
           more + "\n";
}
const std::string kEightBitType = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n";

// The message with every line end (CR LF, bare LF, bare CR) as CR LF and one after its
// last line: what DATA carries once the dot rule is undone.
std::string WithCrLf(const std::string &message) {
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' || message[i] == '\n') {
            out += "\r\n";
            if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
        } else {
            out += message[i];
        }
    }
    if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
    return out;
}

// The relayed message without the Received field Postfix puts in front of it.
std::string AfterReceived(const std::string &message) {
    size_t at = 0;
    if (message.rfind("Received:", 0) != 0) return message;
    for (;;) {
        at = message.find("\r\n", at);
        if (at == std::string::npos) return message;
        at += 2;
        if (at >= message.size() || (message[at] != ' ' && message[at] != '\t')) return message.substr(at);
    }
}

// Lines of every length from 0 to 997 ending in CR LF, a bare CR or a bare LF in turn, so
// that the reader's 2048-byte blocks end inside a CR LF and right after a bare CR.
const std::string kEveryLength = [] {
    std::string body;
    const char *ends[] = {"\r\n", "\r", "\n"};
    for (int length = 0; length < 998; ++length) body += std::string(length, length % 2 ? '.' : 'l') + ends[length % 3];
    return body;
}();

struct PreparedRow {
    const char *name;
    std::string message;
    bool viaPostfix;  // also through the strict Postfix (which refuses raw 8-bit header fields)
};

const PreparedRow kRows[] = {
    {"SevenBitLfOnly", Header("Seven") + "Hello.\n.\n..\n.x\nlast\n", true},
    {"SevenBitCrLf", WithCrLf(Header("CrLf") + "Hello.\r\n.\r\nend\r\n"), true},
    {"EightBitBody", Header("Eight", kEightBitType) + "Gr\xc3\xbc\xc3\x9f" "e\n", true},
    {"EncodedWordHeaders", Header("=?utf-8?b?R3LDvMOfZQ==?=", "Cc: =?utf-8?q?J=C3=BCrgen?= <j@relay.zem.test>\n") +
                               "Text.\n", true},
    {"RawUtf8Headers", Header("Gr\xc3\xbc\xc3\x9f" "e", kEightBitType) + "K\xc3\xb6ln\n", false},
    {"BareCrEndsALine", Header("Cr") + "line\rnext\r\rafter two\n", true},
    {"Line998", Header("Long") + std::string(998, 'x') + "\n." + std::string(997, 'y') + "\n", true},
    {"NoLineEndAtTheEnd", Header("End") + "last line", true},
    {"LineEndsAcrossBlocks", Header("Blocks") + kEveryLength, true},
    // Postfix's cleanup takes a Bcc field out itself; the library never does.
    {"BccLineKept", Header("Bcc", "Bcc: <hidden@relay.zem.test>\n") + "Text.\n", false},
};

void PrintTo(const PreparedRow &row, std::ostream *out) { *out << row.name; }

class PreparedTable : public SmtpTest, public ::testing::WithParamInterface<PreparedRow> {};

// The test server with a SIZE above the 50 MiB message.
SmtpServerOptions LargeSize() {
    SmtpServerOptions options;
    options.extraArgs = {"--size", kTestServerSize};
    return options;
}

// Waits until the server has stored `count` messages.
bool Holds(const SmtpServer &server, int count) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRelayWaitMs);
    while (server.CountMessages() < count) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Sends with EHLO and, where the server offers it, the envelope pipelined (the strict
// Postfix drops a client that pipelines out of turn).
int32_t SendTo(const std::string &host, uint16_t port, const char *recipients, const std::string &message,
               int32_t chunking = 0) {
    zemIntegerParam(0, ZEM_SMTP_PORT, port);
    zemIntegerParam(0, ZEM_CHUNKING, chunking);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    int32_t rc = zemSmtpConnect(0, host.c_str(), "Sender <sender@example.com>", nullptr);
    if (rc == 0) rc = zemSendMessage(0, recipients, message.c_str());
    zemClose(0);
    return rc;
}

TEST_P(PreparedTable, ArrivesAsGiven) {
    const PreparedRow &row = GetParam();
    SmtpServer server(LargeSize());
    StartServer(server);
    ASSERT_EQ(SendTo("127.0.0.1", server.port(), "<a@relay.zem.test>", row.message), 0) << ErrorText(-1);
    ASSERT_TRUE(Holds(server, 1));
    EXPECT_EQ(server.Message(1), WithCrLf(row.message));
    // SIZE= names the message's octets with CR LF line ends (RFC 1870 section 3).
    const std::string size = "SIZE=" + std::to_string(WithCrLf(row.message).size());
    EXPECT_NE(server.Transcript(1).find(size), std::string::npos) << server.Transcript(1);
    const bool eightBit = row.message.find_first_of("\x80\xc3\xbc\x9f\xb6") != std::string::npos;
    EXPECT_EQ(server.Transcript(1).find("BODY=8BITMIME") != std::string::npos, eightBit);
    if (!row.viaPostfix) return;

    PostfixServer postfix(server.port());
    ASSERT_TRUE(postfix.Start()) << postfix.Problem();
    ASSERT_EQ(SendTo(postfix.Address(), postfix.Port(), "<a@relay.zem.test>", row.message), 0) << postfix.Log();
    ASSERT_TRUE(Holds(server, 2)) << postfix.Log();
    EXPECT_EQ(AfterReceived(server.Message(2)), WithCrLf(row.message));
}

// Postfix's log once it has noted the session's command counts ("bdat=3 quit=1
// commands=6"), which it does when the client has gone.
std::string SessionLog(const PostfixServer &postfix) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRelayWaitMs);
    while (postfix.Log().find(" commands=") == std::string::npos && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return postfix.Log();
}

// In BDAT chunks through Postfix (which offers CHUNKING): the same bytes arrive, and its
// log counts BDAT commands and no DATA.
TEST_P(PreparedTable, ArrivesInChunksThroughPostfix) {
    const PreparedRow &row = GetParam();
    if (!row.viaPostfix) GTEST_SKIP() << "not a row for Postfix";
    SmtpServer server(LargeSize());
    StartServer(server);
    PostfixServer postfix(server.port());
    ASSERT_TRUE(postfix.Start()) << postfix.Problem();
    ASSERT_EQ(SendTo(postfix.Address(), postfix.Port(), "<a@relay.zem.test>", row.message, 1), 0) << postfix.Log();
    ASSERT_TRUE(Holds(server, 1)) << postfix.Log();
    EXPECT_EQ(AfterReceived(server.Message(1)), WithCrLf(row.message));
    const std::string log = SessionLog(postfix);
    EXPECT_NE(log.find(" bdat="), std::string::npos) << log;
    EXPECT_EQ(log.find(" data="), std::string::npos) << log;
}

// A 5 MiB base64 attachment from a file goes in many chunks and arrives whole.
TEST_F(SmtpTest, FiveMebibytesInChunksThroughPostfix) {
    SmtpServer server(LargeSize());
    StartServer(server);
    std::string message = Header("Attached", "Content-Type: multipart/mixed; boundary=\"b\"\n") +
                          "--b\nContent-Type: text/plain\n\nSee the file.\n--b\nContent-Type: application/octet-stream\n"
                          "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"a.bin\"\n\n";
    const std::string line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\n";
    while (message.size() < (5u << 20)) message += line;
    message += "--b--\n";
    const std::string path = scratch_ + "/attached.eml";
    WriteFileBytes(path, message);
    PostfixServer postfix(server.port());
    ASSERT_TRUE(postfix.Start()) << postfix.Problem();
    ASSERT_EQ(SendTo(postfix.Address(), postfix.Port(), "<a@relay.zem.test>", "@" + path, 1), 0) << postfix.Log();
    ASSERT_TRUE(Holds(server, 1)) << postfix.Log();
    EXPECT_TRUE(AfterReceived(server.Message(1)) == WithCrLf(message));
    const std::string log = SessionLog(postfix);
    EXPECT_NE(log.find(" bdat="), std::string::npos) << log;
    EXPECT_EQ(log.find(" bdat=1 "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Messages, PreparedTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PreparedRow> &info) { return std::string(info.param.name); });

using PreparedRefusals = SmtpTest;

// What cannot go is refused before MAIL FROM: nothing of it reaches the server, and the
// connection stays for the next message.
TEST_F(PreparedRefusals, RefusedBeforeMailAndTheConnectionKept) {
    SmtpServer server;
    StartServer(server);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    ASSERT_EQ(Connect(server), 0);
    const struct {
        std::string message;
        int32_t code;
    } cases[] = {
        {Header("Long") + std::string(999, 'x') + "\n", ZEM_LINE_TOO_LONG},
        {Header("Long") + "a\r\n" + std::string(1500, 'x'), ZEM_LINE_TOO_LONG},
    };
    for (const auto &refused : cases) {
        EXPECT_EQ(zemSendMessage(0, "<a@x.test>", refused.message.c_str()), refused.code);
    }
    EXPECT_EQ(ErrorText(ZEM_LINE_TOO_LONG), "A line of the message is longer than 998 characters. (line 9)");
    // A file with a NUL byte: mail cannot carry it.
    const std::string nulFile = scratch_ + "/nul.eml";
    WriteFileBytes(nulFile, Header("Nul") + std::string("a\0b\n", 4));
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", ("@" + nulFile).c_str()), ZEM_NUL_IN_MESSAGE);
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", ("@" + scratch_ + "/missing.eml").c_str()), ZEM_CANNOT_OPEN_FILE);
    const std::string good = Header("Good") + ".Text.\n";
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", good.c_str()), 0);
    // The statistics of zemSendEmail: the bytes read, and the lines sent with their CR LF
    // and the stuffed dot.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BYTES_READ), static_cast<int32_t>(good.size()));
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT), static_cast<int32_t>(WithCrLf(good).size() + 1));
    ASSERT_TRUE(Holds(server, 1));
    EXPECT_EQ(Occurrences(server.Transcript(1), "MAIL FROM"), 1);
    EXPECT_EQ(server.Message(1), WithCrLf(good));
    zemClose(0);
}

TEST_F(PreparedRefusals, EightBitNeedsTheServersOffer) {
    SmtpServer server;
    StartServer(server);
    // HELO: no extension is offered.
    ASSERT_EQ(Connect(server), 0);
    const std::string message = Header("Eight", kEightBitType) + "Gr\xc3\xbc\xc3\x9f" "e\n";
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", message.c_str()), ZEM_NO_8BITMIME);
    zemClose(0);
}

// 50 MiB from a file: streamed to the test server (SIZE declared), and refused before MAIL
// by Postfix, whose SIZE is 10240000.
TEST_F(PreparedRefusals, FiftyMebibytesFromAFile) {
    SmtpServer server(LargeSize());
    StartServer(server);
    std::string message = Header("Big");
    const std::string line = std::string(76, 'b') + "\n";
    while (message.size() < (50u << 20)) message += line;
    const std::string path = scratch_ + "/big.eml";
    WriteFileBytes(path, message);
    const std::string argument = "@" + path;
    ASSERT_EQ(SendTo("127.0.0.1", server.port(), "<a@relay.zem.test>", argument), 0) << ErrorText(-1);
    ASSERT_TRUE(Holds(server, 1));
    EXPECT_TRUE(server.Message(1) == WithCrLf(message));
    EXPECT_NE(server.Transcript(1).find("SIZE=" + std::to_string(WithCrLf(message).size())), std::string::npos);

    PostfixServer postfix(server.port());
    ASSERT_TRUE(postfix.Start()) << postfix.Problem();
    EXPECT_EQ(SendTo(postfix.Address(), postfix.Port(), "<a@relay.zem.test>", argument), ZEM_MESSAGE_TOO_LARGE);
}

// Over STARTTLS, with the profile and no user name: the server offers AUTH once the
// connection is secure, which the profile leaves alone, and the message arrives whole.
TEST_F(PreparedRefusals, OverStartTlsWithTheProfile) {
    SmtpServerOptions options;
    options.user = "ann";
    options.password = "secret";
    options.extraArgs = {"--starttls", "--tls-cert", TestCertificates().serverCert, "--tls-key",
                         TestCertificates().serverKey};
    SmtpServer server(options);
    StartServer(server);
    zemIntegerParam(0, ZEM_PROFILE, 1);
    zemTlsMode(0, ZEM_TLS_STARTTLS);
    zemTlsParam(0, ZEM_TLS_CA_FILE, TestCertificates().caFile.c_str());
    ASSERT_EQ(Connect(server), 0) << ErrorText(ZEM_SMTP_ERROR);
    const std::string message = Header("Tls", kEightBitType) + "Gr\xc3\xbc\xc3\x9f" "e\n.\n";
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", message.c_str()), 0) << ErrorText(ZEM_SMTP_ERROR);
    zemClose(0);
    zemIntegerParam(0, ZEM_PROFILE, 0);
    zemTlsMode(0, ZEM_TLS_OFF);
    ASSERT_TRUE(Holds(server, 1));
    EXPECT_EQ(server.Message(1), WithCrLf(message));
}

// A DKIM-signed message (dkimpy, RFC 6376, simple body canonicalization: every body byte
// counts) still verifies after the trip to the test server and through Postfix.
TEST_F(PreparedRefusals, DkimSignatureSurvivesTheTrip) {
    const std::string tool = std::string(ZEM_TEST_SOURCE_DIR) + "/tests/e2e/smtp/dkim_tool.py";
    std::string output;
    const std::string key = scratch_ + "/dkim.pem";
    ASSERT_EQ(RunProgram({"/usr/bin/openssl", "genrsa", "-out", key, "2048"}, &output), 0) << output;
    const std::string plain = scratch_ + "/plain.eml", signedPath = scratch_ + "/signed.eml";
    WriteFileBytes(plain, WithCrLf(Header("Signed", kEightBitType) + "Gr\xc3\xbc\xc3\x9f" "e,\n.\n..dots\n\nAnn\n"));
    ASSERT_EQ(RunProgram({"/usr/bin/python3", tool, "sign", key, plain, signedPath}, &output), 0) << output;
    SmtpServer server;
    StartServer(server);
    PostfixServer postfix(server.port());
    ASSERT_TRUE(postfix.Start()) << postfix.Problem();
    const std::string argument = "@" + signedPath;
    ASSERT_EQ(SendTo("127.0.0.1", server.port(), "<a@relay.zem.test>", argument), 0);
    ASSERT_EQ(SendTo(postfix.Address(), postfix.Port(), "<a@relay.zem.test>", argument), 0) << postfix.Log();
    ASSERT_TRUE(Holds(server, 2)) << postfix.Log();
    for (int n = 1; n <= 2; ++n) {
        output.clear();
        EXPECT_EQ(RunProgram({"/usr/bin/python3", tool, "verify", key, server.MessagePath(n)}, &output), 0) << output;
        EXPECT_EQ(output, "pass\n") << n;
    }
}

}  // namespace
}  // namespace zemtest
