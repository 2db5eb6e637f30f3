// The `zem` tool as a user runs it: every command against the local servers, exit statuses,
// error texts, where the password may come from, and a message that goes out with
// `zem send` and comes back with `zem pop3 fetch` with its attachments byte-identical.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli_fixture.h"
#include "support/peer.h"

namespace zemtest {
namespace {

// Runs the tool's commands and judges them by exit status, the two output streams, the messages an
// SMTP server stored and what Dovecot hands back. What goes out through smtp_ lands in Dovecot's
// Maildir, so a later pop3 run in the same test reads it; stored messages are numbered from 1.
// Tests about SMTP log-in, refusals or silence start a server of their own, apart from that
// mailbox. Start and Wait serve where the running process is looked at, and a fork on a
// pseudo-terminal where the tool must see a terminal.
std::string RandomBytes(size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps at 2^32, so a given seed yields the same bytes in every run.
        // The byte is taken from bits 16 to 23, since the lowest bits of such a generator repeat
        // after few steps: seed 1 gives 1103527590, shifted right 16838, and the first byte is
        // 0xC6.
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// What Python's email package reads in a stored message (tests/e2e/smtp/check_message.py).
std::string CheckMessage(const std::string &path, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(ZEM_TEST_SOURCE_DIR) + "/tests/e2e/smtp/check_message.py",
                                     path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    // Just the printed text is used: a script that breaks off shows up as facts missing from it.
    RunProgram(argv, &output);
    return output;
}

TEST_F(CliTest, HelpForEveryCommand) {
    // The first element names the vector type, and the bare braces after it take that type;
    // without it the list has no type to deduce.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"send", "--help"},
                                          {"pop3", "--help"}, {"send", "-h"}}) {
        CliResult r = Run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_TRUE(Contains(r.out, "Usage: zem")) << r.out;
        // Help that was asked for goes to standard output with status 0, while the usage errors in
        // the next test leave standard output empty.
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(Contains(Run({"pop3", "--help"}).out, "Prefer --uid"));
    CliResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // Tool and library number are both matched in full, so a new version needs a change here.
    EXPECT_TRUE(Contains(version.out, "zem 3.5.1 (libzem 3.5.1)")) << version.out;
    EXPECT_TRUE(Contains(Run({"send", "--help"}).out, "--password-file FILE"));
}

// One bad command line: `args` follow the program name, and `message` need only occur somewhere in
// standard error.
struct UsageCase {
    std::vector<std::string> args;
    const char *message;  // on standard error
};

TEST_F(CliTest, UsageErrorsExitWith64) {
    // Both lists are valid beginnings taken from the fixture, so a case built on one of them fails
    // for what it adds or still lacks.
    const std::vector<std::string> pop3 = Pop3Login();
    const std::vector<std::string> send = SendTo(*smtp_);
    const std::vector<std::string> from = {"--from", "<a@example.org>"};
    // Some of the reasons: port 99999 is above 65535; --password is the beginning of both
    // --password-file and --password-env, so it is ambiguous; adding --password-env or a token to
    // Pop3Login's list clashes with the --password-file already in it.
    const UsageCase cases[] = {
        {{}, "Usage: zem COMMAND"},
        {{"nntp"}, "zem: unknown command"},
        {{"imap"}, "zem: no command"},
        {{"send", "--bogus"}, "zem send: unrecognized option '--bogus'"},
        {Join(send, {"--to", "<b@example.org>"}), "--server, --from and --to are required"},
        {{"send", "-f", "<a@example.org>", "-t", "<b@example.org>"}, "no server"},
        {{"send", "-s", "127.0.0.1:99999", "-f", "<a@example.org>", "-t", "<b@example.org>"},
         "bad port in --server"},
        {Join(send, Join(from, {"-t", "<b@example.org>", "-i", "scan.bmp"})),
         "--inline-image takes a .png, .jpg, .jpeg, .gif, .webp or .svg file"},
        {Join(send, Join(from, {"-t", "<b@example.org>", "--html", "x.html", "-m", "t"})),
         "--html takes its plain alternative from --alt-text"},
        {Join(send, {"--timeout", "soon"}), "bad --timeout"},
        {{"send", "-t"}, "use 'zem sendmail -t'"},
        {Join(send, {"-t", "-i"}), "use 'zem sendmail -t'"},
        {pop3, "zem: no command"},
        {Join(pop3, {"frobnicate"}), "zem: unknown command"},
        {Join(pop3, {"top", "1"}), "wrong number of arguments"},
        {Join(pop3, {"delete", "one"}), "bad message number"},
        {Join(pop3, {"uid", "0"}), "bad message number"},
        {Join(pop3, {"fetch", "1"}), "fetch needs --dir"},
        {Join(pop3, {"fetch", "1", "--all", "--dir", "."}), "wrong number of arguments"},
        {Join(pop3, {"fetch", "--all", "--new", "--dir", "."}), "give one of N, --all, --new and --uid"},
        {Join(pop3, {"count", "--raw"}), "go with fetch"},
        {Join(pop3, {"--timeout", "0", "count"}), "bad --timeout"},
        {{"pop3", "-s", "127.0.0.1", "count"}, "no user"},
        // There is no option that takes the password itself.
        {{"pop3", "-s", "127.0.0.1", "-u", "u", "--password", "secret", "count"}, "ambiguous"},
        {{"send", "-s", "127.0.0.1", "--password=secret"}, "ambiguous"},
        {Join(pop3, {"--password-env", "PW", "count"}), "give either --password-file or --password-env"},
        {Join(pop3, {"--oauth-token-file", "t", "--oauth-token-command", "echo t", "count"}),
         "give either --oauth-token-file or --oauth-token-command"},
        {Join(pop3, {"--oauth-token-file", "t", "count"}), "give either a password or an OAuth 2.0 token"},
    };
    for (const UsageCase &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        CliResult r = Run(c.args);
        EXPECT_EQ(r.status, kUsage) << line;
        EXPECT_TRUE(Contains(r.err, c.message)) << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
    EXPECT_EQ(smtp_->CountMessages(), 0);
}

// One message with every kind of part goes out through the tool and comes back through it:
// the independent parser sees the structure, and the saved files equal the originals.
TEST_F(CliTest, SendAndFetchRoundTrip) {
    std::string html = ScratchFile("page.html",
                                   "<html><body><p>Hello <b>Bob</b></p>\n"
                                   "<img src=\"cid:message-root.1\"></body></html>");
    std::string alt = ScratchFile("page.txt", "Hello Bob, in plain text.\n");
    std::string gif = ScratchFile("logo.gif", "GIF89a" + RandomBytes(3000, 1));
    // The comma and the space belong to the name and must reach both the message and the saved
    // file.
    std::string data = ScratchFile("data, final.bin", RandomBytes(200001, 2));
    std::string notes = ScratchFile("notes.txt", "line one\nline two\n");

    // The address options mix bare addresses, addresses in <> and names with <>. In the last
    // --attach the text after '|' is the name the recipient sees, so notes.txt travels as
    // renamed.txt.
    CliResult sent = Run(Join(SendTo(*smtp_),
                              {"--from", "Ann <ann@example.org>", "--to", "bob@example.org",
                               "--cc", "Carl <carl@example.org>", "--bcc", "dora@example.org",
                               "--reply-to", "<replies@example.org>",
                               "--subject", "Round trip", "--html", html, "--alt-text", alt,
                               "--inline-image", gif, "--attach", data, "--attach",
                               notes + "|renamed.txt"}));
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.err, "");  // no progress bar: standard error is no terminal
    ASSERT_EQ(smtp_->CountMessages(), 1);
    EXPECT_TRUE(Contains(smtp_->Envelope(1), "\"rcpt_tos\": [\"bob@example.org\", "
                                             "\"carl@example.org\", \"dora@example.org\"]"))
        << smtp_->Envelope(1);

    // mixed[related[alternative[plain, html], gif], data, notes]: the files that are no
    // inline images stand in multipart/mixed around the related part (RFC 2387 mend).
    std::string facts = CheckMessage(smtp_->MessagePath(1),
                                     {"--part-file", "5=" + gif, "--part-file", "6=" + data,
                                      "--part-file", "7=" + notes, "--part-text", "4=" + html,
                                      "--part-text", "3=" + alt});
    EXPECT_TRUE(Contains(facts, "value Subject: \"Round trip\"")) << facts;
    EXPECT_TRUE(Contains(facts, "value To: \"bob@example.org\"")) << facts;
    EXPECT_FALSE(Contains(facts, "header Bcc")) << facts;
    EXPECT_TRUE(Contains(facts, "value Reply-To: \"replies@example.org\"")) << facts;
    EXPECT_TRUE(Contains(facts, "filename=logo.gif cid=<message-root.1>")) << facts;
    EXPECT_TRUE(Contains(facts, "filename=data, final.bin")) << facts;
    EXPECT_TRUE(Contains(facts, "filename=renamed.txt")) << facts;
    // The numbers count parts in walking order from 0, containers included: mixed 0, related 1,
    // alternative 2, plain 3, HTML 4, GIF 5, data 6, notes 7.
    for (const char *fact : {"file 5 equal", "file 6 equal", "file 7 equal", "text 3 equal",
                             "text 4 equal", "defects 0"})
        EXPECT_TRUE(Contains(facts, fact)) << fact << "\n" << facts;

    CliResult count = Run(Join(Pop3Login(), {"count"}));
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out, "1\n");
    CliResult list = Run(Join(Pop3Login(), {"list"}));
    EXPECT_EQ(list.status, 0) << list.err;
    // The line is the message number and its size. The 200001 random bytes make 266668 base64
    // characters, and a CRLF for each line of 76 brings that to 273686, so a size above 270000
    // shows that the attachment is in the mailbox whole.
    EXPECT_TRUE(list.out.rfind("1 ", 0) == 0 && std::atoi(list.out.c_str() + 2) > 270000)
        << list.out;
    CliResult uid = Run(Join(Pop3Login(), {"uid", "1"}));
    CliResult uids = Run(Join(Pop3Login(), {"uid"}));
    EXPECT_EQ(uid.status, 0) << uid.err;
    EXPECT_TRUE(uid.out.rfind("1 ", 0) == 0 && uid.out.size() > 3) << uid.out;
    // With one message in the mailbox, `uid` for the whole list and `uid 1` print the same line.
    EXPECT_EQ(uids.out, uid.out);
    CliResult top = Run(Join(Pop3Login(), {"top", "1", "0"}));
    EXPECT_EQ(top.status, 0) << top.err;
    // `top 1 0` asks for the headers and no body lines. The tool prints them with plain line feeds
    // and without the server's status line, so neither a CR nor +OK may appear.
    EXPECT_TRUE(Contains(top.out, "\nSubject: Round trip\n")) << top.out;
    EXPECT_FALSE(Contains(top.out, "+OK")) << top.out;
    EXPECT_FALSE(Contains(top.out, "\r")) << top.out;

