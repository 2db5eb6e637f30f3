// The `zem` tool as a mail program people keep: nothing lost or left under its final name,
// messages saved byte for byte as Python's poplib reads them, UTF-8 headers, mailbox work
// by unique id across sessions, accounts and ~/.netrc, -v without the password, and the
// man page.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_fixture.h"
#include "support/peer.h"
#include "zem.h"

namespace zemtest {
namespace {

std::string WithLf(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// A page as man renders it, without the overstrikes of bold and underline.
std::string Plain(const std::string &page) {
    std::string plain;
    for (char ch : page) {
        if (ch == '\b') {
            if (!plain.empty()) plain.pop_back();
            continue;
        }
        plain += ch;
    }
    return plain;
}

// A message with an attachment, composed by Python's email package.
const char kWithAttachment[] =
    "From: ann@example.org\nTo: bob@example.org\nSubject: with a file\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\nhello\n"
    "--b1\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\n\nAAECAwQFBgcICQ==\n--b1--\n";

class CliMailboxTest : public CliTest {
protected:
    // A POP3 peer that logs in, lists message 1 as 5000 bytes and sends the start of it,
    // then stays silent for `silentMs` before it closes. `sent` turns true once the
    // partial message is out.
    void ScriptPartialRetr(ScriptedPeer &peer, std::atomic<bool> &sent, int silentMs) {
        peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown command\r\n").Expect("USER bob\r\n").Send("+OK\r\n");
        peer.Expect("PASS " + std::string(DovecotServer::kPassword) + "\r\n").Send("+OK\r\n");
        peer.Expect("LIST 1\r\n").Send("+OK 1 5000\r\n").Expect("RETR 1\r\n");
        peer.Send("+OK\r\nSubject: half\r\n\r\nthe first half\r\n").Call([&sent] { sent = true; });
        peer.Silent(silentMs).Close();
    }
    std::vector<std::string> PeerLogin(const ScriptedPeer &peer) const {
        return {"pop3", "-s", "127.0.0.1:" + std::to_string(peer.port()), "-u", "bob",
                "--password-file", passwordFile_, "--timeout", "1"};
    }
};

// Every way a fetch or a send could lose data: the tool exits non-zero and leaves no file
// under its final name (and no .part or private directory behind).
TEST_F(CliMailboxTest, SilentLossCasesFailAndKeepNothing) {
    ASSERT_FALSE(dovecot_->AddMessage(kWithAttachment).empty());
    std::string mail = MakeDir("mail"), files = MakeDir("files");
    // Root writes into any mode-555 directory; /proc refuses a new directory even to root.
    std::string readOnly = MakeDir("read-only");
    chmod(readOnly.c_str(), 0555);
    if (geteuid() == 0) readOnly = "/proc";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {"read-only attachment directory",
         Join(Pop3Login(), {"fetch", "1", "--dir", mail, "--attach-dir", readOnly}), kCantCreate, readOnly.c_str()},
        {"missing message directory", Join(Pop3Login(), {"fetch", "1", "--dir", scratch_ + "/absent"}),
         kCantCreate, "message directory"},
        {"missing attachment directory",
         Join(Pop3Login(), {"fetch", "1", "--dir", mail, "--attach-dir", scratch_ + "/absent"}), kCantCreate,
         "attachment directory"},
        {"a directory as attachment",
         Join(SendTo(*smtp_), {"-f", "a@example.org", "-t", "b@example.org", "-m", "x", "-a", files}), kNoInput,
         "is a directory"},
    };
    for (const Case &c : cases) {
        CliResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;
    }
    EXPECT_EQ(DirectoryNames(mail), "");
    EXPECT_EQ(DirectoryNames(files), "");
    EXPECT_EQ(smtp_->CountMessages(), 0);

    // Interrupted, timed out or cut off in the middle of a message, decoded or raw.
    struct Stop {
        const char *what;
        int signal;    // sent once the partial message is out; 0 none
        int silentMs;  // before the peer closes
        bool raw;
        int status;    // 128 + the signal's number for a signal, as a shell reports it
    } stops[] = {
        {"SIGINT", SIGINT, 8000, false, kInterrupted},
        {"SIGINT, raw", SIGINT, 8000, true, kInterrupted},
        {"SIGTERM", SIGTERM, 8000, false, 143},
        {"SIGHUP, raw", SIGHUP, 8000, true, 129},
        {"time-out", 0, 2500, false, kTempFail},
        {"connection closed", 0, 0, false, kTempFail},
        {"connection closed, raw", 0, 0, true, kTempFail},
    };
    for (const Stop &s : stops) {
        ScriptedPeer peer;
        std::atomic<bool> sent{false};
        ScriptPartialRetr(peer, sent, s.silentMs);
        peer.Start();
        std::vector<std::string> args = Join(PeerLogin(peer), {"fetch", "1", "--dir", mail});
        if (s.raw) args.push_back("--raw");
        // A signal ends the tool at once, also while the library would wait much longer.
        if (s.signal) args.insert(args.end(), {"--timeout", "30"});
        pid_t pid = Start(args);
        ASSERT_GT(pid, 0);
        if (s.signal) {
            for (int i = 0; i < 400 && !sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(pid, s.signal);
        }
        CliResult r = Wait(pid, 6000);
        EXPECT_EQ(r.status, s.status) << s.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << s.what;
        EXPECT_EQ(DirectoryNames(mail), "") << s.what;
    }  // the peer stops its script here
}

// A message as Python's poplib reads it: retr() gives the lines without their CR LF and
// with one leading dot taken off every line that begins with two (RFC 1939 section 3), so
// the bytes come back as each line followed by CR LF.
std::string RetrWithPoplib(int port, int number) {
    std::string out;
    int status = RunProgram({"/usr/bin/python3", "-c",
                             "import poplib, sys\n"
                             "box = poplib.POP3('127.0.0.1', int(sys.argv[1]))\n"
                             "box.user(sys.argv[3]); box.pass_(sys.argv[4])\n"
                             "lines = box.retr(int(sys.argv[2]))[1]\n"
                             "box.quit()\n"
                             "sys.stdout.buffer.write(b''.join(line + b'\\r\\n' for line in lines))\n",
                             std::to_string(port), std::to_string(number), DovecotServer::kUser,
                             DovecotServer::kPassword},
                            &out);
    return status == 0 ? out : "poplib failed (" + std::to_string(status) + "): " + out;
}

// A body with lines ".", ".x" and "..x" (sent as "..", "..x" and "...x"): top prints the
// lines once unstuffed, --raw saves exactly the bytes of the message that poplib's RETR gives.
TEST_F(CliMailboxTest, DotLinesAsPoplibReadsThem) {
    ASSERT_FALSE(dovecot_->AddMessage("From: a@example.org\nSubject: dots\n\nfirst\n.\n.x\n..x\n...\nlast\n").empty());
    const std::string retrieved = RetrWithPoplib(dovecot_->Port(), 1);
    ASSERT_TRUE(Contains(retrieved, "\r\n.\r\n.x\r\n..x\r\n...\r\nlast\r\n")) << retrieved;

    CliResult top = Run(Join(Pop3Login(), {"top", "1", "100"}));
    EXPECT_EQ(top.status, 0) << top.err;
    EXPECT_EQ(top.out, WithLf(retrieved));

    std::string mail = MakeDir("mail");
    CliResult raw = Run(Join(Pop3Login(), {"fetch", "1", "--raw", "--dir", mail}));
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(ReadFile(mail + "/1.raw.eml"), retrieved);
    EXPECT_EQ(DirectoryNames(mail), "1.raw.eml ");
}

// Subject, display names (one with a comma) and plain text in UTF-8 arrive as they were
// typed, in headers that stay 7-bit; the text also comes back through a decoded fetch.
TEST_F(CliMailboxTest, Utf8RoundTrip) {
    const std::string text = "Grüße aus Köln, ½ € ✓";
    std::string textFile = ScratchFile("utf8.txt", text + "\n");
    for (const std::vector<std::string> &source : {std::vector<std::string>{"-m", text}, {"--text-file", textFile}}) {
        CliResult sent = Run(Join(Join(SendTo(*smtp_), {"--from", "Jürgen Groß <ann@example.org>", "--to",
                                                        "\"Smith, Bob\" <bob@example.org>, carl@example.org",
                                                        "--subject", "Grüße aus Köln, längere Betreffzeile ohne Ende äöü"}),
                                  source));
        ASSERT_EQ(sent.status, 0) << sent.err;
    }
    ASSERT_EQ(smtp_->CountMessages(), 2);
    for (int n = 1; n <= 2; ++n) {
        std::string message = smtp_->Message(n);
        for (unsigned char ch : message) ASSERT_LT(ch, 0x80) << message;
        EXPECT_TRUE(Contains(smtp_->Envelope(n), "\"rcpt_tos\": [\"bob@example.org\", \"carl@example.org\"]"));
        std::string facts;
        RunProgram({"/usr/bin/python3", "-c",
                    "import email, email.policy, sys\n"
                    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                    "print(m['Subject']); print(m['From'].addresses[0].display_name)\n"
                    "print([a.display_name for a in m['To'].addresses]); print(len(m.defects))\n"
                    "print(m.get_body(('plain',)).get_content().rstrip('\\n'))\n",
                    smtp_->MessagePath(n)},
                   &facts);
        EXPECT_EQ(facts, "Grüße aus Köln, längere Betreffzeile ohne Ende äöü\nJürgen Groß\n['Smith, Bob', '']\n0\n" +
                             text + "\n");
    }
    std::string mail = MakeDir("mail");
    CliResult fetched = Run(Join(Pop3Login(), {"fetch", "1", "--dir", mail}));
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_TRUE(Contains(ReadFile(mail + "/1.eml"), "\n" + text + "\r\n")) << ReadFile(mail + "/1.eml");
}

// fetch --new keeps the unique ids per account and server: the second run fetches
// nothing, a later one only what arrived since. By unique id and --delete-after.
TEST_F(CliMailboxTest, NewMessagesByUniqueId) {
    for (const char *subject : {"one", "two"})
        ASSERT_FALSE(dovecot_->AddMessage(std::string("Subject: ") + subject + "\n\nbody\n").empty());
    std::string mail = MakeDir("mail");
    CliResult first = Run(Join(Pop3Login(), {"fetch", "--new", "--dir", mail}));
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 2) << first.out;
    CliResult second = Run(Join(Pop3Login(), {"fetch", "--new", "--dir", mail}));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(Contains(second.err, "no new messages")) << second.err;

    ASSERT_FALSE(dovecot_->AddMessage("Subject: three\n\nbody\n").empty());
    CliResult third = Run(Join(Pop3Login(), {"fetch", "--new", "--dir", mail}));
    EXPECT_EQ(third.status, 0) << third.err;
    ASSERT_EQ(std::count(third.out.begin(), third.out.end(), '\n'), 1) << third.out;
    std::string saved = third.out.substr(6, third.out.size() - 7);
    EXPECT_TRUE(Contains(ReadFile(saved), "Subject: three")) << saved;
    EXPECT_EQ(DirectoryNames(mail).size() > 0, true);

    // The unique id of the third message fetches and then deletes just it.
    std::string uidLine = Run(Join(Pop3Login(), {"uid", "3"})).out;
    std::string uid = uidLine.substr(2, uidLine.size() - 3);
    CliResult byUid = Run(Join(Pop3Login(), {"fetch", "--uid", uid, "--name", "third.eml", "--dir", mail}));
    EXPECT_EQ(byUid.status, 0) << byUid.err;
    EXPECT_TRUE(Contains(ReadFile(mail + "/third.eml"), "Subject: three"));
    EXPECT_EQ(Run(Join(Pop3Login(), {"delete", "--uid", uid})).status, 0);
    EXPECT_EQ(Run(Join(Pop3Login(), {"count"})).out, "2\n");

    CliResult all = Run(Join(Pop3Login(), {"fetch", "--all", "--delete-after", "--dir", MakeDir("all")}));
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 2) << all.out;
    EXPECT_EQ(Run(Join(Pop3Login(), {"count"})).out, "0\n");
}

// An account in ~/.config/zem/config and a ~/.netrc entry replace the options; a file
// that others can read is refused when it holds a password.
TEST_F(CliMailboxTest, AccountsAndNetrc) {
    std::string port = std::to_string(dovecot_->Port());
    std::string configDir = home_ + "/.config/zem";
    std::filesystem::create_directories(configDir);
    std::string config = configDir + "/config";
    WriteFileBytes(config, "# test accounts\ndefaults\ntls off\n"
                           "account mail\nhost 127.0.0.1\nport " + std::to_string(smtp_->port()) +
                           "\npop3-port " + port + "\nuser " + DovecotServer::kUser +
                           "\nfrom Ann <ann@example.org>\npassword-file " + passwordFile_ +
                           "\naccount default : mail\n");
    CliResult count = Run({"pop3", "count"});
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out, "0\n");
    CliResult sent = Run({"send", "--account", "mail", "-t", "bob@example.org", "-m", "via the account"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(smtp_->CountMessages(), 1);
    EXPECT_EQ(Run({"pop3", "--account", "nobody", "count"}).status, kUsage);

    WriteFileBytes(config, "account default\nhost 127.0.0.1\npop3-port " + port + "\nuser " +
                               DovecotServer::kUser + "\npassword " + DovecotServer::kPassword + "\n");
    chmod(config.c_str(), 0644);
    CliResult open = Run({"pop3", "count"});
    EXPECT_EQ(open.status, kNoPerm);
    EXPECT_TRUE(Contains(open.err, "can be read by others")) << open.err;
    chmod(config.c_str(), 0600);
    EXPECT_EQ(Run({"pop3", "count"}).status, 0);

    // A password-command runs through the shell; a file others may change is refused.
    WriteFileBytes(config, "account default\nhost 127.0.0.1\npop3-port " + port + "\nuser " +
                               DovecotServer::kUser + "\npassword-command cat '" + passwordFile_ + "'\n");
    chmod(config.c_str(), 0600);
    CliResult command = Run({"pop3", "count"});
    EXPECT_EQ(command.status, 0) << command.err;
    chmod(config.c_str(), 0622);
    EXPECT_EQ(Run({"pop3", "count"}).status, kNoPerm);
    std::filesystem::remove(config);

    std::string netrc = home_ + "/.netrc";
    WriteFileBytes(netrc, "machine elsewhere.example login x password y\nmachine 127.0.0.1 login " +
                              std::string(DovecotServer::kUser) + " password " + DovecotServer::kPassword + "\n");
    chmod(netrc.c_str(), 0600);
    std::vector<std::string> bare = {"pop3", "-s", "127.0.0.1:" + port, "count"};
    CliResult viaNetrc = Run(bare);
    EXPECT_EQ(viaNetrc.status, 0) << viaNetrc.err;
    chmod(netrc.c_str(), 0644);
    EXPECT_EQ(Run(bare).status, kNoPerm);
}

// An account's dir, attach-dir and keep: `zem pop3 fetch --new` needs no other option;
// keep off deletes what was saved (as --delete-after), --keep overrides it.
TEST_F(CliMailboxTest, AccountFetchSettings) {
    std::string configDir = home_ + "/.config/zem", config = configDir + "/config";
    std::filesystem::create_directories(configDir);
    std::string mail = MakeDir("mail"), files = MakeDir("files");
    auto account = [&](const std::string &keep) {
        WriteFileBytes(config, "account default\nhost 127.0.0.1\npop3-port " + std::to_string(dovecot_->Port()) +
                                   "\nuser " + DovecotServer::kUser + "\npassword-file " + passwordFile_ +
                                   "\ndir " + mail + "\nattach-dir " + files + "\n" + keep);
        chmod(config.c_str(), 0600);
    };
    ASSERT_FALSE(dovecot_->AddMessage(kWithAttachment).empty());
    account("keep on\n");
    CliResult kept = Run({"pop3", "fetch", "--new"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(DirectoryNames(files), "data.bin ");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mail), {}), 1) << DirectoryNames(mail);
    EXPECT_EQ(Run({"pop3", "count"}).out, "1\n");

    ASSERT_FALSE(dovecot_->AddMessage("Subject: second\n\nbody\n").empty());
    account("keep off\n");
    CliResult overridden = Run({"pop3", "fetch", "--new", "--keep"});
    ASSERT_EQ(overridden.status, 0) << overridden.err;
    EXPECT_EQ(Run({"pop3", "count"}).out, "2\n");
    CliResult deleted = Run({"pop3", "fetch", "--all"});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(Run({"pop3", "count"}).out, "0\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mail), {}), 4) << DirectoryNames(mail);

    account("keep maybe\n");
    CliResult bad = Run({"pop3", "count"});
    EXPECT_EQ(bad.status, kUsage);
    EXPECT_TRUE(Contains(bad.err, "bad keep 'maybe' (on or off)")) << bad.err;
    account("");
    EXPECT_TRUE(Contains(Run({"pop3", "fetch", "1", "--keep", "--delete-after"}).err,
                         "give either --keep or --delete-after"));
}

// -v shows the conversation without the password and without the state trace; --log -
// and --log /dev/stderr give the whole log on standard error.
TEST_F(CliMailboxTest, VerboseConversation) {
    CliResult v = Run(Join(Pop3Login(), {"-v", "count"}));
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, "0\n");
    EXPECT_TRUE(Contains(v.err, "S: CAPA\n")) << v.err;
    EXPECT_TRUE(Contains(v.err, "S: AUTH ********\n")) << v.err;
    EXPECT_TRUE(Contains(v.err, "S: STAT\n")) << v.err;
    EXPECT_TRUE(Contains(v.err, "R: +OK")) << v.err;
    EXPECT_FALSE(Contains(v.err, DovecotServer::kPassword)) << v.err;
    EXPECT_FALSE(Contains(v.err, "*** zem")) << v.err;  // no state trace
    for (const char *log : {"-", "/dev/stderr"}) {
        CliResult all = Run(Join(Pop3Login(), {"--log", log, "count"}));
        EXPECT_EQ(all.status, 0) << all.err;
        EXPECT_TRUE(Contains(all.err, "*** zemPop3Connect")) << log << all.err;
        EXPECT_FALSE(Contains(all.err, DovecotServer::kPassword)) << log;
    }
}

// A prepared message goes out as it is, its envelope from the options or (-t,
// --read-recipients) from its header (a display name with a comma, RFC 5322 section 3.4),
// without its Bcc line and with every other byte as it came.
TEST_F(CliMailboxTest, PreparedMessages) {
    const std::string prepared =
        "From: Ann <ann@example.org>\nTo: bob@example.org\nCc: \"Smith, Carl\" <carl@example.org>\n"
        "Bcc: dora@example.org\nSubject: prepared\n\nline one\n.\nline three\n";
    std::string file = ScratchFile("prepared.eml", prepared);
    std::string config = home_ + "/.config/zem";
    std::filesystem::create_directories(config);
    WriteFileBytes(config + "/config", "account default\nhost 127.0.0.1\nport " + std::to_string(smtp_->port()) + "\n");
    CliOptions fromFile;
    fromFile.stdinPath = file;
    CliResult viaOptions = Run(Join(SendTo(*smtp_), {"--message", file, "--read-recipients"}));
    CliResult viaSendmail = Run({"sendmail", "-t", "-i"}, fromFile);
    const std::string sent =
        "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nCc: \"Smith, Carl\" <carl@example.org>\r\n"
        "Subject: prepared\r\n\r\nline one\r\n.\r\nline three\r\n";
    ASSERT_EQ(smtp_->CountMessages(), 2);
    int n = 0;
    for (const CliResult *r : {&viaOptions, &viaSendmail}) {
        ++n;
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(smtp_->Message(n), sent);
        EXPECT_TRUE(Contains(smtp_->Envelope(n), "\"mail_from\": \"ann@example.org\"")) << smtp_->Envelope(n);
        EXPECT_TRUE(Contains(smtp_->Envelope(n), "[\"bob@example.org\", \"carl@example.org\", \"dora@example.org\"]"))
            << smtp_->Envelope(n);
    }
    // -f and recipients on the command line: the header's addresses are not read, and -F
    // adds nothing.
    CliResult given = Run({"sendmail", "-oi", "-f", "eve@example.org", "-F", "Eve", "frank@example.org"}, fromFile);
    EXPECT_EQ(given.status, 0) << given.err;
    ASSERT_EQ(smtp_->CountMessages(), 3);
    EXPECT_TRUE(Contains(smtp_->Envelope(3), "\"rcpt_tos\": [\"frank@example.org\"]")) << smtp_->Envelope(3);
    EXPECT_EQ(smtp_->Message(3), sent);  // the Bcc line goes in no case, as with msmtp
    // Problems found before any server is asked.
    std::string noRecipients = ScratchFile("bare.eml", "From: ann@example.org\nSubject: x\n\nhi\n");
    std::string badTo = ScratchFile("bad.eml", "From: ann@example.org\nTo: bob\n\nhi\n");
    std::string noHeader = ScratchFile("text.txt", "just text\n");
    struct Case {
        std::vector<std::string> args;
        std::string stdinPath;
        int status;
        const char *message;
    } cases[] = {
        {{"sendmail", "-t"}, noRecipients, kUsage, "no recipient"},
        {{"sendmail", "-t"}, badTo, 65, "bad To address 'bob': no '@'"},
        {{"sendmail", "bob@example.org"}, noHeader, 65, "does not begin with header fields"},
        {{"sendmail"}, noHeader, kUsage, "no recipient (give some or -t)"},
        {Join(SendTo(*smtp_), {"--message", file, "--subject", "x"}), "/dev/null", kUsage, "sends the file as it is"},
        {Join(SendTo(*smtp_), {"--message", scratch_ + "/absent"}), "/dev/null", kUsage, "--message needs --to"},
        {Join(SendTo(*smtp_), {"--message", scratch_ + "/absent", "-t", "b@example.org"}), "/dev/null", kNoInput,
         "cannot read the message"},
    };
    for (const Case &c : cases) {
        CliOptions options;
        options.stdinPath = c.stdinPath;
        CliResult r = Run(c.args, options);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.message << "\n" << r.err;
    }
    EXPECT_EQ(smtp_->CountMessages(), 3);  // none of these sent anything
}

// The man pages render, and name every option of the help texts.
TEST_F(CliMailboxTest, ManPagesCoverTheHelp) {
    std::string page;
    std::string source = std::string(ZEM_TEST_SOURCE_DIR) + "/docs/man/";
    ASSERT_EQ(RunProgram({"/usr/bin/man", "-l", "-Tutf8", source + "zem.1"}, &page), 0) << page;
    std::string plain = Plain(page);
    for (const char *command : {"send", "pop3", "sendmail", "imap"}) {
        std::string help = Run({command, "--help"}).out;
        for (size_t at = 0; (at = help.find("--", at)) != std::string::npos;) {
            size_t end = help.find_first_of(" ,=:)\n[]", at);
            std::string option = help.substr(at, end - at);
            at = end;
            if (option.size() > 2) {
                EXPECT_TRUE(Contains(plain, option)) << command << " " << option;
            }
        }
    }
    for (const char *code : {"64", "65", "66", "69", "73", "75", "76", "77"})
        EXPECT_TRUE(Contains(plain, code)) << code;
    std::string library;
    EXPECT_EQ(RunProgram({"/usr/bin/man", "-l", "-Tutf8", source + "libzem.3"}, &library), 0);
    for (const char *name : {"zemAttach", "zemGetEmailFile", "zemTlsParam"})
        EXPECT_TRUE(Contains(Plain(library), name)) << name;
}

// What Python's poplib lists: "number size uid" for every message, from its list() and
// uidl().
std::string ListWithPoplib(int port) {
    std::string out;
    int status = RunProgram({"/usr/bin/python3", "-c",
                             "import poplib, sys\n"
                             "box = poplib.POP3('127.0.0.1', int(sys.argv[1]))\n"
                             "box.user(sys.argv[2]); box.pass_(sys.argv[3])\n"
                             "sizes = [l.decode().split(' ', 1) for l in box.list()[1]]\n"
                             "uids = dict(l.decode().split(' ', 1) for l in box.uidl()[1])\n"
                             "box.quit()\n"
                             "for n, size in sizes: print(n, size, uids[n])\n",
                             std::to_string(port), DovecotServer::kUser, DovecotServer::kPassword},
                            &out);
    return status == 0 ? out : "poplib failed (" + std::to_string(status) + "): " + out;
}

// One LIST and one UIDL give every message's number, size and unique id, as poplib lists
// them; an empty mailbox lists nothing; a server without UIDL gets the sizes alone.
TEST_F(CliMailboxTest, ListGivesSizesAndUniqueIds) {
    CliResult empty = Run(Join(Pop3Login(), {"list"}));
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");

    for (int n = 1; n <= 5; ++n)
        ASSERT_FALSE(dovecot_->AddMessage("Subject: m" + std::to_string(n) + "\n\n" + std::string(n * 300, 'x') +
                                          "\n.\n")
                         .empty());
    CliResult listed = Run(Join(Pop3Login(), {"list", "-v"}));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, ListWithPoplib(dovecot_->Port()));
    // One command each, never one per message.
    EXPECT_TRUE(Contains(listed.err, "S: LIST\n") && Contains(listed.err, "S: UIDL\n")) << listed.err;
    EXPECT_FALSE(Contains(listed.err, "S: LIST 1")) << listed.err;

