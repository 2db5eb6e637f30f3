// Sending messages to the test SMTP server: envelope, header lines, MIME structure per
// body format, text and attachments, each checked with Python's email package.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "config/limits.h"
#include "engine/channel.h"
#include "smtp_test_util.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

// Sends messages through the library to a local server and compares what arrived with what was
// asked for. A test starts the server, connects, sets parameters and sends; then it reads the
// stored message, envelope or transcript back by number, counting from 1. Exact layouts are
// compared as strings, while structure and decoded contents go through CheckMessage, whose lines
// of facts are searched with Has. Scratch supplies the files to attach or to compare with, and the
// library's counters are checked against sizes worked out by hand.
class SendTest : public SmtpTest {
protected:
    std::string Scratch(const std::string &name, const std::string &bytes) {
        std::string path = scratch_ + "/" + name;
        WriteFileBytes(path, bytes);
        return path;
    }
    // The added newline anchors the end of the line, so "defects 1" does not match "defects 10".
    // The start is not anchored, so `line` may also be the tail of a longer fact.
    static bool Has(const std::string &facts, const std::string &line) {
        return facts.find(line + "\n") != std::string::npos;
    }
};

// The header of a message up to its empty line, without the Date line (which moves).
std::string HeaderWithoutDate(const std::string &message) {
    // The 2 keeps the CRLF of the last header line. Without an empty line npos + 2 wraps round to
    // 1, and the single character returned makes the comparison fail.
    std::string header = message.substr(0, message.find("\r\n\r\n") + 2);
    return std::regex_replace(header, std::regex("Date: [^\r]*\r\n"), "");
}

TEST_F(SendTest, PlainMessageIsExactAndBccStaysOutOfTheHeader) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    ASSERT_EQ(zemSendEmail(0, "A <a@x.test>,<b@x.test>", "C <c@x.test>", "<d@x.test>",
                           "Hello", "line one\nline two\r\n", nullptr),
              0);
    // Two To entries, one CC and one BCC: each address counts, whichever list it came from.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 4);
    ASSERT_EQ(server.CountMessages(), 1);
    EXPECT_NE(server.Envelope(1).find("\"mail_from\": \"sender@example.com\", \"rcpt_tos\": "
                                      "[\"a@x.test\", \"b@x.test\", \"c@x.test\", \"d@x.test\"]"),
              std::string::npos)
        << server.Envelope(1);
    std::string message = server.Message(1);
    EXPECT_EQ(HeaderWithoutDate(message),
              "X-Mailer: zem 3.5\r\n"
              "To: A <a@x.test>,<b@x.test>\r\n"
              "From: Sender <sender@example.com>\r\n"
              "Subject: Hello\r\n"
              "CC: C <c@x.test>\r\n");
    // The lone LF after "line one" becomes CRLF, the CRLF after "line two" is not doubled, and one
    // empty line follows the text.
    EXPECT_EQ(message.substr(message.find("\r\n\r\n")), "\r\n\r\nline one\r\nline two\r\n\r\n");
    std::string transcript = server.Transcript(1);
    EXPECT_TRUE(transcript.starts_with("HELO example.com\r\nMAIL FROM:<sender@example.com>\r\n"
                                       "RCPT TO:<a@x.test>\r\nRCPT TO:<b@x.test>\r\n"
                                       "RCPT TO:<c@x.test>\r\nRCPT TO:<d@x.test>\r\nDATA\r\n"))
        << transcript;
    // The blind recipient appears in the envelope and as the last RCPT above, but must not show
    // anywhere in the message itself.
    EXPECT_EQ(message.find("d@x.test"), std::string::npos);
    char last[64];
    zemDebug(0, ZEM_DEBUG_LAST_RECIPIENT, last, sizeof last - 1);
    EXPECT_STREQ(last, "<d@x.test>");
    // Header lines are in neither part of this sum, so the total covers just text and attachments.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_TOTAL_SENT),
              zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT) +
                  zemStatistics(0, ZEM_STAT_ATTACH_BYTES_SENT));
    // "line one" and "line two" are 8 bytes each, plus 2 for each CRLF: 10 + 10 = 20. The empty
    // line that closes the message is not counted.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT), 20);
    EXPECT_EQ(zemClose(0), 0);
}

