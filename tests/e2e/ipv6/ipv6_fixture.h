// Shared pieces of the IPv6 tests: the library attached with fast settings and a log
// file, skipped on a machine without an IPv6 loopback; and "localhost" naming both ::1
// and 127.0.0.1, here or in a mount namespace of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zem.h"

namespace zemtest {

inline bool Contains(const std::string &text, const std::string &needle) {
    return text.find(needle) != std::string::npos;
}

// A state of the connect that is not in the public header: a failed attempt moves on to
// the server's next address.
constexpr int32_t kConnectNextState = 102;

class Ipv6Test : public ::testing::Test {
protected:
    // Skips the test without ::1; else attaches 2 channels with short time-outs and a log
    // on channel 0, in the mode ZEM_BLOCKING_MODE gives (1 blocking, 0 non-blocking).
    void SetUp() override;
    void TearDown() override;

    void SetBlocking(int32_t blocking);
    // The channel's log so far.
    std::string Log() const;
    // zemDebug item `item` of channel 0.
    static std::string DebugItem(int32_t item, int32_t count = 64);

    std::string scratch_;
    std::string logPath_;
};

// True when "localhost" resolves to ::1 and to 127.0.0.1 here; `firstIsIpv6` tells which
// the resolver gives first.
bool LocalhostNamesBothFamilies(bool *firstIsIpv6);

enum class DualLocalhost { kHere, kRanElsewhere, kSkip };
// For a test that needs "localhost" to name both families: kHere when it does here (the
// test goes on). Else the test is run again, alone, under unshare(1) in a user and mount
// namespace where a private /etc/hosts names both, and its verdict becomes this one's
// (kRanElsewhere, or kSkip when it was skipped there or no such namespace can be made,
// with the reason in `why`).
DualLocalhost LocalhostIsDualOrRunElsewhere(std::string *why);

#define REQUIRE_DUAL_LOCALHOST()                                      \
    do {                                                              \
        std::string why;                                              \
        switch (::zemtest::LocalhostIsDualOrRunElsewhere(&why)) {     \
            case ::zemtest::DualLocalhost::kHere: break;              \
            case ::zemtest::DualLocalhost::kSkip: GTEST_SKIP() << why; \
            case ::zemtest::DualLocalhost::kRanElsewhere: return;     \
        }                                                             \
    } while (false)

}  // namespace zemtest
