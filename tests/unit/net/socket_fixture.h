// The socket layer's test fixture: a fresh table per test, slots connected to scripted
// loopback peers, and an optional log file the slots trace into.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "net/socket.h"
#include "platform/platform.h"
#include "support/peer.h"

namespace zemtest {

using namespace zem;

constexpr int32_t kSleepMs = 5;

class SocketLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(wlInit(128, kSleepMs), WL_OK); }
    void TearDown() override {
        for (int32_t slot = 0; slot < kSocketSlots; ++slot) wlClose(slot);
        if (logHandle_ != 0) FileClose(logHandle_);
        if (!logPath_.empty()) unlink(logPath_.c_str());
        wlRelease();
    }

    // A new slot connected to the peer.
    int32_t ConnectTo(const ScriptedPeer &peer) {
        int32_t slot = wlCreate();
        EXPECT_GE(slot, 0);
        if (logHandle_ != 0) wlSetOption(slot, WL_OPT_LOG_HANDLE, logHandle_);
        EXPECT_EQ(wlConnect(slot, "127.0.0.1", peer.port()), WL_OK);
        return slot;
    }

    // A new slot connected to a peer that has since reset the connection.
    int32_t ConnectToResetPeer(ScriptedPeer &peer) {
        peer.Accept().Reset();
        peer.Start();
        int32_t slot = ConnectTo(peer);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        SleepMs(50);
        return slot;
    }

    int32_t OpenLog() {
        char path[] = "/tmp/zem_socket_logXXXXXX";
        int fd = mkstemp(path);
        close(fd);
        logPath_ = path;
        logHandle_ = FileCreate(path);
        EXPECT_GT(logHandle_, 0);
        return logHandle_;
    }

    std::string LogContent() const {
        std::ifstream in(logPath_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int32_t logHandle_ = 0;
    std::string logPath_;
};

}  // namespace zemtest
