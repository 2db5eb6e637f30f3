// Decoded and raw downloads from Dovecot: the message file holds the prescribed lines,
// the attachment files hold what Python's email package extracts from the same message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "support/mail_judges.h"
#include "zem.h"

namespace zemtest {
namespace {

// Each test puts a mail fixture into the Dovecot mailbox, downloads it with zemGetEmailFile and
// compares the resulting files, names and counters with fixed expectations or with what Python
// extracts. Fetch does a whole decoded round trip and leaves its results in attachDir_ and
// message_, which Saved, SavedNames and the tests read afterwards, so it has to run first. The
// tests of raw mode, of failures and of the current directory connect by themselves, because they
// need other parameters or directories. Parameters set on channel 0 outlast a single download, so
// tests that change several of them put them back.
class Pop3DownloadTest : public Pop3Test {
protected:
    // Serves one fixture and downloads it decoded into the scratch directory.
    int32_t Fetch(const std::string &fixture, int32_t saveUnnamed = 0) {
        // Emptying the mailbox first makes the fixture message number 1, the number asked for
        // below.
        server_->ClearMailbox();
        server_->AddFixture(fixture);
        // When the connection fails, attachDir_ and message_ still hold the values of the previous
        // call, so callers assert a result of 0 before they look at either.
        if (Connect(0) != 0) return -1000;
        // Set on every call, also for 0, so that a row with 1 does not leak into the next one.
        zemIntegerParam(0, ZEM_SAVE_UNNAMED, saveUnnamed);
        // The directory is named by the fixture alone. The two unnamed.eml rows therefore share
        // one, which works because the first of them saves nothing.
        attachDir_ = scratch_ + "/att-" + fixture;
        std::filesystem::create_directories(attachDir_);
        int32_t rc = zemGetEmailFile(0, 1, "msg.eml", scratch_.c_str(), attachDir_.c_str());
        // Read whatever the result was, and before zemAbort. The tests ask for statistics and
        // saved names after this function returns, so they rely on those values outliving the
        // abort.
        message_ = ReadFile(scratch_ + "/msg.eml");
        zemAbort(0);
        return rc;
    }

    // The attachments Python finds: name (ISO-8859-1 bytes, "" for none) to body.
    static std::vector<std::pair<std::string, std::string>> PythonParts(const std::string &fixture) {
        std::string command = "/usr/bin/python3 " + std::string(ZEM_TEST_SOURCE_DIR) +
                              "/tests/e2e/pop3/extract_parts.py " + ZEM_TEST_SOURCE_DIR +
                              "/tests/data/mail/" + fixture;
        std::vector<std::pair<std::string, std::string>> parts;
        FILE *pipe = popen(command.c_str(), "r");
        // An empty list is no silent pass: a row that names Python parts then fails its index
        // check.
        if (pipe == nullptr) return parts;
        char name[4096], body[65536];
        // The widths are one less than the arrays, which leaves room for the terminating zero. The
        // loop ends at the first line that does not give two fields.
        while (std::fscanf(pipe, "%4095s %65535s", name, body) == 2) {
            // A "%s" field cannot be empty, hence the "-" for a part without a name.
            parts.emplace_back(std::string(name) == "-" ? "" : Unhex(name), Unhex(body));
        }
        pclose(pipe);
        return parts;
    }

