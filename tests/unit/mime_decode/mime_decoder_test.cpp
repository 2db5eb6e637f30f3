// The incoming decoder through its line interface: the states it passes, the bounds of
// a message's structure, the ZEM_UTF8 and ZEM_SAVE_UNNAMED options, an attachment file
// that cannot be created and a message file that cannot be closed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blank_channel.h"
#include "codec/strings.h"
#include "log/log.h"
#include "mime/decode/attachments.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/mime_decoder.h"
#include "platform/platform.h"
#include "support/dovecot.h"
#include "zem.h"

namespace zem {
namespace {

class MimeDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zem-decoder-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        channel_->download.downloadHandle = FileCreate((dir_ + "/message").c_str());
        ASSERT_GT(channel_->download.downloadHandle, 0);
        Begin();
    }
    void TearDown() override {
        CloseMessageFiles(channel_->download, channel_->log);
        LogClose(channel_->log);
        std::filesystem::remove_all(dir_);
    }

    // A download's record, its attachments saved in the test's directory.
    void Begin() {
        ASSERT_EQ(BeginDownload(channel_->download, DS_PASS), 0);
        CopyString(channel_->download.work->attachDir, dir_.c_str(), kFileNameChars);
    }

    // The channel's log from here on, read back by Log().
    void OpenLog() { ASSERT_GT(LogOpen(channel_->log, (dir_ + "/log").c_str()), 0); }
    std::string Log() {
        LogClose(channel_->log);
        return zemtest::ReadFile(dir_ + "/log");
    }

    // Feeds the lines (each gets CR LF); the first failure, else FinishDecoding's result.
    // `states` gets the state after each line as a digit.
    int32_t Feed(const std::vector<std::string> &lines, std::string *states = nullptr) {
        DecoderOf decoder(*channel_);
        DecodeContext &context = decoder.context;
        for (const std::string &line : lines) {
            std::string text = line + "\r\n";
            int32_t rc = DecodeLine(context, text.c_str(), static_cast<int32_t>(text.size()));
            if (rc < 0) return rc;
            if (states != nullptr) *states += static_cast<char>('0' + channel_->download.work->decoder.decoderState);
        }
        int32_t rc = FinishDecoding(context);
        FinishAttachment(channel_->download, channel_->log);
        return rc;
    }

    std::string Message() {
        CloseMessageFiles(channel_->download, channel_->log);
        return zemtest::ReadFile(dir_ + "/message");
    }

    std::unique_ptr<Channel> channel_ = BlankChannel();
    std::string dir_;
};

TEST_F(MimeDecoderTest, StatesOfAPlainAndAMultipartMessage) {
    std::string states;
    ASSERT_EQ(Feed({"From: a", "Subject: s", "", "body"}, &states), 0);
    // A field is held until the next line: its state shows one line later.
    EXPECT_EQ(states, "2200");
    Begin();
    states.clear();
    ASSERT_EQ(Feed({"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"bb\"", "", "preamble", "--bb",
                    "Content-Type: text/plain", "", "text", "--bb--", "epilogue"},
                   &states),
              0);
    EXPECT_EQ(states, "2344556644");
    EXPECT_EQ(channel_->download.work->decoder.boundaryCount, 1);
}

TEST_F(MimeDecoderTest, DispositionInlineAloneDecodesIntoTheMessage) {
    ASSERT_EQ(Feed({"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=q", "", "--q",
                    "Content-Type: application/octet-stream", "Content-Disposition: inline",
                    "Content-Transfer-Encoding: base64", "", "SW5saW5l", "--q",
                    "Content-Type: application/octet-stream", "Content-Disposition: inline; filename=\"f.bin\"",
                    "Content-Transfer-Encoding: base64", "", "RmlsZQ==", "--q--"}),
              0);
    std::string message = Message();
    EXPECT_NE(message.find("Inline"), std::string::npos) << message;
    EXPECT_EQ(message.find("File"), std::string::npos) << "an inline part with a name is a file";
    EXPECT_EQ(zemtest::ReadFile(dir_ + "/f.bin"), "File");
}

// Nesting deeper than kMaxMimeDepth: the deeper multipart is kept as text, and nothing
// past the stack is touched.
TEST_F(MimeDecoderTest, NestingIsBoundedAndTheRestIsText) {
    std::vector<std::string> lines = {"MIME-Version: 1.0"};
    for (int level = 0; level <= kMaxMimeDepth; ++level) {
        lines.push_back("Content-Type: multipart/mixed; boundary=\"L" + std::to_string(level) + "\"");
        lines.push_back("");
        lines.push_back("--L" + std::to_string(level));
    }
    lines.push_back("Content-Type: text/plain; name=\"deep.txt\"");
    lines.push_back("");
    lines.push_back("deep text");
    OpenLog();
    ASSERT_EQ(Feed(lines), 0);
    EXPECT_EQ(channel_->download.work->decoder.depth, kMaxMimeDepth);
    std::string log = Log();
    EXPECT_NE(log.find("[MIME nesting limit 100 reached: the part is kept as text]\r\n"), std::string::npos);
    std::string message = Message();
    EXPECT_NE(message.find("--L100\r\n"), std::string::npos) << "the part past the bound is text";
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/deep.txt"));
}

