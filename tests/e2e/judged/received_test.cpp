// Messages written by real mail programs and by hand (tests/data/mail/real/), downloaded
// from Dovecot with zemGetEmailFile and compared with what Python's email package and
// GMime extract from the same bytes: every attachment's name (made safe for Linux) and
// bytes, the text and the Subject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/dovecot.h"
#include "support/mail_judges.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr size_t kMaxNameBytes = 255;

struct ReceivedRow {
    const char *fixture;                 // in tests/data/mail/real/
    const char *gmimeDiffers = nullptr;  // where GMime's reading differs from the reference
    Judge reference = Judge::kPython;    // the judge whose reading is right
    // A name the decoder saves where both judges take another: judged name -> saved name
    // (the bytes are still the judges').
    const char *judgedName = nullptr;
    const char *savedName = nullptr;
};

void PrintTo(const ReceivedRow &row, std::ostream *out) { *out << row.fixture; }

const ReceivedRow kRows[] = {
    // Written by mail programs.
    {"python_related_alternative_mixed.eml"},
    {"python_utf8_names.eml"},
    {"python_long_name.eml"},
    {"python_forwarded.eml"},
    {"python_base64_text.eml"},
    {"python_qp_attachment.eml"},
    {"gmime_latin1_name.eml"},
    {"gmime_related_alternative_mixed.eml"},
    {"mutt_attachments.eml"},
    {"snail_attachments.eml"},
    {"mpack_single.eml"},
    {"mpack_binary.eml"},
    // Written by hand, one rule each.
    {"hand_nested_related.eml"},
    {"hand_boundary_prefix.eml"},
    {"hand_missing_close.eml"},
    {"hand_delimiter_blanks.eml"},
    {"hand_header_order.eml"},
    {"hand_mime_version_last.eml"},
    {"hand_folded_headers.eml"},
    {"hand_folded_encoding.eml", "Python leaves a folded Content-Transfer-Encoding undecoded", Judge::kGmime},
    {"hand_rfc2231_utf8.eml"},
    {"hand_rfc2231_continuations.eml"},
    {"hand_rfc2231_unordered.eml", "GMime keeps the charset'' prefix of a section 0 that does not stand first"},
    // Both judges take the plain filename= here. A sender writes both forms so that a
    // reader without RFC 2231 has a fallback; the filename* form carries the name itself
    // with its charset, and a reader that knows it takes it (RFC 6266 4.3 says so for the
    // same pair of parameters). The bytes are the judges'; the name is the RFC 2231 one.
    {"hand_rfc2231_and_plain.eml", nullptr, Judge::kPython, "fallback.bin", "r\xC3\xA9" "al.bin"},
    {"hand_quoted_semicolon.eml"},
    {"hand_base64_unpadded.eml", "GMime drops an unpadded final group"},
    {"hand_base64_split.eml"},
    {"hand_qp_attachment.eml"},
    {"hand_7bit_attachment.eml"},
    {"hand_encoded_words.eml"},
    {"hand_latin1_name.eml"},
    {"hand_latin1_raw_name.eml", "Python reads each raw Latin-1 byte of the name as U+FFFD", Judge::kGmime},
    {"hand_long_latin1_name.eml"},
    {"hand_utf8_raw_name.eml"},
    {"hand_duplicate_names.eml"},
    {"hand_colon_name.eml"},
    {"hand_windows_chars_name.eml"},
};

// An attachment name made safe for a Linux file system: the directory part cut at the last
// '/' or '\', control characters as '_', no empty or dot names, at most 255 bytes cut at a
// character boundary keeping the extension.
std::string SafeName(std::string name) {
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    for (char &ch : name) {
        if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = '_';
    }
    if (name.empty() || name == "." || name == "..") return "noname";
    if (name.size() > kMaxNameBytes) {
        size_t dot = name.rfind('.');
        std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        size_t keep = kMaxNameBytes - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name = name.substr(0, keep) + extension;
    }
    return name;
}

// A second "a.pdf" of one download becomes "a (2).pdf", a third "a (3).pdf".
std::string Numbered(const std::string &name, std::map<std::string, int> &seen) {
    int count = ++seen[name];
    if (count == 1) return name;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + " (" + std::to_string(count) + ")";
    return name.substr(0, dot) + " (" + std::to_string(count) + ")" + name.substr(dot);
}