TEST_F(SendTest, DateLineCarriesTheZoneOffsetWithMinutes) {
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr), 0);
    std::smatch match;
    std::string message = server.Message(1);
    EXPECT_TRUE(std::regex_search(
        message, match,
        std::regex("\r\nDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? "
                   "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 20[0-9][0-9] "
                   "[012][0-9]:[0-5][0-9]:[0-5][0-9] \\+0530\r\n")))
        << message;
    std::string facts = CheckMessage(server.MessagePath(1));
    EXPECT_NE(facts.find("header Date"), std::string::npos);
    EXPECT_TRUE(Has(facts, "defects 0")) << facts;
}

// Every body format, with and without an alternate text and an attachment: the MIME tree
// Python reads, and the text and alternate text decoded back to what was sent.
struct FormatCase {
    const char *name;
    int32_t format;
    bool alt;
    bool attach;
    // Containers list their children in brackets, in message order.
    const char *tree;
    // Parts are numbered from 0 in the order of the tree, containers included. In
    // mixed[alternative[plain,plain],octet-stream] the mixed part is 0, the alternative 1, the
    // alternate text 2, the main text 3 and the attachment 4.
    int textPart;
    int altPart;  // -1: none
    const char *textType;
};

const FormatCase kFormats[] = {
    {"Plain", 0, false, false, "text/plain", 0, -1, "text/plain"},
    {"PlainDropsAltText", 0, true, true,
     "multipart/mixed[text/plain,application/octet-stream]", 1, -1, "text/plain"},
    {"Quoted", 1, false, false, "multipart/mixed[text/plain]", 1, -1, "text/plain"},
    {"QuotedWithAltAndAttachment", 1, true, true,
     "multipart/mixed[multipart/alternative[text/plain,text/plain],application/octet-stream]", 3,
     2, "text/plain"},
    {"Html", 2, false, false, "multipart/related[text/html]", 1, -1, "text/html"},
    {"HtmlWithAlt", 2, true, false, "multipart/related[multipart/alternative[text/plain,text/html]]",
     3, 2, "text/html"},
    // A file that is no inline image goes in multipart/mixed, not related (RFC 2387 mend).
    {"HtmlWithAltAndAttachment", 2, true, true,
     "multipart/mixed[multipart/alternative[text/plain,text/html],application/octet-stream]", 3,
     2, "text/html"},
    {"Enriched", 3, false, true, "multipart/mixed[text/enriched,application/octet-stream]", 1, -1,
     "text/enriched"},
    {"Latin1", 4, true, false, "multipart/mixed[multipart/alternative[text/plain,text/plain]]", 3,
     2, "text/plain"},
    {"Custom", 9, false, false, "multipart/mixed[text/x-zem-test]", 1, -1, "text/x-zem-test"},
};

void PrintTo(const FormatCase &row, std::ostream *out) { *out << row.name; }

