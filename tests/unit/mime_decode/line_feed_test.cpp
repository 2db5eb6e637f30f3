// The decoder fed through its line interface, with no connection: whole messages handed
// over line by line as a download hands them, and the message file, the attachment files
// and the counts that come out. Folded header lines are the point: the decoder holds a
// header line until the next one shows whether it continues, and the end of the message
// lets go of a line still held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "blank_channel.h"
#include "codec/strings.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "mime/decode/attachments.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/mime_decoder.h"
#include "support/dovecot.h"

namespace zem {
namespace {

// The bytes of the attachment in every message below, and their base64 line.
const std::string kBytes("hello attachment bytes\0\x01", 24);
const std::string kBase64 = "aGVsbG8gYXR0YWNobWVudCBieXRlcwAB\r\n";
const std::string kNote = "[Attachment saved to \"DIR/";

std::string Repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

struct Message {
    const char *name;
    std::string text;                                // as the server sends it after "+OK"
    std::string file;                                // the message file; DIR the directory
    std::map<std::string, std::string> attachments;  // name -> bytes
    int32_t textBytes;                               // counted with the "+OK" line; -1 not checked
    int32_t attachBytes;                             // -1 not checked
};

const Message kMessages[] = {
    {"TopLevelTypeTakesTheLineAfterItsSemicolon",
     "From: a@b\r\nContent-Type: multipart/mixed;\r\n boundary=\"b1\"\r\nSubject: s\r\n\r\npre\r\n"
     "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1\r\n"
     "Content-Type: application/octet-stream;\r\n name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         kBase64 + "--b1--\r\n",
     // Header order: the Subject after the multipart's Content-Type is kept; folded
     // fields are written as received (the join no longer rewrites them).
     "From: a@b\r\nContent-Type: multipart/mixed;\r\n boundary=\"b1\"\r\nSubject: s\r\n\r\nhello\r\n" + kNote +
         "a.bin\"]\r\n",
     {{"a.bin", kBytes}}, 85, 34},
    {"NameFoldOfOneBlankJoinsTwoBlanksDoNot",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
     "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n filename=\"peek.txt\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" + kBase64 +
         "--q\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n"
         "  filename=\"two-blanks.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kBase64 + "--q--\r\n",
     // Folded headers of every kind: a continuation with two blanks is one as well.
     "MIME-Version: 1.0\r\n\r\n" + kNote + "peek.txt\"]\r\n" + kNote + "two-blanks.txt\"]\r\n",
     {{"peek.txt", kBytes}, {"two-blanks.txt", kBytes}}, 26, 68},
    {"IsoWordsInNamesTakeTheirContinuation",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
     "Content-Type: text/plain; name==?iso-8859-1?q?r=E9sum=E9?=\r\n .txt\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         kBase64 + "--q\r\nContent-Type: text/plain; name=\"=?iso-8859-1?b?bm/rbA==?=\"\r\n\tx\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + kBase64 + "--q--\r\n",
     // UTF-8 file names; an unfolded value keeps the blank of its fold (RFC 5322 2.2.3).
     "MIME-Version: 1.0\r\n\r\n" + kNote + "r\xC3\xA9sum\xC3\xA9 .txt\"]\r\n" + kNote + "no\xC3\xABl\"]\r\n",
     {{"r\xC3\xA9sum\xC3\xA9 .txt", kBytes}, {"no\xC3\xABl", kBytes}}, 26, 68},
    {"SubjectAndFromWordsTakeALineThatBeginsWithABlank",
     "Subject: =?iso-8859-1?q?Caf=E9?=\r\n =?iso-8859-1?q?_au_lait?=\r\nFrom: =?iso-8859-1?b?Sm9z6Q==?=\r\n <j@x>\r\n"
     "From: =?iso-8859-1?q?A?= \r\n\tB\r\nSubject: =?iso-8859-1?q?x?=   \r\n  y\r\n\r\nbody\r\n",
     // RFC 2047: '_' is a blank in Q, a B word is not padded, a field with words is
     // written unfolded as one line, the blanks between a word and text stay.
     "Subject: Caf\xE9 au lait\r\nFrom: Jos\xE9 <j@x>\r\nFrom: A \tB\r\nSubject: x     y\r\n\r\nbody\r\n", {}, 184, 0},
    // A name that stands past the unfolded line's room is still read, from the field as
    // received (as Python's email reads it).
    {"ANameBeyondTheLineStoreIsStillRead",
     "MIME-Version: 1.0\r\nContent-Type: application/x; p=\"" + std::string(1500, 'a') + "\";\r\n " +
         std::string(1000, 'b') + "; name=\"long.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kBase64,
     "MIME-Version: 1.0\r\n\r\n" + kNote + "long.bin\"]\r\n", {{"long.bin", kBytes}}, 26, 34},
    {"SinglePartNameOnTheNextLine",
     "MIME-Version: 1.0\r\nContent-Disposition: attachment\r\n filename=\"single.bin\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" + kBase64,
     "MIME-Version: 1.0\r\n\r\n" + kNote + "single.bin\"]\r\n", {{"single.bin", kBytes}}, 26, 34},
    // Nested multiparts: related inside alternative inside mixed, every named leaf saved.
    {"NestedMultipartsSaveEveryNamedLeaf",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
     "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
     "plain\r\n--a\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n"
     "Content-Type: text/html\r\n\r\n<p>html</p>\r\n--r\r\nContent-Type: image/png; name=\"i.png\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" + kBase64 + "--r--\r\n--a--\r\n--m\r\n"
     "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"d.pdf\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" + kBase64 + "--m--\r\n",
     "MIME-Version: 1.0\r\n\r\nplain\r\n<p>html</p>\r\n" + kNote + "i.png\"]\r\n" + kNote + "d.pdf\"]\r\n",
     {{"i.png", kBytes}, {"d.pdf", kBytes}}, -1, -1},
    // A delimiter is a whole line: "--b-inner" is not a delimiter of "b"; blanks may follow.
    {"DelimitersAreWholeLines",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b \t\r\n"
     "Content-Type: multipart/mixed; boundary=\"b-inner\"\r\n\r\n--b-inner\r\n"
     "Content-Type: text/plain; name=\"t.txt\"\r\n\r\none\r\n--b-inner--\r\n--b--\r\n",
     "MIME-Version: 1.0\r\n\r\n" + kNote + "t.txt\"]\r\n", {{"t.txt", "one"}}, -1, -1},
    // Two parts of one name: the second gets " (2)" before its extension.
    {"DuplicateNamesAreNumbered",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n"
     "--q\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         kBase64 + "--q\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         kBase64 + "--q\r\nContent-Type: application/pdf; name=\"noext\"\r\n\r\nx\r\n"
         "--q\r\nContent-Type: application/pdf; name=\"noext\"\r\n\r\ny\r\n--q--\r\n",
     "MIME-Version: 1.0\r\n\r\n" + kNote + "r.pdf\"]\r\n" + kNote + "r (2).pdf\"]\r\n" + kNote + "noext\"]\r\n" +
         kNote + "noext (2)\"]\r\n",
     {{"r.pdf", kBytes}, {"r (2).pdf", kBytes}, {"noext", "x"}, {"noext (2)", "y"}}, -1, -1},
    // RFC 2046 5.1.1: the line end before a delimiter is the delimiter's, in
    // quoted-printable, 7bit and 8bit attachments; a soft break joins lines.
    {"TextAttachmentsEndBeforeTheDelimiterLineEnd",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n"
     "--q\r\nContent-Type: text/plain; name=\"qp.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
     "caf=C3=A9 soft=\r\nbreak\r\nlast\r\n--q\r\nContent-Type: text/plain; name=\"7.txt\"\r\n"
     "Content-Transfer-Encoding: 7bit\r\n\r\nline\r\n\r\n--q\r\nContent-Type: text/plain; name=\"8.txt\"\r\n"
     "Content-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9\r\n--q--\r\n",
     "MIME-Version: 1.0\r\n\r\n" + kNote + "qp.txt\"]\r\n" + kNote + "7.txt\"]\r\n" + kNote + "8.txt\"]\r\n",
     {{"qp.txt", "caf\xC3\xA9 softbreak\r\nlast"}, {"7.txt", "line\r\n"}, {"8.txt", "\xC3\xA9"}}, -1, -1},
    // A line longer than the reader's room comes in pieces; one may end between the CR and
    // the LF. The CR is held with the LF it may belong to: before a delimiter both go.
    {"ALineCutBetweenItsCrAndLfEndsBeforeTheDelimiter",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n"
     "--q\r\nContent-Type: text/plain; name=\"long.txt\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         std::string(kReplyRoom - 2, 'a') + "\r\n" + std::string(kReplyRoom - 2, 'b') + "\r\n--q\r\n"
         "Content-Type: message/rfc822; name=\"cut.eml\"\r\n\r\nSubject: cut\r\n\r\n" +
         std::string(kReplyRoom - 2, 'c') + "\r\n--q--\r\n",
     "MIME-Version: 1.0\r\n\r\n" + kNote + "long.txt\"]\r\n" + kNote + "cut.eml\"]\r\n",
     {{"long.txt", std::string(kReplyRoom - 2, 'a') + "\r\n" + std::string(kReplyRoom - 2, 'b')},
      {"cut.eml", "Subject: cut\r\n\r\n" + std::string(kReplyRoom - 2, 'c')}},
     -1, -1},
    // A forwarded message takes the part's own file name when it has one, else its
    // Subject; with neither it is "forwarded.eml", numbered like any other name.
    {"ForwardedMessageNames",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
     "Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"given.eml\"\r\n\r\n"
     "Subject: not the name\r\n\r\none\r\n--q\r\nContent-Type: message/rfc822\r\n\r\n"
     "From: a@b\r\n\r\ntwo\r\n--q\r\nContent-Type: message/rfc822\r\n\r\nSubject:  \r\n\r\nthree\r\n--q--\r\n",
     "MIME-Version: 1.0\r\n\r\n" + kNote + "given.eml\"]\r\n" + kNote + "forwarded.eml\"]\r\n" + kNote +
         "forwarded (2).eml\"]\r\n",
     {{"given.eml", "Subject: not the name\r\n\r\none"},
      {"forwarded.eml", "From: a@b\r\n\r\ntwo"},
      {"forwarded (2).eml", "Subject:  \r\n\r\nthree"}},
     -1, -1},
    // The LF of a forwarded header line cut before it is no blank line: the Subject after
    // it still names the file.
    {"ForwardedHeaderLineCutBeforeItsLf",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
     "Content-Type: message/rfc822\r\n\r\nX-Long: " + std::string(kReplyRoom - 10, 'x') +
         "\r\nSubject: named\r\n\r\nbody\r\n--q--\r\n",
     "MIME-Version: 1.0\r\n\r\n" + kNote + "named.eml\"]\r\n",
     {{"named.eml", "X-Long: " + std::string(kReplyRoom - 10, 'x') + "\r\nSubject: named\r\n\r\nbody"}}, -1, -1},
    // RFC 5322 2.2.3: a Content-Transfer-Encoding folded after its colon is still base64.
    {"FoldedTransferEncoding",
     "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
     "Content-Transfer-Encoding:\r\n base64\r\n\r\n" + kBase64,
     "MIME-Version: 1.0\r\n\r\n" + kNote + "data.bin\"]\r\n", {{"data.bin", kBytes}}, -1, -1},
    // Names longer than Linux takes, plain, in UTF-8 and in ISO-8859-1 (twice as long in
    // UTF-8), and a raw 8-bit Latin-1 name: each saved in UTF-8 within 255 bytes, cut at a
    // character and keeping its extension.
    {"LongAndRawNamesAreUtf8Within255BytesWithTheirExtension",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
     "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"" + std::string(290, 'n') +
         ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kBase64 +
         "--q\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*=UTF-8''" +
         Repeat("%E8%AA%9E", 100) + ".pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kBase64 +
         "--q\r\nContent-Type: text/plain\r\nContent-Disposition: attachment;\r\n filename*=iso-8859-1''" +
         Repeat("%E9", 200) + ".txt\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kBase64 +
         "--q\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"caf\xE9.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + kBase64 + "--q--\r\n",
     "MIME-Version: 1.0\r\n\r\n" + kNote + std::string(251, 'n') + ".pdf\"]\r\n" + kNote +
         Repeat("\xE8\xAA\x9E", 83) + ".pdf\"]\r\n" + kNote + Repeat("\xC3\xA9", 125) + ".txt\"]\r\n" + kNote +
         "caf\xC3\xA9.bin\"]\r\n",
     {{std::string(251, 'n') + ".pdf", kBytes},
      {Repeat("\xE8\xAA\x9E", 83) + ".pdf", kBytes},
      {Repeat("\xC3\xA9", 125) + ".txt", kBytes},
      {"caf\xC3\xA9.bin", kBytes}},
     -1, -1},
    // A text part in base64 is decoded into the message file; a single-part message whose
    // MIME-Version comes last still saves its attachment; a missing close delimiter ends
    // the part at the end of the message.
    {"Base64TextIsDecodedIntoTheMessage",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nVGV4dCBp\r\nbiBiYXNlNjQK\r\n"
     "--q\r\nContent-Type: application/x; name=\"tail.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJDRA\r\n",
     "MIME-Version: 1.0\r\n\r\nText in base64\n" + kNote + "tail.bin\"]\r\n", {{"tail.bin", "ABCD"}}, -1, -1},
    {"MimeVersionAfterTheContentFields",
     "Content-Type: application/octet-stream; name=\"late.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
     "Subject: late\r\nMIME-Version: 1.0\r\n\r\n" + kBase64,
     "Content-Type: application/octet-stream; name=\"late.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
     "Subject: late\r\nMIME-Version: 1.0\r\n\r\n" + kNote + "late.bin\"]\r\n", {{"late.bin", kBytes}}, -1, -1},
    // message/rfc822 is saved whole as one .eml named by its Subject; its own parts stay in it.
    {"ForwardedMessageIsOneEmlFile",
     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
     "Content-Type: message/rfc822\r\n\r\nSubject: =?utf-8?q?Inner_=C3=A9?=\r\n\tpart\r\n"
     "Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\nContent-Type: text/plain; name=\"x.txt\"\r\n\r\n"
     "inner\r\n--in--\r\n--q--\r\n",
     // The tab of the folded Subject is a control character: '_' in the name.
     "MIME-Version: 1.0\r\n\r\n" + kNote + "Inner \xC3\xA9_part.eml\"]\r\n",
     {{"Inner \xC3\xA9_part.eml",
       "Subject: =?utf-8?q?Inner_=C3=A9?=\r\n\tpart\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n"
       "--in\r\nContent-Type: text/plain; name=\"x.txt\"\r\n\r\ninner\r\n--in--"}},
     -1, -1},
    {"TheEndOfTheMessageLetsGoOfAHeldLine", "From: a\r\nSubject: =?iso-8859-1?q?fin=E9?=\r\n",
     // A decoded field counts the bytes received for it.
     "From: a\r\nSubject: fin\xE9\r\n", {}, 48, 0},
};

void PrintTo(const Message &row, std::ostream *out) { *out << row.name; }

// The pieces a download reads: up to a line feed, at most 1023 bytes.
std::vector<std::string> Pieces(const std::string &text) {
    constexpr size_t kPiece = kReplyRoom - 1;
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t length = end == std::string::npos ? text.size() - at : end + 1 - at;
        if (length > kPiece) length = kPiece;
        pieces.push_back(text.substr(at, length));
        at += length;
    }
    return pieces;
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class LineFeed : public ::testing::TestWithParam<Message> {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zem-line-feed-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        gSettings.attachSeparator = ',';
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
};

TEST_P(LineFeed, FilesAndTextAsTheDownloadWritesThem) {
    const Message &row = GetParam();
    auto channel = BlankChannel();
    Download &download = channel->download;
    download.downloadHandle = FileCreate((dir_ + "/message").c_str());
    ASSERT_GT(download.downloadHandle, 0);
    HoldFileWrites(download);
    ASSERT_EQ(BeginDownload(download, DS_PASS), 0);
    CopyString(download.work->attachDir, dir_.c_str(), kFileNameChars);
    ASSERT_EQ(download.work->decoder.decoderState, DS_HEADER);

    DecoderOf decoder(*channel);
    DecodeContext &context = decoder.context;
    for (const std::string &piece : Pieces("+OK\r\n" + row.text)) {
        ASSERT_EQ(DecodeLine(context, piece.c_str(), static_cast<int32_t>(piece.size())), 0);
    }
    ASSERT_EQ(FinishDecoding(context), 0);
    EXPECT_EQ(download.work->decoder.holding, 0);
    FinishAttachment(download, channel->log);
    ASSERT_EQ(CloseMessageFiles(download, channel->log), 0);

    EXPECT_EQ(zemtest::ReadFile(dir_ + "/message"), Replace(row.file, "DIR", dir_));
    EXPECT_EQ(download.attachmentsSaved, static_cast<int32_t>(row.attachments.size()));
    for (const auto &[name, bytes] : row.attachments) {
        EXPECT_EQ(zemtest::ReadFile(dir_ + "/" + name), bytes) << name;
    }
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_)) files += entry.path().filename() != "message";
    EXPECT_EQ(files, row.attachments.size()) << "no other file is created";
    if (row.textBytes >= 0) {
        EXPECT_EQ(context.counts.textBytes, row.textBytes);
    }
    if (row.attachBytes >= 0) {
        EXPECT_EQ(context.counts.attachBytes, row.attachBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, LineFeed, ::testing::ValuesIn(kMessages),
                         [](const auto &info) { return std::string(info.param.name); });

// A raw download never reaches the decoder; every other mode starts it at the top header.
TEST(StartDecoding, RawOrTheTopHeader) {
    MimeDecoder decoder{};
    for (int32_t mode : {DS_RAW, DS_PASS, DS_HEADER, DS_PART_BODY, -1}) {
        decoder.decoderState = DS_PART_BODY;
        decoder.holding = 1;
        StartDecoding(decoder, mode);
        EXPECT_EQ(decoder.decoderState, mode == DS_RAW ? DS_RAW : DS_HEADER) << mode;
        EXPECT_EQ(decoder.holding, 0);
    }
}

}  // namespace
}  // namespace zem
