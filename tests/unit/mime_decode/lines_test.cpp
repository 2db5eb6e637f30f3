// The line tools of a download: line ends, quoted-printable lines, hex digits,
// encoded-word recognition and unwrapping, the message-file writer and paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "blank_channel.h"
#include "engine/channel.h"
#include "platform/platform.h"
#include "mime/decode/lines.h"
#include "support/dovecot.h"

namespace zem {
namespace {

TEST(DecodeQuotedLine, Table) {
    struct Row {
        const char *in;
        std::string out;
    } rows[] = {
        {"Caf=E9\r\n", "Caf\xE9\r\n"},
        {"soft break =\r\n", "soft break "},
        {"=41=42C", "ABC"},
        {"=4a", "J"},                           // lower-case digits, as the attachment decoder reads them
        {"a=\"b\" c=?d", "a=\"b\" c=?d"},       // '=' before '"' or '?' stays
        // RFC 2045 6.7 (1): an '=' without two hexadecimal digits is kept as written.
        {"100=zz% x=G1 y=4z", "100=zz% x=G1 y=4z"},
        {"a= b\r\n", "a= b\r\n"},
        {"under_score", "under_score"},         // '_' is no blank in a body line
        {"end=", "end="},                       // '=' before the terminator
        {"end=4", "end=4"},
        {"=00x", std::string("\0x", 2)},
        {"", ""},
    };
    for (const Row &row : rows) {
        char out[64];
        int32_t produced = DecodeQuotedLine(row.in, out);
        EXPECT_EQ(std::string(out, produced), row.out) << row.in;
        EXPECT_EQ(out[produced], '\0');
    }
}

TEST(WriteMessageText, LeavesOutTheServersPositiveReply) {
    auto channel = BlankChannel();
    char dir[] = "/tmp/zem-lines-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/m.txt";
    channel->download.downloadHandle = FileCreate(path.c_str());
    ASSERT_GT(channel->download.downloadHandle, 0);
    EXPECT_EQ(WriteMessageText(channel->download, "+OK 12 octets\r\n", 15), 0);
    EXPECT_EQ(WriteMessageText(channel->download, "+Ok kept\r\n", 10), 10);  // the test is exact
    EXPECT_EQ(WriteMessageText(channel->download, "text\r\n", 6), 6);
    FileClose(channel->download.downloadHandle);
    EXPECT_EQ(zemtest::ReadFile(path), "+Ok kept\r\ntext\r\n");
    std::filesystem::remove_all(dir);
}

TEST(JoinPath, OneSlashAndNothingPastTheBound) {
    struct Row {
        std::string dir, name, path;
    } rows[] = {
        {"/mail", "a.eml", "/mail/a.eml"},
        {"/mail/", "a.eml", "/mail/a.eml"},
        {"", "a.eml", "a.eml"},                 // the current directory, not the root
        {"/", "a.eml", "/a.eml"},
        {std::string(128, 'd'), std::string(128, 'n'), std::string(128, 'd') + "/" + std::string(128, 'n')},
        {std::string(kFileNameChars + 5, 'd'), std::string(kFileNameChars + 5, 'n'),
         std::string(kFileNameChars, 'd') + "/" + std::string(kFileNameChars, 'n')},
    };
    for (const Row &row : rows) {
        char path[2 * kFileNameChars + 2 + 8];
        std::memset(path, 'X', sizeof path);
        JoinPath(path, row.dir.c_str(), row.name.c_str(), kFileNameChars);
        EXPECT_EQ(std::string(path), row.path);
        EXPECT_EQ(path[2 * kFileNameChars + 2], 'X') << "written past the path";
    }
}

}  // namespace
}  // namespace zem
