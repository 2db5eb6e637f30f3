// A POP3 server that cannot prove it knows the password (RFC 5802 section 9): a wrong
// signature in the server-final message, none at all (an "+OK" in its place), the
// server's e= error, a server-first message outside the grammar. Each fails the log-in
// with -63 and its reason, and nothing more is sent. And the binding of a SCRAM log-in to
// its TLS session, judged by a scripted server that computes its side with OpenSSL.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault_fixture.h"
#include "support/scram_server.h"
#include "support/tls_certs.h"

namespace zemtest {
namespace {

// The server-first message for the client-first message on the AUTH line.
std::string ServerFirst(const std::string &authLine) {
    const std::string prefix = "AUTH SCRAM-SHA-256 ";
    if (authLine.compare(0, prefix.size(), prefix) != 0) return "-ERR unexpected\r\n";
    const std::string clientFirst = Decode(authLine.substr(prefix.size(), authLine.size() - prefix.size() - 2));
    const size_t nonce = clientFirst.find(",r=");
    if (nonce == std::string::npos) return "-ERR no nonce\r\n";
    return "+ " + Encode("r=" + clientFirst.substr(nonce + 3) + "srv-part,s=" + Encode("salt-bytes") + ",i=4096") +
           "\r\n";
}

struct ScramFault {
    const char *name;
    bool badServerFirst;  // the server-first message itself is broken
    std::string final;    // the server's answer to the client-final message
    const char *text;     // in zemErrorText
};

const ScramFault kScramFaults[] = {
    {"WrongSignature", false, "+ " + Encode("v=" + Encode(std::string(32, 'x'))) + "\r\n",
     "The server's SCRAM signature is wrong."},
    {"OkWithoutSignature", false, "+OK logged in\r\n", "The server's SCRAM signature is wrong."},
    {"ServerError", false, "+ " + Encode("e=invalid-proof") + "\r\n",
     "The server refused the SCRAM log-in: invalid-proof."},
    {"Refused", false, "-ERR [AUTH] authentication failed\r\n", "-ERR [AUTH] authentication failed"},
    {"ServerFirstOutsideTheGrammar", true, "", "The server's SCRAM message is not valid (RFC 5802)."},
};

void PrintTo(const ScramFault &row, std::ostream *out) { *out << row.name; }

class ScramFaults : public FaultTest, public ::testing::WithParamInterface<ScramFault> {};

TEST_P(ScramFaults, FailTheLogIn) {
    const ScramFault &row = GetParam();
    {
        ScriptedPeer peer;
        peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("+OK\r\nSASL PLAIN SCRAM-SHA-256\r\n.\r\n");
        if (row.badServerFirst) {
            peer.ReadLine().Send("+ " + Encode("s=c2FsdA==,r=abc") + "\r\n");
        } else {
            peer.Answer(ServerFirst).ReadLine().Send(row.final);
        }
        peer.WaitClose();
        EXPECT_EQ(Pop3Connect(peer), ZEM_POP3_ERROR);
        char text[512] = {};
        zemErrorText(0, ZEM_POP3_ERROR, text, sizeof text);
        EXPECT_NE(std::string(text).find(row.text), std::string::npos) << text;
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        // The AUTH line and (but for a broken server-first message) the client-final
        // message; nothing after the failure, no password in any form.
        const std::vector<std::string> lines = peer.lines();
        EXPECT_EQ(lines.size(), row.badServerFirst ? 2u : 3u);
        EXPECT_EQ(lines.size() > 1 ? lines[1].rfind("AUTH SCRAM-SHA-256 ", 0) : 1u, 0u);
        EXPECT_EQ(peer.received().find("p\r\n"), std::string::npos);
        EXPECT_EQ(peer.received().rfind("\r\n\r\n"), std::string::npos) << "no empty response was sent";
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, ScramFaults, ::testing::ValuesIn(kScramFaults),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemtest

namespace zemtest {
namespace {

// Over TLS 1.3 the -PLUS form binds the log-in to the session; a caller that refuses the
// -PLUS forms gets the plain form with "n", never the "y" that would tell the server it
// offered none.
TEST_F(FaultTest, ScramBindsTheLogInToTheTlsSession) {
    const TlsCertificates &certs = TestCertificates();
    ASSERT_TRUE(certs.ok);
    struct Row {
        int32_t allowed;
        const char *mechanism;
        const char *gs2Header;
    } rows[] = {
        {0, "SCRAM-SHA-256-PLUS", "p=tls-exporter,,"},
        {ZEM_MECH_SCRAM_SHA_256, "SCRAM-SHA-256", "n,,"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mechanism);
        {
            ScriptedPeer peer;
            ScramServer server(peer, row.gs2Header);
            server.SetMechanism(row.mechanism);
            peer.Accept().StartTls(certs.serverCert, certs.serverKey).Send("+OK ready\r\n").Expect("CAPA\r\n")
                .Send("+OK\r\nSASL SCRAM-SHA-256-PLUS SCRAM-SHA-256 PLAIN\r\n.\r\n")
                .Answer([&server](const std::string &line) { return server.First(line); })
                .Answer([&server](const std::string &line) { return server.Final(line); })
                .Expect("\r\n").Send("+OK logged in\r\n").Expect("QUIT\r\n").Send("+OK bye\r\n").WaitClose();
            zemTlsMode(0, ZEM_TLS_IMPLICIT);
            zemTlsParam(0, ZEM_TLS_CA_FILE, certs.caFile.c_str());
            zemIntegerParam(0, ZEM_SASL_MECHANISMS, row.allowed);
            EXPECT_EQ(Pop3Connect(peer), 0);
            EXPECT_EQ(zemClose(0), 0);
            EXPECT_TRUE(peer.Finish()) << peer.failures();
            EXPECT_EQ(server.refusal(), "");
        }
        ExpectNothingHeld();
    }
}

}  // namespace
}  // namespace zemtest
