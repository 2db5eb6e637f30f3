// Messages zem composes, judged by others: sent to the test SMTP server (stock aiosmtpd),
// read by Python's email package and GMime (no defects, one reading), checked line by line
// and header by header, and sent again through a strict Postfix of the tests' own, which
// must accept each one and relay it.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/mail_judges.h"
#include "support/postfix.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr int kRelayWaitMs = 15000;
constexpr int32_t kDefaultMaxLineLength = 78;
constexpr int kRelaySettleMs = 200;

struct Attachment {
    std::string name;  // announced; a longer one than a file may have goes as an alias
    std::string bytes;
};

constexpr size_t kLongestFileName = 200;

struct SentRow {
    const char *name;
    const char *fault;  // the composing fault this message shows; nullptr: handled
    int32_t format;     // ZEM_BODY_FORMAT
    std::string subject = "Judged message";
    std::string text = "First line of the text.\n.a line with a dot\nlast line\n";
    std::string alt = "";  // ZEM_ALT_TEXT, "" for none
    std::vector<Attachment> attachments = {};
    std::string to = "<a@x.test>";
    std::vector<std::pair<int32_t, int32_t>> params = {};  // further zemIntegerParam settings
    int localHour = 15;  // the hour of the Date line, set through TZ
    std::string from = "Sender <sender@example.com>";
    std::string cc = "";       // "" for none
    std::string replyTo = "";  // the Reply-To of zemSmtpConnect, "" for none
    std::vector<std::pair<int32_t, std::string>> strings = {};  // further zemStringParam settings
    // The mailboxes a reader sees in From, To, CC and Reply-To, as MailView lists them;
    // empty: not compared (both readers must still agree).
    std::vector<std::string> addresses = {};
    std::string shown = "";  // the text a reader sees, where it is not the text as sent
    // Python's email keeps the blank between two encoded words of a display name (RFC 2047
    // section 6.2 has readers drop it; GMime does): its names are compared with each run
    // of blanks made one.
    bool seamBlanks = false;
    std::string shownSubject = "";  // the Subject a reader sees, where it is not the one sent
};

void PrintTo(const SentRow &row, std::ostream *out) { *out << row.name; }

std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 256);
    return bytes;
}

std::string Recipients(int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) list += ",";
        list += "Recipient " + std::to_string(i) + " <r" + std::to_string(i) + "@x.test>";
    }
    return list;
}

const std::string kLongLine = std::string(1500, 'w');
const std::string kWords = [] {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "word" + std::to_string(i) + " ";
    return text + "\n";
}();
const std::string kTextFile = "short line\n" + std::string(1583, 't') + "\nlast\n";

std::string Repeated(const std::string &piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// 150 entries with UTF-8 display names ("Zoë 1 <z1@x.test>", ...) and the mailboxes a
// reader sees in them under `field`.
std::string Utf8Recipients(int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) list += ", ";
        list += "Zo\xc3\xab " + std::to_string(i) + " <z" + std::to_string(i) + "@x.test>";
    }
    return list;
}
std::vector<std::string> Utf8Mailboxes(const std::string &field, int count) {
    std::vector<std::string> mailboxes;
    for (int i = 1; i <= count; ++i)
        mailboxes.push_back(field + ": Zo\xc3\xab " + std::to_string(i) + " <z" + std::to_string(i) + "@x.test>");
    return mailboxes;
}

