// File names of any length, served by Dovecot and judged by the name Python's email
// (policy default) reads: an RFC 2231 name in many continuations and a long quoted name on
// one line are saved under their start and their extension, cut within 255 bytes at a
// character, with the bytes Python decodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "support/mail_judges.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr size_t kNameRoom = 255;  // a Linux name (NAME_MAX), in bytes of UTF-8

// `name` cut as a file name: its extension kept, the rest within the room at a character.
std::string Fitted(const std::string &name) {
    if (name.size() <= kNameRoom) return name;
    const std::string extension = name.substr(name.rfind('.'));
    size_t keep = kNameRoom - extension.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + extension;
}

std::string Percent(const std::string &bytes) {
    std::string out;
    char hex[4];
    for (unsigned char ch : bytes) {
        std::snprintf(hex, sizeof hex, "%%%02X", ch);
        out += hex;
    }
    return out;
}

// An attachment part whose Content-Disposition is `disposition`.
std::string Message(const std::string &disposition) {
    return "From: a@example.org\nSubject: long\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
           "--b\nContent-Type: text/plain\n\nthe text\n--b\nContent-Type: application/octet-stream\n"
           "Content-Disposition: attachment;" + disposition + "\nContent-Transfer-Encoding: base64\n\n"
           "bG9uZyBuYW1lZCBmaWxl\n--b--\n";
}

// A 3,004-byte UTF-8 name in 40 RFC 2231 sections, percent-escaped.
std::string Sections() {
    std::string name;
    for (int i = 0; i < 1500; ++i) name += "\xC3\xA9";
    const std::string escaped = Percent(name + ".pdf");
    std::string field;
    const size_t step = escaped.size() / 40 / 3 * 3 + 3;
    for (size_t at = 0, n = 0; at < escaped.size(); at += step, ++n) {
        field += "\n filename*" + std::to_string(n) + "*=" + (n == 0 ? "utf-8''" : "") + escaped.substr(at, step) + ";";
    }
    field.pop_back();
    return field;
}

class LongNameTest : public Pop3Test, public ::testing::WithParamInterface<std::string> {};

TEST_P(LongNameTest, SavedUnderItsStartAndExtension) {
    const std::string message = GetParam();
    const std::string served = scratch_ + "/served.eml";
    std::FILE *copy = std::fopen(served.c_str(), "w");
    ASSERT_NE(copy, nullptr);
    std::fputs(message.c_str(), copy);
    std::fclose(copy);
    const MailView python = JudgeView(Judge::kPython, served);
    ASSERT_TRUE(python.ran) << python.output;
    ASSERT_EQ(python.attachments.size(), 1u) << python.output;
    ASSERT_GT(python.attachments[0].name.size(), 2048u);

    const std::string dir = scratch_ + "/att";
    std::filesystem::create_directories(dir);
    server_->ClearMailbox();
    ASSERT_FALSE(server_->AddMessage(message).empty());
    ASSERT_EQ(Connect(0), 0);
    ASSERT_EQ(zemGetEmailFile(0, 1, "m.eml", scratch_.c_str(), dir.c_str()), 0);
    zemAbort(0);
    const std::string name = Fitted(python.attachments[0].name);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{name});
    EXPECT_EQ(ReadFile(dir + "/" + name), python.attachments[0].bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, LongNameTest,
                         ::testing::Values(Message(Sections()),
                                           Message(" filename=\"" + std::string(5000, 'n') + ".tar.gz\"")),
                         [](const auto &info) { return info.index == 0 ? "Rfc2231Sections" : "QuotedOnOneLine"; });

}  // namespace
}  // namespace zemtest
