// `zem imap` against the suite's Dovecot with IMAP on: mailboxes and their special-use
// attributes, counts and searches, downloads judged by what Python's imaplib and email
// make of the same messages, `fetch --new` across sessions and a changed UIDVALIDITY, and
// deletions and moves checked by imaplib.
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_fixture.h"

namespace zemtest {
namespace {

const char kPlain[] =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: plain\r\n"
    "Message-ID: <plain@example.org>\r\n\r\nHello Bob,\r\n.\r\n) * BYE {5}\r\n";

class CliImapTest : public CliTest {
protected:
    // The suite's Dovecot, with IMAP on its own port.
    static void SetUpTestSuite() {
        dovecot_ = new DovecotServer;
        dovecot_->EnableImap();
        if (!dovecot_->Start()) {
            delete dovecot_;
            dovecot_ = nullptr;
        }
    }

    std::vector<std::string> ImapLogin() const {
        return {"imap", "--server", "127.0.0.1:" + std::to_string(dovecot_->ImapPort()), "--user",
                DovecotServer::kUser, "--password-file", passwordFile_, "--timeout", "5"};
    }

    // Runs a Python script that has `box`, an imaplib connection logged in to Dovecot, and
    // the arguments in `args`; its standard output.
    std::string Imaplib(const std::string &script, const std::vector<std::string> &args = {}) const {
        std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                         "import imaplib, sys, email, email.policy\n"
                                         "args = sys.argv[4:]\n"
                                         "box = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
                                         "box.login(sys.argv[2], sys.argv[3])\n" +
                                             script + "box.logout()\n",
                                         std::to_string(dovecot_->ImapPort()), DovecotServer::kUser,
                                         DovecotServer::kPassword};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        int status = RunProgram(argv, &out);
        return status == 0 ? out : "imaplib failed (" + std::to_string(status) + "): " + out;
    }

    // The UIDs of INBOX as imaplib finds them (Dovecot does not reuse UIDs after the mailbox
    // is emptied between tests).
    std::vector<std::string> Uids() const {
        std::vector<std::string> uids;
        std::string text = ImaplibUids("INBOX");
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find_first_of(" \n", at);
            if (end > at) uids.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return uids;
    }

    // The UIDs of `mailbox` as imaplib finds them, blank-separated.
    std::string ImaplibUids(const std::string &mailbox) const {
        return Imaplib("box.select(args[0])\nprint(box.uid('SEARCH', 'ALL')[1][0].decode())\n", {mailbox});
    }
};

// Every mailbox with its special use, the counts of two of them, and searches whose
// criteria pass through as the user wrote them.
TEST_F(CliImapTest, ListCountAndSearch) {
    ASSERT_FALSE(dovecot_->AddMessage(kPlain).empty());
    ASSERT_FALSE(dovecot_->AddFixture("inline.eml").empty());
    CliResult list = Run(Join(ImapLogin(), {"list"}));
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "INBOX\t.\t")) << list.out;
    EXPECT_TRUE(Contains(list.out, "Sent\t.\t") && Contains(list.out, "\\Sent")) << list.out;
    EXPECT_TRUE(Contains(list.out, "Trash\t.\t") && Contains(list.out, "\\Trash")) << list.out;
    std::vector<std::string> uid = Uids();
    ASSERT_EQ(uid.size(), 2u);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"count"}, 0, "2\n"},
        {{"count", "Sent"}, 0, "0\n"},
        {{"--mailbox", "Trash", "count"}, 0, "0\n"},
        {{"search", "ALL"}, 0, uid[0] + "\n" + uid[1] + "\n"},
        {{"search", "SUBJECT", "plain"}, 0, uid[0] + "\n"},
        {{"search", "SUBJECT \"Inline parts\""}, 0, uid[1] + "\n"},
        {{"search", "SUBJECT", "nothing-like-this"}, 0, ""},
        {{"count", "NoSuchBox"}, kUnavailable, ""},
        {{"search", "NOT-A-KEY"}, 76, ""},
    };
    for (const Case &c : cases) {
        CliResult r = Run(Join(ImapLogin(), c.args));
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    EXPECT_TRUE(Contains(Run(Join(ImapLogin(), {"count", "NoSuchBox"})).err, "NoSuchBox"));

    // An account's imap-host and imap-port (its host and port are the SMTP server's), and
    // its dir for fetch.
    std::filesystem::create_directories(home_ + "/.config/zem");
    std::string mail = MakeDir("account-mail");
    WriteFileBytes(home_ + "/.config/zem/config",
                   "account default\nhost 192.0.2.1\nport 1\nimap-host 127.0.0.1\nimap-port " +
                       std::to_string(dovecot_->ImapPort()) + "\nuser " + DovecotServer::kUser +
                       "\npassword-file " + passwordFile_ + "\ndir " + mail + "\n");
    CliResult account = Run({"imap", "count"});
    EXPECT_EQ(account.status, 0) << account.err;
    EXPECT_EQ(account.out, "2\n");
    EXPECT_EQ(Run({"imap", "fetch", "--uid", uid[0]}).status, 0);
    EXPECT_EQ(DirectoryNames(mail), uid[0] + ".eml ");
}

