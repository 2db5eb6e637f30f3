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
#include "mime/decode/download.h"

namespace zem {
namespace {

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
        // Linux names keep "?" and "=" (the Windows rules replaced them).
        {0, 0, 2, "x?=y.pdf", "x?=y.pdf"},
        {0, 0, 0, "C:\\docs\\x.doc", "x.doc"},
        {0, 0, 0, "a/b\x01" "c", "b_c"},
        {0, 0, 0, "", "noname"},
        {0, 0, 0, ".", "noname"},
        {0, 0, 0, "..", "noname"},
        {0, 0, 0, "...", "..."},
        {0, 1, 0, "..", "1-.."},
    };
    auto channel = BlankChannel();
    ASSERT_EQ(BeginDownload(channel->download, DS_HEADER), 0);
    for (const Row &row : rows) {
        channel->download.attachmentSerial = row.serial;
        channel->options.numberedNames = row.numbered;
        channel->download.attachmentCounter = row.counter;
        CopyString(channel->download.work->files.filename, row.filename, kAttachNameChars);
        MakeAttachmentName(channel->download, channel->options);
        EXPECT_STREQ(channel->download.work->files.attachName, row.name) << row.filename;
    }
    EndDownload(channel->download);
}

std::string Repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A name becomes UTF-8 and is cut within 255 bytes at a UTF-8 character boundary, keeping
// its extension unless that is longer than half the room.
TEST(SanitizeName, Utf8NamesCutAtACharacterKeepingTheExtension) {
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\xE8\xAA\x9E";  // 語, three bytes
    struct Row {
        std::string name;
        std::string cut;
    } rows[] = {
        {wide + ".pdf", wide.substr(0, 83 * 3) + ".pdf"},  // 249 of the 251 bytes: whole characters
        {std::string(300, 'a'), std::string(255, 'a')},
        // An extension longer than half the room is not kept.
        {std::string(100, 'n') + "." + std::string(200, 'e'), std::string(100, 'n') + "." + std::string(154, 'e')},
        {std::string("x") + wide, std::string("x") + wide.substr(0, 84 * 3)},  // 253 bytes: no half character
        {std::string(255, 'k'), std::string(255, 'k')},
        // Bytes that are no UTF-8 are read as ISO-8859-1; valid sequences stay as they are.
        {"caf\xE9.txt", "caf\xC3\xA9.txt"},
        {"\xE8\xAA\x9E \xE9 \xC3\xA9", "\xE8\xAA\x9E \xC3\xA9 \xC3\xA9"},
        {"cut\xE8\xAA.txt", "cut\xC3\xA8\xC2\xAA.txt"},          // a sequence cut short
        {"\xC0\xAF\xED\xA0\x80", "\xC3\x80\xC2\xAF\xC3\xAD\xC2\xA0\xC2\x80"},  // overlong, surrogate
        {"\x81\x8D\x9E\"*:<=>?|", "\xC2\x81\xC2\x8D\xC2\x9E\"*:<=>?|"},
        {std::string(200, '\xE9') + ".txt", Repeat("\xC3\xA9", 125) + ".txt"},
        {"a/b\\c\x01" "d\x7F", "c_d_"},
        {"..", "noname"},
        {"", "noname"},
        // Names of any length keep their start and extension; a long directory part goes.
        {std::string(5000, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
        {Repeat(wide, 30) + ".pdf", wide.substr(0, 83 * 3) + ".pdf"},
        {std::string(3000, '\xE9') + ".txt", Repeat("\xC3\xA9", 125) + ".txt"},
        {Repeat("dir/", 2000) + "x.txt", "x.txt"},
        {std::string(2047, 'b') + "/" + std::string(2100, 'c') + ".odt", std::string(251, 'c') + ".odt"},
    };
    for (const Row &row : rows) {
        char out[kAttachNameChars + 2];
        SanitizeName(row.name.c_str(), out);
        EXPECT_EQ(std::string(out), row.cut) << row.name.size() << " bytes";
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