const std::vector<SentRow> kRows = {
    {"PlainText", nullptr, 0},
    {"PlainWithAttachmentsOf0_1_57_58Bytes", nullptr, 0, "Sizes", "Sizes follow.\n", "",
     {{"zero.bin", ""}, {"one.bin", Bytes(1)}, {"fifty-seven.bin", Bytes(57)}, {"fifty-eight.bin", Bytes(58)}}},
    {"QuotedPrintable", nullptr, 1},
    {"QuotedPrintableWithAltAndAttachment", nullptr, 1, "QP", "The text.\n", "The alternate text.\n",
     {{"data.bin", Bytes(300)}}},
    {"QuotedPrintableOneMebibyteAttachment", nullptr, 1, "Big", "A big file.\n", "",
     {{"big.bin", Bytes(1 << 20)}}},
    {"Html", nullptr, 2, "HTML", "<p>The HTML text.</p>\n"},
    {"HtmlWithAltAndAttachment", nullptr, 2,
     "HTML", "<p>The HTML text.</p>\n", "The alternate text.\n", {{"report.pdf", Bytes(500)}}},
    {"Enriched", nullptr, 3, "Enriched", "The <bold>enriched</bold> text.\n", "", {{"data.bin", Bytes(100)}}},
    {"Latin1WithAlt", nullptr, 4, "Latin-1",
     "The text.\n", "The alternate text.\n"},
    {"MorningDate", nullptr, 0, "Morning",
     "Sent at nine.\n", "", {}, "<a@x.test>", {}, 9},
    {"LongSubject", nullptr, 0,
     std::string(1200, 's')},
    {"LongSubjectWithBlanks", nullptr, 0,
     "A subject of many words " + kWords.substr(0, 200) + "end"},
    {"HundredFiftyRecipients", nullptr, 0,
     "Many", "To many.\n", "", {}, Recipients(150)},
    {"HtmlLineOver998", nullptr, 2, "Long",
     "<p>" + kLongLine + "</p>\n"},
    {"PlainLineWithoutBlanks", nullptr, 0, "Long",
     kLongLine + "\n"},
    {"PlainWrappedWords", nullptr, 0,
     "Words", kWords},
    {"PlainTab", nullptr, 0, "Tab", "before\tafter\n"},
    {"QuotedPrintableLongLine", nullptr, 1, "QP long", kWords},
    {"QuotedPrintableTrailingBlank", nullptr,
     1, "QP blank", "trailing blank \nnext\n"},
    {"Latin1Subject", nullptr, 0, "Caf\xe9 cr\xe8me"},
    {"Latin1AttachmentName", nullptr, 1, "Name",
     "A file.\n", "", {{"r\xe9sum\xe9.bin", Bytes(40)}}},
    {"LongAttachmentName", nullptr, 1, "Name", "A file.\n", "",
     {{std::string(280, 'n') + ".pdf", Bytes(40)}}},
    {"TextAttachment", nullptr, 1, "Text file",
     "A text file.\n", "", {{"notes.txt", kTextFile}}, "<a@x.test>", {{ZEM_TEXT_ATTACHMENTS, 1}}},
    {"Pass8Bit", nullptr, 0, "8bit",
     "Stra\xdf" "e\n", "", {}, "<a@x.test>", {{ZEM_PASS_8BIT, 1}, {ZEM_USE_EHLO, 1}}},
    // Only inline images belong in multipart/related (RFC 2387); other files go in
    // multipart/mixed around it.
    {"HtmlImagesRelatedOthersMixed", nullptr, 2, "Mixed", "<p>Pictures</p>\n", "Pictures.\n",
     {{"doc.pdf", Bytes(90)}, {"pic.png", Bytes(80)}, {"notes.bin", Bytes(5)}, {"pic2.jpeg", Bytes(10)}}, "<a@x.test>",
     {{ZEM_GUESS_TYPES, 1}}},
    {"HtmlImagesOnly", nullptr, 2, "Images", "<p>Pictures</p>\n", "", {{"pic.png", Bytes(80)}}, "<a@x.test>",
     {{ZEM_GUESS_TYPES, 1}}},
    {"Latin1Html", nullptr, 2, "HTML", "<p>Caf\xe9 cr\xe8me</p>\n"},
    {"PlainTrailingBlanksAndTabs", nullptr, 0, "Blanks", "trailing  \n\tindented\nend\t\n"},
    {"DotAndFromLines", nullptr, 1, "Dots", "From here\n.\n..\n. x\nFrom there\n", "", {{"d.bin", Bytes(57)}}},
    {"MessageIdAndGuessedTypes", nullptr, 1, "Types", "Files.\n", "",
     {{"photo.png", Bytes(100)}, {"report.pdf", Bytes(100)}, {"table.csv", "a,b\n"}, {"mail.eml", "x"}},
     "<a@x.test>", {{ZEM_MESSAGE_ID, 1}, {ZEM_GUESS_TYPES, 1}}},
    // ZEM_UTF8: the application's texts are UTF-8.
    {"Utf8Plain", nullptr, 0, "Grüße aus Köln – ½ € ✓", "Grüße\tund Küsse \nzweite Zeile\n" + kWords, "",
     {{"Résumé März.pdf", Bytes(60)}}, "\"Jürgen Groß\" <j@x.test>, Zoë Ä <z@x.test>, <p@x.test>",
     {{ZEM_UTF8, 1}}},
    {"Utf8QuotedPrintableWithAlt", nullptr, 1, "Ünïcödé", "Text mit Umlauten: äöü ß\n", "Alternativ: äöü\n",
     {{"日本語の件名.txt", Bytes(30)}}, "<a@x.test>", {{ZEM_UTF8, 1}}},
    // A guessed type: GMime keeps the case of the default "Image/GIF", Python lowers it.
    {"Utf8HtmlWithAltAndImage", nullptr, 2, "HTML ✓", "<p>Grüße</p>\n", "Grüße\n", {{"bild.png", Bytes(70)}},
     "<a@x.test>", {{ZEM_UTF8, 1}, {ZEM_GUESS_TYPES, 1}}},
    {"Utf8Enriched", nullptr, 3, "Enriched ✓", "<bold>Grüße</bold>\n", "", {}, "<a@x.test>", {{ZEM_UTF8, 1}}},
    {"Utf8Latin1Format", nullptr, 4, "Format 4 ✓", "Grüße\n", "Alt ✓\n", {}, "<a@x.test>", {{ZEM_UTF8, 1}}},
    {"Utf8LongSubjectAndName", nullptr, 1, [] {
         std::string subject;
         for (int i = 0; i < 150; ++i) subject += "語";
         return subject + " 😀 end";
     }(), "Long.\n", "", {{[] {
         std::string name;
         for (int i = 0; i < 90; ++i) name += "名";
         return name + ".pdf";
     }(), Bytes(58)}}, "<a@x.test>", {{ZEM_UTF8, 1}}},
    {"Utf8LongAsciiName", nullptr, 0, "Name", "A file.\n", "", {{std::string(280, 'n') + ".pdf", Bytes(40)}},
     "<a@x.test>", {{ZEM_UTF8, 1}}},
    {"Utf8TextAttachment", nullptr, 1, "Text", "A text file.\n", "", {{"notiz.txt", "Grüße \r\nzwei\n" + kTextFile}},
     "<a@x.test>", {{ZEM_UTF8, 1}, {ZEM_TEXT_ATTACHMENTS, 1}}},
    // Display names in every address field, 150 recipients with encoded names among them;
    // the mailboxes as both readers decode them.
    {.name = "Utf8NamesInEveryAddressField", .fault = nullptr, .format = 1, .subject = "Names ✓", .text = "Names.\n",
     .to = "\"Groß \\\"Jü\\\" Jürgen\" <j@x.test>, Ça Va <c@x.test>", .params = {{ZEM_UTF8, 1}}, .localHour = 9,
     .from = "Zoë Sender <sender@example.com>", .cc = Utf8Recipients(150), .replyTo = "Ärger Büro <reply@example.com>",
     .addresses = [] {
         std::vector<std::string> mailboxes = {"from: Zoë Sender <sender@example.com>", "to: Groß \"Jü\" Jürgen <j@x.test>",
                                               "to: Ça Va <c@x.test>"};
         for (const std::string &cc : Utf8Mailboxes("cc", 150)) mailboxes.push_back(cc);
         mailboxes.push_back("reply-to: Ärger Büro <reply@example.com>");
         return mailboxes;
     }()},
    {.name = "Latin1NamesInEveryAddressField", .fault = nullptr, .format = 0, .subject = "Names", .text = "Names.\n",
     .to = "J\xfcrgen Gro\xdf <j@x.test>, <p@x.test>", .localHour = 0, .from = "Ren\xe9 <sender@example.com>",
     .cc = "M\xfcller <m@x.test>", .replyTo = "J\xf6rg <reply@example.com>",
     .addresses = {"from: René <sender@example.com>", "to: Jürgen Groß <j@x.test>", "to:  <p@x.test>",
                   "cc: Müller <m@x.test>", "reply-to: Jörg <reply@example.com>"}},
    {.name = "Latin1LongSubjectAndName", .fault = nullptr, .format = 0,
     .subject = Repeated("Caf\xe9 cr\xe8me ", 80) + "end", .text = "Long.\n",
     .attachments = {{Repeated("\xe9t\xe9", 90) + ".pdf", Bytes(58)}}},
    // Lines over 998 characters and 8-bit bytes in the alternate text, a tab in the HTML.
    {.name = "HtmlLatin1AltLineOver998AndTab", .fault = nullptr, .format = 2, .subject = "Alt",
     .text = "<p>a\tb</p>\n", .alt = "Caf\xe9 " + kLongLine + "\nend\n"},
    {.name = "HtmlAttachmentsOf0_1_57_58BytesAndOneMebibyte", .fault = nullptr, .format = 2, .subject = "Sizes",
     .text = "<p>Gr\xc3\xbc\xc3\x9f</p>\n",
     .attachments = {{"zero.bin", ""}, {"one.bin", Bytes(1)}, {"fifty-seven.bin", Bytes(57)}, {"fifty-eight.bin", Bytes(58)},
                     {"big.bin", Bytes(1 << 20)}},
     .params = {{ZEM_UTF8, 1}}},
    {.name = "EnrichedLatin1", .fault = nullptr, .format = 3, .subject = "Enriched", .text = "<bold>Caf\xe9</bold>\n"},
    {.name = "Latin1FormatWith8BitTextAndAlt", .fault = nullptr, .format = 4, .subject = "Format 4",
     .text = "Stra\xdf" "e\n", .alt = "Caf\xe9\n"},
    {.name = "Utf8PlainLineWithoutBlanks", .fault = nullptr, .format = 0, .subject = "Long",
     .text = Repeated("\xc3\xbc", 1500) + "\n", .params = {{ZEM_UTF8, 1}}},
    // Body format 9: the application's Content-Type line, the text quoted-printable.
    {.name = "CustomTypeLatin1", .fault = nullptr, .format = 9, .subject = "Custom", .text = "Caf\xe9 " + kWords,
     .strings = {{ZEM_TEXT_CONTENT_TYPE, "Content-Type: text/plain; charset=iso-8859-1"}}},
    {.name = "CustomTypeUtf8", .fault = nullptr, .format = 9, .subject = "Custom ✓", .text = "Grüße " + kLongLine + "\n",
     .params = {{ZEM_UTF8, 1}}, .strings = {{ZEM_TEXT_CONTENT_TYPE, "Content-Type: text/plain; charset=utf-8"}}},
    // The other values of the body format's four bits send the text as format 0 does.
    {.name = "UnnamedFormatWrapsLikePlain", .fault = nullptr, .format = 12, .subject = "Format 12",
     .text = "a\ttab\n" + kWords},
    // A wrapped text that a format=flowed reader would change goes quoted-printable: a line
    // that begins with a blank loses it as stuffing, one that ends in a blank is joined
    // with the next (RFC 3676 4.2, 4.4).
    {.name = "PlainWrappedAndIndented", .fault = nullptr, .format = 0, .subject = "Indented",
     .text = kWords.substr(0, kWords.size() - 2) + "\n  indented\n"},
    {.name = "PlainWrappedAndLineEndingInABlank", .fault = nullptr, .format = 0, .subject = "Blank",
     .text = kWords + "next\n"},
    // ZEM_MAX_LINE_LENGTH: a quoted-printable line stays within 76 however long the setting;
    // a setting below 18 wraps at every blank, and the text is still flowed.
    {.name = "QuotedPrintableMaxLineLength200", .fault = nullptr, .format = 1, .subject = "QP", .text = kWords,
     .params = {{ZEM_MAX_LINE_LENGTH, 200}}},
    {.name = "PlainMaxLineLength10", .fault = nullptr, .format = 0, .subject = "Short", .text = kWords,
     .params = {{ZEM_MAX_LINE_LENGTH, 10}}},
    // A bare CR ends a line, as CR LF and a bare LF do (RFC 5322 section 2.3, RFC 2045
    // section 6.7): it is never dropped, in plain, quoted-printable and HTML text.
    {.name = "PlainBareCrEndsALine", .fault = nullptr, .format = 0, .subject = "CR",
     .text = std::string(600, 'c') + "\r" + std::string(600, 'd') + "\r\rlast\r",
     .shown = std::string(600, 'c') + "\n" + std::string(600, 'd') + "\n\nlast"},
    {.name = "QuotedPrintableBareCrEndsALine", .fault = nullptr, .format = 1, .subject = "CR",
     .text = "line \rnext\r\nafter\n", .shown = "line \nnext\nafter"},
    {.name = "HtmlBareCrEndsALine", .fault = nullptr, .format = 2, .subject = "CR", .text = "<p>line</p>\r<p>next</p>\n",
     .shown = "<p>line</p>\n<p>next</p>"},
    // A comma inside a quoted display name separates nothing, and a quoted pair keeps its
    // quote (RFC 5322 sections 3.2.4 and 3.4), in the envelope and in the header alike.
    {.name = "QuotedNamesWithCommas", .fault = nullptr, .format = 0, .subject = "Commas", .text = "Commas.\n",
     .to = "\"Smith, Bob\" <bob@x.test>, \"Doe \\\"JD\\\", John\" <jd@x.test>",
     .from = "\"Sender, The\" <sender@example.com>", .cc = "\"a<b>, c\" <c@x.test>",
     .replyTo = "\"Office, Reply\" <reply@example.com>",
     .addresses = {"from: Sender, The <sender@example.com>", "to: Smith, Bob <bob@x.test>",
                   "to: Doe \"JD\", John <jd@x.test>", "cc: a<b>, c <c@x.test>",
                   "reply-to: Office, Reply <reply@example.com>"}},
    {.name = "Utf8QuotedNamesWithCommas", .fault = nullptr, .format = 0, .subject = "Kommas", .text = "Kommas.\n",
     .to = "\"Müller, Jürgen \\\"Jü\\\"\" <m@x.test>, \"Groß, Zoë\" <z@x.test>", .params = {{ZEM_UTF8, 1}},
     .addresses = {"from: Sender <sender@example.com>", "to: Müller, Jürgen \"Jü\" <m@x.test>",
                   "to: Groß, Zoë <z@x.test>"}},
    // Every image type the extension names goes inline, not GIF and JPEG alone.
    {.name = "HtmlImagesOfEveryTypeInline", .fault = nullptr, .format = 2, .subject = "Images",
     .text = "<p>Images</p>\n", .alt = "Images.\n",
     .attachments = {{"pic.png", Bytes(80)}, {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
                     {"photo.webp", Bytes(60)}, {"scan.jpeg", Bytes(40)}, {"doc.pdf", Bytes(50)}}},
    // ZEM_UTF8 with texts that are no UTF-8: their bytes are Latin-1 ones, labelled so.
    {.name = "Utf8ModeLatin1Text", .fault = nullptr, .format = 0, .subject = "Latin-1", .text = "Caf\xe9 cr\xe8me\n",
     .params = {{ZEM_UTF8, 1}}, .shown = "Café crème\n"},
    {.name = "Utf8ModeWindows1252TextAndAttachment", .fault = nullptr, .format = 1, .subject = "Windows-1252",
     .text = "\x93Zitat\x94 kostet 5 \x80\n", .attachments = {{"notiz.txt", "Gr\xfc\xdf" "e \x84so\x93\n"}},
     .params = {{ZEM_UTF8, 1}, {ZEM_TEXT_ATTACHMENTS, 1}}, .shown = "“Zitat” kostet 5 €\n"},
    // Long display names fold at 78 between their words, encoded words end at the names'
    // blanks, and a CJK Subject goes in B words, the shorter.
    {.name = "Utf8LongDisplayNamesAndCjkSubject", .fault = nullptr, .format = 0, .subject = Repeated("件名", 60),
     .text = "Names.\n", .to = Repeated("محمد عبد الله ", 12) + "<m@x.test>, <p@x.test>",
     .params = {{ZEM_UTF8, 1}}, .from = Repeated("Sender Name ", 5) + "<sender@example.com>",
     .cc = "\"" + Repeated("Zoë Müller, ", 10) + "Ende\" <z@x.test>",
     .addresses = {"from: " + Repeated("Sender Name ", 5) + "<sender@example.com>",
                   "to: " + Repeated("محمد عبد الله ", 12) + "<m@x.test>", "to:  <p@x.test>",
                   "cc: " + Repeated("Zoë Müller, ", 10) + "Ende <z@x.test>"},
     .seamBlanks = true},
    // A plain name too long for a line of 998 goes as encoded words, which fold.
    {.name = "PlainDisplayNameOver998", .fault = nullptr, .format = 0, .subject = "Long name", .text = "Name.\n",
     .to = "<a@x.test>, " + Repeated("Name ", 220) + "<n@x.test>",
     .addresses = {"from: Sender <sender@example.com>", "to:  <a@x.test>", "to: " + Repeated("Name ", 220) + "<n@x.test>"},
     .seamBlanks = true},
    // A name that is no valid UTF-8 in UTF-8 mode: Latin-1 bytes, labelled so.
    {.name = "Utf8ModeLatin1NameAndSubject", .fault = nullptr, .format = 0, .subject = "Gr\xfc\xdf" "e \x93x\x94",
     .text = "Latin-1.\n", .to = "J\xfcrgen Gro\xdf <j@x.test>", .params = {{ZEM_UTF8, 1}},
     .addresses = {"from: Sender <sender@example.com>", "to: Jürgen Groß <j@x.test>"},
     .shownSubject = "Grüße “x”"},
    // Text attachments in HTML mode, of 0, 1, 57 and 58 bytes, and an image with NUL bytes.
    {.name = "HtmlTextAttachmentsAndImage", .fault = nullptr, .format = 2, .subject = "Text files",
     .text = "<p>Files</p>\n",
     .attachments = {{"pic.png", Bytes(300)}, {"zero.txt", ""}, {"one.txt", "x"}, {"fifty-seven.txt", std::string(57, 'a')},
                     {"fifty-eight.txt", std::string(57, 'b') + "\n"}},
     .params = {{ZEM_TEXT_ATTACHMENTS, 1}, {ZEM_GUESS_TYPES, 1}}},
};

// The TZ that makes the local time of now fall in `hour` (POSIX offsets are west-positive).
std::string ZoneForHour(int hour) {
    time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    int east = hour - utc.tm_hour;
    if (east > 12) east -= 24;
    if (east < -12) east += 24;
    return "ZEM" + std::string(east > 0 ? "-" : "+") + std::to_string(std::abs(east));
}

class SentTable : public ::testing::TestWithParam<SentRow> {
protected:
    // The servers start with the first row that runs (ctest runs each row alone, and a
    // skipped row needs none).
    static void StartServers() {
        if (relay_ != nullptr) return;
        relay_ = new SmtpServer;
        if (!relay_->Start()) {
            problem_ = "the test SMTP server did not start";
            return;
        }
        postfix_ = new PostfixServer(relay_->port());
        if (!postfix_->Start()) problem_ = "Postfix did not start: " + postfix_->Problem();
    }
    static void TearDownTestSuite() {
        delete postfix_;
        delete relay_;
        postfix_ = nullptr;
        relay_ = nullptr;
        problem_.clear();
    }
    void SetUp() override {
        scratch_ = MakeScratchDir("judged-sent");
        ASSERT_FALSE(scratch_.empty());
        ASSERT_EQ(zemAttach(1), 1);
    }
    void TearDown() override {
        zemAbort(0);
        // The settings that hold for every channel go back to their defaults, for the rows
        // that run after this one in the same process.
        zemIntegerParam(0, ZEM_PASS_8BIT, 0);
        zemIntegerParam(0, ZEM_MAX_LINE_LENGTH, kDefaultMaxLineLength);
        zemStringParam(0, ZEM_TEXT_CONTENT_TYPE, "");
        zemRelease();
        unsetenv("TZ");
        tzset();
        if (!HasFailure()) RemoveTree(scratch_);
    }

    // Sends the row's message to `host` and `port`; the result of zemSendEmail (or of the
    // connect).
    int32_t Send(const SentRow &row, const std::string &host, uint16_t port) {
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, 5000);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, 3000);
        zemIntegerParam(0, ZEM_SLEEP_TIME, 2);
        zemIntegerParam(0, ZEM_SMTP_PORT, port);
        zemIntegerParam(0, ZEM_BODY_FORMAT, row.format);
        for (const auto &[code, value] : row.params) zemIntegerParam(0, code, value);
        if (!row.alt.empty()) zemStringParam(0, ZEM_ALT_TEXT, row.alt.c_str());
        for (const auto &[code, text] : row.strings) zemStringParam(0, code, text.c_str());
        int32_t rc = zemSmtpConnect(0, host.c_str(), row.from.c_str(), row.replyTo.empty() ? nullptr : row.replyTo.c_str());
        if (rc != 0) {
            lastError_ = "zemSmtpConnect: " + std::to_string(rc);
            return rc;
        }
        std::string list;
        for (size_t i = 0; i < row.attachments.size(); ++i) {
            const Attachment &file = row.attachments[i];
            bool alias = file.name.size() > kLongestFileName;
            std::string path = scratch_ + "/" + (alias ? "file" + std::to_string(i) : file.name);
            WriteFileBytes(path, file.bytes);
            list += (list.empty() ? "" : ",") + path + (alias ? "|" + file.name : "");
        }
        rc = zemSendEmail(0, row.to.c_str(), row.cc.empty() ? nullptr : row.cc.c_str(), nullptr, row.subject.c_str(), row.text.c_str(),
                          list.empty() ? nullptr : list.c_str());
        if (rc != 0) {
            char text[512] = {};
            zemErrorText(0, rc, text, sizeof text);
            lastError_ = text;
        }
        zemClose(0);
        return rc;
    }

    // Waits until the relay has stored `count` messages, and then until no more arrive
    // for a moment: Postfix hands a message with many recipients over in several
    // transactions, and the next row must not take one of them for its own.
    static bool RelayHas(int count) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRelayWaitMs);
        while (relay_->CountMessages() < count) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int seen = relay_->CountMessages();;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRelaySettleMs));
            const int now = relay_->CountMessages();
            if (now == seen) return true;
            seen = now;
        }
    }

    static SmtpServer *relay_;
    static PostfixServer *postfix_;
    static std::string problem_;
    std::string scratch_;
    std::string lastError_;
};

