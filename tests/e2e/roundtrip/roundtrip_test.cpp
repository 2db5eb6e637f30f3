// Round trips: messages zem composes and sends to the test SMTP server, delivered into
// the Maildir Dovecot serves, and downloaded by zem again. Every attachment comes back
// byte for byte, and the text is readable in the message file, for each body format.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

// Sends each message on channel 0 to the test SMTP server, which files it in Dovecot's Maildir,
// then fetches it on channel 1 over POP3 and compares the saved files with the originals. The
// Maildir path ties the two servers together, so Dovecot starts first and its path goes into the
// SMTP options. Settings follow zemAttach, and the library is released before either server stops.
// The scratch directory holds both the files sent and the files fetched.
class RoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dovecot_.Start());
        SmtpServerOptions options;
        options.maildir = dovecot_.Maildir();
        smtp_ = std::make_unique<SmtpServer>(options);
        ASSERT_TRUE(smtp_->Start());
        ASSERT_EQ(zemAttach(2), 1);
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, 3000);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, 3000);
        zemIntegerParam(0, ZEM_SLEEP_TIME, 2);
        zemIntegerParam(0, ZEM_SMTP_PORT, smtp_->port());
        zemIntegerParam(1, ZEM_POP3_PORT, dovecot_.Port());
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zem-roundtrip-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    // Runs even when an ASSERT in SetUp failed, so smtp_ may be null and scratch_ empty here. A
    // failed test skips the removal and keeps its files.
    void TearDown() override {
        zemAbort(0);
        zemAbort(1);
        zemRelease();
        smtp_.reset();
        dovecot_.Stop();
        std::error_code ignored;
        if (!HasFailure()) std::filesystem::remove_all(scratch_, ignored);
    }

    DovecotServer dovecot_;
    std::unique_ptr<SmtpServer> smtp_;
    std::string scratch_;
};

// Counts entries of any kind. A directory that cannot be opened gives 0, because the iterator then
// starts at its end.
size_t FilesIn(const std::string &dir) {
    size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(dir, ignored);
         it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// Repeatable pseudo-random bytes: seed steps modulo 2^32 and its top byte is taken, as the low
// bits repeat quickly. The first step gives 3554416254, so the first byte is 0xD3. Each call
// restarts the seed, so a shorter result is a prefix of a longer one.
std::string BinaryBytes(size_t count) {
    std::string bytes;
    uint32_t seed = 12345;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes += static_cast<char>(seed >> 24);
    }
    return bytes;
}

TEST_F(RoundTripTest, EveryBodyFormatComesBack) {
    const std::string binary = BinaryBytes(5000);
    const std::string text = "A text attachment\r\nwith = signs and . dots\r\n.leading dot\r\n";
    const std::string image = BinaryBytes(777);
    WriteFileBytes(scratch_ + "/data.bin", binary);
    WriteFileBytes(scratch_ + "/notes.txt", text);
    WriteFileBytes(scratch_ + "/logo.gif", image);
    const std::string attachments = scratch_ + "/data.bin," + scratch_ + "/notes.txt," +
                                    scratch_ + "/logo.gif";
    const char *body = "Hello round trip.\n.A line with a leading dot\nThe end.\n";

    const int32_t formats[] = {0, 1, 2, 3, 4};
    for (int32_t format : formats) {
        SCOPED_TRACE("body format " + std::to_string(format));
        dovecot_.ClearMailbox();
        zemIntegerParam(0, ZEM_BODY_FORMAT, format);
        ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", "<from@x.test>", nullptr), 0);
        ASSERT_EQ(zemSendEmail(0, "<to@x.test>", nullptr, nullptr, "Round trip", body,
                               attachments.c_str()),
                  0);
        EXPECT_EQ(zemClose(0), 0);
        // Counted before the POP3 log-in, since Dovecot moves messages from new to cur once it
        // opens the mailbox.
        ASSERT_EQ(FilesIn(dovecot_.Maildir() + "/new"), 1u);

        ASSERT_EQ(zemPop3Connect(1, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword), 0);
        ASSERT_EQ(zemGetEmailCount(1), 1);
        // One directory per format, so a file saved in an earlier pass cannot satisfy the
        // comparisons below.
        std::string attachDir = scratch_ + "/att" + std::to_string(format);
        std::filesystem::create_directories(attachDir);
        ASSERT_EQ(zemGetEmailFile(1, 1, "message.txt", scratch_.c_str(), attachDir.c_str()), 0);
        EXPECT_EQ(zemClose(1), 0);

        std::string message = ReadFile(scratch_ + "/message.txt");
        EXPECT_NE(message.find("Subject: Round trip\r\n"), std::string::npos) << message;
        EXPECT_NE(message.find("Hello round trip."), std::string::npos) << message;
        EXPECT_NE(message.find("The end."), std::string::npos) << message;
        EXPECT_NE(message.find(".A line with a leading dot"), std::string::npos) << message;
        EXPECT_EQ(ReadFile(attachDir + "/data.bin"), binary);
        EXPECT_EQ(ReadFile(attachDir + "/notes.txt"), text);
        EXPECT_EQ(ReadFile(attachDir + "/logo.gif"), image);
        EXPECT_EQ(zemStatistics(1, ZEM_STAT_ATTACHMENTS_SAVED), 3);
        char names[256] = {};
        zemDebug(1, ZEM_DEBUG_SAVED_NAMES, names, 255);
        // The inline image comes first: the related part stands before the other files
        // (RFC 2387 mend; it came last when every file was inside multipart/related).
        EXPECT_STREQ(names, format == 2 ? "logo.gif,data.bin,notes.txt" : "data.bin,notes.txt,logo.gif");
    }
}

}  // namespace
}  // namespace zemtest