    std::string mailDir = scratch_ + "/mail", attachDir = scratch_ + "/attachments";
    std::filesystem::create_directories(mailDir);
    std::filesystem::create_directories(attachDir);
    CliResult fetched = Run(Join(Pop3Login(), {"fetch", "1", "--dir", mailDir, "--attach-dir",
                                               attachDir, "--name", "round.eml"}));
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_TRUE(Contains(fetched.out, "saved " + mailDir + "/round.eml\n")) << fetched.out;
    EXPECT_TRUE(Contains(fetched.out, "attachments: ")) << fetched.out;
    EXPECT_TRUE(Contains(ReadFile(mailDir + "/round.eml"), "Hello Bob, in plain text."));
    EXPECT_EQ(ReadFile(attachDir + "/logo.gif"), ReadFile(gif));
    EXPECT_EQ(ReadFile(attachDir + "/data, final.bin"), ReadFile(data));
    EXPECT_EQ(ReadFile(attachDir + "/renamed.txt"), ReadFile(notes));

    CliResult raw = Run(Join(Pop3Login(), {"fetch", "1", "--raw", "--dir", mailDir,
                                           "--attach-dir", attachDir, "--name", "raw.eml"}));
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(Contains(ReadFile(mailDir + "/raw.eml"), "Content-ID: <message-root.1>"));

