// Mail over IPv6 against the real servers listening on ::1: a message sent to the aiosmtpd
// test server and fetched back from Dovecot, on both connect paths; the forms of an IPv6
// server name; a refused IPv6 address.
#include <gtest/gtest.h>

#include <string>

#include "ipv6_fixture.h"
#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr const char *kFrom = "Sender <sender@example.com>";
constexpr const char *kText = "Sent and fetched over IPv6.\n";

class Ipv6Mail : public Ipv6Test, public ::testing::WithParamInterface<int32_t> {};

TEST_P(Ipv6Mail, SendsAndFetchesOverIpv6) {
    SetBlocking(GetParam());
    DovecotServer dovecot;
    dovecot.ListenOn("::1");
    ASSERT_TRUE(dovecot.Start()) << dovecot.Log();
    SmtpServerOptions options;
    options.listen = "::1";
    options.maildir = dovecot.Maildir();
    SmtpServer smtp(options);
    ASSERT_TRUE(smtp.Start());

    zemIntegerParam(0, ZEM_SMTP_PORT, smtp.port());
    ASSERT_EQ(zemSmtpConnect(0, "::1", kFrom, nullptr), 0) << Log();
    EXPECT_EQ(DebugItem(ZEM_DEBUG_SERVER_IP), "::1");
    EXPECT_EQ(DebugItem(ZEM_DEBUG_LOCAL_IP), "::1");
    EXPECT_EQ(DebugItem(ZEM_DEBUG_SERVER_IP, 16), "");  // below a dotted quad's room
    ASSERT_EQ(zemSendEmail(0, "<rcpt@example.org>", nullptr, nullptr, "Over IPv6", kText, nullptr), 0) << Log();
    EXPECT_EQ(zemClose(0), 0);
    ASSERT_EQ(smtp.CountMessages(), 1);
    EXPECT_TRUE(Contains(smtp.Message(1), "Sent and fetched over IPv6.")) << smtp.Message(1);
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "Server = '::1'\r\nServerIP = ::1\r\n")) << log;
    EXPECT_TRUE(Contains(log, ", RemoteIP=::1, RemotePort=" + std::to_string(smtp.port()) + "\r\n")) << log;
    EXPECT_FALSE(Contains(log, "<102:")) << log;

    zemIntegerParam(0, ZEM_POP3_PORT, dovecot.Port());
    ASSERT_EQ(zemPop3Connect(0, "[::1]", DovecotServer::kUser, DovecotServer::kPassword), 0) << Log();
    EXPECT_EQ(DebugItem(ZEM_DEBUG_SERVER_IP), "::1");
    ASSERT_EQ(zemGetEmailCount(0), 1) << Log() << dovecot.Log();
    ASSERT_EQ(zemGetEmailFile(0, 1, "fetched.eml", scratch_.c_str(), scratch_.c_str()), 0) << Log();
    EXPECT_EQ(zemClose(0), 0);
    std::string fetched = ReadFile(scratch_ + "/fetched.eml");
    EXPECT_TRUE(Contains(fetched, "Subject: Over IPv6")) << fetched;
    EXPECT_TRUE(Contains(fetched, "Sent and fetched over IPv6.")) << fetched;
}

INSTANTIATE_TEST_SUITE_P(ConnectPaths, Ipv6Mail, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                             return std::string(info.param ? "Blocking" : "NonBlocking");
                         });

// Every form of an IPv6 address reaches the server on ::1; a malformed one fails as an
// unknown server, without a connect.
TEST_F(Ipv6Test, ServerNameForms) {
    SmtpServerOptions options;
    options.listen = "::1";
    SmtpServer smtp(options);
    ASSERT_TRUE(smtp.Start());
    zemIntegerParam(0, ZEM_SMTP_PORT, smtp.port());
    struct Row {
        const char *server;
        int32_t result;
    } rows[] = {
        {"::1", 0},
        {"[::1]", 0},
        {"0:0:0:0:0:0:0:1", 0},
        {"[0000::0001]", 0},
        {"[::1", ZEM_SERVER_NOT_FOUND},
        {"::1]", ZEM_SERVER_NOT_FOUND},
        {"[::1]:25", ZEM_SERVER_NOT_FOUND},
        {"[[::1]]", ZEM_SERVER_NOT_FOUND},
        {"[]", ZEM_SERVER_NOT_FOUND},
        {"[127.0.0.1]", ZEM_SERVER_NOT_FOUND},
        {"[localhost]", ZEM_SERVER_NOT_FOUND},
        {":::1", ZEM_SERVER_NOT_FOUND},
        {"1::2::3", ZEM_SERVER_NOT_FOUND},
        {"::1%", ZEM_SERVER_NOT_FOUND},
        {"::1 ", ZEM_SERVER_NOT_FOUND},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.server);
        EXPECT_EQ(zemSmtpConnect(0, row.server, kFrom, nullptr), row.result) << Log();
        if (row.result == 0) {
            EXPECT_EQ(DebugItem(ZEM_DEBUG_SERVER_IP), "::1");
            EXPECT_EQ(zemClose(0), 0);
        } else {
            EXPECT_EQ(zemStatistics(0, ZEM_STAT_SOCK_CODE), -1009);  // WL_HOST_UNKNOWN
        }
    }
    EXPECT_EQ(smtp.CountMessages(), 0);
    EXPECT_FALSE(Contains(Log(), "RemoteIP=[")) << Log();
}

// Nothing listens on the port of ::1: the connect is refused on either path, as an IPv4
// connect is (the blocking connect gives the refusal's code, the non-blocking one sees
// the failed connection).
TEST_F(Ipv6Test, RefusedIpv6Address) {
    int port = FreeLoopbackPort("::1");
    ASSERT_NE(port, 0);
    for (int32_t blocking : {1, 0}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        SetBlocking(blocking);
        zemIntegerParam(0, ZEM_POP3_PORT, port);
        EXPECT_EQ(zemPop3Connect(0, "::1", DovecotServer::kUser, DovecotServer::kPassword), ZEM_CONNECT_ERROR);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_SOCK_CODE), ZEM_ECONNREFUSED);
        EXPECT_EQ(DebugItem(ZEM_DEBUG_SERVER_IP), "");  // the channel holds no socket any more
    }
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "RemoteIP=::1, RemotePort=" + std::to_string(port) + "\r\n")) << log;
    EXPECT_FALSE(Contains(log, "<102:")) << log;  // one address: nothing to move on to
}

}  // namespace
}  // namespace zemtest