class FormatTable : public SendTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTable, ComposesTheTreeAndTheTexts) {
    const FormatCase &row = GetParam();
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    zemIntegerParam(0, ZEM_BODY_FORMAT, row.format);
    // Set for all rows, though only format 9 may show it; the other rows thereby prove that they
    // ignore it.
    zemStringParam(0, ZEM_TEXT_CONTENT_TYPE, "Content-Type: text/x-zem-test");
    // A line holding only a dot would end the SMTP data early if it were sent as it is.
    const std::string alt = "Alternate text\n.\nwith a dot line\n";
    if (row.alt) zemStringParam(0, ZEM_ALT_TEXT, alt.c_str());
    // The equals sign tests quoted-printable escaping, the leading dot tests dot stuffing, and the
    // empty line must survive inside the body.
    const std::string text = "First line with a = sign\n.leading dot\n\nlast line\n";
    // The length of 10 is needed because the bytes begin with NUL; without it the string would be
    // empty.
    std::string attachment = Scratch("data.bin", std::string("\x00\x01\xff binary", 10));
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Formats", text.c_str(),
                           row.attach ? attachment.c_str() : nullptr),
              0);
    ASSERT_EQ(server.CountMessages(), 1);
    // Each argument pairs a part number with the file holding the expected text, for example
    // "3=<scratch>/text".
    std::vector<std::string> args = {"--part-text",
                                     std::to_string(row.textPart) + "=" + Scratch("text", text)};
    if (row.altPart >= 0)
        args.insert(args.end(), {"--part-text",
                                 std::to_string(row.altPart) + "=" +
                                     Scratch("alt", alt)});
    std::string facts = CheckMessage(server.MessagePath(1), args);
    EXPECT_TRUE(Has(facts, std::string("tree ") + row.tree)) << facts;
    EXPECT_TRUE(Has(facts, "text " + std::to_string(row.textPart) + " equal")) << facts;
    if (row.altPart >= 0) {
        EXPECT_TRUE(Has(facts, "text " + std::to_string(row.altPart) + " equal")) << facts;
    }
    // A plain find instead of Has, since more facts follow the type on the same line.
    EXPECT_NE(facts.find(std::string("part ") + std::to_string(row.textPart) + " " + row.textType),
              std::string::npos)
        << facts;
    EXPECT_TRUE(Has(facts, "defects 0")) << facts;
    // Only a bare text message goes without MIME-Version; in the other cases a count of exactly 1
    // also catches a repeated line.
    EXPECT_EQ(Occurrences(facts, "header MIME-Version"), row.format == 0 && !row.attach ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, FormatTable, ::testing::ValuesIn(kFormats),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SendTest, AttachmentsDecodeByteIdenticalWithAliasesAndInlineImages) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::string big(1 << 20, '\0');
    for (char &byte : big) byte = static_cast<char>(random());
    // The order matters: entry i becomes part i + 2, after the container and the text, so
    // stored.dat at 5 is part 7. The part numbers below and paths[6] depend on it. The small sizes
    // cover no data, one byte with padding, one full base64 line and one byte more than a line.
    std::vector<std::string> paths = {
        Scratch("empty.bin", ""),
        Scratch("one.bin", "\x80"),
        Scratch("b57.bin", big.substr(0, 57)),
        Scratch("b58.bin", big.substr(57, 58)),
        Scratch("big.bin", big),
        Scratch("stored.dat", "aliased contents"),
        Scratch("one.gif", big.substr(1000, 300)),
        Scratch("two.JPG", big.substr(2000, 301)),
        // Exactly two of the blocks an attachment file is read in (and of the smaller
        // blocks used when there is no memory for those).
        Scratch("b58368.bin", big.substr(3, 57 * 512 * 2)),
        Scratch("b3990.bin", big.substr(5, 57 * 35 * 2)),
    };
    std::string list;
    for (size_t i = 0; i < paths.size(); ++i) {
        list += (i ? "," : "") + paths[i];
        // The name after the bar is the one announced, while the contents still come from
        // stored.dat.
        if (paths[i].ends_with("stored.dat")) list += "|shown name.txt";
    }
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Files", "See the files.", list.c_str()),
              0);
    ASSERT_EQ(server.CountMessages(), 1);
    std::vector<std::string> args;
    for (size_t i = 0; i < paths.size(); ++i)
        args.insert(args.end(), {"--part-file", std::to_string(i + 2) + "=" + paths[i]});
    std::string facts = CheckMessage(server.MessagePath(1), args);
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(Has(facts, "file " + std::to_string(i + 2) + " equal")) << facts;
    EXPECT_NE(facts.find("part 7 application/octet-stream cte=base64 disp=attachment "
                         "filename=shown name.txt"),
              std::string::npos)
        << facts;
    // Content IDs count inline images alone: this is part 8 but image 1, and two.JPG in part 9 is
    // image 2.
    EXPECT_NE(facts.find("part 8 image/gif cte=base64 disp=inline filename=one.gif "
                         "cid=<message-root.1>"),
              std::string::npos)
        << facts;
    EXPECT_NE(facts.find("part 9 image/jpeg cte=base64 disp=inline filename=two.JPG "
                         "cid=<message-root.2>"),
              std::string::npos)
        << facts;
    EXPECT_TRUE(Has(facts, "defects 0")) << facts;
    // 57 bytes make one line of 76 characters, 58 a line of 76 and one of 4.
    std::string message = server.Message(1);
    std::string b57 = "filename=\"b57.bin\"\r\n\r\n";
    size_t at = message.find(b57) + b57.size();
    EXPECT_EQ(message.find("\r\n", at) - at, 76u);
    // One CRLF ends the base64 line and two more precede the next boundary.
    EXPECT_EQ(message.substr(message.find("\r\n", at), 6), "\r\n\r\n\r\n");
    // The counter holds raw file bytes before encoding, here 1,111,667. It has to be read before
    // the second send below.
    int64_t total = 0;
    for (const std::string &path : paths) total += ReadFile(path).size();
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ATTACH_BYTES_READ), total);

    // The image count starts again with the next message.
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Again", "x", paths[6].c_str()), 0);
    EXPECT_NE(server.Message(2).find("Content-ID: <message-root.1>"), std::string::npos);
}