    ScriptedPeer peer;
    peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown command\r\n")
        .Expect("USER bob\r\n").Send("+OK\r\n")
        .Expect("PASS " + std::string(DovecotServer::kPassword) + "\r\n").Send("+OK\r\n")
        .Expect("LIST\r\n").Send("+OK 2 messages\r\n1 120\r\n2 4500\r\n.\r\n")
        .Expect("UIDL\r\n").Send("-ERR unknown command\r\n")
        .Expect("QUIT\r\n").Send("+OK bye\r\n").WaitClose();
    peer.Start();
    CliResult sizesAlone = Run(Join(PeerLogin(peer), {"list"}));
    EXPECT_EQ(sizesAlone.status, 0) << sizesAlone.err;
    EXPECT_EQ(sizesAlone.out, "1 120\n2 4500\n");
    EXPECT_TRUE(peer.Finish()) << peer.failures();

    // A UIDL listing longer than the tool's first buffer (3,000 ids of 70 characters, the
    // most RFC 1939 section 7 allows) is asked for again into a buffer that holds it.
    std::string sizes, uids, expected;
    for (int n = 1; n <= 3000; ++n) {
        const std::string number = std::to_string(n), uid = std::string(70 - number.size(), 'u') + number;
        sizes += number + " 100\r\n";
        uids += number + " " + uid + "\r\n";
        expected += number + " 100 " + uid + "\n";
    }
    ScriptedPeer longPeer;
    longPeer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown command\r\n")
        .Expect("USER bob\r\n").Send("+OK\r\n")
        .Expect("PASS " + std::string(DovecotServer::kPassword) + "\r\n").Send("+OK\r\n")
        .Expect("LIST\r\n").Send("+OK\r\n" + sizes + ".\r\n")
        .Expect("UIDL\r\n").Send("+OK\r\n" + uids + ".\r\n")
        .Expect("UIDL\r\n").Send("+OK\r\n" + uids + ".\r\n")
        .Expect("QUIT\r\n").Send("+OK bye\r\n").WaitClose();
    longPeer.Start();
    CliResult grown = Run(Join(PeerLogin(longPeer), {"list"}));
    EXPECT_EQ(grown.status, 0) << grown.err;
    EXPECT_EQ(grown.out, expected);
    EXPECT_TRUE(longPeer.Finish()) << longPeer.failures();
}

