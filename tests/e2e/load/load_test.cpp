// Load: 128 channels, auto-call off, each sending one message with a unique marker and
// attachment through the SMTP test server into the Maildir Dovecot serves; stepped from
// one thread, then from several threads that each drive channels of their own. Every
// channel has a socket slot of its own, so none waits at the connect state (-7) for
// another's. Every message must arrive exactly once and come back byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "engine/driver.h"
#include "support/dovecot.h"
#include "support/fault_env.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr int32_t kChannels = 128;
constexpr int kAttachmentBytes = 3000;
// A channel that has not finished within this time fails the test instead of hanging it.
constexpr auto kLoadLimit = std::chrono::seconds(150);

std::string Marker(int32_t channel) { return "zem-load-marker-" + std::to_string(channel) + "-end"; }

std::string AttachmentBytes(int32_t channel) {
    std::string bytes;
    uint32_t seed = 2654435761u * static_cast<uint32_t>(channel + 1);
    for (int i = 0; i < kAttachmentBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes += static_cast<char>(seed >> 24);
    }
    return bytes;
}

// One channel's way through connect, send and close, one zemDriver step at a time.
struct Sender {
    int32_t channel = 0;
    int phase = 0;        // 0 connect, 1 send, 2 close, 3 done
    int32_t failure = 0;  // the first negative code other than -7
    int32_t noSlot = 0;   // -7 answers seen
    std::string attachment;
};

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dovecot_.Start());
        SmtpServerOptions options;
        options.maildir = dovecot_.Maildir();
        smtp_ = std::make_unique<SmtpServer>(options);
        ASSERT_TRUE(smtp_->Start());
        scratch_ = MakeScratchDir("load");
        ASSERT_FALSE(scratch_.empty());
        ASSERT_EQ(zemAttach(kChannels), 1);
        QuickSettings(10000);
        senders_.resize(kChannels);
        for (int32_t i = 0; i < kChannels; ++i) {
            Sender &sender = senders_[i];
            sender.channel = i;
            sender.attachment = scratch_ + "/load-" + std::to_string(i) + ".bin";
            WriteFileBytes(sender.attachment, AttachmentBytes(i));
            zemIntegerParam(i, ZEM_AUTO_CALL, 0);
            zemIntegerParam(i, ZEM_SMTP_PORT, smtp_->port());
        }
    }
    void TearDown() override {
        for (int32_t i = 0; i < kChannels; ++i) zemAbort(i);
        zemRelease();
        smtp_.reset();
        dovecot_.Stop();
        if (!HasFailure()) RemoveTree(scratch_);
    }

    // Arms the sender's next operation; false when it has none left.
    static bool Arm(Sender &sender) {
        std::string subject = "Load " + Marker(sender.channel);
        std::string text = "Message text " + Marker(sender.channel) + "\r\n";
        switch (sender.phase) {
            case 0:
                return zemSmtpConnect(sender.channel, "127.0.0.1", "<load@x.test>", nullptr) == 0;
            case 1:
                return zemSendEmail(sender.channel, "<to@x.test>", nullptr, nullptr, subject.c_str(),
                                    text.c_str(), sender.attachment.c_str()) == 0;
            case 2:
                return zemClose(sender.channel) == 0;
            default:
                return false;
        }
    }

    // One zemDriver step of a sender: true while it has work left.
    static bool Step(Sender &sender) {
        if (sender.phase == 3) return false;
        int32_t rc = zemDriver(sender.channel);
        if (rc == ZEM_INVALID_SOCKET) {
            ++sender.noSlot;  // no free socket slot: the connect state tries again
            return true;
        }
        if (rc > 0) return true;
        if (rc < 0) {
            sender.failure = rc;
            sender.phase = 3;
            return false;
        }
        ++sender.phase;
        if (sender.phase < 3 && !Arm(sender)) {
            sender.failure = -1000 - sender.phase;
            sender.phase = 3;
        }
        return sender.phase != 3;
    }

    // Steps the given senders round-robin until every one has finished or the limit passed.
    // With `poll` (the thread drives every channel) each round begins with zemPoll.
    static void Drive(std::vector<Sender *> senders, bool poll) {
        for (Sender *sender : senders) Arm(*sender);
        auto limit = std::chrono::steady_clock::now() + kLoadLimit;
        bool busy = true;
        while (busy && std::chrono::steady_clock::now() < limit) {
            if (poll) {
                EXPECT_GE(zemPoll(1000), 0);
            }
            busy = false;
            for (Sender *sender : senders) busy = Step(*sender) || busy;
        }
    }

    // Every channel finished without failure, and every message is in the mailbox once.
    void CheckDelivery() {
        int32_t waited = 0;
        for (const Sender &sender : senders_) {
            EXPECT_EQ(sender.phase, 3) << "channel " << sender.channel << " did not finish";
            EXPECT_EQ(sender.failure, 0) << "channel " << sender.channel;
            waited += sender.noSlot;
        }
        EXPECT_EQ(waited, 0) << "a channel waited for a socket slot";
        std::printf("[ load ] %d channels, %d answers -7 while waiting for a socket slot\n",
                    kChannels, waited);

        // Read everything back on one POP3 channel.
        zemIntegerParam(0, ZEM_AUTO_CALL, 1);
        zemIntegerParam(0, ZEM_POP3_PORT, dovecot_.Port());
        ASSERT_EQ(zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword), 0);
        ASSERT_EQ(zemGetEmailCount(0), kChannels);
        std::vector<int> seen(kChannels, 0);
        const std::string attachDir = scratch_ + "/back";
        std::filesystem::create_directories(attachDir);
        for (int32_t n = 1; n <= kChannels; ++n) {
            const std::string name = "m" + std::to_string(n).append(".eml");
            ASSERT_EQ(zemGetEmailFile(0, n, name.c_str(), scratch_.c_str(), attachDir.c_str()), 0);
            std::string message = ReadFile(scratch_ + "/" + name);
            for (int32_t i = 0; i < kChannels; ++i) {
                if (message.find("Message text " + Marker(i)) != std::string::npos) ++seen[i];
            }
        }
        EXPECT_EQ(zemClose(0), 0);
        for (int32_t i = 0; i < kChannels; ++i) {
            EXPECT_EQ(seen[i], 1) << "message of channel " << i;
            EXPECT_EQ(ReadFile(attachDir + "/load-" + std::to_string(i) + ".bin"), AttachmentBytes(i))
                << "attachment of channel " << i;
        }
    }

    DovecotServer dovecot_;
    std::unique_ptr<SmtpServer> smtp_;
    std::string scratch_;
    std::vector<Sender> senders_;
};