TEST_F(SendTest, PartHeadersOfTextAttachmentsCustomTypesAndImagesAreExact) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    std::string text = Scratch("notes.txt", "note = one\n.two\n");
    std::string image = Scratch("pic.gif", "GIF89a");
    zemIntegerParam(0, ZEM_BODY_FORMAT, 1);
    zemIntegerParam(0, ZEM_TEXT_ATTACHMENTS, 1);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "t",
                           (text + "," + image).c_str()),
              0);
    const std::string b = zem::gMimeBoundary;
    std::string message = server.Message(1);
    std::string body = message.substr(message.find("\r\n\r\n") + 4);
    // Mended bytes: the quoted text names its charset, and a text attachment decodes to
    // the file's exact bytes (its line ends encoded before soft breaks, only the
    // delimiter's CR LF after it); once its lines were hard lines and an empty line
    // followed, which readers took as part of the file.
    EXPECT_EQ(body,
              "--" + b + "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n\r\nt\r\n"
              "\r\n\r\n--" + b + "\r\nContent-Type: text/plain\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\n"
              "note =3D one=0A=\r\n.two=0A=\r\n"
              "\r\n--" + b + "\r\nContent-Type: Image/GIF; name=\"pic.gif\"\r\n"
              "Content-ID: <message-root.1>\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "Content-Disposition: inline; filename=\"pic.gif\"\r\n\r\nGIF89a=\r\n"
              "\r\n--" + b + "--\r\n\r\n\r\n")
        << body;

    // A file of 8-bit text names the application's charset; one with a NUL byte goes
    // base64, which carries every byte (the line assembler's reader ends at a NUL: the
    // byte was lost once).
    zemIntegerParam(0, ZEM_UTF8, 1);
    const std::string umlauts = Scratch("gruss.txt", "Gr\xc3\xbc\xc3\x9f" "e\n");
    const std::string nul = Scratch("nul.txt", std::string("a\0b", 3));
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "t", (umlauts + "," + nul).c_str()), 0);
    message = server.Message(2);
    EXPECT_NE(message.find("\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                           "Content-Disposition: inline; filename=\"gruss.txt\"\r\n\r\nGr=C3=BC=C3=9Fe=0A=\r\n"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: inline; filename=\"nul.txt\"\r\n\r\nYQBi\r\n"),
              std::string::npos)
        << message;
    zemIntegerParam(0, ZEM_UTF8, 0);

    zemIntegerParam(0, ZEM_TEXT_ATTACHMENTS, 0);
    zemIntegerParam(0, ZEM_BODY_FORMAT, 0);
    zemStringParam(0, ZEM_ATTACH_CONTENT_TYPE, "Content-Type: application/x-zem");
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "t",
                           (text + "," + image).c_str()),
              0);
    message = server.Message(3);
    EXPECT_NE(message.find("\r\nContent-Type: application/x-zem\r\nContent-Transfer-Encoding: "
                           "base64\r\nContent-Disposition: attachment; filename=\"notes.txt\""),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("Content-Type: Image/GIF; name=\"pic.gif\""), std::string::npos);
    // The attachments' type line is the library's, not the channel's: later tests of this
    // process must not get it.
    zemStringParam(0, ZEM_ATTACH_CONTENT_TYPE, "");
}

TEST_F(SendTest, ImagesByAnyExtensionGoInlineButABareSuffixDoesNot) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    std::string jpeg = Scratch("photo.jpeg", "j");
    std::string bare = Scratch(".gif", "g");
    std::string upper = Scratch("LOGO.GIF", "G");
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "t",
                           (jpeg + "," + bare + "," + upper).c_str()),
              0);
    std::string facts = CheckMessage(server.MessagePath(1));
    EXPECT_NE(facts.find("part 2 image/jpeg cte=base64 disp=inline filename=photo.jpeg "
                         "cid=<message-root.1>"),
              std::string::npos)
        << facts;
    EXPECT_NE(facts.find("part 3 application/octet-stream cte=base64 disp=attachment "
                         "filename=.gif"),
              std::string::npos)
        << facts;
    EXPECT_NE(facts.find("part 4 image/gif cte=base64 disp=inline filename=LOGO.GIF "
                         "cid=<message-root.2>"),
              std::string::npos)
        << facts;
}