// fetch --all saves every message: its attachment as Python's email package extracts it
// from what imaplib fetches, the raw file byte for byte as imaplib has it; a second fetch
// of a message never replaces the first file.
TEST_F(CliImapTest, FetchAsImaplibAndEmailRead) {
    ASSERT_FALSE(dovecot_->AddMessage(kPlain).empty());
    ASSERT_FALSE(dovecot_->AddFixture("inline.eml").empty());
    std::vector<std::string> uid = Uids();
    ASSERT_EQ(uid.size(), 2u);
    std::string dir = MakeDir("mail"), attach = MakeDir("attach");
    CliResult all = Run(Join(ImapLogin(), {"fetch", "--all", "--dir", dir, "--attach-dir", attach}));
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "saved " + dir + "/" + uid[0] + ".eml\nsaved " + dir + "/" + uid[1] +
                           ".eml\nattachments: inline.png\n");
    EXPECT_EQ(DirectoryNames(dir), uid[0] + ".eml " + uid[1] + ".eml ");

    std::string expected = Imaplib(
        "box.select('INBOX', readonly=True)\n"
        "data = box.uid('FETCH', args[0], '(BODY.PEEK[])')[1][0][1]\n"
        "m = email.message_from_bytes(data, policy=email.policy.default)\n"
        "for part in m.walk():\n"
        "    if part.get_filename(): print(part.get_filename(), part.get_payload(decode=True).hex())\n",
        {uid[1]});
    std::string bytes = ReadFile(attach + "/inline.png"), hex;
    for (unsigned char ch : bytes) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
    EXPECT_EQ("inline.png " + hex + "\n", expected);
    EXPECT_TRUE(Contains(ReadFile(dir + "/" + uid[0] + ".eml"), "Hello Bob,"));

    std::string raw = MakeDir("raw");
    ASSERT_EQ(Run(Join(ImapLogin(), {"fetch", "--uid", uid[0], "--raw", "--dir", raw})).status, 0);
    ASSERT_EQ(Run(Join(ImapLogin(), {"fetch", "--uid", uid[0], "--raw", "--dir", raw})).status, 0);
    const std::string names = uid[0] + ".raw (2).eml " + uid[0] + ".raw.eml ";
    EXPECT_EQ(DirectoryNames(raw), names);
    std::string fromImaplib = Imaplib(
        "box.select('INBOX', readonly=True)\n"
        "sys.stdout.buffer.write(box.uid('FETCH', args[0], '(BODY.PEEK[])')[1][0][1])\n",
        {uid[0]});
    EXPECT_EQ(ReadFile(raw + "/" + uid[0] + ".raw.eml"), fromImaplib);
    EXPECT_EQ(ReadFile(raw + "/" + uid[0] + ".raw (2).eml"), fromImaplib);
    // Fetching leaves the messages unseen.
    EXPECT_EQ(Run(Join(ImapLogin(), {"search", "UNSEEN"})).out, uid[0] + "\n" + uid[1] + "\n");

    const std::string absent = std::to_string(std::stoul(uid[1]) + 5);
    CliResult missing = Run(Join(ImapLogin(), {"fetch", "--uid", absent, "--dir", raw}));
    EXPECT_EQ(missing.status, kUnavailable);
    EXPECT_TRUE(Contains(missing.err, "no message with UID " + absent)) << missing.err;
    EXPECT_EQ(DirectoryNames(raw), names);
}

