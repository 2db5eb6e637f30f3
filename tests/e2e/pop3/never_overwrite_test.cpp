// Downloads from Dovecot never change a file that stood before them: a name that is taken
// (by a file of the same download, of an earlier session, or anything else standing there:
// a file, a symbolic link, a FIFO, a directory, the message file) is numbered " (N)", serial
// and numbered names continue after the highest that exists, and every saved file holds the
// bytes Python's email package (policy default) extracts from the same part.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "support/mail_judges.h"
#include "zem.h"

namespace zemtest {
namespace {

namespace fs = std::filesystem;

std::string Base64Lines(const std::string &bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (at + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += at + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        text += at + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
        if ((at / 3 + 1) % 19 == 0) text += '\n';
    }
    return text + "\n";
}

// A message whose parts are attachments of these names, each with bytes of its own.
std::string MessageWith(const std::vector<std::string> &names, int message) {
    std::string text = "From: a@example.org\nSubject: parts " + std::to_string(message) +
                       "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"bb\"\n\n"
                       "--bb\nContent-Type: text/plain\n\nthe text\n";
    for (size_t part = 0; part < names.size(); ++part) {
        std::string bytes = "message " + std::to_string(message) + " part " + std::to_string(part) + " \x01\xff";
        text += "--bb\nContent-Type: application/octet-stream; name=\"" + names[part] +
                "\"\nContent-Transfer-Encoding: base64\n\n" + Base64Lines(bytes);
    }
    return text + "--bb--\n";
}

// What stands under a name: its kind and bytes (a link: its target).
std::string Standing(const fs::path &path) {
    std::error_code ignored;
    const fs::file_status status = fs::symlink_status(path, ignored);
    switch (status.type()) {
        case fs::file_type::symlink: return "link " + fs::read_symlink(path, ignored).string();
        case fs::file_type::fifo: return "fifo";
        case fs::file_type::directory: return "dir";
        case fs::file_type::regular: return "file " + ReadFile(path.string());
        default: return "other";
    }
}

std::map<std::string, std::string> Snapshot(const std::string &dir) {
    std::map<std::string, std::string> entries;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(dir, ignored)) {
        entries[entry.path().filename().string()] = Standing(entry.path());
    }
    return entries;
}

struct Row {
    const char *what;
    std::vector<std::vector<std::vector<std::string>>> sessions;  // sessions, their messages, the names
    std::function<void(const std::string &dir, const std::string &outside)> before;
    std::vector<std::string> saved;  // ZEM_DEBUG_SAVED_NAMES of each download, in order
    int32_t serial = 0;              // ZEM_ATTACH_SERIAL, set in every session
    bool numbered = false;           // ZEM_NUMBERED_NAMES
};

void Nothing(const std::string &, const std::string &) {}

const Row kRows[] = {
    {"the same name twice in one message", {{{"same.txt", "same.txt"}}}, Nothing, {"same.txt,same (2).txt"}},
    {"the same name in five messages of one session",
     {{{"same.txt"}, {"same.txt"}, {"same.txt"}, {"same.txt"}, {"same.txt"}}},
     Nothing,
     {"same.txt", "same (2).txt", "same (3).txt", "same (4).txt", "same (5).txt"}},
    {"the same name in two sessions", {{{"same.txt"}}, {{"same.txt", "same.txt"}}}, Nothing,
     {"same.txt", "same (2).txt,same (3).txt"}},
    {"a file already present",
     {{{"same.txt"}}},
     [](const std::string &dir, const std::string &) { fs::create_directories(dir); std::FILE *f = std::fopen((dir + "/same.txt").c_str(), "w"); std::fputs("precious", f); std::fclose(f); },
     {"same (2).txt"}},
    {"a symbolic link to a file outside",
     {{{"same.txt"}}},
     [](const std::string &dir, const std::string &outside) {
         std::FILE *f = std::fopen((outside + "/target").c_str(), "w");
         std::fputs("outside", f);
         std::fclose(f);
         fs::create_symlink(outside + "/target", dir + "/same.txt");
     },
     {"same (2).txt"}},
    {"a dangling symbolic link",
     {{{"same.txt"}}},
     [](const std::string &dir, const std::string &outside) { fs::create_symlink(outside + "/nowhere", dir + "/same.txt"); },
     {"same (2).txt"}},
    {"a FIFO", {{{"same.txt"}}}, [](const std::string &dir, const std::string &) { mkfifo((dir + "/same.txt").c_str(), 0600); },
     {"same (2).txt"}},
    {"a directory and a numbered file", {{{"same.txt"}}},
     [](const std::string &dir, const std::string &) {
         fs::create_directory(dir + "/same.txt");
         std::FILE *f = std::fopen((dir + "/same (2).txt").c_str(), "w");
         std::fclose(f);
     },
     {"same (3).txt"}},
    {"an attachment named like the message file", {{{"1.eml", "1.eml"}}}, Nothing, {"1 (2).eml,1 (3).eml"}},
    {"a name with a colon is reported whole", {{{"a:b.txt"}}}, Nothing, {"a:b.txt"}},
    {"serial names across sessions", {{{"x", "y"}}, {{"z"}}}, Nothing, {"1.att,2.att", "3.att"}, 1},
    {"serial names after a file of an earlier program",
     {{{"x"}}},
     [](const std::string &dir, const std::string &) { std::fclose(std::fopen((dir + "/5.att").c_str(), "w")); },
     {"6.att"},
     2},
    {"numbered names across sessions", {{{"a.txt"}}, {{"b.txt"}}}, Nothing, {"1-a.txt", "2-b.txt"}, 0, true},
};

class NeverOverwriteTest : public Pop3Test, public ::testing::WithParamInterface<Row> {};

TEST_P(NeverOverwriteTest, NothingThatStoodIsChanged) {
    const Row &row = GetParam();
    const std::string dir = scratch_ + "/mail";
    const std::string outside = scratch_ + "/outside";
    fs::create_directories(dir);
    fs::create_directories(outside);
    row.before(dir, outside);
    const std::map<std::string, std::string> stood = Snapshot(dir);
    const std::map<std::string, std::string> stoodOutside = Snapshot(outside);

    std::vector<std::string> saved;
    std::vector<std::string> expectedBytes;  // what Python extracts, part by part, in order
    int fetched = 0;
    for (size_t session = 0; session < row.sessions.size(); ++session) {
        if (session > 0) {
            zemRelease();
            ASSERT_EQ(zemAttach(4), 1);
        }
        server_->ClearMailbox();
        int next = fetched;
        for (const auto &names : row.sessions[session]) {
            ASSERT_FALSE(server_->AddMessage(MessageWith(names, ++next)).empty());
        }
        ASSERT_EQ(Connect(0), 0);
        zemIntegerParam(0, ZEM_ATTACH_SERIAL, row.serial);
        zemIntegerParam(0, ZEM_NUMBERED_NAMES, row.numbered ? 1 : 0);
        for (size_t message = 0; message < row.sessions[session].size(); ++message) {
            ++fetched;
            // The served message, for Python to read.
            const std::string served = scratch_ + "/served-" + std::to_string(fetched);
            std::FILE *copy = std::fopen(served.c_str(), "w");
            ASSERT_NE(copy, nullptr);
            std::fputs(MessageWith(row.sessions[session][message], fetched).c_str(), copy);
            std::fclose(copy);
            for (const JudgedPart &part : JudgeView(Judge::kPython, served).attachments) {
                expectedBytes.push_back(part.bytes);
            }
            const std::string fileName = std::to_string(fetched) + ".eml";
            ASSERT_EQ(zemGetEmailFile(0, static_cast<int32_t>(message + 1), fileName.c_str(), dir.c_str(), dir.c_str()), 0)
                << ErrorText(0, 0);
            char names[1100] = {};
            zemDebug(0, ZEM_DEBUG_SAVED_NAMES, names, 1099);
            saved.push_back(names);
            EXPECT_EQ(zemStatistics(0, ZEM_STAT_ATTACHMENTS_SAVED),
                      static_cast<int32_t>(row.sessions[session][message].size()));
            const std::string messageFile = ReadFile(dir + "/" + fileName);
            EXPECT_NE(messageFile.find("the text\r\n"), std::string::npos) << "the message file is the message";
        }
        zemAbort(0);
    }
    EXPECT_EQ(saved, row.saved);

    // Every file that stood is as it was; nothing outside the directory changed.
    const std::map<std::string, std::string> after = Snapshot(dir);
    for (const auto &[name, was] : stood) {
        auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name;
        EXPECT_EQ(found->second, was) << name;
    }
    EXPECT_EQ(Snapshot(outside), stoodOutside);

    // The saved files hold Python's bytes, in the order of the parts, and are private.
    std::vector<std::string> files;
    for (const std::string &list : row.saved) {
        for (size_t at = 0; at < list.size();) {
            size_t comma = list.find(',', at);
            if (comma == std::string::npos) comma = list.size();
            files.push_back(list.substr(at, comma - at));
            at = comma + 1;
        }
    }
    ASSERT_EQ(files.size(), expectedBytes.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = dir + "/" + files[i];
        EXPECT_EQ(Standing(path), "file " + expectedBytes[i]) << files[i];
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << files[i];
        EXPECT_EQ(info.st_mode & 0777, 0600u) << files[i];
    }
}

// The message file is the one the caller names, but a FIFO there is refused at once (no
// reader ever comes: the open would block for ever), before RETR is sent; a regular file
// there is emptied and written, as named.
TEST_F(Pop3Test, AMessageFileThatIsAFifoIsRefusedWithoutBlocking) {
    ASSERT_FALSE(server_->AddMessage("Subject: s\n\nbody\n").empty());
    const std::string fifo = scratch_ + "/fifo.eml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(Connect(0), 0);
    EXPECT_EQ(zemGetEmailFile(0, 1, "fifo.eml", scratch_.c_str(), scratch_.c_str()), ZEM_CANNOT_CREATE_FILE);
    EXPECT_EQ(Standing(fifo), "fifo");
    zemAbort(0);
    std::FILE *old = std::fopen((scratch_ + "/chosen.eml").c_str(), "w");
    std::fputs("an older text that is longer than the message", old);
    std::fclose(old);
    ASSERT_EQ(Connect(0), 0);
    EXPECT_EQ(zemGetEmailFile(0, 1, "chosen.eml", scratch_.c_str(), scratch_.c_str()), 0);
    EXPECT_EQ(ReadFile(scratch_ + "/chosen.eml"), "Subject: s\r\n\r\nbody\r\n");
    zemAbort(0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeverOverwriteTest, ::testing::ValuesIn(kRows), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
}  // namespace zemtest
