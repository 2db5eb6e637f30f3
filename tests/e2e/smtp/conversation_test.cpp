// The SMTP conversation around a send: authentication, refusals and their codes, the
// mended temporary refusals, safe handling of line breaks in addresses and header values,
// VRFY walks, free commands, QUIT.
#include <gtest/gtest.h>

#include <string>

#include "engine/channel.h"
#include "smtp/send_job.h"
#include "smtp_test_util.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

// Drives the library against a test server and judges each send from both ends: the return code,
// error text, statistics and channel log on one side, the server's stored envelope, message and
// transcript on the other. Server records are numbered from 1 in order of delivery, across
// connections. A test starts its server before connecting and opens the log before the traffic it
// searches for. Several errors close the connection while others keep it, so a new Connect, or a
// send without one, is often part of what is being checked. Authentication and refusal cases run
// from tables.
class ConversationTest : public SmtpTest {};

// Each mechanism, chosen from what the server offers, with the right and a wrong password.
struct AuthCase {
    const char *name;
    // Comma-separated list handed to the server as its mechanisms; the order here is not the order
    // of preference expected from the client.
    const char *offered;
    const char *command;  // as traced: credentials show as asterisks
    // Null in the refused rows, where the test returns before reading it.
    const char *okLine;
    bool rightPassword;
};

// CramPreferred lists CRAM-MD5 last and still expects it, while Login expects LOGIN ahead of
// PLAIN. In the PLAIN rows the trace masks the mechanism name too, so okLine is what tells that
// PLAIN was used.
const AuthCase kAuthCases[] = {
    {"CramPreferred", "LOGIN,PLAIN,CRAM-MD5", "AUTH CRAM-MD5", "AUTH CRAM-MD5 ok", true},
    {"CramRefused", "CRAM-MD5", "AUTH CRAM-MD5", nullptr, false},
    {"Login", "LOGIN,PLAIN", "AUTH LOGIN", "AUTH LOGIN ok", true},
    {"LoginRefused", "LOGIN", "AUTH LOGIN", nullptr, false},
    {"Plain", "PLAIN", "AUTH ***", "AUTH PLAIN ok", true},
    {"PlainRefused", "PLAIN", "AUTH ***", nullptr, false},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const AuthCase &row, std::ostream *out) { *out << row.name; }

class AuthTable : public ConversationTest, public ::testing::WithParamInterface<AuthCase> {};

// Rows with a wrong password end after the checks on the log and the 535 reply. The others go on
// to send a message, so that the server's own record confirms the log-in.
TEST_P(AuthTable, LogsInOrFailsWith49AndKeepsThePasswordOutOfTheLog) {
    const AuthCase &row = GetParam();
    const std::string password = "pa$$word-0123456789";
    SmtpServerOptions options;
    options.user = "user-of-thirty-characters-long";
    options.password = password;
    options.mechanisms = row.offered;
    SmtpServer server(options);
    StartServer(server);
    // Opened before the user name and password are set, so whatever those calls write is covered
    // by the password searches below.
    std::string log = OpenLog();
    // A server announces its mechanisms in the EHLO reply; HELO brings back no list to choose
    // from.
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemStringParam(0, ZEM_USER_NAME, options.user.c_str());
    zemStringParam(0, ZEM_SMTP_PASSWORD, row.rightPassword ? password.c_str() : "wrong");
    int32_t rc = Connect(server);
    std::string text = ReadFile(log);
    EXPECT_NE(text.find(std::string("S: ") + row.command), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos);
    // AUTH LOGIN sends the password encoded on its own, which the search for the clear text would
    // miss.
    EXPECT_EQ(text.find("cGEkJHdvcmQtMDEyMzQ1Njc4OQ"), std::string::npos);  // its base64
    if (!row.rightPassword) {
        EXPECT_EQ(rc, ZEM_SMTP_ERROR);
        EXPECT_NE(ErrorText(rc).find("535"), std::string::npos) << ErrorText(rc);
        return;
    }
    ASSERT_EQ(rc, 0) << text;
    EXPECT_NE(text.find(row.okLine), std::string::npos) << text;
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Auth", "x", nullptr), 0);
    EXPECT_NE(server.Envelope(1).find("\"authenticated\": true"), std::string::npos);
    EXPECT_TRUE(server.Transcript(1).starts_with("EHLO example.com\r\n"));
}

