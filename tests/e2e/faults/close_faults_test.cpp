// The close of a connection the server has reset: zemClose ends at once with a clear
// code, over plain TCP and TLS, with auto-call on and off, whether or not bytes the
// client never read were waiting when the reset came, after a multi-line reply (a POP3
// UIDL list, an SMTP EHLO reply) read in full; and a close after a reset that came with
// the reply frees the socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fault_fixture.h"
#include "support/tls_certs.h"

namespace zemtest {
namespace {

using Clock = std::chrono::steady_clock;

// A close that has not ended by then has hung: the watchdog aborts it.
constexpr int kHangLimitMs = 3000;
// The close begins this long after the peer's reset, which has then come.
constexpr int kCloseAfterMs = 100;

enum class Transport { kPlain, kImplicitTls, kUpgradedTls };

struct ResetRow {
    const char *name;
    bool pop3;
    Transport transport;
    bool autoCall;
    bool unreadData;  // bytes follow the reply that the client never reads
    bool withReply;   // the reset follows the reply at once, before the client reads it
};

const ResetRow kResetRows[] = {
    {"Pop3PlainAutoOn", true, Transport::kPlain, true, false, false},
    {"Pop3PlainAutoOff", true, Transport::kPlain, false, false, false},
    {"Pop3TlsAutoOn", true, Transport::kImplicitTls, true, false, false},
    {"Pop3TlsAutoOff", true, Transport::kImplicitTls, false, false, false},
    {"Pop3StlsAutoOn", true, Transport::kUpgradedTls, true, false, false},
    {"Pop3TlsAutoOnUnreadData", true, Transport::kImplicitTls, true, true, false},
    {"Pop3TlsAutoOffUnreadData", true, Transport::kImplicitTls, false, true, false},
    {"Pop3PlainAutoOnUnreadData", true, Transport::kPlain, true, true, false},
    {"SmtpPlainAutoOn", false, Transport::kPlain, true, false, false},
    {"SmtpTlsAutoOn", false, Transport::kImplicitTls, true, false, false},
    {"SmtpTlsAutoOff", false, Transport::kImplicitTls, false, false, false},
    {"SmtpStartTlsAutoOn", false, Transport::kUpgradedTls, true, false, false},
    {"SmtpTlsAutoOnUnreadData", false, Transport::kImplicitTls, true, true, false},
    // The EHLO reply is read 200 ms after the command: the reset has come by then.
    {"SmtpPlainResetWithTheReply", false, Transport::kPlain, true, false, true},
    {"SmtpTlsResetWithTheReplyAutoOff", false, Transport::kImplicitTls, false, false, true},
};

void PrintTo(const ResetRow &row, std::ostream *out) { *out << row.name; }

class ResetBeforeClose : public FaultTest, public ::testing::WithParamInterface<ResetRow> {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        ASSERT_TRUE(certs_.ok) << "openssl could not make the test certificates";
    }

