// How long the server can hold a call: a reply (an EHLO reply, a CAPA or UIDL listing)
// must come whole within the reply time-out from its command, however it streams or
// trickles in, and one step reads a bounded part of it; a message's transfer fails only
// when nothing has arrived for the time-out, a TLS record that arrives a few bytes at a
// time included.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault_fixture.h"
#include "support/tls_certs.h"

namespace zemtest {
namespace {

// 1 MiB of short EHLO continuation lines (short lines make the reading slower than the
// sending, so the socket never runs dry).
std::string EhloFlood() {
    std::string line = "250-X\r\n";
    std::string flood;
    while (flood.size() < (1u << 20)) flood += line;
    return flood;
}

class BoundedSteps : public FaultTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        ASSERT_TRUE(certs_.ok) << "openssl could not make the test certificates";
    }

    // Accepts, and under TLS takes the handshake; the client is set up to match.
    ScriptedPeer &Begin(ScriptedPeer &peer) {
        peer.Accept();
        if (GetParam()) {
            peer.StartTls(certs_.serverCert, certs_.serverKey);
            zemTlsMode(0, ZEM_TLS_IMPLICIT);
            zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str());
        }
        return peer;
    }

    const TlsCertificates &certs_ = TestCertificates();
};

// An EHLO reply that keeps streaming (here 48 MiB, more than one step could read within
// the time-out) ends the connect with the time-out instead of being read to its end in
// one step.
TEST_P(BoundedSteps, EhloReplyThatKeepsStreaming) {
    {
        ScriptedPeer peer;
        Begin(peer).Send("220 ready\r\n").Expect("EHLO example.com\r\n").Send("250-hello\r\n");
        const std::string flood = EhloFlood();
        for (int i = 0; i < 48; ++i) peer.Send(flood);
        peer.Send("250 end\r\n").WaitClose();
        zemIntegerParam(0, ZEM_USE_EHLO, 1);
        EXPECT_EQ(SmtpConnect(peer), ZEM_TIMED_OUT);
        peer.Finish();
    }
    ExpectNothingHeld();
}

// A CAPA listing trickled a line at a time, each line well within the time-out, but the
// whole beyond it: the connect fails and no credential is sent.
TEST_P(BoundedSteps, CapaListingTrickled) {
    {
        ScriptedPeer peer;
        std::string lines;
        for (int i = 0; i < 8; ++i) lines += "X-CAPABILITY-" + std::to_string(i) + "\r\n";
        Begin(peer).Send("+OK ready\r\n").Expect("CAPA\r\n").Send("+OK\r\n")
            .Trickle(lines, 17, kFaultWait / 3).Send(".\r\n").WaitClose();
        EXPECT_EQ(Pop3Connect(peer), ZEM_TIMED_OUT);
        peer.Finish();
        EXPECT_EQ(peer.received(), "CAPA\r\n");
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Transports, BoundedSteps, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Tls" : "Plain"); });

// The listings of UIDL (zemGetEmailUID, zemListEmails) come whole within the time-out
// from the command.
struct TrickledListing {
    const char *name;
    std::function<int32_t()> call;
};

const TrickledListing kTrickledListings[] = {
    {"UidList",
     [] {
         char buffer[512];
         return zemGetEmailUID(0, -1, buffer, sizeof buffer);
     }},
    {"ListingOfIds",
     [] {
         char buffer[512];
         return zemListEmails(0, ZEM_LIST_UIDS, buffer, sizeof buffer);
     }},
};

void PrintTo(const TrickledListing &row, std::ostream *out) { *out << row.name; }

class TrickledListings : public FaultTest, public ::testing::WithParamInterface<TrickledListing> {};

TEST_P(TrickledListings, FailAtTheTimeOut) {
    {
        ScriptedPeer peer;
        std::string lines;
        for (int i = 1; i <= 8; ++i) lines += std::to_string(i) + " uid-" + std::to_string(i) + "\r\n";
        Pop3LogIn(peer).Expect("UIDL\r\n").Send("+OK\r\n").Trickle(lines, 8, kFaultWait / 3).Send(".\r\n")
            .WaitClose();
        ASSERT_EQ(Pop3Connect(peer), 0);
        EXPECT_EQ(GetParam().call(), ZEM_TIMED_OUT);
        peer.Finish();
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, TrickledListings, ::testing::ValuesIn(kTrickledListings),
                         [](const auto &info) { return std::string(info.param.name); });

// A message whose bytes keep coming, a few at a time, is downloaded whole though no line
// is complete within the time-out: over TLS one record of 16 KB (its lines come only with
// the whole record), in clear one line longer than a read's piece.
class SlowTransfers : public FaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SlowTransfers, AreDownloadedWhole) {
    const TlsCertificates &certs = TestCertificates();
    ASSERT_TRUE(certs.ok);
    const bool tls = GetParam();
    std::string message = "Subject: slow\r\n\r\n";
    if (tls) {
        while (message.size() < 16000) message += std::string(70, 'b') + "\r\n";
    } else {
        message += std::string(1100, 'b') + "\r\n";
    }
    {
        ScriptedPeer peer;
        peer.Accept();
        if (tls) peer.StartTls(certs.serverCert, certs.serverKey);
        peer.Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown command\r\n").Expect("USER u\r\n")
            .Send("+OK\r\n").Expect("PASS p\r\n").Send("+OK logged in\r\n").Expect("RETR 1\r\n");
        // About three times the time-out in all, a piece every millisecond or two.
        const std::string reply = "+OK\r\n" + message + ".\r\n";
        if (tls) {
            peer.TrickleRecords(reply, 16, 1);
        } else {
            peer.Trickle(reply, 1, 1);
        }
        peer.Expect("QUIT\r\n").Send("+OK bye\r\n").WaitClose();
        if (tls) {
            zemTlsMode(0, ZEM_TLS_IMPLICIT);
            zemTlsParam(0, ZEM_TLS_CA_FILE, certs.caFile.c_str());
        }
        ASSERT_EQ(Pop3Connect(peer), 0);
        zemIntegerParam(0, ZEM_DECODER_STATE, 1);
        zemIntegerParam(0, ZEM_RAW_MESSAGE, 1);
        EXPECT_EQ(zemGetEmailFile(0, 1, "slow.eml", scratch_.c_str(), scratch_.c_str()), 0);
        EXPECT_EQ(ReadFile(scratch_ + "/slow.eml"), message);
        EXPECT_EQ(zemClose(0), 0);
        EXPECT_TRUE(peer.Finish(20000)) << peer.failures();
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Transports, SlowTransfers, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Tls" : "Plain"); });

}  // namespace
}  // namespace zemtest