// The lambda turns the row name into the test's suffix, as in Rows/AuthTable.<test>/CramPreferred,
// so names must be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, AuthTable, ::testing::ValuesIn(kAuthCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConversationTest, EhloWithoutAuthOfferedConnectsAndLoginWithoutUserFails) {
    SmtpServer plain;
    StartServer(plain);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    EXPECT_EQ(Connect(plain), 0);
    EXPECT_EQ(zemClose(0), 0);

    // EHLO stays switched on from the first half and this test sets no user name, so the LOGIN
    // offer alone makes the second connect fail.
    SmtpServerOptions options;
    options.user = "u";
    options.mechanisms = "LOGIN";
    SmtpServer login(options);
    StartServer(login);
    EXPECT_EQ(Connect(login), ZEM_WRITE_ERROR);  // an empty user name has no line to send
}

// The sender has no '@' and therefore no domain to announce, which brings in the default name.
TEST_F(ConversationTest, HeloTakesTheSendersDomainOrTheDefault) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server, "<postmaster>"), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr), 0);
    EXPECT_TRUE(server.Transcript(1).starts_with("HELO localhost.localdomain\r\n"));
}

// The order of calls matters, as each result depends on the channel's state. Before any connect a
// send gives ZEM_SMTP_ONLY; after a connect that failed for lack of a server it gives
// ZEM_NOT_CONNECTED, so even the failed call has made this an SMTP channel.
TEST_F(ConversationTest, AddressChecksOfTheRequest) {
    SmtpServer server;
    StartServer(server);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_SMTP_ONLY);
    EXPECT_EQ(zemSmtpConnect(0, nullptr, "<s@x>", nullptr), ZEM_NO_SERVER);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_NOT_CONNECTED);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", nullptr, nullptr), ZEM_NULL_FROM);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", "s@x>", nullptr), ZEM_MISSING_LT);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", "<s@x", nullptr), ZEM_MISSING_GT);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", "", nullptr), ZEM_EMPTY_ADDRESS);

    ASSERT_EQ(Connect(server), 0);
    // Null and empty lists give the same code and leave the connection usable for the next calls.
    // For the sender above, null and empty have separate codes.
    EXPECT_EQ(zemSendEmail(0, nullptr, nullptr, nullptr, nullptr, "x", nullptr), ZEM_NO_RECIPIENT);
    EXPECT_EQ(zemSendEmail(0, "", nullptr, nullptr, nullptr, "x", nullptr), ZEM_NO_RECIPIENT);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_MISSING_GT);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 1);  // a missing '>' keeps the connection
    // The second entry has no '<': the first is offered, then the send stops.
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>,b@x.test", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_EMPTY_ADDRESS);
    // The first recipient had been accepted before the list broke off. That transaction is dropped
    // with the connection, which the next send shows by finding none.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 1);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_NOT_CONNECTED);

    // A missing '<' in the first entry gives ZEM_MISSING_LT, unlike the same mistake in a later
    // entry above, which gives ZEM_EMPTY_ADDRESS.
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "a@x.test", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_MISSING_LT);  // through the error exit: the connection is closed
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 0);
    EXPECT_EQ(server.CountMessages(), 0);
}

TEST_F(ConversationTest, SeparatorsListEndsAndTheOmittedToLine) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    // A list that ends with a separator moves on to the next list.
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>,", "<c@x.test>", nullptr, nullptr, "x", nullptr), 0);
    EXPECT_NE(server.Envelope(1).find("\"rcpt_tos\": [\"a@x.test\", \"c@x.test\"]"),
              std::string::npos)
        << server.Envelope(1);
    // With ';' as the separator a ',' is part of the entry's display text.
    zemIntegerParam(0, ZEM_RECIPIENT_SEPARATOR, ';');
    zemIntegerParam(0, ZEM_OMIT_TO_HEADER, 1);
    ASSERT_EQ(zemSendEmail(0, "Doe, Jane <j@x.test>;<k@x.test>", nullptr, nullptr, nullptr, "x",
                           nullptr),
              0);
    EXPECT_NE(server.Envelope(2).find("\"rcpt_tos\": [\"j@x.test\", \"k@x.test\"]"),
              std::string::npos)
        << server.Envelope(2);
    // The search spans the whole message and also matches names ending in "To:", such as Reply-To,
    // so none of those may be present either.
    EXPECT_EQ(server.Message(2).find("To:"), std::string::npos);
}

