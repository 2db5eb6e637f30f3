// The incoming MIME decoder line by line: which lines it hands back for writing, its
// state after each line, and the header handlers' rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blank_channel.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "platform/platform.h"
#include "mime/decode/attachments.h"
#include "mime/decode/mime_decoder.h"
#include "support/dovecot.h"

namespace zem {
namespace {

class MimeDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        channel_->download.decoderState = DS_HEADER;
        char dir[] = "/tmp/zem-decoder-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        CopyString(channel_->download.attachDir, dir, kFileNameChars);
        channel_->download.downloadHandle = FileCreate((dir_ + "/message").c_str());
        ASSERT_GT(channel_->download.downloadHandle, 0);
    }
    void TearDown() override {
        FinishAttachment(channel_->download, channel_->log);
        FileClose(channel_->download.downloadHandle);
        std::filesystem::remove_all(dir_);
    }

    // Feeds the lines (each gets CR LF); the answers as a string of '1' and '0' and the
    // states after each line as digits.
    void Feed(const std::vector<std::string> &lines, std::string *answers, std::string *states) {
        for (const std::string &line : lines) {
            CopyString(channel_->download.line, (line + "\r\n").c_str(), kLineChars);
            *answers += Handle() ? '1' : '0';
            *states += static_cast<char>('0' + channel_->download.decoderState);
        }
    }

    // Handles the line in `line`, counting as the download does.
    int32_t Handle() {
        DecodeContext context = ContextOf(*channel_);
        int32_t answer = HandleLine(context);
        channel_->counters.attachBytesRead += context.counts.attachBytes;
        return answer;
    }

    std::unique_ptr<Channel> channel_ = BlankChannel();
    DecodeContext context_ = ContextOf(*channel_);
    std::string dir_;
};

TEST_F(MimeDecoderTest, PlainMessagePassesEveryLine) {
    std::string answers, states;
    Feed({"From: a", "Subject: s", "", "body", "Content-Type: text/plain; boundary=x"}, &answers, &states);
    EXPECT_EQ(answers, "11111");
    EXPECT_EQ(states, "22000");
}

TEST_F(MimeDecoderTest, MultipartTransitions) {
    std::string answers, states;
    Feed({"From: a", "MIME-Version: 1.0", "To: b", "X-Other: dropped",
          "Content-Type: multipart/mixed; boundary=\"bb\"", "X-After: dropped", "", "preamble",
          "--bb", "Content-Type: text/plain", "Content-Transfer-Encoding: 8bit", "", "text", "",
          "--BB--", "epilogue"},
         &answers, &states);
    EXPECT_EQ(answers, "1110001000001100");
    EXPECT_EQ(states, "2333444455566655");
    EXPECT_EQ(channel_->download.boundaryCount, 2);
    EXPECT_EQ(channel_->download.mimeEncoding, 0) << "8bit leaves the encoding unset";
}

TEST_F(MimeDecoderTest, EncodedWordsAreDecodedOnlyBeforeMimeVersion) {
    const std::string word = "Subject: =?iso-8859-1?q?Caf=E9?=\r\n";
    CopyString(channel_->download.line, word.c_str(), kLineChars);
    EXPECT_EQ(Handle(), 1);
    EXPECT_STREQ(channel_->download.line, "Subject: Caf\xE9\r\n");
    std::string answers, states;
    Feed({"MIME-Version: 1.0"}, &answers, &states);
    CopyString(channel_->download.line, word.c_str(), kLineChars);
    EXPECT_EQ(Handle(), 1);
    EXPECT_EQ(std::string(channel_->download.line), word);
}

TEST_F(MimeDecoderTest, DispositionInlineAloneDecodesIntoTheMessage) {
    struct Row {
        const char *disposition;
        uint8_t inlineFlag;
    } rows[] = {
        {"Content-Disposition: inline", 1},
        {"Content-Disposition: INLINE", 1},
        {"Content-Disposition: inline; filename=\"pic.png\"", 0},
        {"Content-Disposition: attachment", 0},
    };
    for (const Row &row : rows) {
        CopyString(channel_->download.line, (std::string(row.disposition) + "\r\n").c_str(), kLineChars);
        channel_->download.inlineFlag = 0;
        EXPECT_EQ(TakeDisposition(context_), 1);
        EXPECT_EQ(channel_->download.inlineFlag, row.inlineFlag) << row.disposition;
    }
}