std::string WithLf(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

bool IsUtf8(const std::string &bytes) {
    for (size_t i = 0; i < bytes.size();) {
        unsigned char ch = static_cast<unsigned char>(bytes[i]);
        size_t extra = ch < 0x80 ? 0 : (ch >> 5) == 6 ? 1 : (ch >> 4) == 14 ? 2 : (ch >> 3) == 30 ? 3 : 4;
        if (extra == 4 || i + extra >= bytes.size() + (extra == 0 ? 1 : 0)) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Latin-1 bytes as UTF-8; the bytes themselves when they already are valid UTF-8.
std::string AsUtf8(const std::string &bytes) {
    if (IsUtf8(bytes)) return bytes;
    std::string utf8;
    for (unsigned char ch : bytes) {
        if (ch >= 0x80) {
            utf8 += static_cast<char>(0xC0 | (ch >> 6));
            ch = static_cast<unsigned char>(0x80 | (ch & 0x3F));
        }
        utf8 += static_cast<char>(ch);
    }
    return utf8;
}

// The Subject field of a message file, unfolded; "" when there is none.
std::string SubjectOf(const std::string &message) {
    std::string text = WithLf(message);
    size_t at = text.rfind("\nSubject:", text.find("\n\n"));
    if (text.starts_with("Subject:")) at = 0; else if (at != std::string::npos) ++at;
    if (at == std::string::npos) return "";
    std::string value;
    size_t end = text.find('\n', at);
    value = text.substr(at + 8, end - at - 8);
    while (end != std::string::npos && end + 1 < text.size() && (text[end + 1] == ' ' || text[end + 1] == '\t')) {
        size_t next = text.find('\n', end + 1);
        value += text.substr(end + 1, next - end - 1);
        end = next;
    }
    size_t first = value.find_first_not_of(" \t");
    return first == std::string::npos ? "" : value.substr(first);
}

class ReceivedTable : public ::testing::TestWithParam<ReceivedRow> {
protected:
    // Dovecot starts with the first row that downloads (ctest runs each row alone).
    static bool StartServer() {
        if (server_ == nullptr) {
            server_ = new DovecotServer;
            started_ = server_->Start();
        }
        return started_;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        started_ = false;
    }
    void SetUp() override {
        ASSERT_EQ(zemAttach(1), 1);
        char pattern[] = "/tmp/zem-judged-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        attachDir_ = scratch_ + "/attachments";
        std::filesystem::create_directories(attachDir_);
    }
    void TearDown() override {
        zemAbort(0);
        zemRelease();
        std::error_code ignored;
        if (!HasFailure()) std::filesystem::remove_all(scratch_, ignored);
    }

    // Downloads `fixture` from Dovecot, decoded; the result of zemGetEmailFile.
    int32_t Download(const std::string &fixture) {
        if (!StartServer()) return -1002;
        server_->ClearMailbox();
        if (server_->AddFixture("real/" + fixture).empty()) return -1000;
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, 3000);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, 3000);
        zemIntegerParam(0, ZEM_SLEEP_TIME, 2);
        zemIntegerParam(0, ZEM_POP3_PORT, server_->Port());
        if (zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword) != 0) {
            return -1001;
        }
        return zemGetEmailFile(0, 1, "message.txt", scratch_.c_str(), attachDir_.c_str());
    }

    static DovecotServer *server_;
    static bool started_;
    std::string scratch_;
    std::string attachDir_;
};

DovecotServer *ReceivedTable::server_ = nullptr;
bool ReceivedTable::started_ = false;

TEST_P(ReceivedTable, SavesWhatOtherReadersExtract) {
    const ReceivedRow &row = GetParam();
    // The judges read the message as Dovecot serves it, with CR LF line ends.
    std::string stored = ReadFile(std::string(ZEM_TEST_SOURCE_DIR) + "/tests/data/mail/real/" + row.fixture);
    ASSERT_FALSE(stored.empty()) << row.fixture;
    std::string path = scratch_ + "/served.eml";
    {
        std::string served;
        for (char ch : WithLf(stored)) {
            if (ch == '\n') served += '\r';
            served += ch;
        }
        std::ofstream(path, std::ios::binary) << served;
    }
    MailView python = JudgeView(Judge::kPython, path);
    MailView gmime = JudgeView(Judge::kGmime, path);
    ASSERT_TRUE(python.ran) << python.output;
    ASSERT_TRUE(gmime.ran) << gmime.output;
    // The judges agree, except where the row says one of them reads it wrongly.
    std::string difference = CompareViews(python, gmime);
    if (row.gmimeDiffers == nullptr) {
        EXPECT_EQ(difference, "") << "Python and GMime read " << row.fixture << " differently";
    } else {
        EXPECT_NE(difference, "") << "GMime now reads it as Python does: " << row.gmimeDiffers;
    }
    const MailView &reference = row.reference == Judge::kPython ? python : gmime;

    ASSERT_EQ(Download(row.fixture), 0) << (started_ ? "" : "Dovecot did not start");
    std::string message = WithLf(ReadFile(scratch_ + "/message.txt"));

    // Every named part (and every forwarded message) is a file of its own, byte for byte.
    std::map<std::string, std::string> expected;
    std::map<std::string, int> seen;
    for (const JudgedPart &part : reference.attachments) {
        if (!part.named) continue;
        bool forwarded = part.type == "message/rfc822";
        std::string name = row.judgedName != nullptr && part.name == row.judgedName ? row.savedName : part.name;
        expected[Numbered(SafeName(name), seen)] = forwarded ? WithLf(part.bytes) : part.bytes;
    }
    std::set<std::string> found;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(attachDir_, ignored)) {
        found.insert(entry.path().filename().string());
    }
    std::set<std::string> wanted;
    for (const auto &[name, bytes] : expected) wanted.insert(name);
    EXPECT_EQ(found, wanted) << message;
    for (const auto &[name, bytes] : expected) {
        if (!found.count(name)) continue;
        std::string saved = ReadFile(attachDir_ + "/" + name);
        if (name.ends_with(".eml")) saved = WithLf(saved);
        EXPECT_EQ(saved, bytes) << name << ": " << saved.size() << " bytes saved, "
                                << bytes.size() << " extracted";
    }
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ATTACHMENTS_SAVED), static_cast<int32_t>(expected.size()));

    // The Subject reads as the judges read it; every inline text is in the message file.
    EXPECT_EQ(AsUtf8(SubjectOf(message)), reference.subject) << message;
    for (const auto &[type, text] : reference.texts) {
        EXPECT_NE(AsUtf8(message).find(text), std::string::npos)
            << type << " text missing from the message file:\n" << text << "\n---\n" << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReceivedTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ReceivedRow> &info) {
                             std::string name = info.param.fixture;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace zemtest
