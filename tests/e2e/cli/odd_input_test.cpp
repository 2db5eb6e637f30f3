// The `zem` tool with odd input: ~/.netrc comments and quoted tokens, password and token
// commands that print nothing or never end, and a server that answers out of step.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "cli_fixture.h"
#include "support/peer.h"

namespace zemtest {
namespace {

constexpr int kProtocol = 76;

// A password with a blank, a quote, a backslash and a '#': only a quoted token holds it.
const char kOddPassword[] = "pa ss\"w\\ord#1";

// ~/.netrc as netrc(5) reads it: '#' where a keyword is due begins a comment to the end of
// the line, a token in double quotes holds blanks, with \" and \\ inside; the SMTP log-in
// (user "sender") takes the password it finds.
TEST_F(CliTest, NetrcCommentsAndQuotedTokens) {
    SmtpServerOptions auth;
    auth.user = "sender";
    auth.password = kOddPassword;
    SmtpServer server(auth);
    ASSERT_TRUE(server.Start());
    const std::string quoted = "\"pa ss\\\"w\\\\ord#1\"";
    struct Row {
        const char *what;
        std::string netrc;
        int status;
    } rows[] = {
        {"quoted password", "machine 127.0.0.1 login sender password " + quoted + "\n", 0},
        {"quoted machine and login", "machine \"127.0.0.1\" login \"sender\" password " + quoted + "\n", 0},
        {"comment lines first",
         "# machine 127.0.0.1 login sender password wrong\n#\n  # indented\nmachine 127.0.0.1 login sender password " +
             quoted + "\n",
         0},
        {"comment after a value", "machine 127.0.0.1 # the test server\nlogin sender password " + quoted + " # note\n",
         0},
        {"an entry for another host first",
         "machine elsewhere.example login sender password \"other one\"\nmachine 127.0.0.1 login sender password " +
             quoted + "\n",
         0},
        {"default entry", "machine elsewhere.example login x password y\ndefault login sender password " + quoted + "\n",
         0},
        {"after a macro", "machine 127.0.0.1\nmacdef init\npassword wrong\n\nlogin sender password " + quoted + "\n", 0},
        {"unquoted: cut at the blank", "machine 127.0.0.1 login sender password pa ss\"w\\ord#1\n", kNoPerm},
    };
    std::string netrc = home_ + "/.netrc";
    int sent = 0;
    for (const Row &r : rows) {
        WriteFileBytes(netrc, r.netrc);
        chmod(netrc.c_str(), 0600);
        CliResult result = Run(Join(SendTo(server), {"-f", "<a@example.org>", "-t", "<b@example.org>", "-m", "hi",
                                                    "--user", "sender"}));
        EXPECT_EQ(result.status, r.status) << r.what << "\n" << result.err;
        if (r.status == 0) ++sent;
        EXPECT_EQ(server.CountMessages(), sent) << r.what;
    }
}

// A password or token command that prints nothing fails the log-in before any server is
// asked; one that does not end is stopped after --timeout.
TEST_F(CliTest, SecretCommandsThatPrintNothingOrHang) {
    std::string configDir = home_ + "/.config/zem", config = configDir + "/config";
    std::filesystem::create_directories(configDir);
    const std::string server = "127.0.0.1:" + std::to_string(dovecot_->Port());
    struct Row {
        const char *what;
        const char *key;      // password-command or oauth-token-command
        const char *command;
        const char *message;  // on standard error
        int status;
    } rows[] = {
        {"prints nothing", "password-command", "true", "zem: the account's password-command printed nothing\n", kNoPerm},
        {"prints an empty line", "password-command", "printf '\\n'",
         "zem: the account's password-command printed nothing\n", kNoPerm},
        {"fails", "password-command", "echo secret; exit 3", "zem: the account's password-command failed\n", kNoPerm},
        {"hangs", "password-command", "sleep 30",
         "zem: the account's password-command did not finish within 1.5 s; it was stopped\n", kNoPerm},
        {"hangs with its output closed", "password-command", "exec >&-; sleep 30",
         "zem: the account's password-command did not finish within 1.5 s; it was stopped\n", kNoPerm},
        {"token command hangs", "oauth-token-command", "echo token; sleep 30",
         "zem: the OAuth token command did not finish within 1.5 s; it was stopped\n", kNoPerm},
        {"prints the password", "password-command", nullptr, "", 0},
    };
    for (const Row &r : rows) {
        std::string command = r.command ? r.command : "cat '" + passwordFile_ + "'";
        WriteFileBytes(config, "account default\nhost 127.0.0.1\npop3-port " + std::to_string(dovecot_->Port()) +
                                   "\nuser " + DovecotServer::kUser + "\n" + r.key + " " + command + "\n");
        chmod(config.c_str(), 0600);
        auto start = std::chrono::steady_clock::now();
        CliResult result = Run({"pop3", "--timeout", "1.5", "count"});
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.status, r.status) << r.what << "\n" << result.err;
        EXPECT_EQ(result.err, r.message) << r.what;
        EXPECT_LT(took, std::chrono::seconds(10)) << r.what;
    }
}

// A server that says more than was asked (a second greeting line before the first command)
// ends the session out of step: a protocol error, 76.
TEST_F(CliTest, OutOfStepServerIsAProtocolError) {
    ScriptedPeer peer;
    peer.Accept().Send("+OK ready\r\n+OK and more\r\n").Drain(2000).Close();
    peer.Start();
    CliResult r = Run({"pop3", "-s", "127.0.0.1:" + std::to_string(peer.port()), "-u", "bob", "--password-file",
                       passwordFile_, "--timeout", "2", "count"});
    EXPECT_EQ(r.status, kProtocol) << r.err;
    EXPECT_TRUE(Contains(r.err, "error -84")) << r.err;
    peer.Finish();
}

// A time-out says what the tool waited for: the greeting, a reply during the log-in, the
// rest of a message, a reply after the message was sent.
TEST_F(CliTest, TimeOutsSayWhatTheyWaitedFor) {
    struct Row {
        const char *what;
        std::function<void(ScriptedPeer &)> script;
        std::vector<std::string> command;  // after the server options
        const char *message;
        bool implicitHint;
    } rows[] = {
        {"greeting, then silence",
         [](ScriptedPeer &p) { p.Accept().Send("+OK ready\r\n").ReadLine().Silent(3000).Close(); },
         {"pop3", "-u", "bob", "count"},
         "zem: the server greeted, then gave no reply within 1 s during the log-in\n", false},
        {"half a message",
         [this](ScriptedPeer &p) {
             p.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR\r\n").Expect("USER bob\r\n").Send("+OK\r\n");
             p.Expect("PASS " + std::string(DovecotServer::kPassword) + "\r\n").Send("+OK\r\n");
             p.Expect("LIST 1\r\n").Send("+OK 1 5000\r\n").Expect("RETR 1\r\n").Send("+OK\r\nSubject: half\r\n\r\n");
             p.Silent(3000).Close();
         },
         {"pop3", "-u", "bob", "fetch", "1", "--dir", scratch_},
         "zem: the message stopped coming: nothing arrived within 1 s\n", false},
        {"no reply to the message",
         [](ScriptedPeer &p) {
             p.Accept().Send("220 ready\r\n").ReadLine().Send("250 ok\r\n").ReadLine().Send("250 ok\r\n");
             p.ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go on\r\n").ReadThrough(".\r\n");
             p.Silent(3000).Close();
         },
         {"send", "-f", "<a@example.org>", "-t", "<b@example.org>", "-m", "hi"},
         "zem: the server gave no reply within 1 s\n", false},
    };
    for (const Row &r : rows) {
        ScriptedPeer peer;
        r.script(peer);
        peer.Start();
        std::vector<std::string> args = {r.command[0], "-s", "127.0.0.1:" + std::to_string(peer.port()),
                                         "--password-file", passwordFile_, "--timeout", "1"};
        args.insert(args.end(), r.command.begin() + 1, r.command.end());
        CliResult result = Run(args);
        EXPECT_EQ(result.status, kTempFail) << r.what << "\n" << result.err;
        EXPECT_TRUE(Contains(result.err, ": error -8: ")) << r.what << "\n" << result.err;
        EXPECT_TRUE(Contains(result.err, r.message)) << r.what << "\n" << result.err;
        EXPECT_EQ(Contains(result.err, "--tls implicit"), r.implicitHint) << r.what << "\n" << result.err;
    }
}

}  // namespace
}  // namespace zemtest