    static std::string Unhex(const std::string &hex) {
        std::string bytes;
        // Takes two digits at a time: "c3a9" gives the bytes 0xC3 and 0xA9. A single digit left
        // over at the end is dropped, and std::stoi throws if a pair does not start with a hex
        // digit.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }

    std::string Saved(const std::string &name) { return ReadFile(attachDir_ + "/" + name); }
    std::string SavedNames() {
        char names[1100] = {};
        // The array starts as all zeros and its last byte is never offered to the call, so the
        // text ends in a zero even if 1099 bytes are filled.
        zemDebug(0, ZEM_DEBUG_SAVED_NAMES, names, 1099);
        return names;
    }

    std::string attachDir_;
    std::string message_;
};

// What each fixture leaves in the message file ("@ATT@" stands for the attachment
// directory), the names saved, and which of Python's base64 parts those files are.
struct DecodedCase {
    const char *fixture;
    int32_t saveUnnamed;
    // Written with LF line ends; the test passes it through Served before comparing.
    const char *message;
    // Joined with commas in the order of saving, so a name in this table must not contain a comma.
    const char *savedNames;
    // Entry i is the index of the Python part that the i-th saved file must equal. For inline.eml
    // {1} means that the first saved file is Python's second part.
    std::vector<int> pythonParts;
    // If set, the row must save exactly one file, and the comparison of the number of files with
    // pythonParts is skipped.
    std::string knownBody = "";  // the saved file's bytes where Python cannot find the part
};

// Python's parser compares boundaries case-sensitively; the decoder does not.
const std::string kSmallBytes("tiny\0\1\2 binary", 14);

// A string is split after a hex escape where the next letter is itself a hex digit: "\xdf" "e" is
// two characters, while "\xdfe" would be read as one escape that is too large for a char.
const DecodedCase kDecodedCases[] = {
    {"plain.eml", 0,
     "From: Alice <alice@example.org>\nTo: Bob <bob@example.org>\nSubject: Plain text\n"
     "Date: Fri, 18 Dec 2026 10:00:00 +0000\n\nHello Bob,\n.a line that begins with a dot\n"
     "the last line\n",
     "", {}},
    {"folded_boundary.eml", 0,
     "From: alice@example.org\nTo: bob@example.org\nSubject: Folded boundary\nMIME-Version: 1.0\n"
     "\nThe text of the message.\n\n[Attachment saved to \"@ATT@/report.pdf\"]\n",
     "report.pdf", {0}},
    {"boundary_case.eml", 0,
     "From: alice@example.org\nSubject: Boundary case\nMIME-Version: 1.0\n\n"
     "Upper-case boundary lines still match.\n\n[Attachment saved to \"@ATT@/data.bin\"]\n",
     "data.bin", {}, kSmallBytes},
    {"nested_alternative.eml", 0,
     "From: alice@example.org\nSubject: Nested alternative\nMIME-Version: 1.0\n\n"
     "Plain alternative.\n\n<p>HTML alternative.</p>\n\n"
     "[Attachment saved to \"@ATT@/picture.png\"]\n",
     "picture.png", {0}},
    // message/rfc822 is saved whole as one .eml file named by its Subject (this mend:
    // it was written into the message file).
    {"rfc822.eml", 0,
     "From: alice@example.org\nSubject: Forwarded\nMIME-Version: 1.0\n\n"
     "See the forwarded message.\n\n[Attachment saved to \"@ATT@/The original.eml\"]\n",
     "The original.eml", {},
     "From: carol@example.org\r\nSubject: The original\r\nContent-Type: text/plain\r\n\r\nThe original text.\r\n"},
    {"inline.eml", 0,
     "From: alice@example.org\nSubject: Inline parts\nMIME-Version: 1.0\n\n"
     "Decoded inline text.\nSecond line.\n[Attachment saved to \"@ATT@/inline.png\"]\n",
     "inline.png", {1}},
    {"quoted_printable.eml", 0,
     "From: alice@example.org\nSubject: Quoted-printable\nMIME-Version: 1.0\n\n"
     "Caf\xe9 and cr\xe8me br\xfbl\xe9" "e, a long line that is broken with a soft line break and "
     "continues here.\nEquals sign: =, A: A.\n",
     "", {}},
    // RFC 2047 words: '_' is a blank in Q, a B word is not padded with blanks, the text
    // after it stays; file names are UTF-8 (these mends changed the bytes).
    {"encoded_words.eml", 0,
     "From: Jos\xe9 <jose@example.org>\nSubject: Caf\xe9 cr\xe8me\nTo: bob@example.org\n"
     "MIME-Version: 1.0\n\nEncoded names follow.\n\n"
     "[Attachment saved to \"@ATT@/r\xc3\xa9sum\xc3\xa9.txt\"]\n[Attachment saved to \"@ATT@/no\xc3\xabl.bin\"]\n",
     "r\xc3\xa9sum\xc3\xa9.txt,no\xc3\xabl.bin", {0, 1}},
    {"eightbit.eml", 0,
     "From: alice@example.org\nSubject: Eight bit\nMIME-Version: 1.0\n\n"
     "Stra\xdf" "e =41 stays as it is.\n\n",
     "", {}},
    {"unnamed.eml", 0,
     "From: alice@example.org\nSubject: Unnamed part\nMIME-Version: 1.0\n\n"
     "An unnamed base64 part follows.\n\ndGlueQABAiBiaW5hcnk=\n\n",
     "", {}},
    {"unnamed.eml", 1,
     "From: alice@example.org\nSubject: Unnamed part\nMIME-Version: 1.0\n\n"
     "An unnamed base64 part follows.\n\n[Attachment saved to \"@ATT@/incoming.mai\"]\n",
     "incoming.mai", {0}},
    {"unnamed_single.eml", 1,
     "From: alice@example.org\nSubject: Unnamed single part\nMIME-Version: 1.0\n\n"
     "[Attachment saved to \"@ATT@/noname\"]\n",
     "noname", {0}},
    {"evil_names.eml", 0,
     "From: alice@example.org\nSubject: Hostile names\nMIME-Version: 1.0\n\n"
     "[Attachment saved to \"@ATT@/escape.txt\"]\n[Attachment saved to \"@ATT@/bad__name_x_.txt\"]\n"
     "[Attachment saved to \"@ATT@/noname\"]\n",
     "escape.txt,bad__name_x_.txt,noname", {0, 1, 2}},
};

TEST_F(Pop3DownloadTest, DecodedMessagesAndAttachments) {
    for (const DecodedCase &row : kDecodedCases) {
        SCOPED_TRACE(std::string(row.fixture) + (row.saveUnnamed ? " saveUnnamed" : ""));
        ASSERT_EQ(Fetch(row.fixture, row.saveUnnamed), 0);
        std::string expected = Served(row.message);
        // Each search starts again at the front, so the loop ends only because the directory's
        // path does not contain the marker itself. encoded_words.eml has two markers and takes two
        // rounds.
        for (size_t at = expected.find("@ATT@"); at != std::string::npos; at = expected.find("@ATT@")) {
            expected.replace(at, 5, attachDir_);
        }
        EXPECT_EQ(message_, expected);
        EXPECT_EQ(SavedNames(), row.savedNames);
        // Every saved file is byte for byte what Python decodes, and nothing else is there.
        std::vector<std::string> names;
        std::string list = row.savedNames;
        // For "escape.txt,bad__name_x_.txt,noname" the commas are at 10 and 27, so names start at
        // 0, 11 and 28. An empty list gives no names instead of one empty name.
        for (size_t start = 0; !list.empty() && start <= list.size();) {
            size_t comma = list.find(',', start);
            // Without a further comma the length is huge, and substr cuts it to the rest of the
            // list.
            names.push_back(list.substr(start, comma - start));
            // Needed to stop: npos + 1 wraps to 0 and the split would begin again from the front.
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // The count is expected to cover this download alone, although all rows use the same
        // channel.
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_ATTACHMENTS_SAVED), static_cast<int32_t>(names.size()));
        if (!row.knownBody.empty()) {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(Saved(names[0]), row.knownBody);
        }
        auto python = PythonParts(row.fixture);
        if (row.knownBody.empty()) {
            ASSERT_EQ(names.size(), row.pythonParts.size());
        }
        // The second bound matters for rows with a known body, where the two sizes are not
        // compared beforehand.
        for (size_t i = 0; i < row.pythonParts.size() && i < names.size(); ++i) {
            ASSERT_LT(static_cast<size_t>(row.pythonParts[i]), python.size());
            EXPECT_EQ(Saved(names[i]), python[row.pythonParts[i]].second) << names[i];
        }
        // The saved names are in the order of the parts, so they are sorted before the comparison
        // with the directory listing.
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(FilesIn(attachDir_), sorted) << "files outside the saved list";
    }
}

TEST_F(Pop3DownloadTest, HostileNamesStayInsideTheAttachmentDirectory) {
    ASSERT_EQ(Fetch("evil_names.eml"), 0);
    // The scratch directory is the parent of attachDir_, so a name that climbs one level would end
    // up here.
    EXPECT_FALSE(std::filesystem::exists(scratch_ + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/escape.txt"));
    for (const std::string &name : FilesIn(attachDir_)) {
        struct stat info {};
        ASSERT_EQ(stat((attachDir_ + "/" + name).c_str(), &info), 0);
        // The mask removes the file type bits; what remains must be read and write for the owner
        // and nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(Pop3DownloadTest, LongLineArrivesInPiecesAndIsSavedWhole) {
    ASSERT_EQ(Fetch("long_line.eml"), 0);
    std::string fixture = ReadFile(std::string(ZEM_TEST_SOURCE_DIR) + "/tests/data/mail/long_line.eml");
    EXPECT_EQ(message_, Served(fixture));
    // The reply line to RETR is counted too (it is handed back, then left out of the file).
    std::string reply = "+OK " + std::to_string(Served(fixture).size()) + " octets\r\n";
    // The end line "." is not part of this sum, unlike in the raw download, where it is in the
    // file and in the count.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BYTES_READ),
              static_cast<int32_t>(Served(fixture).size() + reply.size()));
}

TEST_F(Pop3DownloadTest, RawDownloadKeepsEveryLineAsServed) {
    server_->AddFixture("plain.eml");
    ASSERT_EQ(Connect(0), 0);
    zemIntegerParam(0, ZEM_DECODER_STATE, 1);
    // This counter is compared as a difference, so whatever it held before the download does not
    // matter.
    int32_t before = zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT);
    // The directory is given with a trailing slash here, which must lead to the same file as one
    // without.
    ASSERT_EQ(zemGetEmailFile(0, 1, "raw.eml", (scratch_ + "/").c_str(), scratch_.c_str()), 0);
    std::string raw = ReadFile(scratch_ + "/raw.eml");
    std::string served = Served(ReadFile(std::string(ZEM_TEST_SOURCE_DIR) + "/tests/data/mail/plain.eml"));
    size_t stuffed = served.find(".a line");
    // POP3 doubles a dot at the start of a line, so ".a line" travels as "..a line", and this raw
    // mode keeps both dots.
    served.insert(stuffed, ".");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    ASSERT_EQ(raw.rfind("+OK", 0), 0u);
    EXPECT_EQ(raw.substr(raw.find("\r\n") + 2), served + ".\r\n");
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_TEXT_BYTES_SENT) - before, static_cast<int32_t>(raw.size()));
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BYTES_READ), static_cast<int32_t>(raw.size()));
}

