// The attachment list of a send, parsed once into entries: each entry's file path, the
// name its part announces and whether it goes as an inline image, for the separators an
// application may set; the application's string is left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/channel.h"
#include "smtp/files.h"
#include "smtp/send_job.h"
#include "zem.h"

namespace zem {
namespace {

struct Expected {
    const char *path;
    const char *name;
    bool image;
};

struct Row {
    const char *what;
    const char *list;
    char attachSeparator;
    char aliasSeparator;
    std::vector<Expected> entries;
};

const Row kRows[] = {
    {"one file", "a.txt", ',', '|', {{"a.txt", "a.txt", false}}},
    {"a path", "dir/sub/report.pdf", ',', '|', {{"dir/sub/report.pdf", "report.pdf", false}}},
    {"an alias", "dir/x.bin|Quarterly report.pdf", ',', '|', {{"dir/x.bin", "Quarterly report.pdf", false}}},
    {"an alias that holds a path separator", "x.png|a/b.txt", ',', '|', {{"x.png", "b.txt", false}}},
    {"several, images among them", "a.txt,pic.gif,dir/photo.jpg|Me.jpg", ',', '|',
     {{"a.txt", "a.txt", false}, {"pic.gif", "pic.gif", true}, {"dir/photo.jpg", "Me.jpg", true}}},
    {"a trailing separator ends the list", "a.txt,", ',', '|', {{"a.txt", "a.txt", false}}},
    {"an empty entry is kept (its check fails)", "a.txt,,b.txt", ',', '|',
     {{"a.txt", "a.txt", false}, {"", "", false}, {"b.txt", "b.txt", false}}},
    {"no attachment separator: one entry", "a.txt,b.txt", '\0', '|', {{"a.txt,b.txt", "a.txt,b.txt", false}}},
    {"no alias separator: the bar is a character", "x.bin|y.gif", ',', '\0', {{"x.bin|y.gif", "x.bin|y.gif", true}}},
    {"other separators", "a.gif;b.txt=c.txt", ';', '=', {{"a.gif", "a.gif", true}, {"b.txt", "c.txt", false}}},
};

class AttachmentListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zemAttach(1), 1); }
    // The separators are the library's settings: the defaults come back for later tests.
    void TearDown() override {
        zemIntegerParam(0, ZEM_ATTACH_SEPARATOR, ',');
        zemIntegerParam(0, ZEM_ALIAS_SEPARATOR, '|');
        zemRelease();
    }
};

TEST_F(AttachmentListTest, EntriesOfEveryListForm) {
    Channel &channel = *ChannelAt(0);
    for (const Row &row : kRows) {
        zemIntegerParam(0, ZEM_ATTACH_SEPARATOR, row.attachSeparator);
        zemIntegerParam(0, ZEM_ALIAS_SEPARATOR, row.aliasSeparator);
        const std::string list = row.list;
        ASSERT_EQ(ParseAttachments(channel, list.c_str()), 0) << row.what;
        EXPECT_EQ(list, row.list) << row.what;
        ASSERT_EQ(channel.send->attachCount, static_cast<int32_t>(row.entries.size())) << row.what;
        for (size_t i = 0; i < row.entries.size(); ++i) {
            const AttachmentEntry &entry = channel.send->attachments[i];
            EXPECT_STREQ(entry.path, row.entries[i].path) << row.what << " #" << i;
            EXPECT_STREQ(entry.name, row.entries[i].name) << row.what << " #" << i;
            EXPECT_EQ(entry.imageType != nullptr, row.entries[i].image) << row.what << " #" << i;
        }
    }
}

// Whether an entry goes inline follows the inline-image setting of the request.
TEST_F(AttachmentListTest, InlineImagesOffSendsEveryImageAsAnAttachment) {
    Channel &channel = *ChannelAt(0);
    zemIntegerParam(0, ZEM_ATTACH_SEPARATOR, ',');
    zemIntegerParam(0, ZEM_INLINE_IMAGES, 0);
    ASSERT_EQ(ParseAttachments(channel, "a.gif,b.jpg"), 0);
    ASSERT_EQ(channel.send->attachCount, 2);
    EXPECT_EQ(channel.send->attachments[0].imageType, nullptr);
    EXPECT_EQ(channel.send->attachments[1].imageType, nullptr);
}

}  // namespace
}  // namespace zem