SmtpServer *SentTable::relay_ = nullptr;
PostfixServer *SentTable::postfix_ = nullptr;
std::string SentTable::problem_;

// The application's bytes as a reader shows them (UTF-8): as they are with ZEM_UTF8, else
// each byte one ISO-8859-1 character.
std::string Readable(const SentRow &row, const std::string &bytes) {
    for (const auto &[code, value] : row.params)
        if (code == ZEM_UTF8 && value == 1) return bytes;
    std::string text;
    for (unsigned char ch : bytes) {
        if (ch < 0x80) {
            text += static_cast<char>(ch);
        } else {
            text += static_cast<char>(0xC0 | (ch >> 6));
            text += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return text;
}

std::string Normal(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A format=flowed text as a reader shows it: a blank that begins a line is stuffing, and
// a line ending in a blank goes on in the next (RFC 3676 4.4 and 4.2, without DelSp).
std::string Unflowed(const std::string &text) {
    std::string joined;
    bool lineStart = true;
    for (const char ch : Normal(text)) {
        if (lineStart && ch == ' ') {
            lineStart = false;
            continue;
        }
        lineStart = ch == '\n';
        if (ch == '\n' && !joined.empty() && joined.back() == ' ') continue;
        joined += ch;
    }
    return joined;
}

// The names of the rows' images, which go inline in an HTML message.
bool IsImageName(const std::string &name) {
    for (const char *extension : {".png", ".jpeg", ".gif", ".svg", ".webp"})
        if (name.ends_with(extension)) return true;
    return false;
}

// The texts a reader sees, in order: the alternate text comes first where it is sent.
std::vector<std::string> ExpectedTexts(const SentRow &row) {
    std::vector<std::string> texts;
    if (!row.alt.empty() && row.format != 0 && row.format != 3) texts.push_back(Normal(Readable(row, row.alt)));
    texts.push_back(Normal(Readable(row, row.shown.empty() ? row.text : row.shown)));
    return texts;
}

TEST_P(SentTable, ReadAlikeAndAcceptedByStrictServers) {
    const SentRow &row = GetParam();
    // ZEM_RUN_KNOWN_FAULTS=1 runs the rows of known faults too, to see which a mend fixed.
    if (row.fault != nullptr && getenv("ZEM_RUN_KNOWN_FAULTS") == nullptr) {
        GTEST_SKIP() << "not handled yet: " << row.fault;
    }
    StartServers();
    ASSERT_TRUE(problem_.empty()) << problem_;
    setenv("TZ", ZoneForHour(row.localHour).c_str(), 1);
    tzset();

    // Stock aiosmtpd takes it; both readers see the same message, without defects.
    int before = relay_->CountMessages();
    ASSERT_EQ(Send(row, "127.0.0.1", relay_->port()), 0) << lastError_;
    ASSERT_TRUE(RelayHas(before + 1));
    std::string path = relay_->MessagePath(before + 1);
    MailView python = JudgeView(Judge::kPython, path);
    MailView gmime = JudgeView(Judge::kGmime, path);
    ASSERT_TRUE(python.ran) << python.output;
    EXPECT_EQ(JoinLines(python.defects), "") << "Python's defects";
    EXPECT_EQ(JoinLines(gmime.defects), "") << "GMime's warnings";
    EXPECT_EQ(CompareViews(python, gmime), "") << "Python and GMime read it differently";
    // A third reader of the structure: a boundary that begins another would give it a
    // wrong tree.
    EXPECT_EQ(ReformimeTree(path), python.tree) << "reformime reads another MIME tree";
    EXPECT_EQ(JoinLines(CheckWireRules(path)), "") << "broken line or header rules";

    // What they read is what was sent.
    EXPECT_EQ(python.subject, row.shownSubject.empty() ? Readable(row, row.subject) : row.shownSubject);
    if (row.seamBlanks)
        for (std::string &address : python.addresses)
            for (size_t at; (at = address.find("  ", address.find(' ') + 1)) != std::string::npos;) address.erase(at, 1);
    EXPECT_EQ(python.addresses, gmime.addresses) << "Python and GMime read the addresses differently";
    if (!row.addresses.empty()) {
        EXPECT_EQ(python.addresses, row.addresses);
    }
    std::vector<std::string> texts;
    for (const auto &[type, text] : python.texts) {
        texts.push_back(type.ends_with(";format=flowed") ? Unflowed(text) : Normal(text));
    }
    EXPECT_EQ(texts, ExpectedTexts(row));
    // In the tree order: an HTML message's inline images come before its other files.
    ASSERT_EQ(python.attachments.size(), row.attachments.size()) << python.tree;
    std::vector<Attachment> sent = row.attachments;
    if (row.format == 2)
        std::stable_partition(sent.begin(), sent.end(), [](const Attachment &file) { return IsImageName(file.name); });
    if (row.format == 2 && !sent.empty()) {
        const bool images = IsImageName(sent.front().name);
        const bool others = !IsImageName(sent.back().name);
        const char *outer = !others ? "multipart/related[" : images ? "multipart/mixed[multipart/related[" : "multipart/mixed[";
        EXPECT_TRUE(python.tree.starts_with(outer)) << python.tree;
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(python.attachments[i].name, Readable(row, sent[i].name));
        EXPECT_TRUE(python.attachments[i].bytes == sent[i].bytes)
            << sent[i].name << ": " << python.attachments[i].bytes.size() << " bytes read, " << sent[i].bytes.size()
            << " sent";
    }

    // The strict Postfix accepts it and relays it.
    before = relay_->CountMessages();
    ASSERT_EQ(Send(row, postfix_->Address(), postfix_->Port()), 0) << lastError_ << "\n" << postfix_->Log();
    EXPECT_TRUE(RelayHas(before + 1)) << "Postfix did not relay it:\n" << postfix_->Log();
}

INSTANTIATE_TEST_SUITE_P(Messages, SentTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SentRow> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemtest
