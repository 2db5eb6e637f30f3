// SMTP conversations broken by the server: closes and resets at every phase, replies
// that never end, are far too long, are garbage, or trickle in. Each fails with a clear
// code (or succeeds when it should), and the channel keeps no socket or file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <functional>
#include <string>

#include "fault_fixture.h"

namespace zemtest {
namespace {

struct GreetingFault {
    const char *name;
    std::function<void(ScriptedPeer &)> script;
    int32_t code;  // of zemSmtpConnect
};

const GreetingFault kGreetingFaults[] = {
    {"CloseBeforeGreeting", [](ScriptedPeer &p) { p.Accept().Close(); }, ZEM_LINK_CLOSED},
    // The pause lets the connect finish first: a reset that comes before fails the connect.
    {"ResetBeforeGreeting", [](ScriptedPeer &p) { p.Accept().Silent(kFaultWait / 3).Reset(); },
     ZEM_LINK_CLOSED},
    {"MultiLineReplyWithoutLastLine",
     [](ScriptedPeer &p) { p.Accept().Send("220-one\r\n220-two\r\n").Silent(3 * kFaultWait).Close(); },
     ZEM_TIMED_OUT},
    {"MultiLineReplyCutByClose",
     [](ScriptedPeer &p) { p.Accept().Send("220-one\r\n220-two\r\n").Close(); }, ZEM_LINK_CLOSED},
    {"MebibyteLine",
     [](ScriptedPeer &p) { p.Accept().Send("220 " + std::string(1 << 20, 'x') + "\r\n").WaitClose(); },
     ZEM_RESPONSE_OVERFLOW},
    {"GarbageLastLine", [](ScriptedPeer &p) { // NULs, control and high bytes; the fourth byte is a space, as on a last line.
         p.Accept().Send(Bytes("\0\0\0 \x01\xff\xfe garbage\r\n")).WaitClose(); },
     ZEM_SMTP_ERROR},
    // A line that is no reply line (RFC 5321 section 4.2: three digits first) ends the
    // reply: it is refused at once, not waited on for a last line.
    {"GarbageWithoutEnd",
     [](ScriptedPeer &p) {
         p.Accept().Send(Bytes("\x01\x02\0garbage\r\n\xff\r\n")).Silent(3 * kFaultWait).Close();
     },
     ZEM_SMTP_ERROR},
    {"GreetingTrickledWithinTheDeadline",
     [](ScriptedPeer &p) {
         p.Accept().Trickle("220 ready\r\n", 1, 15).Expect("HELO example.com\r\n")
             .Trickle("250 hello\r\n", 1, 15).WaitClose();
     },
     0},
    {"GreetingTrickledBeyondTheDeadline",
     [](ScriptedPeer &p) {
         p.Accept().Trickle("220 a greeting that takes far too long\r\n", 1, 30).WaitClose();
     },
     ZEM_TIMED_OUT},
    // Only 250 answers HELO (this mend: any code below 400 was taken).
    {"HelloAnswered199",
     [](ScriptedPeer &p) { p.Accept().Send("220 ready\r\n").Expect("HELO example.com\r\n").Send("199 odd\r\n").WaitClose(); },
     ZEM_SMTP_ERROR},
    {"HelloAnswered334",
     [](ScriptedPeer &p) { p.Accept().Send("220 ready\r\n").Expect("HELO example.com\r\n").Send("334 what\r\n").WaitClose(); },
     ZEM_SMTP_ERROR},
    {"HelloAnsweredWithoutACode",
     [](ScriptedPeer &p) { p.Accept().Send("220 ready\r\n").Expect("HELO example.com\r\n").Send("0-x\r\n0 y\r\n").WaitClose(); },
     ZEM_SMTP_ERROR},
    // RFC 5321 section 4.2: a reply line begins with exactly three digits, then a space,
    // '-' or the line end (this mend: "25" and "2\"0" passed for codes below 400).
    {"GreetingCodeOfTwoDigits",
     [](ScriptedPeer &p) { p.Accept().Send("25 ready\r\n").WaitClose(); }, ZEM_SMTP_ERROR},
    {"GreetingCodeWithAQuote",
     [](ScriptedPeer &p) { p.Accept().Send("2\"0 ready\r\n").WaitClose(); }, ZEM_SMTP_ERROR},
    {"GreetingWithANulAfterItsCode",
     [](ScriptedPeer &p) { p.Accept().Send(Bytes("220\0ready\r\n")).WaitClose(); }, ZEM_SMTP_ERROR},
    // Only 220 greets (RFC 5321 section 4.3.2).
    {"GreetingAnswered250",
     [](ScriptedPeer &p) {
         p.Accept().Send("250 ready\r\n").Expect("HELO example.com\r\n").Send("250 hello\r\n").WaitClose();
     },
     ZEM_SMTP_ERROR},
    // RFC 5321 section 4.2.1: every line of a reply carries the same code.
    {"HelloReplyCodesDiffer",
     [](ScriptedPeer &p) {
         p.Accept().Send("220 ready\r\n").Expect("HELO example.com\r\n").Send("250-hello\r\n251 there\r\n")
             .WaitClose();
     },
     ZEM_SMTP_ERROR},
    {"HelloReplyNeverComes",
     [](ScriptedPeer &p) {
         p.Accept().Send("220 ready\r\n").Expect("HELO example.com\r\n").Silent(3 * kFaultWait).Close();
     },
     ZEM_TIMED_OUT},
};

void PrintTo(const GreetingFault &row, std::ostream *out) { *out << row.name; }

class GreetingFaults : public FaultTest, public ::testing::WithParamInterface<GreetingFault> {};

TEST_P(GreetingFaults, EndTheConnectWithTheirCode) {
    {
        ScriptedPeer peer;
        GetParam().script(peer);
        EXPECT_EQ(SmtpConnect(peer), GetParam().code);
        if (GetParam().code == 0) {
            EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 1);
        }
        zemAbort(0);

        peer.Finish();
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, GreetingFaults, ::testing::ValuesIn(kGreetingFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// A 334 where AUTH PLAIN's 235 is due is no log-in (RFC 4954 section 6; this mend: the
// connect succeeded and the mail then went out unauthenticated).
TEST_F(FaultTest, AuthAnsweredWith334IsNoLogIn) {
    {
        ScriptedPeer peer;
        peer.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n")
            .Send("250-hello\r\n250 AUTH PLAIN\r\n").ReadLine().Send("334 \r\n").WaitClose();
        zemIntegerParam(0, ZEM_USE_EHLO, 1);
        zemStringParam(0, ZEM_USER_NAME, "u");
        zemStringParam(0, ZEM_SMTP_PASSWORD, "p");
        EXPECT_EQ(SmtpConnect(peer), ZEM_SMTP_ERROR);
        zemAbort(0);
        peer.Finish();
        ASSERT_EQ(peer.lines().size(), 2u);
        EXPECT_EQ(peer.lines()[1].rfind("AUTH PLAIN ", 0), 0u) << peer.lines()[1];
    }
    ExpectNothingHeld();
}

// The steps of an AUTH exchange go on only on 334 (RFC 4954 section 4); any other reply
// ends the connect before the next secret line is sent (this mend: a 421 to the user name
// was answered with the password, a 235 to AUTH LOGIN with the user name).
struct AuthFault {
    const char *name;
    const char *mechanism;
    std::function<void(ScriptedPeer &)> afterAuth;  // the peer, after the AUTH line
    size_t linesSent;                               // by the client, EHLO and AUTH included
};

const AuthFault kAuthFaults[] = {
    {"LoginAnswered235", "LOGIN", [](ScriptedPeer &p) { p.Send("235 early\r\n").WaitClose(); }, 2},
    {"LoginChallengeOfTwoDigits", "LOGIN", [](ScriptedPeer &p) { p.Send("34 VXNlcm5hbWU6\r\n").WaitClose(); }, 2},
    {"UserNameAnswered421", "LOGIN",
     [](ScriptedPeer &p) { p.Send("334 VXNlcm5hbWU6\r\n").ReadLine().Send("421 closing\r\n").WaitClose(); }, 3},
    {"CramChallengeAnswered250", "CRAM-MD5", [](ScriptedPeer &p) { p.Send("250 ok\r\n").WaitClose(); }, 2},
};

void PrintTo(const AuthFault &row, std::ostream *out) { *out << row.name; }

class AuthFaults : public FaultTest, public ::testing::WithParamInterface<AuthFault> {};

TEST_P(AuthFaults, EndTheConnectBeforeTheNextSecret) {
    const AuthFault &row = GetParam();
    {
        ScriptedPeer peer;
        peer.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n")
            .Send(std::string("250-hello\r\n250 AUTH ") + row.mechanism + "\r\n")
            .Expect(std::string("AUTH ") + row.mechanism + "\r\n");
        row.afterAuth(peer);
        zemIntegerParam(0, ZEM_USE_EHLO, 1);
        zemStringParam(0, ZEM_USER_NAME, "u");
        zemStringParam(0, ZEM_SMTP_PASSWORD, "p");
        EXPECT_EQ(SmtpConnect(peer), ZEM_SMTP_ERROR);
        zemAbort(0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        const std::string received = peer.received();
        EXPECT_EQ(static_cast<size_t>(std::count(received.begin(), received.end(), '\n')), row.linesSent)
            << received;
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, AuthFaults, ::testing::ValuesIn(kAuthFaults),
                         [](const auto &info) { return std::string(info.param.name); });

struct SendFault {
    const char *name;
    std::function<void(ScriptedPeer &)> afterGreeting;
    int32_t code;  // of zemSendEmail
    int32_t rcptCount;
};

const SendFault kSendFaults[] = {
    {"CloseAfterMailFrom", [](ScriptedPeer &p) { p.Expect("MAIL FROM:<s@example.com>\r\n").Close(); },
     ZEM_LINK_CLOSED, 0},
    {"ResetAfterMailFrom", [](ScriptedPeer &p) { p.Expect("MAIL FROM:<s@example.com>\r\n").Reset(); },
     ZEM_LINK_CLOSED, 0},
    {"CloseAfterRecipient",
     [](ScriptedPeer &p) {
         p.Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n").Expect("RCPT TO:<a@x.test>\r\n").Close();
     },
     ZEM_LINK_CLOSED, 0},
    {"RecipientReplyWithoutLastLine",
     [](ScriptedPeer &p) {
         p.Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n").Expect("RCPT TO:<a@x.test>\r\n")
             .Send("250-accepted, but\r\n").Silent(3 * kFaultWait).Close();
     },
     ZEM_TIMED_OUT, 0},
    // RFC 5321 section 4.3.2: only 250 accepts the sender, only 250 and 251 a recipient,
    // only 354 asks for the message; another code below 400 ends the send (this mend:
    // they were taken for acceptance).
    {"MailAnswered199",
     [](ScriptedPeer &p) { p.Expect("MAIL FROM:<s@example.com>\r\n").Send("199 odd\r\n").WaitClose(); },
     ZEM_SMTP_ERROR, 0},
    {"RecipientAnswered199",
     [](ScriptedPeer &p) {
         p.Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n").Expect("RCPT TO:<a@x.test>\r\n")
             .Send("199 odd\r\n").WaitClose();
     },
     ZEM_SMTP_ERROR, 0},
    {"RecipientAnswered334",
     [](ScriptedPeer &p) {
         p.Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n").Expect("RCPT TO:<a@x.test>\r\n")
             .Send("334 VXNlcjo=\r\n").WaitClose();
     },
     ZEM_SMTP_ERROR, 0},
    {"DataAnswered250",
     [](ScriptedPeer &p) {
         p.Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n").Expect("RCPT TO:<a@x.test>\r\n")
             .Send("251 forwarded\r\n").Expect("DATA\r\n").Send("250 ok\r\n").WaitClose();
     },
     ZEM_SMTP_ERROR, 1},
};

void PrintTo(const SendFault &row, std::ostream *out) { *out << row.name; }

class SendFaults : public FaultTest, public ::testing::WithParamInterface<SendFault> {};

TEST_P(SendFaults, EndTheSendWithTheirCode) {
    {
        ScriptedPeer peer;
        SmtpGreeting(peer);
        GetParam().afterGreeting(peer);
        ASSERT_EQ(SmtpConnect(peer), 0);
        EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr), GetParam().code);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), GetParam().rcptCount);
        peer.Finish();
    }
    ExpectNothingHeld();
    // The connection is gone: a further send is refused at once.
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr), ZEM_NOT_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Rows, SendFaults, ::testing::ValuesIn(kSendFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// The first message is accepted; the server goes away while the second one streams its
// attachment. The first stays accepted, the second fails, and its file is closed.
TEST_F(FaultTest, ServerGoneInTheMiddleOfData) {
    const std::string attachment = scratch_ + "/big.bin";
    // Far more than the connection's buffers hold while the peer stops reading.
    constexpr int32_t kAttachmentBytes = 16 << 20;
    WriteFileBytes(attachment, std::string(kAttachmentBytes, 'a'));
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        {
            // Each command is answered once it has come (an answer sent before its
            // command would be out of step), the first message once all of it has.
            constexpr int kRead = kFaultWait / 2;
            ScriptedPeer peer;
            SmtpGreeting(peer);
            for (int message = 0; message < 2; ++message) {
                peer.ReadLine().Send("250 ok\r\n").ReadLine().Send("250 ok\r\n")
                    .ReadLine().Send("354 go ahead\r\n");
                if (message == 0) peer.ReadThrough(".\r\n").Send("250 accepted\r\n");
            }
            // It reads a little of the message (at most 1 MiB, however fast it comes),
            // stops reading, then goes.
            peer.Drain(kRead / 4, 1 << 20).Silent(kRead);
            if (reset) {
                peer.Reset();
            } else {
                peer.Close();
            }
            ASSERT_EQ(SmtpConnect(peer), 0);
            EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "first", "one", nullptr), 0);
            EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "second", "two",
                                   attachment.c_str()),
                      ZEM_WRITE_ERROR);
            EXPECT_TRUE(peer.Finish()) << peer.failures();
            const std::string received = peer.received();
            const std::string firstText = "\r\none\r\n\r\n.\r\n";
            size_t firstEnd = received.find(firstText);
            EXPECT_NE(firstEnd, std::string::npos);
            EXPECT_LT(firstEnd, received.rfind("MAIL FROM:"));
            EXPECT_EQ(received.find("\r\n.\r\n", firstEnd + firstText.size()), std::string::npos)
                << "the cut message must not look finished";
        }
        ExpectNothingHeld();
        EXPECT_LT(zemStatistics(0, ZEM_STAT_ATTACH_BYTES_READ), kAttachmentBytes);
    }
}

// The server takes DATA and then stops reading: the message fills the connection's
// buffers, the steps that follow find no room and return at once, and the send ends with
// the time-out. Only the failing step itself waits, in the close's linger for the unsent
// data, until the server goes.
TEST_F(FaultTest, ServerThatStopsReadingMidDataTimesOutWithoutAStepWaiting) {
    const std::string attachment = scratch_ + "/big.bin";
    WriteFileBytes(attachment, std::string(16 << 20, 'b'));
    constexpr int kSilentMs = 3000;
    {
        ScriptedPeer peer;
        SmtpGreeting(peer);
        peer.Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n")
            .Expect("RCPT TO:<a@x.test>\r\n").Send("250 ok\r\n")
            .Expect("DATA\r\n").Send("354 go ahead\r\n").Silent(kSilentMs).Close();
        ASSERT_EQ(SmtpConnect(peer), 0);
        zemIntegerParam(0, ZEM_AUTO_CALL, 0);
        ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", attachment.c_str()), 0);
        int32_t rc = 1;
        int64_t longestMs = 0;
        while (rc > 0) {
            auto before = std::chrono::steady_clock::now();
            rc = zemDriver(0);
            auto took = std::chrono::steady_clock::now() - before;
            if (rc > 0) {
                longestMs = std::max<int64_t>(
                    longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
            }
        }
        EXPECT_EQ(rc, ZEM_TIMED_OUT);
        EXPECT_LT(longestMs, 2 * kFaultWait) << "a step waited for the silent server";
        EXPECT_LT(zemStatistics(0, ZEM_STAT_ATTACH_BYTES_READ), 16 << 20);
        zemAbort(0);
        peer.Finish();
    }
    ExpectNothingHeld();
}

}  // namespace
}  // namespace zemtest