// ZEM_RAW_MESSAGE: the raw download is the message alone, as served before stuffing (no
// status line, no end line), a file any mail program reads; Python finds its text.
TEST_F(Pop3DownloadTest, RawMessageIsAnRfc5322File) {
    server_->AddFixture("plain.eml");
    ASSERT_EQ(Connect(0), 0);
    zemIntegerParam(0, ZEM_DECODER_STATE, 1);
    zemIntegerParam(0, ZEM_RAW_MESSAGE, 1);
    ASSERT_EQ(zemGetEmailFile(0, 1, "raw.eml", scratch_.c_str(), scratch_.c_str()), 0);
    zemIntegerParam(0, ZEM_RAW_MESSAGE, 0);
    zemIntegerParam(0, ZEM_DECODER_STATE, 0);
    std::string raw = ReadFile(scratch_ + "/raw.eml");
    std::string served = Served(ReadFile(std::string(ZEM_TEST_SOURCE_DIR) + "/tests/data/mail/plain.eml"));
    // This comparison is what rules out a doubled dot; the text search at the end would also find
    // its words behind two dots.
    EXPECT_EQ(raw, served);
    MailView view = JudgeView(Judge::kPython, scratch_ + "/raw.eml");
    ASSERT_TRUE(view.ran) << view.output;
    EXPECT_EQ(view.subject, "Plain text");
    ASSERT_EQ(view.texts.size(), 1u);
    EXPECT_NE(view.texts[0].second.find(".a line that begins with a dot"), std::string::npos);
}

