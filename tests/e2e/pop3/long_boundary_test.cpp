// Boundaries longer than the 70 characters of RFC 2046 5.1.1, as real mail has them, served
// by Dovecot: up to the longest whose delimiter line fits a read piece the parts are saved
// as Python's email package (policy default) extracts them; past it the body is kept in
// the message file as text, never dropped.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>
#include <string>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "support/mail_judges.h"
#include "zem.h"

namespace zemtest {
namespace {

class LongBoundaryTest : public Pop3Test {};

TEST_F(LongBoundaryTest, PartsSavedUpToTheLineAndTheBodyKeptPastIt) {
    struct Row {
        size_t length;
        bool parts;
    } rows[] = {{127, true}, {400, true}, {1017, true}, {1018, false}, {1500, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        const std::string boundary(row.length, 'x');
        const std::string text = "From: a@example.org\nSubject: long boundary\nMIME-Version: 1.0\n"
                                 "Content-Type: multipart/mixed;\n boundary=\"" + boundary + "\"\n\n--" + boundary +
                                 "\nContent-Type: text/plain\n\nthe text\n--" + boundary +
                                 "\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
                                 "Content-Transfer-Encoding: base64\n\nAAEC/f7/\n--" + boundary + "--\n";
        const std::string dir = scratch_ + "/b" + std::to_string(row.length);
        std::filesystem::create_directories(dir);
        const std::string served = dir + ".served";
        std::FILE *copy = std::fopen(served.c_str(), "w");
        ASSERT_NE(copy, nullptr);
        std::fputs(text.c_str(), copy);
        std::fclose(copy);
        const MailView python = JudgeView(Judge::kPython, served);
        ASSERT_EQ(python.attachments.size(), 1u) << python.output;

        server_->ClearMailbox();
        ASSERT_FALSE(server_->AddMessage(text).empty());
        ASSERT_EQ(Connect(0), 0);
        ASSERT_EQ(zemGetEmailFile(0, 1, "m.eml", dir.c_str(), dir.c_str()), 0);
        zemAbort(0);
        const std::string message = ReadFile(dir + "/m.eml");
        EXPECT_NE(message.find("the text\r\n"), std::string::npos) << message;
        if (row.parts) {
            EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"data.bin", "m.eml"}));
            EXPECT_EQ(ReadFile(dir + "/data.bin"), python.attachments[0].bytes);
        } else {
            // Python reads the parts; zem cannot tell delimiters this long and keeps them as
            // text, the attachment's base64 with them.
            EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"m.eml"}));
            EXPECT_NE(message.find("AAEC/f7/\r\n--" + boundary + "--\r\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace zemtest
