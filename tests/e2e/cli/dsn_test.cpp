// The tool's delivery status notifications (RFC 3461): --dsn-notify, --dsn-ret and their
// account keys reach the envelope of a server that offers DSN; a bad value ends the command
// before anything is connected.
#include <string>

#include "cli_fixture.h"
#include "support/peer.h"

namespace zemtest {
namespace {

using CliDsnTest = CliTest;

// The peer offers DSN; `mail` and `rcpt` are the envelope lines it expects.
void ScriptDsnSend(ScriptedPeer &peer, const std::string &mail, const std::string &rcpt) {
    // The order is strict: each Expect must be met before the next reply goes out. "250-" marks a
    // reply line with more to follow, so "250 DSN" ends the EHLO answer. The message itself is
    // read up to its final dot without being compared.
    peer.Accept().Send("220 ready\r\n").Expect("EHLO example.org\r\n").Send("250-peer\r\n250 DSN\r\n")
        .Expect(mail).Send("250 ok\r\n").Expect(rcpt).Send("250 ok\r\n")
        .Expect("DATA\r\n").Send("354 go\r\n").ReadThrough(".\r\n").Send("250 stored\r\n")
        .Expect("QUIT\r\n").Send("221 bye\r\n").WaitClose();
}

TEST_F(CliDsnTest, OptionsAndAccountKeysReachTheEnvelope) {
    // Both halves send the same message, so they differ only in where the DSN values and the
    // server address come from.
    const std::vector<std::string> send = {"-f", "<a@example.org>", "-t", "<b@example.org>", "-m", "hi"};
    {
        ScriptedPeer peer;
        ScriptDsnSend(peer, "MAIL FROM:<a@example.org> RET=HDRS\r\n",
                      "RCPT TO:<b@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;b@example.org\r\n");
        peer.Start();
        CliResult r = Run(Join({"send", "--server", "127.0.0.1:" + std::to_string(peer.port()), "--timeout", "5",
                                "--dsn-notify", "SUCCESS,FAILURE", "--dsn-ret", "HDRS"},
                               send));
        EXPECT_EQ(r.status, 0) << r.err;
        // Exit status 0 alone would not show which parameters were sent; the peer's record of the
        // dialogue does.
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    {
        ScriptedPeer peer;
        ScriptDsnSend(peer, "MAIL FROM:<a@example.org> RET=FULL\r\n",
                      "RCPT TO:<b@example.org> NOTIFY=NEVER ORCPT=rfc822;b@example.org\r\n");
        peer.Start();
        // The account gives host and port too, so the command needs no --server. The port is known
        // only at run time, which is why the file is written here.
        const std::string config = ScratchFile("config", "account notices\nhost 127.0.0.1\nport " +
                                                             std::to_string(peer.port()) +
                                                             "\ndsn-notify NEVER\ndsn-ret FULL\n");
        CliResult r = Run(Join({"send", "--config", config, "--account", "notices", "--timeout", "5"}, send));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
}

TEST_F(CliDsnTest, BadValueIsAUsageErrorBeforeConnecting) {
    // Everything but the last value is valid, so SOMETIMES alone accounts for the usage error.
    CliResult r = Run(Join(SendTo(*smtp_), {"-f", "<a@example.org>", "-t", "<b@example.org>", "-m", "hi",
                                           "--dsn-notify", "SOMETIMES"}));
    EXPECT_EQ(r.status, kUsage) << r.err;
    EXPECT_TRUE(Contains(r.err, "--dsn-notify SOMETIMES: The delivery notification parameter is not one RFC 3461 allows."))
        << r.err;
    // The shared SMTP server must hold no message from this command.
    EXPECT_EQ(smtp_->CountMessages(), 0);
}

}  // namespace
}  // namespace zemtest