TEST_F(SendTest, AnnouncedNamesCannotBreakOutOfTheirHeaderLine) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    std::string file = Scratch("data.bin", "d");
    std::string entry = file + "|a\r\nX-Injected=1\".gif";
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "t", entry.c_str()), 0);
    std::string message = ReadFile(server.MessagePath(1));
    EXPECT_EQ(message.find("\r\nX-Injected"), std::string::npos) << message;
    // Once the control characters and the quote became '_'; now the whole name goes,
    // encoded (RFC 2231 sections, RFC 2047 words in the Content-Type's name).
    EXPECT_NE(message.find("Content-Disposition: inline;\r\n filename*0*=iso-8859-1''a%0D%0AX-Injected%3D1%22.gif"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(" name=\"=?iso-8859-1?Q?a=0D=0AX-Injected=3D1=22=2Egif?=\""), std::string::npos)
        << message;
}

TEST_F(SendTest, HtmlWithAltTextIsExact) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    zemIntegerParam(0, ZEM_BODY_FORMAT, 2);
    zemStringParam(0, ZEM_ALT_TEXT, "plain\r\n.");
    zemStringParam(0, ZEM_REPLY_TO, "<r@x.test>");
    zemStringParam(0, ZEM_HEADER_LINES, "X-One: 1\r\nX-Two: 2");
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "<p>hi</p>", nullptr), 0);
    const std::string b = zem::gMimeBoundary;
    // The inner boundary once was the outer one with "ALT===" behind it, so that its
    // delimiter lines began with the outer one's (RFC 2046 5.1.1); it now leads with "ALT".
    const std::string alt = "ALT" + b;
    std::string message = server.Message(1);
    EXPECT_EQ(std::regex_replace(message, std::regex("Date: [^\r]*\r\n"), ""),
              "X-Mailer: zem 3.5\r\nTo: <a@x.test>\r\nFrom: Sender <sender@example.com>\r\n"
              "Reply-To: <r@x.test>\r\nX-One: 1\r\nX-Two: 2\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/related;type=\"multipart/alternative\";\r\n"
              " boundary=\"" + b + "\"\r\n\r\n"
              "--" + b + "\r\nContent-Type: multipart/alternative; boundary=\"" + alt +
              "\"\r\n\r\n--" + alt + "\r\nContent-Type: text/plain\r\n\r\n"
              "plain\r\n.\r\n--" + alt + "\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n"
              "--" + alt + "--\r\n\r\n--" + b + "--\r\n\r\n\r\n")
        << message;
    std::string facts = CheckMessage(server.MessagePath(1));
    EXPECT_TRUE(Has(facts, "defects 0")) << facts;
}

TEST_F(SendTest, MessageTextFromAFile) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    std::string text;
    // Each line has 24 bytes besides its number, and the numbers 0 to 299 have 790 digits, so the
    // file is 300 * 24 + 790 = 7990 bytes.
    for (int i = 0; i < 300; ++i) text += "Line " + std::to_string(i) + " of the file text.\n";
    std::string path = Scratch("message.txt", text);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "File", ("@" + path).c_str(),
                           nullptr),
              0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BYTES_READ), static_cast<int32_t>(text.size()));
    // Without attachment or alternate text there is no container, so the text itself is part 0.
    std::string facts = CheckMessage(server.MessagePath(1), {"--part-text", "0=" + path});
    EXPECT_TRUE(Has(facts, "text 0 equal")) << facts;
    std::string empty = Scratch("empty.txt", "");
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Empty", ("@" + empty).c_str(),
                           nullptr),
              0);
    // The message before this one sent text, so a 0 shows both that an empty file is accepted and
    // that the counter starts again with each message.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT), 0);
}

// A long To list is cut at the formatted-line limit in the header, never overflowing;
// the envelope still offers every entry.
// A long address list once was cut at 1023 characters; it is now folded between its
// entries (RFC 5322 section 2.2.3), whole, and no line is longer than 78 characters.
TEST_F(SendTest, LongAddressListIsFoldedBetweenEntries) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    std::string to;
    for (int i = 0; i < 60; ++i) to += std::string(i ? "," : "") + "<r" + std::to_string(i) + "@x.test>";
    ASSERT_EQ(zemSendEmail(0, to.c_str(), nullptr, nullptr, nullptr, "x", nullptr), 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 60);
    std::string message = server.Message(1);
    size_t start = message.find("\r\nTo: ") + 2;
    size_t end = message.find("\r\nFrom: ", start);
    std::string field = message.substr(start, end - start);
    std::string unfolded;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field.compare(i, 3, "\r\n ") == 0) {
            EXPECT_EQ(field[i - 1], ',') << field;
            i += 2;
            continue;
        }
        unfolded += field[i];
    }
    EXPECT_EQ(unfolded, "To: " + to);
    std::istringstream lines(field);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

