// The kernel's random bytes: every byte filled, two draws apart, bad arguments refused.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/random.h"

namespace zem {
namespace {

TEST(RandomBytes, FillsWholeBuffersThatDiffer) {
    unsigned char a[300];
    unsigned char b[300];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    ASSERT_TRUE(RandomBytes(a, sizeof a));  // longer than one guaranteed-whole read
    ASSERT_TRUE(RandomBytes(b, sizeof b));
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    // 32 bytes at the end that are all zero would be a one in 2^256 draw: the tail was filled.
    const unsigned char zeros[32] = {};
    EXPECT_NE(memcmp(a + sizeof a - 32, zeros, 32), 0);
    EXPECT_TRUE(RandomBytes(a, 0));
    EXPECT_FALSE(RandomBytes(a, -1));
    EXPECT_FALSE(RandomBytes(nullptr, 4));
}

}  // namespace
}  // namespace zem