// More than kMaxMimeParts parts: the rest of the message is text.
TEST_F(MimeDecoderTest, PartsAreBoundedAndTheRestIsText) {
    std::vector<std::string> lines = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"p\"", ""};
    for (int part = 0; part <= kMaxMimeParts; ++part) {
        lines.push_back("--p");
        lines.push_back("");
        lines.push_back("t");
    }
    lines.push_back("after the bound");
    OpenLog();
    ASSERT_EQ(Feed(lines), 0);
    EXPECT_EQ(channel_->download.work->decoder.decoderState, DS_PASS);
    std::string message = Message();
    EXPECT_NE(message.find("t\r\nafter the bound\r\n"), std::string::npos);
    // Part 10,000 is still a part (its blank header line is not text); after the next
    // delimiter everything is.
    EXPECT_TRUE(message.ends_with("t\r\n\r\nt\r\nafter the bound\r\n")) << message.substr(message.size() - 40);
    EXPECT_EQ(message.find("\r\n\r\nt\r\n\r\n"), std::string::npos) << "one blank line only, past the bound";
    std::string log = Log();
    EXPECT_NE(log.find("[MIME part limit 10000 reached: the rest is text]\r\n"), std::string::npos);
}

// Boundaries longer than RFC 2046's 70 characters are taken up to the longest whose
// delimiter line fits in one piece the reader hands over; past that the body is kept as
// text (and the log says so), never dropped as preamble.
TEST_F(MimeDecoderTest, LongBoundariesUpToTheLineAndTheBodyKeptPastIt) {
    struct Row {
        size_t length;
        bool parts;
    } rows[] = {{70, true}, {127, true}, {300, true}, {static_cast<size_t>(kBoundaryTextChars), true},
                {static_cast<size_t>(kBoundaryTextChars) + 1, false}, {1500, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        const std::string boundary(row.length, 'b');
        std::filesystem::remove(dir_ + "/a.txt");
        channel_->download.downloadHandle = FileCreate((dir_ + "/message").c_str());
        Begin();
        OpenLog();
        ASSERT_EQ(Feed({"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"", "",
                        "--" + boundary, "Content-Type: text/plain", "", "the text", "--" + boundary,
                        "Content-Type: text/plain; name=\"a.txt\"", "", "attached", "--" + boundary + "--"}),
                  0);
        const std::string message = Message();
        const std::string log = Log();
        EXPECT_NE(message.find("the text\r\n"), std::string::npos) << "never dropped";
        if (row.parts) {
            EXPECT_EQ(zemtest::ReadFile(dir_ + "/a.txt"), "attached");
            EXPECT_EQ(message.find("--" + boundary), std::string::npos);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.txt"));
            EXPECT_NE(message.find("--" + boundary + "\r\nContent-Type: text/plain; name=\"a.txt\"\r\n\r\nattached\r\n"),
                      std::string::npos);
            EXPECT_NE(log.find("[MIME boundary longer than 1017 characters: the body is kept as text]\r\n"),
                      std::string::npos);
        }
    }
}

// A long header field, in the pieces a download hands over: kept whole up to the bound;
// past it cut with its line end kept, so the next field is still a field of its own.
TEST_F(MimeDecoderTest, LongHeaderFieldsKeepTheirLineEnd) {
    for (size_t length : {size_t{10000}, static_cast<size_t>(kRawFieldChars) + 5000}) {
        SCOPED_TRACE(length);
        channel_->download.downloadHandle = FileCreate((dir_ + "/message").c_str());
        Begin();
        OpenLog();
        DecoderOf decoder(*channel_);
        const std::string field = "X-Long: " + std::string(length, 'v') + "\r\n";
        std::string text = field + "Subject: kept\r\n\r\nbody\r\n";
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at) + 1;
            if (end - at > 1000) end = at + 1000;
            ASSERT_EQ(DecodeLine(decoder.context, text.data() + at, static_cast<int32_t>(end - at)), 0);
            at = end;
        }
        ASSERT_EQ(FinishDecoding(decoder.context), 0);
        const std::string message = Message();
        const std::string log = Log();
        if (length < static_cast<size_t>(kRawFieldChars)) {
            EXPECT_EQ(message, text);
        } else {
            EXPECT_EQ(message, field.substr(0, kRawFieldChars) + "\r\nSubject: kept\r\n\r\nbody\r\n");
            EXPECT_NE(log.find("[Header field longer than 65536 bytes: cut, its line end kept]\r\n"), std::string::npos);
        }
    }
}