// The application's extra header lines go out whole: a line the SMTP line limit allows is
// sent as given, a longer one is folded at its blanks (RFC 5322 section 2.1.1: at most 998
// characters), and an empty line among them, which would end the header, is left out.
// Their whole text once stopped at 1,023 characters and a line over 998 went out as it was.
TEST_F(SendTest, ExtraHeaderLinesGoOutWholeAndWithinTheLineLimit) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    std::string words;
    for (int i = 0; i < 150; ++i) {
        if (i > 0) words += ' ';
        words += "token";
        words += std::to_string(i);
    }
    const std::string given = "X-Given: " + std::string(900, 'g');
    const std::string lines = given + "\r\nX-Words: " + words + "\r\n\r\nX-Last: end";
    ASSERT_GT(zemStringParam(0, ZEM_HEADER_LINES, lines.c_str()), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Extra", "x", nullptr), 0);
    std::string message = server.Message(1);
    std::string header = message.substr(0, message.find("\r\n\r\n") + 2);
    EXPECT_NE(header.find("\r\n" + given + "\r\n"), std::string::npos) << header;
    size_t start = header.find("X-Words: ");
    ASSERT_NE(start, std::string::npos) << header;
    size_t end = header.find("\r\nX-Last: end\r\n", start);
    ASSERT_NE(end, std::string::npos) << header;
    std::string field = header.substr(start, end - start);
    std::string unfolded = std::regex_replace(field, std::regex("\r\n "), " ");
    EXPECT_EQ(unfolded, "X-Words: " + words);
    std::istringstream each(field);
    for (std::string line; std::getline(each, line);) EXPECT_LE(line.size(), 79u) << line;
    std::string facts = CheckMessage(server.MessagePath(1));
    EXPECT_TRUE(Has(facts, "defects 0")) << facts;
    EXPECT_EQ(zemClose(0), 0);
}

// What is refused before DATA: an attachment that is no regular file (a directory once
// went out as an empty part), a message the server's SIZE does not take, and 8-bit text
// for a server that offers no 8BITMIME (HELO offers nothing). Each names its cause.
TEST_F(SendTest, RefusedBeforeDataWithTheirOwnCodes) {
    SmtpServer server;
    StartServer(server);
    auto errorText = [](int32_t code) {
        char text[512] = {};
        zemErrorText(0, code, text, sizeof text);
        return std::string(text);
    };
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "dir", "t", scratch_.c_str()), ZEM_CANNOT_OPEN_FILE);
    EXPECT_EQ(errorText(ZEM_CANNOT_OPEN_FILE), "Cannot open file. " + scratch_);

    // Stock aiosmtpd offers SIZE 33554432; a sparse file of 40 MiB is larger.
    const std::string big = Scratch("big.bin", "");
    ASSERT_EQ(truncate(big.c_str(), 40 << 20), 0);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "big", "t", big.c_str()), ZEM_MESSAGE_TOO_LARGE);
    EXPECT_EQ(errorText(ZEM_MESSAGE_TOO_LARGE),
              "Message larger than the server accepts. (at least 57395755 bytes, the server takes 33554432)");

    zemIntegerParam(0, ZEM_PASS_8BIT, 1);
    zemIntegerParam(0, ZEM_USE_EHLO, 0);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "8bit", "Stra\xdf" "e", nullptr), ZEM_NO_8BITMIME);
    EXPECT_EQ(server.CountMessages(), 0);

    // Offered, 8BITMIME is announced and the text declared.
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    ASSERT_EQ(Connect(server), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "8bit", "Stra\xdf" "e", nullptr), 0);
    ASSERT_EQ(server.CountMessages(), 1);
    EXPECT_NE(server.Transcript(1).find("MAIL FROM:<sender@example.com> BODY=8BITMIME\r\n"), std::string::npos);
    std::string message = server.Message(1);
    EXPECT_NE(message.find("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\nStra\xdf" "e\r\n"),
              std::string::npos)
        << message;
    zemIntegerParam(0, ZEM_PASS_8BIT, 0);
    zemIntegerParam(0, ZEM_USE_EHLO, 0);
}