// The bash completion completes commands, options and option values.
TEST_F(CliMailboxTest, BashCompletion) {
    struct Case {
        const char *line;  // the words typed, the last one being completed
        const char *expected;
    } cases[] = {
        {"zem se", "send sendmail"},
        {"zem pop3 fe", "fetch"},
        {"zem imap m", "move"},
        {"zem imap --ma", "--mailbox"},
        {"zem pop3 --new --del", "--delete-after"},
        {"zem send --tls ", "off starttls implicit"},
        {"zem send --read", "--read-recipients"},
    };
    std::string script = std::string(ZEM_TEST_SOURCE_DIR) + "/tools/completion/zem";
    for (const Case &c : cases) {
        std::string program =
            "source /usr/share/bash-completion/bash_completion; source '" + script + "'\n"
            "COMP_LINE='" + std::string(c.line) + "'; COMP_POINT=${#COMP_LINE}\n"
            "read -ra COMP_WORDS <<< \"$COMP_LINE\"; [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
            "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _zem; echo \"${COMPREPLY[*]}\"\n";
        std::string out;
        EXPECT_EQ(RunProgram({"/bin/bash", "-c", program}, &out), 0) << c.line << out;
        EXPECT_EQ(out, std::string(c.expected) + "\n") << c.line;
    }
}

}  // namespace
}  // namespace zemtest
