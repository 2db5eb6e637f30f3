// What `zem pop3 fetch` does to the files around it: a message or attachment name that is
// taken (by a file, a symbolic link, a FIFO, this session or an earlier one) is numbered
// " (2)" ..., never overwritten or followed; the raw and the decoded view of one message
// stand side by side; --delete-after deletes only what was saved whole.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "cli_fixture.h"
#include "support/peer.h"

namespace zemtest {
namespace {

// A message with one attachment `name` holding `bytes`, composed by Python's email package.
std::string ComposeWithAttachment(const std::string &subject, const std::string &name, const std::string &bytes) {
    std::string out;
    int status = RunProgram({"/usr/bin/python3", "-c",
                             "import email.message, sys\n"
                             "m = email.message.EmailMessage()\n"
                             "m['From'] = 'ann@example.org'; m['To'] = 'bob@example.org'\n"
                             "m['Subject'] = sys.argv[1]\n"
                             "m.set_content('the text of ' + sys.argv[1] + '\\n')\n"
                             "m.add_attachment(sys.argv[3].encode(), maintype='application',\n"
                             "                 subtype='octet-stream', filename=sys.argv[2])\n"
                             "sys.stdout.write(m.as_string())\n",
                             subject, name, bytes},
                            &out);
    return status == 0 ? out : "";
}

bool IsFifo(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool IsSymlink(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t Mode(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class CliFilesTest : public CliTest {
protected:
    std::vector<std::string> Fetch(const std::vector<std::string> &args) {
        return Join(Join(Pop3Login(), {"fetch"}), args);
    }
};

// Five messages, each with an attachment "same.txt" of its own, fetched with --all
// --delete-after in two sessions into directories where the names are taken: every
// attachment is kept under a name of its own, each message's note names its file, what
// was there before is unchanged, and the server is empty only after all of it was saved.
TEST_F(CliFilesTest, TakenNamesAreNumberedAcrossMessagesAndSessions) {
    for (int n = 1; n <= 5; ++n)
        ASSERT_FALSE(dovecot_->AddMessage(ComposeWithAttachment("message " + std::to_string(n), "same.txt",
                                                                "content of message " + std::to_string(n)))
                         .empty());
    std::string mail = MakeDir("mail"), files = MakeDir("files"), outside = MakeDir("outside");
    // Taken before the download: a file, a symbolic link and a FIFO under the names.
    WriteFileBytes(files + "/same.txt", "precious");
    WriteFileBytes(outside + "/target", "not to be followed");
    ASSERT_EQ(symlink((outside + "/target").c_str(), (files + "/same (2).txt").c_str()), 0);
    ASSERT_EQ(mkfifo((files + "/same (3).txt").c_str(), 0600), 0);

    CliResult first = Run(Fetch({"--all", "--dir", mail, "--attach-dir", files}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadFile(files + "/same.txt"), "precious");
    EXPECT_TRUE(IsSymlink(files + "/same (2).txt"));
    EXPECT_TRUE(IsFifo(files + "/same (3).txt"));
    EXPECT_EQ(ReadFile(outside + "/target"), "not to be followed");
    EXPECT_TRUE(Contains(first.out, "attachments: same (4).txt\n")) << first.out;

    // The second session finds the first one's files (and its message files) in the way.
    CliResult second = Run(Fetch({"--all", "--delete-after", "--dir", mail, "--attach-dir", files}));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Run(Join(Pop3Login(), {"count"})).out, "0\n");

    std::set<std::string> contents;
    int messages = 0;
    for (const auto &e : std::filesystem::directory_iterator(mail)) {
        std::string text = ReadFile(e.path());
        ++messages;
        size_t note = text.find("[Attachment saved to \"");
        ASSERT_NE(note, std::string::npos) << text;
        size_t start = note + 22, end = text.find('"', start);
        std::string saved = text.substr(start, end - start);
        ASSERT_EQ(saved.rfind(files + "/same (", 0), 0u) << saved;
        // The note's file holds this message's attachment.
        size_t subject = text.find("Subject: message ");
        ASSERT_NE(subject, std::string::npos) << text;
        EXPECT_EQ(ReadFile(saved), "content of message " + text.substr(subject + 17, 1)) << saved;
        contents.insert(ReadFile(saved));
        EXPECT_EQ(Mode(e.path()), 0600u) << e.path();
        EXPECT_EQ(Mode(saved), 0600u) << saved;
    }
    EXPECT_EQ(messages, 10);
    EXPECT_EQ(contents.size(), 5u);
    // 3 taken names, and 10 files numbered (4) to (13), none left in a private directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files), {}), 13) << DirectoryNames(files);
    EXPECT_FALSE(Contains(DirectoryNames(mail) + DirectoryNames(files), ".zem-")) << DirectoryNames(mail) << DirectoryNames(files);
}

// The message file: N.eml that is taken (a file, a dangling symbolic link, a FIFO) becomes
// N (2).eml, and so does a --name that is taken; N.eml.part, which the tool never uses, is
// left as it is; --raw saves N.raw.eml beside the decoded N.eml.
TEST_F(CliFilesTest, MessageFilesNeverReplaceWhatIsThere) {
    ASSERT_FALSE(dovecot_->AddMessage(ComposeWithAttachment("one", "data.bin", "0123456789")).empty());
    std::string outside = MakeDir("outside");
    struct Row {
        const char *what;
        std::vector<std::string> taken;  // names made before the fetch, as what `kind` says
        char kind;                       // 'f' file, 'l' symbolic link to nowhere, 'p' FIFO
        std::vector<std::string> args;
        std::string saved;               // the name the message gets
    } rows[] = {
        {"free name", {}, 'f', {"1"}, "1.eml"},
        {"a file", {"1.eml"}, 'f', {"1"}, "1 (2).eml"},
        {"two files", {"1.eml", "1 (2).eml"}, 'f', {"1"}, "1 (3).eml"},
        {"a dangling symbolic link", {"1.eml"}, 'l', {"1"}, "1 (2).eml"},
        {"a FIFO", {"1.eml"}, 'p', {"1"}, "1 (2).eml"},
        {"a symbolic link at the .part name", {"1.eml.part"}, 'l', {"1"}, "1.eml"},
        {"a FIFO at the .part name", {"1.eml.part"}, 'p', {"1"}, "1.eml"},
        {"a taken --name", {"kept.eml"}, 'f', {"1", "--name", "kept.eml"}, "kept (2).eml"},
        {"a taken name without extension", {"kept"}, 'f', {"1", "--name", "kept"}, "kept (2)"},
        {"raw", {}, 'f', {"1", "--raw"}, "1.raw.eml"},
        {"raw, taken", {"1.raw.eml"}, 'p', {"1", "--raw"}, "1.raw (2).eml"},
    };
    int row = 0;
    for (const Row &r : rows) {
        std::string mail = MakeDir("mail" + std::to_string(++row));
        for (const std::string &name : r.taken) {
            std::string path = mail + "/" + name;
            if (r.kind == 'f') {
                WriteFileBytes(path, "was here");
            } else {
                ASSERT_EQ(r.kind == 'l' ? symlink((outside + "/nothing-" + name).c_str(), path.c_str())
                                        : mkfifo(path.c_str(), 0600),
                          0);
            }
        }
        CliOptions options;
        options.timeoutMs = 15000;  // a FIFO opened for writing would block the tool
        CliResult result = Run(Join(Fetch(r.args), {"--dir", mail}), options);
        ASSERT_EQ(result.status, 0) << r.what << "\n" << result.err;
        EXPECT_TRUE(Contains(result.out, "saved " + mail + "/" + r.saved + "\n")) << r.what << "\n" << result.out;
        std::string text = ReadFile(mail + "/" + r.saved);
        EXPECT_TRUE(Contains(text, "Subject: one")) << r.what;
        EXPECT_EQ(Mode(mail + "/" + r.saved), 0600u) << r.what;
        for (const std::string &name : r.taken) {
            std::string path = mail + "/" + name;
            bool unchanged = r.kind == 'f' ? ReadFile(path) == "was here" : r.kind == 'l' ? IsSymlink(path) : IsFifo(path);
            EXPECT_TRUE(unchanged) << r.what << ": " << name;
        }
        EXPECT_EQ(DirectoryNames(outside), "") << r.what;
        EXPECT_FALSE(Contains(DirectoryNames(mail), ".zem-")) << r.what << ": " << DirectoryNames(mail);
    }

    // One message raw and decoded: both views, and the raw one is the message as stored.
    std::string both = MakeDir("both");
    ASSERT_EQ(Run(Fetch({"1", "--dir", both})).status, 0);
    ASSERT_EQ(Run(Fetch({"1", "--raw", "--dir", both})).status, 0);
    EXPECT_EQ(DirectoryNames(both), "1.eml 1.raw.eml data.bin ");
    EXPECT_TRUE(Contains(ReadFile(both + "/1.raw.eml"), "Content-Disposition: attachment; filename=\"data.bin\""));
    EXPECT_TRUE(Contains(ReadFile(both + "/1.eml"), "[Attachment saved to \"" + both + "/data.bin\"]"));
}

// Names that would hide a file, pass for an option or show as another name are made safe
// where the tool names the file: a first '.' or '-' becomes '_', bidirectional controls go.
TEST_F(CliFilesTest, NamesAreMadeSafe) {
    const struct {
        const char *announced;  // the attachment's file name in the message
        const char *saved;
    } rows[] = {
        {".bashrc", "_bashrc"},
        {"-rf.txt", "_rf.txt"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"\u2066report\u2069.pdf", "report.pdf"},
    };
    for (const auto &r : rows)
        ASSERT_FALSE(dovecot_->AddMessage(ComposeWithAttachment(r.announced, r.announced, r.saved)).empty());
    std::string mail = MakeDir("mail"), files = MakeDir("files");
    CliResult result = Run(Fetch({"--all", "--dir", mail, "--attach-dir", files}));
    ASSERT_EQ(result.status, 0) << result.err;
    std::string messages;
    for (const auto &e : std::filesystem::directory_iterator(mail)) messages += ReadFile(e.path());
    for (const auto &r : rows) {
        EXPECT_EQ(ReadFile(files + "/" + r.saved), r.saved) << r.announced << "\n" << DirectoryNames(files);
        EXPECT_TRUE(Contains(result.out, std::string("attachments: ") + r.saved + "\n")) << result.out;
        EXPECT_TRUE(Contains(messages, "[Attachment saved to \"" + files + "/" + r.saved + "\"]")) << r.saved;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files), {}), 4) << DirectoryNames(files);

    // A unique id that begins with '-' (RFC 1939 allows any printable character; Dovecot
    // makes none such, so a scripted server gives it).
    ScriptedPeer peer;
    peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR\r\n").Expect("USER bob\r\n").Send("+OK\r\n");
    peer.Expect("PASS " + std::string(DovecotServer::kPassword) + "\r\n").Send("+OK\r\n");
    peer.Expect("UIDL\r\n").Send("+OK\r\n1 -rf\r\n.\r\n").Expect("LIST 1\r\n").Send("+OK 1 28\r\n");
    peer.Expect("RETR 1\r\n").Send("+OK\r\nSubject: dash\r\n\r\nbody\r\n.\r\n");
    peer.Expect("QUIT\r\n").Send("+OK\r\n").Close();
    peer.Start();
    std::string dashed = MakeDir("dashed");
    CliResult dash = Run({"pop3", "-s", "127.0.0.1:" + std::to_string(peer.port()), "-u", "bob", "--password-file",
                          passwordFile_, "--timeout", "5", "fetch", "--all", "--dir", dashed});
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(DirectoryNames(dashed), "_rf.eml ");
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

}  // namespace
}  // namespace zemtest
