// ZEM_MAX_FILE_BYTES: a download whose message file or an attachment file would pass the
// bound fails with ZEM_FILE_TOO_LARGE, and the attachment files it created are removed; a
// file that stood in the directory before stays as it was. Messages served by Dovecot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "zem.h"

namespace zemtest {
namespace {

// A message with a text of `textBytes` and two attachments, of 8 and `bigBytes` bytes.
std::string Message(size_t textBytes, size_t bigBytes) {
    std::string big;
    for (size_t i = 0; i < bigBytes; ++i) big += static_cast<char>('a' + i % 26);
    std::string lines;
    for (size_t at = 0; at < big.size(); at += 76) lines += big.substr(at, 76) + "\n";
    return "From: a@example.org\nSubject: bound\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
           "--b\nContent-Type: text/plain\n\n" + std::string(textBytes, 't') + "\n"
           "--b\nContent-Type: text/plain; name=\"small.txt\"\n\n12345678\n"
           "--b\nContent-Type: text/plain; name=\"big.txt\"\n\n" + lines + "--b--\n";
}

class FileBoundTest : public Pop3Test {
protected:
    // Downloads `message` with the bound `bound` (and a raw download when `raw`): the result.
    int32_t Download(const std::string &message, int32_t bound, bool raw = false) {
        server_->ClearMailbox();
        EXPECT_FALSE(server_->AddMessage(message).empty());
        std::filesystem::create_directories(dir_);
        EXPECT_EQ(Connect(0), 0);
        zemIntegerParam(0, ZEM_MAX_FILE_BYTES, bound);
        zemIntegerParam(0, ZEM_DECODER_STATE, raw ? 1 : 0);
        int32_t rc = zemGetEmailFile(0, 1, "m.eml", scratch_.c_str(), dir_.c_str());
        zemAbort(0);
        return rc;
    }
    std::string dir_ = "";
    void SetUp() override {
        Pop3Test::SetUp();
        dir_ = scratch_ + "/att";
    }
};

TEST_F(FileBoundTest, AnAttachmentPastTheBoundFailsAndLeavesNoAttachment) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/before.txt") << "kept";
    EXPECT_EQ(Download(Message(10, 3000), 1000), ZEM_FILE_TOO_LARGE);
    EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{"before.txt"});
    EXPECT_EQ(ReadFile(dir_ + "/before.txt"), "kept");
}

TEST_F(FileBoundTest, AMessageFilePastTheBoundFails) {
    EXPECT_EQ(Download(Message(3000, 10), 1000), ZEM_FILE_TOO_LARGE);
    EXPECT_TRUE(FilesIn(dir_).empty());
    EXPECT_EQ(Download(Message(10, 10), 100, true), ZEM_FILE_TOO_LARGE) << "a raw download";
}

TEST_F(FileBoundTest, FilesWithinTheBoundOrNoBoundAreSaved) {
    EXPECT_EQ(Download(Message(10, 3000), 4000), 0);
    EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"big.txt", "small.txt"}));
    EXPECT_GT(std::filesystem::file_size(dir_ + "/big.txt"), 3000u);
    std::filesystem::remove_all(dir_);
    EXPECT_EQ(Download(Message(10, 3000), 0), 0);
    EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"big.txt", "small.txt"}));
}

}  // namespace
}  // namespace zemtest