// Line breaks in anything that goes into a command are refused before a byte is sent.
TEST_F(ConversationTest, LineBreaksInAddressesAreRefused) {
    SmtpServer server;
    StartServer(server);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", "<s@x>\r\nRCPT TO:<e@x>", nullptr),
              ZEM_BAD_ADDRESS_CHAR);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", "<s@x>", "<r@x>\nBcc: e@x"), ZEM_BAD_ADDRESS_CHAR);
    ASSERT_EQ(Connect(server), 0);
    const char *bad = "<a@x.test>\r\nRCPT TO:<evil@x.test>";
    // The three recipient lists are tried in turn, with CR LF, a lone CR and a lone LF, so each
    // break character counts by itself and not just the pair.
    EXPECT_EQ(zemSendEmail(0, bad, nullptr, nullptr, nullptr, "x", nullptr), ZEM_BAD_ADDRESS_CHAR);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", "<c@x>\r", nullptr, nullptr, "x", nullptr),
              ZEM_BAD_ADDRESS_CHAR);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, "<d@x>\nDATA", nullptr, "x", nullptr),
              ZEM_BAD_ADDRESS_CHAR);
    EXPECT_EQ(zemVerifyUser(0, "<a@x.test>\nVRFY <b@x>"), ZEM_BAD_ADDRESS_CHAR);
    // Goes out on the connection opened before the refused calls, which shows that they left it
    // open and in order.
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr), 0);
    EXPECT_NE(server.Envelope(1).find("\"rcpt_tos\": [\"a@x.test\"]"), std::string::npos);
    // The transcript starts at the greeting command, so a count of 1 means that no refused list
    // got a RCPT TO onto the wire earlier in the session.
    EXPECT_EQ(Occurrences(server.Transcript(1), "RCPT TO:"), 1);
    // A sender set by string parameter 53 is checked when MAIL FROM is formed.
    zemStringParam(0, ZEM_FROM_ADDRESS, "<s@x.test>\r\nRCPT TO:<evil@x.test>");
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_BAD_ADDRESS_CHAR);
    // Still the one message from before: the bad sender stopped the second send.
    EXPECT_EQ(server.CountMessages(), 1);
}