// ZEM_MESSAGE_ID: a Message-ID of the sender's domain, another for every message;
// ZEM_GUESS_TYPES: types by extension, and PNG images inline.
TEST_F(SendTest, MessageIdAndGuessedTypes) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    zemIntegerParam(0, ZEM_MESSAGE_ID, 1);
    zemIntegerParam(0, ZEM_GUESS_TYPES, 1);
    const std::string files = Scratch("a.PDF", "%PDF") + "," + Scratch("logo.png", "png") + "," + Scratch("x.unknown", "?");
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "one", "t", files.c_str()), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "two", "t", nullptr), 0);
    std::smatch first;
    std::smatch second;
    const std::string one = server.Message(1);
    const std::string two = server.Message(2);
    const std::regex id("\r\nMessage-ID: <([0-9a-f]+\\.[0-9a-f]+\\.[0-9a-f]{8}\\.zem)@example\\.com>\r\n");
    ASSERT_TRUE(std::regex_search(one, first, id)) << one;
    ASSERT_TRUE(std::regex_search(two, second, id)) << two;
    EXPECT_NE(first[1], second[1]);
    std::string facts = CheckMessage(server.MessagePath(1));
    EXPECT_TRUE(Has(facts, "part 2 application/pdf cte=base64 disp=attachment filename=a.PDF cid=None size=4")) << facts;
    EXPECT_TRUE(Has(facts, "part 3 image/png cte=base64 disp=inline filename=logo.png cid=<message-root.1> size=3")) << facts;
    EXPECT_TRUE(Has(facts, "part 4 application/octet-stream cte=base64 disp=attachment filename=x.unknown cid=None size=1")) << facts;
    zemIntegerParam(0, ZEM_MESSAGE_ID, 0);
    zemIntegerParam(0, ZEM_GUESS_TYPES, 0);
}

// For the POP3 round trips the server also delivers into a Maildir, with LF line ends.
TEST_F(SendTest, MaildirDeliveryHasLfLineEnds) {
    SmtpServerOptions options;
    options.maildir = scratch_ + "/Maildir";
    SmtpServer server(options);
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "md", "one\ntwo", nullptr), 0);
    std::vector<std::string> files;
    // Maildir keeps newly delivered messages in "new", one file for each.
    for (const auto &entry : std::filesystem::directory_iterator(options.maildir + "/new"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    std::string delivered = ReadFile(files[0]);
    EXPECT_EQ(delivered.find('\r'), std::string::npos);
    // The text had no final line end, so the first LF after "two" completes its line and the
    // second is the empty line that closes the message.
    EXPECT_TRUE(delivered.ends_with("\n\none\ntwo\n\n")) << delivered;
}

TEST_F(SendTest, DefaultPacingStillSends) {
    SmtpServer server;
    StartServer(server);
    // Overrides the 0 of SetUp before connecting, so that the greeting is paced as well as the
    // message.
    zemIntegerParam(0, ZEM_DELAY_TIME, 25);
    ASSERT_EQ(Connect(server), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Paced", "one\ntwo\n", nullptr), 0);
    EXPECT_EQ(server.CountMessages(), 1);
    EXPECT_EQ(zemClose(0), 0);
}

// With auto-call off each driver step sends one line of the text and a run of at most
// kBase64LinesPerStep lines of an attachment (one line while a pause between lines is
// set), so the application keeps control between runs; the server gets every line.
TEST_F(SendTest, ManualDrivingSendsBoundedRunsOfLines) {
    constexpr int32_t kLine = 78;  // 76 base64 characters and CR LF
    const int32_t run = zem::kBase64LinesPerStep * kLine;
    struct Case {
        int32_t delay;  // ZEM_DELAY_TIME: the command delay and the pause between lines
        int32_t lines;  // attachment lines of 57 bytes
        std::vector<int32_t> attachSteps;
    };
    const Case cases[] = {
        {0, 3, {3 * kLine}},
        {0, 2 * zem::kBase64LinesPerStep + 1, {run, run, kLine}},
        {1, 3, {kLine, kLine, kLine}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("delay " + std::to_string(c.delay) + ", lines " + std::to_string(c.lines));
        SmtpServer server;
        StartServer(server);
        zemIntegerParam(0, ZEM_AUTO_CALL, 0);
        zemIntegerParam(0, ZEM_DELAY_TIME, c.delay);
        ASSERT_EQ(Connect(server), 0);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int32_t rc;
        while ((rc = zemDriver(0)) > 0 && std::chrono::steady_clock::now() < limit) {
        }
        ASSERT_EQ(rc, 0);
        std::string attachment = scratch_ + "/lines.bin";
        // Every line's bytes differ from its neighbours', so a lost or reordered line shows.
        std::string bytes(static_cast<size_t>(c.lines) * 57, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        WriteFileBytes(attachment, bytes);
        ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "l1\nline2\nl3\n",
                               attachment.c_str()),
                  0);
        EXPECT_EQ(server.CountMessages(), 0);  // armed, nothing sent yet
        std::vector<int32_t> textSteps, attachSteps;
        while (std::chrono::steady_clock::now() < limit) {
            int32_t text = zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT);
            int32_t attach = zemStatistics(0, ZEM_STAT_ATTACH_BYTES_SENT);
            rc = zemDriver(0);
            if (rc <= 0) break;
            if (zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT) != text)
                textSteps.push_back(zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT) - text);
            if (zemStatistics(0, ZEM_STAT_ATTACH_BYTES_SENT) != attach)
                attachSteps.push_back(zemStatistics(0, ZEM_STAT_ATTACH_BYTES_SENT) - attach);
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(textSteps, (std::vector<int32_t>{4, 7, 4}));
        EXPECT_EQ(attachSteps, c.attachSteps);
        ASSERT_EQ(server.CountMessages(), 1);
        std::string facts = CheckMessage(server.MessagePath(1), {"--part-file", "2=" + attachment});
        EXPECT_TRUE(Has(facts, "file 2 equal")) << facts;
        EXPECT_EQ(zemClose(0), 0);
    }
}