TEST_F(MimeDecoderTest, EncodingTable) {
    struct Row {
        const char *line;
        int32_t taken;
        int32_t encoding;
    } rows[] = {
        {"Content-Transfer-Encoding: base64", 1, 2},
        {"Content-Transfer-Encoding: Quoted-Printable", 1, 3},
        {"content-transfer-encoding: 7bit", 1, 1},
        {"Content-Transfer-Encoding: 8bit", 0, 9},
        {"Content-Transfer-Encoding: binary", 0, 9},
        {"Content-Type: text/plain", 0, 9},
    };
    for (const Row &row : rows) {
        CopyString(channel_->download.line, (std::string(row.line) + "\r\n").c_str(), kLineChars);
        channel_->download.mimeEncoding = 9;
        EXPECT_EQ(TakeEncoding(context_), row.taken) << row.line;
        EXPECT_EQ(channel_->download.mimeEncoding, row.encoding) << row.line;
    }
}

TEST_F(MimeDecoderTest, BoundaryForms) {
    struct Row {
        std::string line;
        int32_t taken;
        std::string boundary;
    } rows[] = {
        {"Content-Type: multipart/mixed; boundary=\"q b\"", 1, "--q b"},
        {"Content-Type: multipart/mixed; BOUNDARY=plain", 1, "--plain"},
        {"Content-Type: multipart/mixed; boundary=\"open", 0, ""},
        {"Content-Type: multipart/mixed; boundary=", 0, ""},
        {"Content-Type: text/plain", 0, ""},
        {"Content-Type: multipart/mixed; boundary=\"" + std::string(200, 'b') + "\"", 1,
         "--" + std::string(kBoundaryChars - 2, 'b')},
    };
    for (const Row &row : rows) {
        CopyString(channel_->download.line, (row.line + "\r\n").c_str(), kLineChars);
        channel_->download.boundaryLength = 0;
        channel_->download.boundary[0] = '\0';
        EXPECT_EQ(TakeBoundary(context_), row.taken) << row.line;
        EXPECT_EQ(std::string(channel_->download.boundary), row.boundary);
        EXPECT_EQ(channel_->download.boundaryLength, static_cast<int32_t>(row.boundary.size()));
    }
}

TEST_F(MimeDecoderTest, InnerBoundaryOnlyWhenQuoted) {
    std::string answers, states;
    Feed({"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"o\"", "", "--o",
          "Content-Type: multipart/alternative; boundary=unquoted", "", "--unquoted", "text"},
         &answers, &states);
    EXPECT_EQ(channel_->download.altBoundaryLength, 0);
    EXPECT_EQ(answers.substr(6), "11") << "the sub-parts are body text of the enclosing part";

    CopyString(channel_->download.line, "Content-Type: multipart/alternative; boundary=\"in\"\r\n", kLineChars);
    EXPECT_EQ(TakeAltBoundary(context_), 1);
    EXPECT_STREQ(channel_->download.altBoundary, "--in");
    CopyString(channel_->download.line, "--IN\r\n", kLineChars);
    EXPECT_EQ(MatchBoundary(context_), 1);
    EXPECT_STREQ(channel_->download.filename, "incoming.mai");
}

TEST_F(MimeDecoderTest, NewTopLevelBoundaryFinishesAnOpenAttachment) {
    std::string answers, states;
    Feed({"MIME-Version: 1.0", "Content-Type: application/pdf; name=\"early.pdf\""}, &answers, &states);
    ASSERT_NE(channel_->download.attachHandle, 0);
    Feed({"Content-Type: multipart/mixed; boundary=\"late\""}, &answers, &states);
    EXPECT_EQ(channel_->download.attachHandle, 0);
    EXPECT_STREQ(channel_->download.savedNames, "early.pdf");
    EXPECT_EQ(channel_->download.decoderState, DS_PREAMBLE);
}

TEST_F(MimeDecoderTest, Base64PartIsDecodedIntoItsFile) {
    std::string answers, states;
    Feed({"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b\"", "", "--b",
          "Content-Type: application/octet-stream; name=\"f.bin\"",
          "Content-Transfer-Encoding: base64", "", "QUJD", "REVGRw==", "", "--b--"},
         &answers, &states);
    EXPECT_EQ(answers, "10100000000");
    EXPECT_EQ(zemtest::ReadFile(dir_ + "/f.bin"), "ABCDEFG");
    EXPECT_EQ(channel_->download.attachmentsSaved, 1);
    EXPECT_EQ(channel_->counters.attachBytesRead, 6 + 10 + 2);
}

}  // namespace
}  // namespace zem