// Texts that try to end the DATA stream early or to start a header or a command of their
// own: nothing but CR LF line ends goes out, '.' lines are stuffed, header values fold.
TEST_F(ConversationTest, NoSmugglingThroughSubjectAltTextOrExtraHeaders) {
    SmtpServer server;
    StartServer(server);
    // The first text uses lone LFs around a '.' line and adds a command; the second uses lone CRs,
    // which some servers take for line ends.
    const char *attacks[] = {"a\n.\nMAIL FROM:<x@y>", "a\r.\r"};
    // The channel number picks the text, so each one runs on a channel of its own, without
    // alternative text or header lines left from the other.
    for (int32_t ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(Connect(server, "Sender <sender@example.com>", ch), 0);
        zemIntegerParam(ch, ZEM_BODY_FORMAT, 1);
        zemStringParam(ch, ZEM_ALT_TEXT, attacks[ch]);
        // A line break at the very end of the extra header lines is trimmed when they
        // are set, so the second attack goes in the middle.
        std::string extra = std::string("X-Extra: ") + attacks[ch] + "X-More: b";
        zemStringParam(ch, ZEM_HEADER_LINES, extra.c_str());
        ASSERT_EQ(zemSendEmail(ch, "<a@x.test>", nullptr, nullptr, attacks[ch], "body", nullptr),
                  0);
        ASSERT_EQ(server.CountMessages(), ch + 1);
        std::string transcript = server.Transcript(ch + 1);
        std::string data = DataOf(transcript);
        EXPECT_FALSE(HasBareLineEnd(data)) << data;
        // The stream's own end is the single match: a stuffed line reads "\r\n..\r\n" and a folded
        // one "\r\n .\r\n", and neither contains the terminator.
        EXPECT_EQ(Occurrences(transcript, "\r\n.\r\n"), 1) << data;
        EXPECT_EQ(Occurrences(transcript, "\r\nRCPT TO:"), 1);
        EXPECT_NE(server.Envelope(ch + 1).find("\"rcpt_tos\": [\"a@x.test\"]"), std::string::npos);
    }
    std::string data = DataOf(server.Transcript(1));
    // Each LF in the subject becomes CR LF and a space, which marks a continuation line. The '.'
    // and MAIL FROM lines thus stay part of the Subject value, and the '.' needs no stuffing
    // because it no longer starts its line.
    EXPECT_NE(data.find("\r\nSubject: a\r\n .\r\n MAIL FROM:<x@y>\r\n"), std::string::npos) << data;
    // Extra header lines are not folded: their breaks become CR LF and a leading '.' is doubled.
    // X-More is glued to the MAIL FROM text because that text ends without a break.
    EXPECT_NE(data.find("\r\nX-Extra: a\r\n..\r\nMAIL FROM:<x@y>X-More: b\r\n"), std::string::npos)
        << data;
    EXPECT_NE(data.find("\r\n\r\na\r\n..\r\nMAIL FROM:<x@y>\r\n--"), std::string::npos) << data;
    data = DataOf(server.Transcript(2));
    EXPECT_NE(data.find("\r\nSubject: a\r\n .\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nX-Extra: a\r\n..\r\nX-More: b\r\n"), std::string::npos) << data;
    // The text's final CR becomes one line end and a further CR LF stands before the boundary,
    // hence the empty line that the first text, ending without a break, does not have.
    EXPECT_NE(data.find("\r\n\r\na\r\n..\r\n\r\n--"), std::string::npos) << data;
    // Checks the stored message as a reader sees it: unfolding drops each CR LF and keeps the
    // space, giving "a . MAIL FROM:<x@y>" as one value.
    std::string facts = CheckMessage(server.MessagePath(1));
    EXPECT_NE(facts.find("value Subject: \"a . MAIL FROM:<x@y>\""), std::string::npos) << facts;
}