// fetch --new fetches each message once across sessions, and every message again, saying
// so, when the mailbox's UIDVALIDITY is not the one its UIDs were kept under.
TEST_F(CliImapTest, NewMessagesByUidAndUidValidity) {
    ASSERT_FALSE(dovecot_->AddMessage(kPlain).empty());
    std::string dir = MakeDir("mail");
    std::vector<std::string> fetchNew = Join(ImapLogin(), {"fetch", "--new", "--dir", dir});
    CliResult first = Run(fetchNew);
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> uid = Uids();
    ASSERT_EQ(uid.size(), 1u);
    EXPECT_EQ(first.out, "saved " + dir + "/" + uid[0] + ".eml\n");
    CliResult second = Run(fetchNew);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(Contains(second.err, "no new messages")) << second.err;

    ASSERT_FALSE(dovecot_->AddFixture("inline.eml").empty());
    uid = Uids();
    ASSERT_EQ(uid.size(), 2u);
    CliResult third = Run(fetchNew);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(third.out, "saved " + dir + "/" + uid[1] + ".eml\nattachments: inline.png\n");
    EXPECT_EQ(DirectoryNames(dir), uid[0] + ".eml " + uid[1] + ".eml inline.png ");

    // The state file as kept under another UIDVALIDITY: its UIDs name other messages.
    namespace fs = std::filesystem;
    std::string stateDir = home_ + "/.local/state/zem";
    std::vector<fs::path> states;
    for (const auto &e : fs::directory_iterator(stateDir))
        if (e.path().filename().string().rfind("imap-", 0) == 0) states.push_back(e.path());
    ASSERT_EQ(states.size(), 1u);
    std::string name = states[0].filename().string();
    EXPECT_TRUE(Contains(name, "_INBOX_")) << name;
    const std::string old = stateDir + "/" + name.substr(0, name.rfind('_') + 1) + "12345";
    fs::rename(states[0], old);
    CliResult again = Run(fetchNew);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(Contains(again.err, "UIDVALIDITY of INBOX changed (was 12345")) << again.err;
    EXPECT_TRUE(Contains(again.out, "saved " + dir + "/" + uid[0] + " (2).eml\n")) << again.out;
    EXPECT_TRUE(fs::exists(states[0]));
    EXPECT_FALSE(fs::exists(old));
}