    CliResult deleted = Run(Join(Pop3Login(), {"delete", "1"}));
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    // POP3 removes marked messages when the session ends with QUIT, so the 0 from a new log-in
    // shows that the delete run closed its session properly.
    EXPECT_EQ(Run(Join(Pop3Login(), {"count"})).out, "0\n");
    // Message 1 is gone, so the server answers the second delete with -ERR, which the tool quotes
    // and turns into status 69.
    CliResult gone = Run(Join(Pop3Login(), {"delete", "1"}));
    EXPECT_EQ(gone.status, kUnavailable);
    EXPECT_TRUE(Contains(gone.err, "the server refused to delete message 1: -ERR")) << gone.err;
}

// Display names arrive as typed, as Python's email reads them (policy default, no
// defects): quoted pairs and commas in quoted names, UTF-8 with quotes; and inline images
// of the types the library sends inline go in with their Content-ID.
TEST_F(CliTest, DisplayNamesAndInlineImagesAsTyped) {
    // One layer of backslashes belongs to C++. The fourth row, for example, reaches the tool with
    // two backslashes inside the quotes, and the reader takes this quoted pair as one.
    const struct {
        const char *typed;
        const char *shown;  // the display name Python reads
    } rows[] = {
        {"\"Ann \\\"The Boss\\\" M\u00fcller\" <ann@example.org>", "Ann \"The Boss\" M\u00fcller"},
        {"\"Ann \\\"The Boss\\\"\" <ann@example.org>", "Ann \"The Boss\""},
        {"\"M\u00fcller, Ann\" <ann@example.org>", "M\u00fcller, Ann"},
        {"\"Back\\\\slash \u00c5\" <ann@example.org>", "Back\\slash \u00c5"},
        {"J\u00fcrgen Gro\u00df <ann@example.org>", "J\u00fcrgen Gro\u00df"},
    };
    // `n` follows the number of stored messages; ++n names the newest, so it goes up once for each
    // send.
    int n = 0;
    for (const auto &r : rows) {
        CliResult sent = Run(Join(SendTo(*smtp_), {"--from", r.typed, "--to", "<b@example.org>", "-m", "hi"}));
        ASSERT_EQ(sent.status, 0) << r.typed << "\n" << sent.err;
        std::string shown;
        // The script prints the display name and the number of defects found in the message and in
        // From, hence the " 0" at the end of the expected line.
        RunProgram({"/usr/bin/python3", "-c",
                    "import email, email.policy, sys\n"
                    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                    "print(m['From'].addresses[0].display_name, len(m.defects) + len(m['From'].defects))\n",
                    smtp_->MessagePath(++n)},
                   &shown);
        EXPECT_EQ(shown, std::string(r.shown) + " 0\n") << r.typed;
    }

    // The ids follow the order of the -i options: message-root.1 is the PNG, message-root.2 the
    // SVG and message-root.3 the WebP.
    std::string html = ScratchFile("page.html", "<p><img src=\"cid:message-root.1\"><img src=\"cid:message-root.2\">"
                                                "<img src=\"cid:message-root.3\"></p>");
    // These are no complete pictures: the PNG has its 8-byte signature and the WebP the letters
    // RIFF, then random bytes. The types expected below therefore cannot rest on a picture that
    // decodes.
    std::string png = ScratchFile("logo.png", "\x89PNG\r\n\x1a\n" + RandomBytes(300, 4));
    std::string svg = ScratchFile("logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    std::string webp = ScratchFile("logo.webp", "RIFF" + RandomBytes(200, 5));
    CliResult sent = Run(Join(SendTo(*smtp_), {"--from", "<a@example.org>", "--to", "<b@example.org>", "--html", html,
                                               "-i", png, "-i", svg, "-i", webp}));
    ASSERT_EQ(sent.status, 0) << sent.err;
    // related[html, png, svg, webp]
    std::string facts = CheckMessage(smtp_->MessagePath(++n), {"--part-file", "2=" + png, "--part-file", "3=" + svg,
                                                               "--part-file", "4=" + webp});
    for (const char *fact : {"image/png cte=base64 disp=inline filename=logo.png cid=<message-root.1>",
                             "image/svg+xml cte=base64 disp=inline filename=logo.svg cid=<message-root.2>",
                             "image/webp cte=base64 disp=inline filename=logo.webp cid=<message-root.3>",
                             "file 2 equal", "file 3 equal", "file 4 equal", "defects 0"})
        EXPECT_TRUE(Contains(facts, fact)) << fact << "\n" << facts;
}

// The text of a message from each of its sources. A text that begins with '@' is text: the
// library would read it as a file name, so the tool must not hand it over as it is.
TEST_F(CliTest, MessageTextSources) {
    std::string textFile = ScratchFile("text.txt", "from a file\n");
    std::string stdinFile = ScratchFile("stdin.txt", "from standard input\n");
    // The file named after the '@' exists and holds "from a file", so a tool that let the library
    // open it would send that text instead of the '@' line.
    std::string atStdin = ScratchFile("at.txt", "@" + textFile + "\n");
    // `expected` is the body without its line end. With neither --text nor --text-file, as in two
    // of the cases, the text comes from standard input.
    struct Case {
        std::vector<std::string> args;
        std::string stdinPath;
        std::string expected;
    } cases[] = {
        {{"--text", "from an argument"}, "/dev/null", "from an argument"},
        {{"--text-file", textFile}, "/dev/null", "from a file"},
        {{"--text-file", "-"}, stdinFile, "from standard input"},
        {{}, stdinFile, "from standard input"},
        {{"--text", "@" + textFile}, "/dev/null", "@" + textFile},
        {{}, atStdin, "@" + textFile},
    };
    int stored = 0;
    for (const Case &c : cases) {
        CliOptions options;
        options.stdinPath = c.stdinPath;
        CliResult r = Run(Join(Join(SendTo(*smtp_), {"-f", "<a@example.org>", "-t", "<b@example.org>"}),
                               c.args),
                          options);
        ASSERT_EQ(r.status, 0) << c.expected << "\n" << r.err;
        // One more stored message per case; the check stops the test, since `stored` is the index
        // used to read the message back.
        ASSERT_EQ(smtp_->CountMessages(), ++stored);
        std::string message = smtp_->Message(stored);
        // The text must start right after the blank line that ends the headers and be followed by
        // CRLF, whether its source ended in a line feed or, as with --text, in none.
        EXPECT_TRUE(Contains(message, "\r\n\r\n" + c.expected + "\r\n")) << message;
        if (c.expected[0] == '@') {
            EXPECT_FALSE(Contains(message, "from a file")) << message;
        }
    }

    // Every message reached the mailbox: one line per message in the lists.
    CliResult list = Run(Join(Pop3Login(), {"list"}));
    CliResult uids = Run(Join(Pop3Login(), {"uid"}));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(uids.status, 0) << uids.err;
    std::string numbers;
    for (int n = 1; n <= stored; ++n) numbers += std::to_string(n) + " ";
    for (const std::string *text : {&list.out, &uids.out}) {
        std::string seen;
        size_t at = 0;
        // Takes the text before the first space of each line, so six messages give "1 2 3 4 5 6 ".
        // `at` ends just past the last line feed; when it equals the size, no unfinished line
        // follows.
        for (size_t end; (end = text->find('\n', at)) != std::string::npos; at = end + 1)
            seen += text->substr(at, text->find(' ', at) - at) + " ";
        EXPECT_EQ(seen, numbers) << *text;
        EXPECT_EQ(at, text->size()) << *text;
    }
}

TEST_F(CliTest, SmtpLoginWithPasswordFromEnvironmentOrFile) {
    // A password of the most characters the library keeps.
    const std::string password = "smtp-Pa55word-" + std::string(50, 'x');
    // 14 characters and 50 times x make 64, the longest password the tool takes; 65 are refused in
    // FailuresNameTheLibraryCodeAndText. The pointer leads into `password`, which outlives its
    // uses here.
    const char *kAuthUser = "sender", *kAuthPassword = password.c_str();
    SmtpServerOptions auth;
    auth.user = kAuthUser;
    auth.password = kAuthPassword;
    SmtpServer server(auth);
    ASSERT_TRUE(server.Start());
    std::vector<std::string> base = Join(SendTo(server), {"-f", "<a@example.org>", "-t",
                                                              "<b@example.org>", "-m", "hi",
                                                              "--user", kAuthUser});
    CliOptions env;
    env.env = {std::string("ZEM_TEST_SMTP_PASSWORD=") + kAuthPassword};
    CliResult r = Run(Join(base, {"--password-env", "ZEM_TEST_SMTP_PASSWORD"}), env);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.CountMessages(), 1);
    EXPECT_TRUE(Contains(server.Envelope(1), "\"authenticated\": true"));

    std::string log = scratch_ + "/smtp.log";
    // The file ends with a line feed that is no part of the password; sent along, it would make
    // the log-in fail.
    r = Run(Join(base, {"--password-file", ScratchFile("pw", std::string(kAuthPassword) + "\n"),
                        "--log", log}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.CountMessages(), 2);
    std::string logText = ReadFile(log);
    EXPECT_TRUE(Contains(logText, "AUTH")) << logText;
    EXPECT_FALSE(Contains(logText, kAuthPassword));

    r = Run(Join(base, {"--password-file", ScratchFile("bad", "wrong\n")}));
    EXPECT_EQ(r.status, kNoPerm);
    EXPECT_TRUE(Contains(r.err, ": error -49: SMTP returned error. 535")) << r.err;
    EXPECT_EQ(server.CountMessages(), 2);
}

// zem send logs in with an OAuth 2.0 token (the server offering both mechanisms) and,
// with --pipelining, sends the envelope in one write; the token never shows.
TEST_F(CliTest, SmtpLoginWithOauthTokenAndPipelining) {
    const std::string token = "smtp-oauth-token-Zq9";
    SmtpServerOptions options;
    options.user = "sender";
    options.password = "unused-password";
    options.oauthToken = token;
    // With both token mechanisms on offer the tool is to take OAUTHBEARER, which the stored
    // envelope names further down.
    options.mechanisms = "PLAIN,XOAUTH2,OAUTHBEARER";
    options.extraArgs = {"--pipelining"};
    SmtpServer server(options);
    ASSERT_TRUE(server.Start());
    const std::vector<std::string> base = Join(SendTo(server), {"-f", "<a@example.org>", "-t", "<b@example.org>",
                                                                "-c", "<c@example.org>", "-m", "hi", "--user",
                                                                "sender", "--pipelining", "-v"});
    CliResult r = Run(Join(base, {"--oauth-token-file", ScratchFile("smtp-token", token + "\n")}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.CountMessages(), 1);
    EXPECT_TRUE(Contains(server.Envelope(1), "\"authenticated\": true")) << server.Envelope(1);
    EXPECT_TRUE(Contains(server.Envelope(1), "OAUTHBEARER")) << server.Envelope(1);
    EXPECT_FALSE(Contains(r.err, token)) << r.err;
    // The envelope went out as one write: the trace shows MAIL, both RCPTs and DATA before
    // the first of their replies.
    const size_t data = r.err.find("S: DATA");
    ASSERT_NE(data, std::string::npos) << r.err;
    // The search for the reply starts at MAIL FROM, because EHLO is answered with 250 as well.
    // Without pipelining a 250 would stand between MAIL and DATA.
    EXPECT_LT(data, r.err.find("R: 250", r.err.find("S: MAIL FROM"))) << r.err;

    // The command's output is taken as the token. This one is refused: 535 gives status 77, and
    // the server's reason, invalid_token, must reach the user.
    r = Run(Join(base, {"--oauth-token-command", "echo not-the-token"}));
    EXPECT_EQ(r.status, kNoPerm);
    EXPECT_TRUE(Contains(r.err, "error -49: SMTP returned error. 535")) << r.err;
    EXPECT_TRUE(Contains(r.err, "invalid_token")) << r.err;
    EXPECT_EQ(server.CountMessages(), 1);
}

// An OAuth 2.0 token from a file or a command logs in to POP3 without a password, and
// neither the log nor -v shows it; a token the server does not take fails with its error.
TEST_F(CliTest, Pop3LoginWithOauthTokenFromFileOrCommand) {
    // Built by hand, since Pop3Login brings a password file and the tool refuses a password and a
    // token together.
    const std::vector<std::string> login = {"pop3", "--server", "127.0.0.1:" + std::to_string(dovecot_->Port()),
                                            "--user", DovecotServer::kUser, "--timeout", "5"};
    const std::string token = DovecotServer::kOauthToken;
    const std::string log = scratch_ + "/oauth.log";
    CliResult r = Run(Join(login, {"--oauth-token-file", ScratchFile("token", token + "\n"), "--log", log,
                                   "-v", "count"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "AUTH")) << r.err;
    EXPECT_FALSE(Contains(r.err, token)) << r.err;
    EXPECT_FALSE(Contains(ReadFile(log), token));
    // printf ends its output with a line feed, which must not become part of the token; the
    // doubled backslash reaches the shell as one.
    r = Run(Join(login, {"--oauth-token-command", "printf '%s\\n' " + token, "count"}));
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run(Join(login, {"--oauth-token-file", ScratchFile("stale", "not-a-token-we-gave\n"), "count"}));
    EXPECT_EQ(r.status, kNoPerm);
    EXPECT_TRUE(Contains(r.err, "error -63: POP3 returned error.")) << r.err;
}

// A refusal by the SMTP server fails the send with the server's reply line, and nothing is
// stored.
TEST_F(CliTest, SmtpRefusalsNameTheServerReply) {
    // What the server refuses, who the message goes to, and the complete standard error expected.
    // The status depends on the reply: a recipient refused with 550 gives 65, a message refused
    // with 550 gives 69, and the temporary 451 gives 75.
    struct Case {
        std::vector<std::string> serverArgs;
        std::vector<std::string> recipients;
        const char *message;
        int status;
    } cases[] = {
        {{"--refuse-rcpt", "b@example.org"}, {"-t", "<b@example.org>"},
         "zem: send: error -49: SMTP returned error. 550 5.1.1 Recipient refused\n"
         "zem: the server refused the recipient b@example.org\n", kDataErr},
        {{"--refuse-rcpt", "c@example.org"}, {"-t", "<b@example.org>", "--cc", "<c@example.org>"},
         "zem: send: error -49: SMTP returned error. 550 5.1.1 Recipient refused\n"
         "zem: the server refused the recipient c@example.org\n", kDataErr},
        {{"--refuse-message"}, {"-t", "<b@example.org>"},
         "zem: send: error -49: SMTP returned error. 550 5.7.1 Message refused\n", kUnavailable},
        {{"--tempfail-data-command"}, {"-t", "<b@example.org>"},
         "zem: send: error -49: SMTP returned error. 451 4.3.2 Not now\n", kTempFail},
    };
    for (const Case &c : cases) {
        SmtpServerOptions options;
        options.extraArgs = c.serverArgs;
        SmtpServer server(options);
        ASSERT_TRUE(server.Start());
        CliResult r = Run(Join(Join(SendTo(server), {"-f", "<a@example.org>", "-m", "x"}), c.recipients));
        EXPECT_EQ(r.status, c.status) << c.serverArgs[0];
        EXPECT_EQ(r.err, c.message) << c.serverArgs[0];
        // In the second case b is accepted and c refused, and still nothing is stored: one refused
        // recipient fails the whole message.
        EXPECT_EQ(server.CountMessages(), 0) << c.serverArgs[0];
    }
}

// One failing run: `what` labels it in the test output, `message` is a part of standard error, and
// `status` is the exit status the failure maps to.
struct FailureCase {
    const char *what;
    std::vector<std::string> args;
    CliOptions options;
    std::string message;  // on standard error
    int status;
};

TEST_F(CliTest, FailuresNameTheLibraryCodeAndText) {
    std::string closed = "127.0.0.1:" + std::to_string(ScriptedPeer::UnusedPort());
    std::string wrong = ScratchFile("wrong", "not-the-password\n");
    std::vector<std::string> send = Join(SendTo(*smtp_), {"-f", "<a@example.org>", "-t",
                                                          "<b@example.org>", "-m", "x"});
    // `detached` runs the tool in a session of its own; with a terminal at hand it could ask for
    // the password, and the "no terminal to ask" case would not fail.
    CliOptions none, detached;
    detached.newSession = true;
    std::string closedPort = closed.substr(closed.find(':') + 1);
    // SetUp emptied the mailbox, so message 5 does not exist. The bounds are passed by one: 65
    // characters for a password of at most 64, 4097 for a token of at most 4096. In the missing
    // password file case --password-file is given twice and the later one counts. cli_fixture.h
    // has no constant for 76, so it stands as a number.
    const FailureCase cases[] = {
        {"refused SMTP connect",
         {"send", "-s", closed, "-f", "<a@example.org>", "-t", "<b@example.org>", "-m", "x"},
         none,
         "zem: connect to 127.0.0.1 port " + closedPort + ": error -36: Error attempting to connect: Connection refused\n",
         kTempFail},
        {"refused POP3 connect",
         {"pop3", "-s", closed, "-u", "u", "--password-file", wrong, "count"},
         none,
         "zem: log in to 127.0.0.1 port " + closedPort + ": error -36: Error attempting to connect: Connection refused\n",
         kTempFail},
        {"TLS to a plain port",
         {"pop3", "-s", "127.0.0.1:" + std::to_string(dovecot_->Port()), "--tls", "implicit", "-u", "u",
          "--password-file", wrong, "count"},
         none, "zem: hint: a plain-text port? try --tls starttls", 76},
        {"wrong POP3 password",
         {"pop3", "-s", "127.0.0.1:" + std::to_string(dovecot_->Port()), "-u",
          DovecotServer::kUser, "--password-file", wrong, "count"},
         none,
         "error -63: POP3 returned error. The server refused the credentials. -ERR [AUTH] Authentication failed.",
         kNoPerm},
        {"missing attachment", Join(send, {"-a", scratch_ + "/absent.pdf"}), none,
         "zem: attachment " + scratch_ + "/absent.pdf: No such file or directory\n", kNoInput},
        {"missing HTML file", Join(SendTo(*smtp_), {"-f", "<a@example.org>", "-t", "<b@example.org>",
                                                   "--html", scratch_ + "/absent.html"}),
         none, "zem: HTML file " + scratch_ + "/absent.html: No such file or directory", kNoInput},
        {"missing password file",
         Join(Pop3Login(), {"--password-file", scratch_ + "/nothing", "count"}), none,
         "zem: cannot read the password file", kNoInput},
        {"password over the library's bound",
         Join(Pop3Login(), {"--password-file", ScratchFile("long", std::string(65, 'p')), "count"}),
         none, "zem: the password is longer than 64 characters\n", kUsage},
        {"missing token file",
         {"pop3", "-s", "127.0.0.1:" + std::to_string(dovecot_->Port()), "-u", "u",
          "--oauth-token-file", scratch_ + "/no-token", "count"},
         none, "zem: cannot read the OAuth token file " + scratch_ + "/no-token", kNoInput},
        {"failing token command",
         {"pop3", "-s", "127.0.0.1:" + std::to_string(dovecot_->Port()), "-u", "u",
          "--oauth-token-command", "exit 3", "count"},
         none, "zem: the OAuth token command failed\n", kNoPerm},
        {"empty token",
         {"pop3", "-s", "127.0.0.1:" + std::to_string(dovecot_->Port()), "-u", "u",
          "--oauth-token-file", ScratchFile("empty-token", "\n"), "count"},
         none, "zem: the OAuth token is empty\n", kNoPerm},
        {"token over the library's bound",
         {"pop3", "-s", "127.0.0.1:" + std::to_string(dovecot_->Port()), "-u", "u",
          "--oauth-token-command", "head -c 4097 /dev/zero | tr '\\0' t", "count"},
         none, "zem: the OAuth token is longer than 4096 characters\n", kUsage},
        {"unset password variable",
         {"pop3", "-s", "127.0.0.1:" + std::to_string(dovecot_->Port()), "-u", "u",
          "--password-env", "ZEM_TEST_UNSET_VARIABLE", "count"},
         none,
         "zem: the environment variable ZEM_TEST_UNSET_VARIABLE is not set\n", kUsage},
        {"no terminal to ask",
         {"pop3", "-s", "127.0.0.1:" + std::to_string(dovecot_->Port()), "-u", "u", "count"},
         detached, "zem: no password: use --password-file, --password-env, an account, ~/.netrc or a terminal\n",
         kNoPerm},
        {"no unique id", Join(Pop3Login(), {"uid", "5"}), none,
         "zem: the server refused to give the unique id of message 5: -ERR", kUnavailable},
        {"no message to show", Join(Pop3Login(), {"top", "5", "1"}), none,
         "zem: the server refused to list message 5: -ERR", kUnavailable},
        {"no message to fetch",
         Join(Pop3Login(), {"fetch", "5", "--dir", scratch_, "--attach-dir", scratch_}), none,
         "zem: the server refused to list message 5: -ERR", kUnavailable},
        {"no such unique id",
         Join(Pop3Login(), {"fetch", "--uid", "nothing-like-it", "--dir", scratch_}), none,
         "zem: the server has no message with the unique id nothing-like-it\n", kUnavailable},
    };
    for (const FailureCase &c : cases) {
        CliResult r = Run(c.args, c.options);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.what << "\n" << r.err;
        // The socket's reason is the system's text, never a Winsock-style number.
        EXPECT_FALSE(Contains(r.err, "-100")) << c.what << "\n" << r.err;
    }
    // An unknown host with the resolver's reason: a name that does not exist is a lasting
    // failure (69), a resolver that cannot answer now a temporary one (75).
    CliResult unknown = Run({"pop3", "-s", "no-such-host.invalid", "-u", "u", "--password-file", wrong, "count"});
    // The top-level domain .invalid is reserved and does not resolve. No port was given, so the
    // message names 110, the standard port of POP3.
    EXPECT_TRUE(Contains(unknown.err, "zem: log in to no-such-host.invalid port 110: error -46: "
                                      "Cannot find SMTP/POP3 server: "))
        << unknown.err;
    EXPECT_EQ(unknown.status, Contains(unknown.err, "Temporary failure") ? kTempFail : kUnavailable) << unknown.err;
    EXPECT_EQ(smtp_->CountMessages(), 0);
    // The failed fetch of message 5 had scratch_ as its directory and must not leave a file
    // behind, not even an empty one.
    EXPECT_FALSE(FileExists(scratch_ + "/5.eml"));
}

TEST_F(CliTest, ApopLogin) {
    // The mailbox was emptied in SetUp and nothing is sent here, so 0 is the answer a successful
    // log-in gives.
    CliResult r = Run(Join(Pop3Login(), {"--apop", "count"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
}

// While the tool waits for a silent server, its arguments hold the variable's name, never
// the password itself.
TEST_F(CliTest, PasswordNeverInTheArguments) {
    ScriptedPeer peer;
    // The peer keeps silent for 3 s, longer than the tool's limit of 1.5 s, so the tool gives up
    // by its own clock. The look at its arguments comes 0.5 s after the start, well before that.
    peer.Accept().Silent(3000).Close();
    peer.Start();
    const std::string secret = "Very-Secret-9876";
    CliOptions options;
    options.env = {"ZEM_TEST_POP3_PASSWORD=" + secret};
    pid_t pid = Start({"pop3", "-s", "127.0.0.1:" + std::to_string(peer.port()), "-u", "bob",
                       "--password-env", "ZEM_TEST_POP3_PASSWORD", "--timeout", "1.5", "count"},
                      options);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    // The variable's name must be found first: /proc gives no arguments for a process that has
    // ended, and the check for the password would then pass without having tested anything.
    EXPECT_TRUE(Contains(cmdline, "ZEM_TEST_POP3_PASSWORD")) << "the tool was not running";
    EXPECT_FALSE(Contains(cmdline, secret));
    CliResult r = Wait(pid, 10000);
    EXPECT_EQ(r.status, kTempFail);
    EXPECT_TRUE(Contains(r.err, "port " + std::to_string(peer.port()) + ": error -8")) << r.err;
    EXPECT_TRUE(Contains(r.err, "zem: no connection or no greeting within 1.5 s: nothing came from the server\n"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "implicit-TLS port? try --tls implicit")) << r.err;
    EXPECT_FALSE(Contains(r.err + r.out, secret));
    peer.Finish();

    std::string log = scratch_ + "/pop3.log";
    CliResult logged = Run(Join(Pop3Login(), {"--log", log, "count"}));
    EXPECT_EQ(logged.status, 0) << logged.err;
    std::string logText = ReadFile(log);
    EXPECT_TRUE(Contains(logText, "S: AUTH ********")) << logText;
    EXPECT_FALSE(Contains(logText, DovecotServer::kPassword)) << logText;
}

// Runs `zem ARGS...` with its standard error on a terminal; what the terminal showed.
std::string RunOnTerminal(const std::vector<std::string> &args, int *status) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
    std::vector<std::string> argv = {std::string(ZEM_TEST_BINARY_DIR) + "/zem"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers lead into argv. They are made before fork, so the child has nothing to allocate
    // and goes straight on to execv.
    std::vector<char *> pointers;
    for (std::string &a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(master);
        close(slave);
        return "";
    }
    // Standard error alone is the terminal here; input and output go to /dev/null. execv returns
    // just on failure, and _exit then leaves without running the parent's exit handlers or the
    // rest of the tests.
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(slave, 2);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // No slave may be left open once the tool ends, or the read below would wait forever; so the
    // parent closes its own.
    close(slave);
    // On Linux a read from the master fails with EIO after the last slave is closed, which ends
    // the loop just as an end of file would.
    std::string screen;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) screen.append(buffer, n);
    close(master);
    int raw = 0;
    // Reaping comes after reading: a tool that fills the terminal's buffer would block while
    // nobody read it, and waitpid would not return.
    waitpid(pid, &raw, 0);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return screen;
}

// On a terminal, a long send and a long download draw a progress bar on standard error
// that ends at 100%; --quiet draws none.
TEST_F(CliTest, ProgressBarOnATerminal) {
    std::string data = ScratchFile("big.bin", RandomBytes(600000, 3));
    std::vector<std::string> send =
        Join(SendTo(*smtp_), {"-f", "<a@example.org>", "-t", "<b@example.org>", "-m", "big", "-a", data});
    int status = -1;
    std::string screen = RunOnTerminal(send, &status);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_TRUE(Contains(screen, "\rsending [")) << screen;
    EXPECT_TRUE(Contains(screen, "] 100%")) << screen;
    // With --quiet the terminal must stay blank: no bar and no other text.
    EXPECT_EQ(RunOnTerminal(Join(send, {"--quiet"}), &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(smtp_->CountMessages(), 2);

    for (const char *mode : {"--name=decoded.eml", "--raw"}) {
        screen = RunOnTerminal(Join(Pop3Login(), {"fetch", "1", mode, "--dir", scratch_,
                                                  "--attach-dir", scratch_}),
                               &status);
        EXPECT_EQ(status, 0) << mode << screen;
        EXPECT_TRUE(Contains(screen, "\rreceiving [")) << mode << screen;
        // A step takes every line that has come, so the bar moves in leaps: some figure
        // between 0 and 100 is drawn, which one depends on how the lines arrive.
        bool midway = false;
        // Reads the figure after each "] ": atoi skips blanks and stops at the percent sign, so "]
        // 42%" gives 42. Text that is no number gives 0 and does not count as midway.
        for (size_t at = screen.find("] "); at != std::string::npos; at = screen.find("] ", at + 1)) {
            const int percent = std::atoi(screen.c_str() + at + 2);
            midway = midway || (percent > 0 && percent < 100);
        }
        EXPECT_TRUE(midway) << mode << screen;
        EXPECT_TRUE(Contains(screen, "] 100%")) << mode << screen;
    }
}

// On a terminal the message text is asked for, and one Ctrl-D at the start of a line ends
// it: the tool sends without waiting for a second one.
TEST_F(CliTest, BodyPromptEndsWithOneCtrlD) {
    int master = -1, slave = -1;
    // RunOnTerminal does not serve here, because its child reads from /dev/null; this run must
    // have the terminal as its input too.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> argv = Join({std::string(ZEM_TEST_BINARY_DIR) + "/zem"},
                                         Join(SendTo(*smtp_), {"-f", "a@example.org", "-t", "b@example.org"}));
    std::vector<char *> pointers;
    for (std::string &a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // setsid comes first: a process must lead a session without a controlling terminal before
        // it can take one. The pseudo-terminal is then what /dev/tty means to the child.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 2);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    close(slave);
    std::string screen;
    char buffer[512];
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for the prompt before typing, for about 5 s at most. poll returns after 100 ms without
    // output, so the limit is checked even when the tool prints nothing.
    while (!Contains(screen, "Ctrl-D") && std::chrono::steady_clock::now() < limit) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            screen.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_TRUE(Contains(screen, "end it with Ctrl-D")) << screen;
    // Code 4 is Ctrl-D. At the start of a line the terminal turns it into a read of 0 bytes, the
    // end of input. The count below leaves out the literal's NUL: 20 characters with the line
    // feed, and the Ctrl-D, make 21 bytes.
    const char typed[] = "typed on a terminal\n\x04";
    ASSERT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    int raw = 0;
    pid_t done = 0;
    // 1000 turns of 10 ms give the tool about 10 s. If it still waits for a second Ctrl-D, `done`
    // stays 0, the child is killed, and the assertion below fails.
    for (int i = 0; i < 1000 && (done = waitpid(pid, &raw, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    // The master stays open until the tool is gone: closing it sooner would hang up the terminal
    // under it.
    close(master);
    ASSERT_EQ(done, pid) << "the tool still waited for input";
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    ASSERT_EQ(smtp_->CountMessages(), 1);
    EXPECT_TRUE(Contains(smtp_->Message(1), "\r\n\r\ntyped on a terminal\r\n")) << smtp_->Message(1);
}

}  // namespace
}  // namespace zemtest