TEST_F(ConversationTest, RefusedRecipientWithAndWithoutSkipRejected) {
    SmtpServerOptions options;
    options.extraArgs = {"--refuse-rcpt", "no@x.test", "--tempfail-rcpt", "full@x.test"};
    SmtpServer server(options);
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>,<no@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("550 5.1.1 Recipient refused"), std::string::npos)
        << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 0);
    // The last recipient accepted is its entry alone, not the rest of the list behind it.
    char last[64] = {};
    // The length leaves out the last byte of the zeroed buffer, so the text stays terminated.
    zemDebug(0, ZEM_DEBUG_LAST_RECIPIENT, last, sizeof last - 1);
    EXPECT_STREQ(last, "<a@x.test>");

    // A 452 is a refusal too, not an acceptance.
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<full@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_SMTP_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 0);

    ASSERT_EQ(Connect(server), 0);
    zemIntegerParam(0, ZEM_SKIP_REJECTED, 1);
    const char *to = "<a@x.test>,<full@x.test>,<c@x.test>";
    // The refused recipient is left out; the ones after it are still offered.
    ASSERT_EQ(zemSendEmail(0, to, nullptr, nullptr, nullptr, "x", nullptr), 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 2);
    // The first message to arrive, though this is the third connection: the two failed sends
    // delivered nothing.
    ASSERT_EQ(server.CountMessages(), 1);
    EXPECT_NE(server.Envelope(1).find("\"rcpt_tos\": [\"a@x.test\", \"c@x.test\"]"), std::string::npos)
        << server.Envelope(1);
    // Skipping affects the envelope alone; the To line still shows the list as given, with the
    // refused address in it.
    EXPECT_NE(server.Message(1).find(std::string("\r\nTo: ") + to + "\r\n"), std::string::npos);

    // Every recipient refused: the send fails with the last refusal and nothing is sent;
    // the connection stays, and the next send resets the open transaction first.
    EXPECT_EQ(zemSendEmail(0, "<no@x.test>,<full@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("452"), std::string::npos) << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 1);
    EXPECT_EQ(server.CountMessages(), 1);
    ASSERT_EQ(zemSendEmail(0, "<b@x.test>", nullptr, nullptr, nullptr, "x", nullptr), 0);
    ASSERT_EQ(server.CountMessages(), 2);
    EXPECT_NE(server.Envelope(2).find("\"rcpt_tos\": [\"b@x.test\"]"), std::string::npos) << server.Envelope(2);
    EXPECT_NE(server.Transcript(2).find("RSET\r\n"), std::string::npos) << server.Transcript(2);
}

// A temporary refusal of DATA or of the message ends the send like a permanent one.
struct RefusalCase {
    const char *name;
    const char *flag;
    // Looked for anywhere in the error text, not just at its start.
    const char *replyStart;
};
// In SMTP a 4xx reply invites a later retry and a 5xx reply does not. The rows expect the same
// result for both, so retrying is left to the caller.
const RefusalCase kRefusals[] = {
    {"DataCommand451", "--tempfail-data-command", "451"},
    {"Message451", "--tempfail-message", "451"},
    {"Message550", "--refuse-message", "550"},
};

void PrintTo(const RefusalCase &row, std::ostream *out) { *out << row.name; }

class RefusalTable : public ConversationTest, public ::testing::WithParamInterface<RefusalCase> {};

// The recipient is accepted in each row, so the flag alone decides where the send fails. The final
// count shows that no refused message was stored.
TEST_P(RefusalTable, FailsWith49AndTheServersLine) {
    SmtpServerOptions options;
    options.extraArgs = {GetParam().flag};
    SmtpServer server(options);
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find(GetParam().replyStart), std::string::npos)
        << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_EQ(server.CountMessages(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusalTable, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConversationTest, MissingMessageOrAttachmentFileGives35) {
    SmtpServer server;
    StartServer(server);
    std::string missing = scratch_ + "/no-such-file";
    ASSERT_EQ(Connect(server), 0);
    // A leading '@' makes the body argument the name of a file to read. The bare "@" further down
    // has an empty name and must fail in the same way.
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, ("@" + missing).c_str(),
                           nullptr),
              ZEM_CANNOT_OPEN_FILE);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "@", nullptr),
              ZEM_CANNOT_OPEN_FILE);
    ASSERT_EQ(Connect(server), 0);
    std::string present = scratch_ + "/present.bin";
    WriteFileBytes(present, "abc");
    // The first attachment exists, so it is the second entry that cannot be opened, after the list
    // has already begun well.
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x",
                           (present + "," + missing).c_str()),
              ZEM_CANNOT_OPEN_FILE);
    // Reads the channel's send job directly, as the return code does not tell whether the failed
    // send left a file handle behind.
    EXPECT_EQ(zem::ChannelAt(0)->send->fileHandle, 0);
    EXPECT_EQ(server.CountMessages(), 0);
}

TEST_F(ConversationTest, VerifyWalksEveryAddressAndReportsTheLast) {
    SmtpServerOptions options;
    options.extraArgs = {"--verify", "known@x.test"};
    SmtpServer server(options);
    StartServer(server);
    std::string log = OpenLog();
    ASSERT_EQ(Connect(server), 0);
    // The two calls hold the same addresses in opposite order, so results of 1 and 0 show that the
    // last address decides, not the first and not any match.
    EXPECT_EQ(zemVerifyUser(0, "unknown@x.test,known@x.test"), 1);
    EXPECT_EQ(zemVerifyUser(0, "known@x.test,unknown@x.test"), 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_VERIFIED), 0);
    std::string text = ReadFile(log);
    // Two calls with two addresses each make four commands: the walk stops neither at an unknown
    // address nor at a known one.
    EXPECT_EQ(Occurrences(text, "S: VRFY "), 4) << text;
    EXPECT_NE(text.find("S: VRFY unknown@x.test\r\n"), std::string::npos);
}