TEST_F(LoadTest, OneThreadSteps128Channels) {
    std::vector<Sender *> all;
    for (Sender &sender : senders_) all.push_back(&sender);
    auto start = std::chrono::steady_clock::now();
    Drive(all, true);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("[ load ] one thread: %lld ms to send\n", static_cast<long long>(ms.count()));
    CheckDelivery();
}

// All 128 channels hold a connection at the same moment: each connects, and only once
// every one has, each closes with its QUIT answered.
TEST_F(LoadTest, AllChannelsConnectedAtOnce) {
    std::vector<int32_t> rc(kChannels, 1);
    for (int32_t i = 0; i < kChannels; ++i) {
        ASSERT_EQ(zemSmtpConnect(i, "127.0.0.1", "<load@x.test>", nullptr), 0);
    }
    int32_t busy = kChannels;
    auto limit = std::chrono::steady_clock::now() + kLoadLimit;
    while (busy > 0 && std::chrono::steady_clock::now() < limit) {
        ASSERT_GE(zemPoll(1000), 0);
        for (int32_t i = 0; i < kChannels; ++i) {
            if (rc[i] <= 0) continue;
            rc[i] = zemDriver(i);
            ASSERT_NE(rc[i], ZEM_INVALID_SOCKET) << "channel " << i << " found no socket slot";
            if (rc[i] <= 0) --busy;
        }
    }
    for (int32_t i = 0; i < kChannels; ++i) {
        ASSERT_EQ(rc[i], 0) << "channel " << i;
        EXPECT_EQ(zem::ChannelSocketOpen(*zem::ChannelAt(i)), 1) << "channel " << i;
    }
    for (int32_t i = 0; i < kChannels; ++i) {
        zemIntegerParam(i, ZEM_AUTO_CALL, 1);
        EXPECT_EQ(zemClose(i), 0) << "channel " << i;
    }
}

TEST_F(LoadTest, EightThreadsStepTheirOwnChannels) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < kThreads; ++t) {
        std::vector<Sender *> own;
        for (int32_t i = t; i < kChannels; i += kThreads) own.push_back(&senders_[i]);
        threads.emplace_back(Drive, own, false);
    }
    for (std::thread &thread : threads) thread.join();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("[ load ] %d threads: %lld ms to send\n", kThreads, static_cast<long long>(ms.count()));
    CheckDelivery();
}

}  // namespace
}  // namespace zemtest
