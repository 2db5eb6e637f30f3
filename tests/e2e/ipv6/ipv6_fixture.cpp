// Shared pieces of the IPv6 tests.
#include "ipv6_fixture.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "support/dovecot.h"
#include "support/smtp_server.h"

namespace zemtest {

namespace {

// Set in the environment of a test run again in the namespace.
constexpr const char *kInNamespace = "ZEM_TEST_DUAL_LOCALHOST";
constexpr const char *kUnshare = "/usr/bin/unshare";
// Limit in milliseconds, two minutes, for the second run of the test; the mount trial before it is
// given no limit here.
constexpr int kNamespaceRunMs = 120000;

}  // namespace

// The skip returns before zemAttach with scratch_ still empty. GoogleTest calls TearDown even
// then, and the empty scratch_ tells it that there is nothing to release.
void Ipv6Test::SetUp() {
    if (!HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    ASSERT_EQ(zemAttach(2), 1);
    for (int32_t channel : {0, 1}) {
        zemIntegerParam(channel, ZEM_DELAY_TIME, 0);
        zemIntegerParam(channel, ZEM_RESPONSE_WAIT, 3000);
        zemIntegerParam(channel, ZEM_CONNECT_WAIT, 3000);
        zemIntegerParam(channel, ZEM_SLEEP_TIME, 2);
    }
    scratch_ = MakeScratchDir("ipv6-e2e");
    ASSERT_FALSE(scratch_.empty());
    logPath_ = scratch_ + "/channel0.log";
    ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, logPath_.c_str()), 0);
}

void Ipv6Test::TearDown() {
    if (!scratch_.empty()) {
        // The channel log lies inside scratch_, so the library is released before the directory is
        // removed.
        zemRelease();
        RemoveTree(scratch_);
    }
}

void Ipv6Test::SetBlocking(int32_t blocking) {
    for (int32_t channel : {0, 1}) zemIntegerParam(channel, ZEM_BLOCKING_MODE, blocking);
}

std::string Ipv6Test::Log() const { return ReadFile(logPath_); }

// The buffer has one byte more than the library is told of, and a negative result yields an empty
// string instead of a huge size.
std::string Ipv6Test::DebugItem(int32_t item, int32_t count) {
    std::vector<char> buffer(static_cast<size_t>(count) + 1, '\0');
    int32_t length = zemDebug(0, item, buffer.data(), count);
    return std::string(buffer.data(), length > 0 ? static_cast<size_t>(length) : 0);
}

bool LocalhostNamesBothFamilies(bool *firstIsIpv6) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type asked for, an address is not listed again for datagram and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) return false;
    bool v4 = false, v6 = false;
    for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(entry->ai_addr)->sin_addr, text, sizeof text);
            if (std::string(text) == "127.0.0.1") v4 = true;
        } else if (entry->ai_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(entry->ai_addr)->sin6_addr, text, sizeof text);
            if (std::string(text) == "::1") v6 = true;
        }
        if (entry == found && firstIsIpv6 != nullptr) *firstIsIpv6 = entry->ai_family == AF_INET6;
    }
    freeaddrinfo(found);
    return v4 && v6;
}

DualLocalhost LocalhostIsDualOrRunElsewhere(std::string *why) {
    if (LocalhostNamesBothFamilies(nullptr)) return DualLocalhost::kHere;
    // The variable is set only for the second run, so a namespace that still lacks one address
    // fails here instead of starting yet another run.
    if (std::getenv(kInNamespace) != nullptr) {
        ADD_FAILURE() << "\"localhost\" names one family only, also in the namespace";
        return DualLocalhost::kRanElsewhere;
    }
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    char self[PATH_MAX] = {};
    // readlink writes no terminator; the zeroed array and the byte held back supply it.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string scratch = MakeScratchDir("ipv6-hosts");
    if (length <= 0 || scratch.empty()) {
        ADD_FAILURE() << "cannot prepare the namespace run";
        return DualLocalhost::kRanElsewhere;
    }
    std::string hosts = scratch + "/hosts";
    // The leading newline keeps the first added entry on its own line if the hosts file does not
    // end with one.
    WriteFileBytes(hosts, ReadFile("/etc/hosts") + "\n127.0.0.1 localhost\n::1 localhost\n");
    std::string mount = "mount --bind '" + hosts + "' /etc/hosts";
    std::string output;
    // -r: a user namespace, so that no privilege is needed; -m: the bind mount of the
    // private hosts file is seen by this run alone.
    if (RunProgram({kUnshare, "-rm", "/bin/sh", "-c", mount}, &output) != 0) {
        RemoveTree(scratch);
        *why = "\"localhost\" names one family only here, and no mount namespace can be made: " + output;
        return DualLocalhost::kSkip;
    }
    // The trial mount vanished with its own namespace, so the mount is made again here. The filter
    // picks the current test alone, for example Fallback.EveryAddressRefused.
    std::string run = mount + " && exec env " + kInNamespace + "=1 '" + self + "' --gtest_filter=" + filter;
    int status = RunProgram({kUnshare, "-rm", "/bin/sh", "-c", run}, &output, kNamespaceRunMs);
    RemoveTree(scratch);
    EXPECT_EQ(status, 0) << "the run in the namespace:\n" << output;
    if (status != 0) return DualLocalhost::kRanElsewhere;
    // A skipped test also exits with status 0, so the output has to be searched to pass the skip
    // on to the caller.
    if (Contains(output, "[  SKIPPED ]")) {
        *why = "skipped in the namespace:\n" + output;
        return DualLocalhost::kSkip;
    }
    // Status 0 alone does not prove that the test ran, since a filter that matches nothing can
    // also succeed; the summary must count one passed test.
    EXPECT_TRUE(Contains(output, "[  PASSED  ] 1 test")) << output;
    return DualLocalhost::kRanElsewhere;
}

}  // namespace zemtest