TEST_F(ConversationTest, FreeCommandIsCutToOneLineOf32Characters) {
    SmtpServer server;
    StartServer(server);
    std::string log = OpenLog();
    EXPECT_EQ(zemCommand(0, "NOOP"), ZEM_NOT_CONNECTED);  // no conversation yet
    EXPECT_EQ(zemCommand(0, nullptr), ZEM_NULL_POINTER);
    ASSERT_EQ(Connect(server), 0);
    // Cut at the line break, so NOOP alone goes out. No send has run in this test, so the log has
    // no other source of a RSET and its absence below proves the cut.
    EXPECT_EQ(zemCommand(0, "NOOP\r\nRSET"), 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 250);
    // 4 + 36 = 40 characters, of which 32 are sent: XYZZ and 28 times 'q'. The CR LF right behind
    // them in the log check shows that nothing more followed.
    std::string forty = "XYZZ" + std::string(36, 'q');
    EXPECT_EQ(zemCommand(0, forty.c_str()), ZEM_SMTP_ERROR);  // 500: not a command
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("S: NOOP\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("RSET"), std::string::npos) << text;
    EXPECT_NE(text.find("S: " + forty.substr(0, 32) + "\r\n"), std::string::npos) << text;
    EXPECT_EQ(zemClose(0), 0);  // already closed by the error exit: nothing to do
}

TEST_F(ConversationTest, ConnectingAgainReleasesTheOldSocketSlot) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    // The index of the first connection is the reference. The loop connects again without closing,
    // so each Connect has to give up the socket it replaces.
    int32_t slot = zemStatistics(0, ZEM_STAT_SOCKET_INDEX);
    // A slot left taken would give every new connect the next one.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Connect(server), 0) << i;
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_SOCKET_INDEX), slot);
    // A send on the last connection shows that releasing the old sockets did not disturb the new
    // one.
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr), 0);
}

TEST_F(ConversationTest, CloseSendsQuitAndFreesTheRequest) {
    SmtpServer server;
    StartServer(server);
    std::string log = OpenLog();
    ASSERT_EQ(Connect(server), 0);
    zemIntegerParam(0, ZEM_BODY_FORMAT, 1);
    // Gives the channel a text to hold, so that the null altText after zemClose proves a release
    // and not merely that none was ever set.
    zemStringParam(0, ZEM_ALT_TEXT, "alt");
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "x", nullptr), 0);
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_NE(ReadFile(log).find("S: QUIT\r\n"), std::string::npos);
    // These two checks look inside the channel: closing must detach its protocol handler as well
    // as drop the request's texts.
    EXPECT_EQ(zem::ChannelAt(0)->conn.handler, nullptr);
    EXPECT_EQ(zem::ChannelAt(0)->options.altText, nullptr);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 0);
    // ZEM_SMTP_ONLY and not ZEM_NOT_CONNECTED: after a close the channel answers like one that was
    // never connected.
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, nullptr, "x", nullptr),
              ZEM_SMTP_ONLY);
}

// Free commands and QUIT serve POP3 channels too (Dovecot as the peer).
TEST_F(ConversationTest, FreeCommandAndCloseOnAPop3Channel) {
    DovecotServer dovecot;
    ASSERT_TRUE(dovecot.Start()) << dovecot.Log();
    zemIntegerParam(0, ZEM_POP3_PORT, dovecot.Port());
    ASSERT_EQ(zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword), 0);
    EXPECT_EQ(zemCommand(0, "NOOP"), 0);
    // POP3 replies carry +OK or -ERR and no number, so the library reports 100 for a success here,
    // where SMTP gave 250.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 100);
    EXPECT_EQ(zemCommand(0, "BOGUS"), ZEM_POP3_ERROR);
    // Connects anew after the error reply, so that zemClose is tried on a working session and not
    // on whatever the failed command left.
    ASSERT_EQ(zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword), 0);
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 0);
}

}  // namespace
}  // namespace zemtest