TEST_F(Pop3DownloadTest, NumberingSerialsNotesAndSeparator) {
    // With a serial set, files are named by number instead of by their own names: two attachments
    // take 5 and 6, and the next download continues with 7.
    zemIntegerParam(0, ZEM_ATTACH_SERIAL, 5);
    ASSERT_EQ(Fetch("encoded_words.eml"), 0);
    EXPECT_EQ(SavedNames(), "5.att,6.att");
    ASSERT_EQ(Fetch("folded_boundary.eml"), 0);
    EXPECT_EQ(SavedNames(), "7.att") << "the series goes on over downloads";

    zemIntegerParam(0, ZEM_ATTACH_SERIAL, 0);
    zemIntegerParam(0, ZEM_NUMBERED_NAMES, 1);
    // The separator is passed as the character's code.
    zemIntegerParam(0, ZEM_ATTACH_SEPARATOR, ';');
    zemIntegerParam(0, ZEM_OMIT_ATTACH_NOTE, 1);
    // The third attachment, saved as "noname" without numbering, is expected to keep ".." behind
    // its number, since "6-.." is an ordinary file name.
    ASSERT_EQ(Fetch("evil_names.eml"), 0);
    // Three files were saved on the channel before: the counter goes on from 4.
    EXPECT_EQ(SavedNames(), "4-escape.txt;5-bad__name_x_.txt;6-..");
    EXPECT_EQ(message_.find("[Attachment saved"), std::string::npos) << message_;
    zemIntegerParam(0, ZEM_NUMBERED_NAMES, 0);
    zemIntegerParam(0, ZEM_ATTACH_SEPARATOR, ',');
    zemIntegerParam(0, ZEM_OMIT_ATTACH_NOTE, 0);
}

