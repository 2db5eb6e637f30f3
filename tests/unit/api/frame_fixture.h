// Shared fixture of the frame tests: an attached library, a scratch directory for log
// files, and the process-wide settings put back after every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/channel.h"

namespace zem::test {

// Reads a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string &path);

// Number of string slots in use in the whole store.
int32_t SlotsInUse();

class AttachedTest : public ::testing::Test {
protected:
    static constexpr int32_t kChannels = 3;

    void SetUp() override;
    void TearDown() override;

    // A path inside the scratch directory.
    std::string Path(const char *name) const { return scratchDir_ + "/" + name; }
    Channel &Record(int32_t channel) { return *ChannelAt(channel); }
    // Opens the channel's log in the scratch directory; returns its path.
    std::string OpenLog(int32_t channel, const char *name = "channel.log");

private:
    std::string scratchDir_;
    GlobalSettings savedSettings_{};
};

}  // namespace zem::test