// move and delete act on the one UID they are given, as imaplib then sees the mailboxes,
// and refuse a UID the mailbox does not hold.
TEST_F(CliImapTest, MoveAndDeleteAsImaplibSees) {
    ASSERT_FALSE(dovecot_->AddMessage(kPlain).empty());
    ASSERT_FALSE(dovecot_->AddFixture("inline.eml").empty());
    ASSERT_FALSE(dovecot_->AddFixture("rfc822.eml").empty());
    std::vector<std::string> uid = Uids();
    ASSERT_EQ(uid.size(), 3u);
    CliResult moved = Run(Join(ImapLogin(), {"move", uid[0], "Trash"}));
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(ImaplibUids("INBOX"), uid[1] + " " + uid[2] + "\n");
    EXPECT_EQ(Imaplib("box.select('Trash')\n"
                      "print(box.fetch('1', '(BODY.PEEK[HEADER.FIELDS (SUBJECT)])')[1][0][1].decode().strip())\n"
                      "box.store('1:*', '+FLAGS', '(\\\\Deleted)')\nbox.expunge()\n"),
              "Subject: plain\n");

    // Another client's \Deleted on the third message stays: only the second is expunged.
    Imaplib("box.select('INBOX')\nbox.uid('STORE', args[0], '+FLAGS', '(\\\\Deleted)')\n", {uid[2]});
    CliResult deleted = Run(Join(ImapLogin(), {"delete", "--uid", uid[1]}));
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(ImaplibUids("INBOX"), uid[2] + "\n");

    const std::string absent = std::to_string(std::stoul(uid[2]) + 5);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"delete", "--uid", uid[1]}, kUnavailable, "no message with UID " + uid[1]},
        {{"move", absent, "Trash"}, kUnavailable, "no message with UID " + absent},
        {{"move", uid[2], "NoSuchBox"}, kUnavailable, "move a message"},
        {{"delete"}, kUsage, "delete and flag need --uid"},
        {{"flag", "+\\Seen"}, kUsage, "delete and flag need --uid"},
        {{"flag", "--uid", uid[2], "+(\\Seen)"}, kUsage, "flag a message"},
        {{"flag", "--uid", absent, "+\\Seen"}, kUnavailable, "no message with UID " + absent},
        {{"move", "x", "Trash"}, kUsage, "bad UID"},
        {{"fetch", "--dir", "/tmp"}, kUsage, "give one of --uid, --all and --new"},
        {{"fetch", "--all", "--uid", uid[2], "--dir", "/tmp"}, kUsage, "give one of"},
        {{"count", "--raw"}, kUsage, "go with fetch"},
        {{"list", "--uid", uid[2]}, kUsage, "--uid goes with fetch, delete and flag"},
        {{"frobnicate"}, kUsage, "unknown command"},
    };
    for (const Case &c : cases) {
        CliResult r = Run(Join(ImapLogin(), c.args));
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_TRUE(Contains(r.err, c.err)) << c.args[0] << ": " << r.err;
    }
    EXPECT_EQ(ImaplibUids("INBOX"), uid[2] + "\n");

    // flag adds and removes flags and keywords, as imaplib then reads them.
    const std::string flags = "box.select('INBOX')\nprint(box.uid('FETCH', args[0], '(FLAGS)')[1][0].decode())\n";
    ASSERT_EQ(Run(Join(ImapLogin(), {"flag", "--uid", uid[2], "+\\Flagged", "$Done"})).status, 0);
    std::string set = Imaplib(flags, {uid[2]});
    EXPECT_TRUE(Contains(set, "\\Flagged") && Contains(set, "$Done")) << set;
    ASSERT_EQ(Run(Join(ImapLogin(), {"flag", "--uid", uid[2], "--", "-$Done"})).status, 0);
    std::string cleared = Imaplib(flags, {uid[2]});
    EXPECT_TRUE(Contains(cleared, "\\Flagged") && !Contains(cleared, "$Done")) << cleared;

    // append stores a file with LF line ends as the message with CR LF ones, under the
    // UID it prints.
    std::string file = ScratchFile("sent.eml", "From: ann@example.org\nSubject: kept\n\nA copy.\n");
    CliResult appended = Run(Join(ImapLogin(), {"append", "Sent", file}));
    ASSERT_EQ(appended.status, 0) << appended.err;
    EXPECT_EQ(Imaplib("box.select('Sent', readonly=True)\n"
                      "print(box.uid('SEARCH', 'ALL')[1][0].decode())\n"
                      "sys.stdout.buffer.write(box.fetch('1', '(BODY.PEEK[])')[1][0][1])\n"),
              appended.out + "From: ann@example.org\r\nSubject: kept\r\n\r\nA copy.\r\n");
    EXPECT_EQ(Run(Join(ImapLogin(), {"append", "Sent", scratch_ + "/none.eml"})).status, kNoInput);
    EXPECT_EQ(Run(Join(ImapLogin(), {"append", "NoSuchBox", file})).status, kUnavailable);
}

// idle prints the UID of a message as it arrives, and nothing for what was there before.
TEST_F(CliImapTest, IdlePrintsEachNewMessage) {
    ASSERT_FALSE(dovecot_->AddMessage(kPlain).empty());
    pid_t idle = Start(Join(ImapLogin(), {"idle"}));
    ASSERT_GT(idle, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string uid = Imaplib("print(box.append('INBOX', None, None, "
                              "b'From: a@example.org\\r\\nSubject: new\\r\\n\\r\\nnew\\r\\n')[1][0].split()[2]"
                              ".decode().rstrip(']'))\n");
    CliResult r = Wait(idle, 2000);  // stopped at the end: idle runs until it is stopped
    EXPECT_EQ(r.out, uid) << r.err;
}

}  // namespace
}  // namespace zemtest