TEST_F(Pop3DownloadTest, MessageFileThatCannotBeCreatedSendsNoRetr) {
    server_->AddFixture("plain.eml");
    // Opened before connecting, so that the log covers the whole session and a RETR could not be
    // missed.
    std::string log = OpenLog(0);
    ASSERT_EQ(Connect(0), 0);
    std::string missing = scratch_ + "/no/such/dir";
    EXPECT_EQ(zemGetEmailFile(0, 1, "a.eml", missing.c_str(), scratch_.c_str()),
              ZEM_CANNOT_CREATE_FILE);
    std::string text = ReadFile(log);
    // Finding this entry also proves that the log was written, without which the missing RETR
    // below would mean nothing.
    EXPECT_NE(text.find("Saving email to '" + missing + "/a.eml'"), std::string::npos) << text;
    EXPECT_EQ(text.find("RETR"), std::string::npos);
    // The failure is expected to end the connection too, not just the download.
    EXPECT_EQ(zemGetEmailCount(0), ZEM_NOT_CONNECTED);
}

// Never a silent loss (this mend: the part used to go into the message file and the
// download succeeded): the download fails with the path in zemErrorText.
TEST_F(Pop3DownloadTest, AttachmentThatCannotBeCreatedFailsTheDownload) {
    server_->AddFixture("boundary_case.eml");
    ASSERT_EQ(Connect(0), 0);
    // Only the attachment directory is missing. The message file goes to the scratch directory, so
    // the download gets as far as the attachment.
    std::string missing = scratch_ + "/missing";
    ASSERT_EQ(zemGetEmailFile(0, 1, "m.eml", scratch_.c_str(), missing.c_str()), ZEM_ATTACHMENT_NOT_SAVED);
    char error[512];
    zemErrorText(0, ZEM_ATTACHMENT_NOT_SAVED, error, sizeof error);
    EXPECT_EQ(std::string(error), "Attachment file not saved: " + missing + "/data.bin");
    std::string text = ReadFile(scratch_ + "/m.eml");
    // The line ends on both sides make this look for the encoded body as a whole line of the
    // message file.
    EXPECT_EQ(text.find("\r\ndGlueQABAiBiaW5hcnk=\r\n"), std::string::npos) << text;
    EXPECT_EQ(SavedNames(), "");
}

TEST_F(Pop3DownloadTest, EmptyDirectoryMeansTheCurrentDirectory) {
    server_->AddFixture("plain.eml");
    ASSERT_EQ(Connect(0), 0);
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(scratch_);
    int32_t rc = zemGetEmailFile(0, 1, "here.eml", "", "");
    // The current directory belongs to the whole process, so it is restored before any check on
    // the result.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(std::filesystem::exists(scratch_ + "/here.eml"));
}

}  // namespace
}  // namespace zemtest