// With auto-call off one thread steps eight channels, each sending its own message.
TEST_F(SendTest, OneLoopDrivesEightChannels) {
    SmtpServer server;
    StartServer(server);
    std::string big(200000, 'z');
    std::string path = Scratch("big.bin", big);
    for (int32_t ch = 0; ch < kTestChannels; ++ch) {
        zemIntegerParam(ch, ZEM_AUTO_CALL, 0);
        ASSERT_EQ(Connect(server, "<s@example.com>", ch), 0);
    }
    // Steps the channels in turn until none has work left or 60 seconds are over. Results start at
    // 1 so that each channel is driven at least once, and a channel that has finished or failed is
    // not driven again. One that runs out of time keeps its positive result, which the callers'
    // check for 0 then reports.
    auto runAll = [&] {
        std::vector<int32_t> results(kTestChannels, 1);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            bool busy = false;
            for (int32_t ch = 0; ch < kTestChannels; ++ch) {
                if (results[ch] <= 0) continue;
                results[ch] = zemDriver(ch);
                busy = busy || results[ch] > 0;
            }
            if (!busy) break;
        }
        return results;
    };
    // First round: the connects were only armed above and must finish before messages are handed
    // over.
    for (int32_t result : runAll()) ASSERT_EQ(result, 0);
    for (int32_t ch = 0; ch < kTestChannels; ++ch) {
        std::string subject = "Channel " + std::to_string(ch);
        ASSERT_EQ(zemSendEmail(ch, "<a@x.test>", nullptr, nullptr, subject.c_str(),
                               subject.c_str(), path.c_str()),
                  0);
    }
    for (int32_t result : runAll()) EXPECT_EQ(result, 0);
    ASSERT_EQ(server.CountMessages(), kTestChannels);
    // The channels may finish in any order, so message n need not come from channel n - 1. Eight
    // different subjects among eight messages show that none was lost or sent twice.
    std::set<std::string> subjects;
    for (int n = 1; n <= kTestChannels; ++n) {
        std::string facts = CheckMessage(server.MessagePath(n), {"--part-file", "2=" + path});
        EXPECT_TRUE(Has(facts, "file 2 equal")) << facts;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(facts, match, std::regex("value Subject: \"([^\"]*)\"")));
        subjects.insert(match[1]);
    }
    EXPECT_EQ(subjects.size(), static_cast<size_t>(kTestChannels));
}

}  // namespace
}  // namespace zemtest