    // The peer's side up to the multi-line reply, then the reset.
    void Script(ScriptedPeer &peer, const ResetRow &row) {
        peer.Accept();
        if (row.transport == Transport::kImplicitTls) peer.StartTls(certs_.serverCert, certs_.serverKey);
        const std::string unread = row.unreadData ? "+OK a reply nobody asked for\r\n" : "";
        if (row.pop3) {
            peer.Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown command\r\n");
            if (row.transport == Transport::kUpgradedTls) {
                peer.Expect("STLS\r\n").Send("+OK go ahead\r\n").StartTls(certs_.serverCert, certs_.serverKey);
            }
            peer.Expect("USER u\r\n").Send("+OK\r\n").Expect("PASS p\r\n").Send("+OK in\r\n")
                .Expect("UIDL\r\n").Send("+OK\r\n1 uid-1\r\n2 uid-2\r\n.\r\n" + unread);
        } else {
            peer.Send("220 ready\r\n").Expect("EHLO example.com\r\n");
            if (row.transport == Transport::kUpgradedTls) {
                peer.Send("250-hello\r\n250 STARTTLS\r\n").Expect("STARTTLS\r\n").Send("220 go ahead\r\n")
                    .StartTls(certs_.serverCert, certs_.serverKey).Expect("EHLO example.com\r\n");
            }
            peer.Send("250-hello\r\n250-SIZE 100000\r\n250-8BITMIME\r\n250 HELP\r\n" + unread);
        }
        // The reset follows once the client has read the reply (or at once).
        if (!row.withReply) {
            peer.Call([this] {
                for (int i = 0; i < kHangLimitMs && !replyRead_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        }
        peer.Reset();
    }

    // The session up to the close: the multi-line reply is read in full.
    void Converse(ScriptedPeer &peer, const ResetRow &row) {
        const int32_t mode = row.transport == Transport::kPlain          ? ZEM_TLS_OFF
                             : row.transport == Transport::kImplicitTls ? ZEM_TLS_IMPLICIT
                                                                        : ZEM_TLS_STARTTLS;
        ASSERT_EQ(zemTlsMode(0, mode), 1);
        ASSERT_EQ(zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str()), 1);
        if (row.pop3) {
            ASSERT_EQ(Pop3Connect(peer), 0);
            char uids[256] = {};
            EXPECT_EQ(zemGetEmailUID(0, -1, uids, sizeof uids), 23);
            EXPECT_STREQ(uids, "+OK\r\n1 uid-1\r\n2 uid-2\r\n");
        } else {
            zemIntegerParam(0, ZEM_USE_EHLO, 1);
            ASSERT_EQ(SmtpConnect(peer), 0);
        }
    }

    // zemClose (auto-call on) or zemClose and the driver steps (auto-call off), aborted by
    // a watchdog when it has not ended within kHangLimitMs: its result and its time.
    int32_t TimedClose(bool autoCall, int *elapsedMs, bool *hung) {
        zemIntegerParam(0, ZEM_AUTO_CALL, autoCall ? 1 : 0);
        const Clock::time_point start = Clock::now();
        std::atomic<bool> done{false};
        std::atomic<bool> aborted{false};
        std::thread watchdog([&] {
            while (!done && Clock::now() - start < std::chrono::milliseconds(kHangLimitMs)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!done) {
                aborted = true;
                zemAbort(0);
            }
        });
        int32_t rc = zemClose(0);
        if (!autoCall && rc == 0) {
            // zemClose armed the driver (or had nothing to do): it runs until it ends.
            while ((rc = zemDriver(0)) > 0 && !aborted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
        watchdog.join();
        *elapsedMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        *hung = aborted;
        return rc;
    }

    const TlsCertificates &certs_ = TestCertificates();
    std::atomic<bool> replyRead_{false};
};

TEST_P(ResetBeforeClose, EndsTheCloseAtOnce) {
    const ResetRow &row = GetParam();
    int elapsedMs = 0;
    bool hung = false;
    int32_t rc = 0;
    {
        ScriptedPeer peer;
        Script(peer, row);
        Converse(peer, row);
        replyRead_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kCloseAfterMs));
        rc = TimedClose(row.autoCall, &elapsedMs, &hung);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    EXPECT_FALSE(hung) << "zemClose did not end";
    // Without a reply wait: the reset is known before QUIT is sent.
    EXPECT_LT(elapsedMs, kFaultWait) << "the close waited";
    // QUIT cannot be sent on a reset connection (-52), the same code over TLS as over TCP;
    // bytes that came before the reset and were never read are no answer to QUIT (-84).
    // A reset read with the reply has ended the connection before the close: nothing to
    // send QUIT to.
    EXPECT_EQ(rc, row.withReply ? 0 : row.unreadData ? ZEM_OUT_OF_STEP : ZEM_WRITE_ERROR);
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, ResetBeforeClose, ::testing::ValuesIn(kResetRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemtest
