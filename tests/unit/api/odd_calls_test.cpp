// Calls with odd arguments that must fail clearly, never succeed on nothing: no channels
// to attach, a negative line number, a free command with no conversation to carry it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "engine/channel.h"
#include "zem.h"

namespace zem::test {
namespace {

struct OddCall {
    const char *name;
    bool attached;                // the call is made with one channel attached
    std::function<int32_t(char *buffer)> call;
    int32_t expected;
    const char *buffer;           // what the call leaves in the buffer ("keep": untouched)
};

const OddCall kOddCalls[] = {
    {"AttachOfNoChannels", false, [](char *) { return zemAttach(0); }, ZEM_BAD_CHANNEL, "keep"},
    {"AttachOfTooMany", false, [](char *) { return zemAttach(129); }, ZEM_BAD_CHANNEL, "keep"},
    {"LineMinusOne", false, [](char *b) { return zemExtractLine("a\nb", -1, b, 8); }, 0, "keep"},
    {"LineMostNegative", false, [](char *b) { return zemExtractLine("a\nb", INT32_MIN, b, 8); }, 0, "keep"},
    {"LineZeroIsTheFirst", false, [](char *b) { return zemExtractLine("a\nb", 0, b, 8); }, 2, "a\n"},
    {"CommandBeforeAnyConnect", true, [](char *) { return zemCommand(0, "NOOP"); }, ZEM_NOT_CONNECTED, "keep"},
    {"CommandAfterAClose", true,
     [](char *) {
         zemClose(0);
         return zemCommand(0, "NOOP");
     },
     ZEM_NOT_CONNECTED, "keep"},
    {"CommandWithoutText", true, [](char *) { return zemCommand(0, nullptr); }, ZEM_NULL_POINTER, "keep"},
    {"CommandBeforeAttach", false, [](char *) { return zemCommand(0, "NOOP"); }, ZEM_NOT_ATTACHED, "keep"},
};

class OddCalls : public ::testing::TestWithParam<OddCall> {};

TEST_P(OddCalls, FailClearly) {
    const OddCall &c = GetParam();
    if (c.attached) {
        ASSERT_EQ(zemAttach(1), 1);
    }
    char buffer[16] = "keep";
    EXPECT_EQ(c.call(buffer), c.expected);
    EXPECT_STREQ(buffer, c.buffer);
    // A refused attach leaves nothing attached: the next one may take any count.
    if (!c.attached) {
        EXPECT_EQ(ChannelCount(), 0);
    }
    EXPECT_EQ(zemRelease(), 1);
    EXPECT_EQ(zemAttach(1), 1);
    EXPECT_EQ(zemRelease(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, OddCalls, ::testing::ValuesIn(kOddCalls),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zem::test
