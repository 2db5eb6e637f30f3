// A name with an IPv6 and an IPv4 address ("localhost" naming ::1 and 127.0.0.1) against
// the aiosmtpd test server listening on one family only: a refused address moves the
// connect on to the next one, on both connect paths, all within the one connect time-out.
// The tests hold whichever order the resolver gives the two addresses in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ipv6_fixture.h"
#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr const char *kFrom = "Sender <sender@example.com>";
constexpr int kServerTries = 5;

// A port of a loopback address bound and never listened on: a connect to it is refused,
// and no other program can listen there while it is held.
class RefusingPort {
public:
    RefusingPort(const std::string &address, int port) {
        sockaddr_storage storage{};
        socklen_t length;
        if (address.find(':') != std::string::npos) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
            length = sizeof *v6;
        } else {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
            length = sizeof *v4;
        }
        fd_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The address of the first "ServerIP = " line: the one the connect tries first.
std::string FirstServerIp(const std::string &log) {
    constexpr const char *kMarker = "ServerIP = ";
    size_t at = log.find(kMarker);
    if (at == std::string::npos) return "";
    at += std::string(kMarker).size();
    return log.substr(at, log.find("\r\n", at) - at);
}

std::string OtherFamily(const std::string &address) { return address == "::1" ? "127.0.0.1" : "::1"; }

class Fallback : public Ipv6Test {
protected:
    // The test server on `address` only, its port refused on the other family.
    void StartOn(const std::string &address) {
        for (int attempt = 0; attempt < kServerTries; ++attempt) {
            SmtpServerOptions options;
            options.listen = address;
            server_ = std::make_unique<SmtpServer>(options);
            ASSERT_TRUE(server_->Start());
            refusing_ = std::make_unique<RefusingPort>(OtherFamily(address), server_->port());
            if (refusing_->held()) return;
        }
        FAIL() << "the port of " << address << " is taken on the other family";
    }

    // The address "localhost" gives first.
    static std::string FirstAddress() {
        bool firstIsIpv6 = false;
        EXPECT_TRUE(LocalhostNamesBothFamilies(&firstIsIpv6));
        return firstIsIpv6 ? "::1" : "127.0.0.1";
    }

    std::unique_ptr<SmtpServer> server_;
    std::unique_ptr<RefusingPort> refusing_;
};

TEST_F(Fallback, ReachesTheServerOnEitherFamily) {
    REQUIRE_DUAL_LOCALHOST();
    const std::string first = FirstAddress();
    for (int32_t blocking : {1, 0}) {
        for (const std::string address : {"127.0.0.1", "::1"}) {
            SCOPED_TRACE(std::string(blocking ? "blocking, " : "non-blocking, ") + "server on " + address);
            SetBlocking(blocking);
            StartOn(address);
            size_t logStart = Log().size();
            zemIntegerParam(0, ZEM_SMTP_PORT, server_->port());
            ASSERT_EQ(zemSmtpConnect(0, "localhost", kFrom, nullptr), 0) << Log();
            EXPECT_EQ(DebugItem(ZEM_DEBUG_SERVER_IP), address);
            EXPECT_EQ(DebugItem(ZEM_DEBUG_LOCAL_IP), address);
            EXPECT_EQ(zemSendEmail(0, "<rcpt@example.org>", nullptr, nullptr, "Fallback", "text\n", nullptr), 0);
            EXPECT_EQ(zemClose(0), 0);
            EXPECT_EQ(server_->CountMessages(), 1);
            std::string log = Log().substr(logStart);
            EXPECT_EQ(FirstServerIp(log), first) << log;
            EXPECT_EQ(Contains(log, "<103:"), blocking == 0) << log;  // the look-up beside the caller
            if (first == address) {
                EXPECT_FALSE(Contains(log, "<102:")) << log;
            } else {
                // The first address refused, the connect moved on to the second.
                EXPECT_TRUE(Contains(log, "ServerIP = " + address + "\r\n<102:")) << log;
                EXPECT_FALSE(Contains(log, "ERROR(")) << log;
            }
        }
    }
}

// Both addresses refused: the connect fails as a single refused one does, after trying
// both, with the last refusal's code on both paths.
TEST_F(Fallback, EveryAddressRefused) {
    REQUIRE_DUAL_LOCALHOST();
    int port = 0;
    std::unique_ptr<RefusingPort> v4, v6;
    for (int attempt = 0; attempt < kServerTries && !(v4 && v4->held() && v6->held()); ++attempt) {
        port = FreeLoopbackPort();
        v4 = std::make_unique<RefusingPort>("127.0.0.1", port);
        v6 = std::make_unique<RefusingPort>("::1", port);
    }
    ASSERT_TRUE(v4->held() && v6->held());
    for (int32_t blocking : {1, 0}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        SetBlocking(blocking);
        size_t logStart = Log().size();
        zemIntegerParam(0, ZEM_SMTP_PORT, port);
        EXPECT_EQ(zemSmtpConnect(0, "localhost", kFrom, nullptr), ZEM_CONNECT_ERROR);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_SOCK_CODE), ZEM_ECONNREFUSED);
        std::string log = Log().substr(logStart);
        EXPECT_TRUE(Contains(log, "RemoteIP=::1, RemotePort=" + std::to_string(port))) << log;
        EXPECT_TRUE(Contains(log, "RemoteIP=7f000001, RemotePort=" + std::to_string(port))) << log;
        EXPECT_TRUE(Contains(log, "<102:")) << log;
    }
}

// The connect time-out holds for all the addresses together: a deadline that passes while
// the second address is still to be tried ends the connect, with nothing tried after it.
TEST_F(Fallback, OneTimeOutForEveryAddress) {
    REQUIRE_DUAL_LOCALHOST();
    const std::string first = FirstAddress();
    constexpr int32_t kConnectWaitMs = 300;
    for (int32_t blocking : {1, 0}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        SetBlocking(blocking);
        StartOn(OtherFamily(first));
        zemIntegerParam(0, ZEM_SMTP_PORT, server_->port());
        zemIntegerParam(0, ZEM_CONNECT_WAIT, kConnectWaitMs);
        zemIntegerParam(0, ZEM_AUTO_CALL, 0);
        ASSERT_EQ(zemSmtpConnect(0, "localhost", kFrom, nullptr), 0);
        int32_t rc = 9999;
        for (int calls = 0; rc > 0 && rc != kConnectNextState && calls < 10000; ++calls) {
            rc = zemDriver(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(rc, kConnectNextState) << Log();
        size_t logStart = Log().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectWaitMs + 100));
        EXPECT_EQ(zemDriver(0), ZEM_TIMED_OUT);
        EXPECT_EQ(zemDriver(0), 0);
        EXPECT_FALSE(Contains(Log().substr(logStart), "RemoteIP=")) << Log();
        zemIntegerParam(0, ZEM_AUTO_CALL, 1);
    }
}

}  // namespace
}  // namespace zemtest
