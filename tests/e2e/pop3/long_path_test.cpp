// Paths up to the platform's limits (PATH_MAX 4,096 bytes with its NUL, NAME_MAX 255 bytes
// a name, in bytes of UTF-8): a 4,000-byte message path and attachment paths near the
// bound are saved whole; a longer path or name fails with ZEM_PATH_TOO_LONG before
// anything is written or sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "zem.h"

namespace zemtest {
namespace {

// A directory under `base` whose path is `length` bytes, in names of at most 200 bytes
// (é, two bytes each, in every other name); created.
std::string DeepDir(const std::string &base, size_t length) {
    std::string dir = base;
    for (int n = 0; dir.size() + 2 <= length; ++n) {
        size_t room = std::min<size_t>(200, length - dir.size() - 1);
        std::string name = n % 2 == 0 || room < 2 ? std::string(room, 'd') : std::string();
        while (name.size() + 2 <= room) name += "\xC3\xA9";
        name.resize(room, 'e');
        dir += "/" + name;
    }
    std::filesystem::create_directories(dir);
    return dir;
}

const std::string kName(251, 'n');  // with ".pdf" a 255-byte name

const std::string kMessage = "From: a@example.org\nSubject: deep\nMIME-Version: 1.0\n"
                             "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\ntext\n"
                             "--b\nContent-Type: application/pdf; name=\"" + kName + ".pdf\"\n"
                             "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n";

class LongPathTest : public Pop3Test {
protected:
    void SetUp() override {
        Pop3Test::SetUp();
        server_->ClearMailbox();
        ASSERT_FALSE(server_->AddMessage(kMessage).empty());
        ASSERT_EQ(Connect(0), 0);
    }
};

TEST_F(LongPathTest, AFourThousandBytePathIsSavedWhole) {
    const std::string fileName = std::string(200, 'm') + ".eml";
    const std::string mailDir = DeepDir(scratch_ + "/mail", 4000 - 1 - fileName.size());
    const std::string attachDir = DeepDir(scratch_ + "/att", 4000 - 1 - kName.size() - 4);
    ASSERT_EQ((mailDir + "/" + fileName).size(), 4000u);
    ASSERT_EQ(zemGetEmailFile(0, 1, fileName.c_str(), mailDir.c_str(), attachDir.c_str()), 0);
    const std::string saved = attachDir + "/" + kName + ".pdf";
    ASSERT_EQ(saved.size(), 4000u);
    EXPECT_EQ(ReadFile(saved), "%PDF-1.4\n");
    EXPECT_NE(ReadFile(mailDir + "/" + fileName).find("[Attachment saved to \"" + saved + "\"]\r\n"), std::string::npos);
}

TEST_F(LongPathTest, ALongerPathOrNameFailsBeforeAnythingIsWritten) {
    const std::string mailDir = DeepDir(scratch_ + "/mail", 4000);
    const std::string attachDir = DeepDir(scratch_ + "/att", 3000);
    const std::string longAttachDir = DeepDir(scratch_ + "/att2", 3900);  // no room left for a 255-byte name
    const std::string longName = std::string(256, 'x') + ".eml";
    struct Row {
        const char *what;
        std::string fileName, mailDir, attachDir;
    } rows[] = {
        {"a message path of 4,100 bytes", std::string(99, 'm') + ".eml", mailDir, attachDir},
        {"a message file name of 260 bytes", longName, scratch_, attachDir},
        {"a directory name of 256 bytes", "m.eml", scratch_ + "/" + std::string(256, 'd'), attachDir},
        {"an attachment directory of 3,900 bytes", "m.eml", scratch_, longAttachDir},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(zemGetEmailFile(0, 1, row.fileName.c_str(), row.mailDir.c_str(), row.attachDir.c_str()),
                  ZEM_PATH_TOO_LONG)
            << row.what;
    }
    EXPECT_TRUE(FilesIn(attachDir).empty());
    EXPECT_TRUE(FilesIn(longAttachDir).empty());
    EXPECT_FALSE(std::filesystem::exists(scratch_ + "/m.eml"));
    // Nothing was asked of the server: the channel downloads the message after them.
    EXPECT_EQ(zemGetEmailFile(0, 1, "m.eml", scratch_.c_str(), attachDir.c_str()), 0);
    EXPECT_EQ(FilesIn(attachDir), std::vector<std::string>{kName + ".pdf"});
}

}  // namespace
}  // namespace zemtest