TEST_F(MimeDecoderTest, Utf8OptionWritesLatin1WordsAsUtf8) {
    const std::vector<std::string> lines = {"Subject: =?iso-8859-1?q?caf=E9?=", "", "x"};
    ASSERT_EQ(Feed(lines), 0);
    EXPECT_EQ(Message(), "Subject: caf\xE9\r\n\r\nx\r\n");
    channel_->download.downloadHandle = FileCreate((dir_ + "/message").c_str());
    channel_->options.utf8Words = 1;
    Begin();
    ASSERT_EQ(Feed(lines), 0);
    EXPECT_EQ(Message(), "Subject: caf\xC3\xA9\r\n\r\nx\r\n");
}

TEST_F(MimeDecoderTest, UnnamedPartsKeepTheirNamesAndAreNumbered) {
    channel_->options.saveUnnamed = 1;
    std::vector<std::string> lines = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=q", ""};
    for (int i = 0; i < 3; ++i) {
        for (const char *line : {"--q", "Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64",
                                 "", "QUJD"}) {
            lines.push_back(line);
        }
    }
    lines.push_back("--q--");
    ASSERT_EQ(Feed(lines), 0);
    EXPECT_STREQ(channel_->download.savedNames, "incoming.mai,incoming (2).mai,incoming (3).mai");
    EXPECT_EQ(zemtest::ReadFile(dir_ + "/incoming (3).mai"), "ABC");
}

// Many parts of one name stay linear to number; a name already numbered in the message
// moves the numbering past it; a very long name is cut to leave room for its number.
TEST_F(MimeDecoderTest, NumberingOfManyAndOfLongNames) {
    const std::string longName = std::string(250, 'n') + ".pdf";
    std::vector<std::string> lines = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=q", ""};
    auto part = [&lines](const std::string &name) {
        for (const std::string &line : {std::string("--q"), "Content-Type: application/pdf; name=\"" + name + "\"",
                                        std::string(""), std::string("x")}) {
            lines.push_back(line);
        }
    };
    for (int i = 0; i < 500; ++i) part("a.pdf");
    part("b (7).pdf");
    part("b.pdf");
    part("b.pdf");
    part(longName);
    part(longName);
    lines.push_back("--q--");
    ASSERT_EQ(Feed(lines), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/a (500).pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/a (501).pdf"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/b.pdf"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/b (8).pdf"));
    const std::string cut = std::string(kAttachNameChars - 10 - 4, 'n') + " (2).pdf";
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + longName));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + cut)) << "cut to leave room for the number";
}

TEST_F(MimeDecoderTest, AnAttachmentThatCannotBeCreatedFailsWithItsPath) {
    CopyString(channel_->download.work->attachDir, (dir_ + "/missing").c_str(), kFileNameChars);
    EXPECT_EQ(Feed({"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=q", "", "--q",
                    "Content-Type: application/pdf; name=\"a.pdf\"", "", "x", "--q--"}),
              ZEM_ATTACHMENT_NOT_SAVED);
    EXPECT_EQ(std::string(channel_->download.attachPath), dir_ + "/missing/a.pdf");
    EXPECT_EQ(Message().find("x\r\n"), std::string::npos) << "the part is never dumped into the message";
}

// A forwarded message is written to a hidden file first and renamed once its Subject is
// known, never over anything that stands under its name (a directory here): the name is
// numbered, and no hidden file is left behind.
TEST_F(MimeDecoderTest, AForwardedMessageNeverTakesANameThatIsTaken) {
    std::filesystem::create_directory(dir_ + "/taken.eml");
    EXPECT_EQ(Feed({"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=q", "", "--q",
                    "Content-Type: message/rfc822", "", "Subject: taken", "", "inner", "--q--"}),
              0);
    CloseMessageFiles(channel_->download, channel_->log);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/taken.eml"));
    EXPECT_EQ(zemtest::ReadFile(dir_ + "/taken (2).eml"), "Subject: taken\r\n\r\ninner");
    for (const auto &entry : std::filesystem::directory_iterator(dir_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".zem-forward-")) << entry.path();
}

// The message file's close fails (as a close can on a network file system whose server
// is out of space): the download must not end as a success. Its descriptor is closed
// behind the download's back here to make the close fail.
TEST_F(MimeDecoderTest, AMessageFileThatCannotBeClosedFailsWithItsPath) {
    Download &download = channel_->download;
    CopyString(download.emailPath, (dir_ + "/message").c_str(), kPathChars);
    ASSERT_EQ(Feed({"Subject: s", "", "body"}), 0);
    ASSERT_EQ(::close(download.downloadHandle), 0);
    EXPECT_EQ(CloseMessageFiles(download, channel_->log), ZEM_FILE_NOT_WRITTEN);
    EXPECT_EQ(download.downloadHandle, 0);
    EXPECT_EQ(std::string(download.failedPath), dir_ + "/message");
    EXPECT_EQ(CloseMessageFiles(download, channel_->log), 0) << "closing again does nothing";
}

}  // namespace
}  // namespace zem
