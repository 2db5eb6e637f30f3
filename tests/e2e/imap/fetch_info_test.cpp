// The size, flags and internal date of a message by UID against a real Dovecot, judged by
// what Python's imaplib reads from the same server with FETCH (RFC822.SIZE FLAGS
// INTERNALDATE).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/dovecot.h"
#include "zem.h"

namespace zemtest {
namespace {

// The line imaplib's FETCH gives for `uid`, written as zemImapFetchInfo writes it.
std::string ImaplibInfo(int port, int uid) {
    const std::string script =
        "import imaplib, re, sys\n"
        "m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "m.login(sys.argv[3], sys.argv[4])\n"
        "m.select('INBOX', readonly=True)\n"
        "typ, data = m.uid('FETCH', sys.argv[2], '(RFC822.SIZE FLAGS INTERNALDATE)')\n"
        "text = data[0].decode()\n"
        "size = re.search(r'RFC822\\.SIZE (\\d+)', text).group(1)\n"
        "flags = re.search(r'FLAGS \\(([^)]*)\\)', text).group(1)\n"
        "date = re.search(r'INTERNALDATE \"([^\"]*)\"', text).group(1)\n"
        "sys.stdout.write('%s (%s) \"%s\"' % (size, flags, date))\n"
        "m.logout()\n";
    const std::string path = std::filesystem::temp_directory_path() / ("zem_info_" + std::to_string(getpid()) + ".py");
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return "";
    std::fputs(script.c_str(), file);
    std::fclose(file);
    const std::string command = "python3 " + path + " " + std::to_string(port) + " " + std::to_string(uid) + " " +
                                DovecotServer::kUser + " " + DovecotServer::kPassword;
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r"); pipe != nullptr) {
        char bytes[1024];
        size_t got = 0;
        while ((got = std::fread(bytes, 1, sizeof bytes, pipe)) > 0) out.append(bytes, got);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return out;
}

TEST(ImapFetchInfo, SizeFlagsAndDateAsImaplibReadsThem) {
    DovecotServer server;
    server.EnableImap();
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_FALSE(server.AddMessage("From: a@example.org\r\nSubject: one\r\n\r\nbody\r\n").empty());
    ASSERT_FALSE(server.AddFixture("inline.eml").empty());
    ASSERT_EQ(zemAttach(1), 1);
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 5000);
    zemIntegerParam(0, ZEM_IMAP_PORT, server.ImapPort());
    ASSERT_EQ(zemImapConnect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword), 0);
    ASSERT_EQ(zemImapSelect(0, "INBOX", 0), 2);
    ASSERT_EQ(zemImapStore(0, 2, "\\Flagged $Label1", 0), 0);
    // \Recent belongs to the first session that selected the mailbox (RFC 3501 section
    // 2.3.2): this one. A second session sees the flags every session sees.
    ASSERT_EQ(zemClose(0), 0);
    ASSERT_EQ(zemImapConnect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword), 0);
    ASSERT_EQ(zemImapSelect(0, "INBOX", 1), 2);

    char line[256];
    for (int uid : {1, 2}) {
        const std::string expected = ImaplibInfo(server.ImapPort(), uid);
        ASSERT_FALSE(expected.empty()) << uid;
        EXPECT_EQ(zemImapFetchInfo(0, uid, line, sizeof line), static_cast<int32_t>(expected.size())) << uid;
        EXPECT_EQ(std::string(line), expected);
    }
    // A peek is no read: the flags stay as they were, a fresh message has none.
    EXPECT_EQ(std::string(line).find("\\Seen"), std::string::npos) << line;
    const int32_t whole = zemImapFetchInfo(0, 1, line, sizeof line);
    EXPECT_EQ(whole, static_cast<int32_t>(std::string(line).size()));
    EXPECT_NE(std::string(line).find(" () \""), std::string::npos) << line;

    // snprintf-style: a short buffer holds what fits, the length is the whole line's.
    char shortLine[6];
    EXPECT_EQ(zemImapFetchInfo(0, 1, shortLine, sizeof shortLine), whole);
    EXPECT_EQ(std::string(shortLine), std::string(line).substr(0, 5));
    EXPECT_EQ(zemImapFetchInfo(0, 1, nullptr, 0), whole);
    EXPECT_EQ(zemImapFetchInfo(0, 1, nullptr, 4), ZEM_NULL_BUFFER);

    // A UID the mailbox does not hold, and no UID at all; the connection stays.
    EXPECT_EQ(zemImapFetchInfo(0, 99, line, sizeof line), ZEM_NO_SUCH_MESSAGE);
    EXPECT_EQ(zemImapFetchInfo(0, 0, line, sizeof line), ZEM_NO_SUCH_MESSAGE);
    EXPECT_EQ(zemCommand(0, "NOOP"), 0);
    EXPECT_EQ(zemClose(0), 0);
    zemRelease();
}

}  // namespace
}  // namespace zemtest
