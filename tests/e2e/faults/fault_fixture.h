// The fixture of the fault tests: a freshly attached library with short time-outs, a
// scratch directory, and the check that every file and socket the library opened during
// the test is closed again at its end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/channel.h"
#include "smtp/send_job.h"
#include "support/fault_env.h"
#include "support/peer.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {

// Reply, read and connect time-out of the fault tests, ms.
constexpr int32_t kFaultWait = 400;

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zemAttach(4), 1);
        QuickSettings(kFaultWait);
        zemIntegerParam(0, ZEM_USE_EHLO, 0);
        zemIntegerParam(0, ZEM_USE_APOP, 0);
        zemIntegerParam(0, ZEM_DECODER_STATE, 0);
        scratch_ = MakeScratchDir("faults");
        ASSERT_FALSE(scratch_.empty());
        descriptors_ = OpenDescriptors();
    }
    void TearDown() override {
        // Peers and mounts are the tests' locals, gone by now: what is left open is ours.
        EXPECT_EQ(OpenDescriptors(), descriptors_) << "a file or socket was left open";
        zemRelease();
        RemoveTree(scratch_);
    }

    const zem::Channel &Record(int32_t channel = 0) { return *zem::ChannelAt(channel); }

    // The channel holds no socket slot and no file.
    void ExpectNothingHeld(int32_t channel = 0) {
        EXPECT_EQ(Record(channel).conn.socketIndex, zem::kNoSocket);
        EXPECT_EQ(Record(channel).send->fileHandle, 0);
        EXPECT_EQ(Record(channel).download.attachHandle, 0);
        EXPECT_EQ(Record(channel).download.downloadHandle, 0);
    }

    int32_t SmtpConnect(ScriptedPeer &peer, int32_t channel = 0) {
        peer.Start();
        zemIntegerParam(channel, ZEM_SMTP_PORT, peer.port());
        return zemSmtpConnect(channel, "127.0.0.1", "<s@example.com>", nullptr);
    }

    int32_t Pop3Connect(ScriptedPeer &peer, int32_t channel = 0) {
        peer.Start();
        zemIntegerParam(channel, ZEM_POP3_PORT, peer.port());
        return zemPop3Connect(channel, "127.0.0.1", "u", "p");
    }

    std::string scratch_;
    int descriptors_ = 0;
};

// A literal's bytes, NULs included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// The peer's side of a HELO greeting.
inline ScriptedPeer &SmtpGreeting(ScriptedPeer &peer) {
    return peer.Accept().Send("220 ready\r\n").Expect("HELO example.com\r\n").Send("250 hello\r\n");
}

// The peer's side of a USER/PASS log-in; it does not know CAPA (RFC 2449).
inline ScriptedPeer &Pop3LogIn(ScriptedPeer &peer) {
    return peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown command\r\n").Expect("USER u\r\n").Send("+OK\r\n")
        .Expect("PASS p\r\n").Send("+OK logged in\r\n");
}

}  // namespace zemtest
