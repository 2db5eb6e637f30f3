// Attachment names: taken from the part header, decoded, stripped of directories, made
// safe and numbered; the list of saved names and its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec/strings.h"
#include "blank_channel.h"
#include "engine/channel.h"
#include "mime/decode/attachments.h"

namespace zem {
namespace {

TEST(SanitizeName, ReplacesEveryUnsafeCharacter) {
    std::string unsafe = "\"*/:<=>?\\|\x81\x8D\x8E\x8F\x90\x9D\x9E";
    for (int ch = 1; ch < 32; ++ch) unsafe += static_cast<char>(ch);
    std::string text = unsafe;
    SanitizeName(text.data());
    EXPECT_EQ(text, std::string(unsafe.size(), '_'));
    std::string safe = "report (1).pdf \xE9\x80\x82\xFF~#";
    text = safe;
    SanitizeName(text.data());
    EXPECT_EQ(text, safe);
}

TEST(TakeFileName, Table) {
    struct Row {
        const char *line;
        int32_t found;
        std::string name;
    } rows[] = {
        {"Content-Type: application/pdf; name=\"report.pdf\"\r\n", 1, "report.pdf"},
        {"Content-Disposition: attachment; filename=\"a b.txt\"\r\n", 1, "a b.txt"},
        {"Content-Type: text/plain; name=plain.txt; x=y\r\n", 1, "plain.txt; x=y"},
        {"Content-Type: application/msword; name=\"C:\\docs\\x.doc\"\r\n", 1, "x.doc"},
        {"Content-Type: text/plain; name=\"../../etc/passwd\"\r\n", 1, "passwd"},
        {"Content-Type: text/plain; name=\"=?iso-8859-1?q?r=E9sum=E9.txt?=\"\r\n", 1, "r\xE9sum\xE9.txt"},
        {"Content-Type: text/plain; name=\"=?ISO-8859-1?B?bm/rbC5iaW4=?=\"\r\n", 1, "no\xEBl.bin"},
        {"Content-Type: text/plain; name=\"=?iso-8859-1?q?a=0D=0Ab=00c?=\"\r\n", 1, "a__b_c"},
        {"Content-Type: text/plain; name=\"=?iso-8859-1?q?x=2F..=2Fy?=\"\r\n", 1, "y"},
        {"Content-Type: text/plain; charset=us-ascii\r\n", 0, ""},
        {"Content-Type: text/plain; name=\"open\r\n", 0, ""},
        {"Content-Type: text/plain; name=\r\n", 0, ""},
    };
    auto channel = BlankChannel();
    for (const Row &row : rows) {
        std::strcpy(channel->download.line, row.line);
        channel->download.filename[0] = '\0';
        EXPECT_EQ(TakeFileName(channel->download, channel->log), row.found) << row.line;
        EXPECT_EQ(std::string(channel->download.filename), row.name) << row.line;
    }
}

TEST(TakeFileName, LongNameIsCutAtTheBound) {
    auto channel = BlankChannel();
    std::string line = "Content-Type: text/plain; name=\"" + std::string(300, 'n') + "\"\r\n";
    std::strcpy(channel->download.line, line.c_str());
    std::memset(channel->download.filename, 'X', sizeof channel->download.filename);
    EXPECT_EQ(TakeFileName(channel->download, channel->log), 1);
    EXPECT_EQ(std::string(channel->download.filename), std::string(kFileNameChars, 'n'));
}

TEST(MakeAttachmentName, SerialNumberedPlainAndPlaceholders) {
    struct Row {
        int32_t serial;
        uint32_t numbered;
        int32_t counter;
        const char *filename;
        const char *name;
    } rows[] = {
        {5, 1, 0, "x.pdf", "5.att"},
        {0, 1, 2, "x.pdf", "3-x.pdf"},
        {0, 0, 2, "x?=y.pdf", "x__y.pdf"},
        {0, 0, 0, "", "noname"},
        {0, 0, 0, ".", "noname"},
        {0, 0, 0, "..", "noname"},
        {0, 0, 0, "...", "..."},
        {0, 1, 0, "..", "1-.."},
    };
    auto channel = BlankChannel();
    for (const Row &row : rows) {
        channel->download.attachmentSerial = row.serial;
        channel->options.numberedNames = row.numbered;
        channel->download.attachmentCounter = row.counter;
        CopyString(channel->download.filename, row.filename, kFileNameChars);
        MakeAttachmentName(channel->download, channel->options);
        EXPECT_STREQ(channel->download.attachName, row.name) << row.filename;
    }
}

TEST(AddSavedName, SeparatesNamesAndStopsAtTheBound) {
    auto channel = BlankChannel();
    gSettings.attachSeparator = ',';
    CopyString(channel->download.attachPath, "/att/first.pdf", kPathChars);
    AddSavedName(channel->download);
    CopyString(channel->download.attachPath, "/att/second", kPathChars);
    AddSavedName(channel->download);
    EXPECT_STREQ(channel->download.savedNames, "first.pdf,second");

    std::string name(100, 'n');
    CopyString(channel->download.attachPath, ("/att/" + name).c_str(), kPathChars);
    for (int i = 0; i < 20; ++i) AddSavedName(channel->download);
    int32_t length = StringLength(channel->download.savedNames);
    EXPECT_LE(length, kSavedNamesChars + 1);
    EXPECT_EQ(channel->download.savedNames[length], '\0');
    EXPECT_EQ(length, 16 + 10 * 101) << "a name that no longer fits is left out";
}

}  // namespace
}  // namespace zem
