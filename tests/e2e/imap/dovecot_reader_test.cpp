// The IMAP response reader and its interpreters against a real server: Dovecot's greeting,
// CAPABILITY, LOGIN, LIST, SELECT, UID SEARCH and ESEARCH, and UID FETCH of a message as a
// literal, the bytes judged by what Python's imaplib fetches of the same message.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "imap/commands.h"
#include "imap/exchange.h"
#include "imap/imap_codes.h"
#include "imap/login.h"
#include "imap/response_reader.h"
#include "support/dovecot.h"
#include "support/imap_session.h"
#include "support/tls_certs.h"

namespace zemtest {
namespace {

// The body imitates protocol: a closing parenthesis, an untagged BYE, a literal marker and a
// tagged OK. A reader that counts the announced literal length passes over them; one that looked
// for response lines inside the literal would end the fetch early or report a BYE.
const std::string kFirst =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: first\r\n"
    "Date: Mon, 4 Jan 2027 10:00:00 +0000\r\nMessage-ID: <first@example.org>\r\n\r\n"
    "Hello Bob,\r\n) * BYE {5}\r\nA0004 OK not a response\r\n";
// A header without Date or Message-ID and a body of one 100000-character line, so the fetch can't
// lean on short lines. The body holds no blank line, so the first CRLF CRLF is the end of the
// header, which the header fetch below uses to cut out its expected text.
const std::string kSecond =
    "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: second\r\n\r\n" + std::string(100000, 'x') + "\r\n";

// What Python's imaplib fetches of BODY.PEEK[] of `uid` over TLS, the test CA trusted:
// on the imaps port, or with `starttls` after STARTTLS on the plain one; "" on a failure.
std::string ImaplibFetch(int port, const std::string &caFile, int uid, bool starttls = false) {
    // With python3 -c, sys.argv[0] is "-c", so the port, CA file, UID and mode are argv[1] to
    // argv[4]. The default context also checks the host name, so the server certificate has to be
    // valid for 127.0.0.1. The read-only select and BODY.PEEK leave \Seen unset, which the later
    // STATUS check for two unseen messages needs.
    const std::string script =
        "import imaplib, ssl, sys\n"
        "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
        "if sys.argv[4] == 'starttls':\n"
        "    m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "    m.starttls(ssl_context=ctx)\n"
        "else:\n"
        "    m = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[1]), ssl_context=ctx)\n"
        "m.login('" + std::string(DovecotServer::kUser) + "', '" + DovecotServer::kPassword + "')\n"
        "m.select('INBOX', readonly=True)\n"
        "typ, data = m.uid('FETCH', sys.argv[3], '(BODY.PEEK[])')\n"
        "sys.stdout.buffer.write(data[0][1])\n"
        "m.logout()\n";
    std::string quoted;
    // The script travels inside a double-quoted shell word, where these four characters keep their
    // special meaning; a $ goes out as \$. Newlines pass unchanged within the quotes, so Python's
    // indentation survives.
    for (char ch : script) {
        if (ch == '"' || ch == '\\' || ch == '$' || ch == '`') quoted += '\\';
        quoted += ch;
    }
    FILE *pipe = popen(("python3 -c \"" + quoted + "\" " + std::to_string(port) + " " + caFile + " " +
                        std::to_string(uid) + (starttls ? " starttls" : " imaps") + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char bytes[16384];
    size_t got = 0;
    while ((got = fread(bytes, 1, sizeof bytes, pipe)) > 0) out.append(bytes, got);
    // pclose waits for the script to end. Its exit status is not used: a script that fails before
    // its write yields an empty string, which then differs from the message under test.
    pclose(pipe);
    return out;
}

// googletest builds a new fixture object for each test, so each test has its own server holding
// the same two messages and may copy, flag or log out without touching the next one.
class DovecotImap : public testing::Test {
protected:
    void SetUp() override {
        const TlsCertificates &certs = TestCertificates();
        ASSERT_TRUE(certs.ok);
        server_.EnableTls(certs.serverCert, certs.serverKey);
        server_.EnableImap();
        ASSERT_TRUE(server_.Start()) << server_.Log();
        // The order of the two deliveries fixes the UIDs the tests use: kFirst is 1, kSecond is 2
        // and the next is 3. A fatal failure in SetUp keeps the test body from running against a
        // half-prepared server.
        ASSERT_FALSE(server_.AddMessage(kFirst).empty());
        ASSERT_FALSE(server_.AddMessage(kSecond).empty());
    }

    // A session that is connected and greeted.
    void Open(ImapTestSession &session) {
        ASSERT_TRUE(session.Connect(server_.ImapPort()));
        ASSERT_TRUE(session.ReadGreeting()) << session.ReaderFailure();
        ASSERT_EQ(session.interpreter.completion.status, zem::ImapStatus::kOk);
    }

    // "LOGIN user password", its arguments built by the library's builders.
    static std::string Login(const std::string &password) {
        char text[256];
        zem::ImapLine line{text, sizeof text, 0};
        zem::AppendImapText(line, "LOGIN ");
        // The 7 is the length of DovecotServer::kUser and has to change with it. The finished text
        // carries neither tag nor CRLF.
        zem::AppendImapString(line, DovecotServer::kUser, 7, false);
        zem::AppendImapText(line, " ");
        EXPECT_EQ(zem::AppendImapString(line, password.data(), static_cast<int32_t>(password.size()), false), 0);
        return std::string(text, line.length);
    }

    DovecotServer server_;
};

TEST_F(DovecotImap, GreetingCapabilityLoginListSelectSearchAndFetch) {
    ImapTestSession session;
    Open(session);
    // The greeting's [CAPABILITY ...] code, then the CAPABILITY response.
    EXPECT_TRUE(session.interpreter.capabilities.imap4rev1);
    ASSERT_EQ(session.Command("CAPABILITY"), zem::ImapStatus::kOk);
    // A reference into the interpreter, not a copy, so the checks after LOGIN read the list as it
    // stands then.
    const zem::ImapCapabilities &caps = session.interpreter.capabilities;
    EXPECT_TRUE(caps.imap4rev1 && caps.startTls && caps.literalPlus && caps.saslIr && caps.id && caps.enable &&
                caps.authPlain && caps.idle);
    EXPECT_FALSE(caps.loginDisabled);

    ASSERT_EQ(session.Command(Login(DovecotServer::kPassword)), zem::ImapStatus::kOk);
    // After the log-in the server lists more (RFC 3501 section 6.2.3 lets it).
    EXPECT_TRUE(caps.move && caps.uidPlus && caps.esearch && caps.condStore && caps.specialUse);

    ASSERT_EQ(session.Command("LIST \"\" \"*\""), zem::ImapStatus::kOk);
    // INBOX and the special-use mailboxes of the test server (RFC 6154 section 2), in the
    // server's order.
    std::map<std::string, zem::ListEntry> byName;
    for (const zem::ListEntry &entry : session.listed) byName[entry.name.text] = entry;
    // The size is checked before the lookups, because operator[] adds an entry for a name it
    // doesn't find. Sent and Trash are compared through a mask, so further attributes on the same
    // line do no harm.
    ASSERT_EQ(byName.size(), 3u);
    ASSERT_EQ(byName.count("INBOX"), 1u);
    EXPECT_EQ(byName["Sent"].attributes & zem::kListSent, zem::kListSent);
    EXPECT_EQ(byName["Trash"].attributes & zem::kListTrash, zem::kListTrash);
    EXPECT_EQ(byName["Trash"].delimiter, '.');

    ASSERT_EQ(session.Command("SELECT INBOX"), zem::ImapStatus::kOk);
    const zem::MailboxStatus &box = session.interpreter.mailbox;
    EXPECT_TRUE(box.hasExists && box.hasUidValidity && box.hasUidNext);
    EXPECT_EQ(box.exists, 2u);
    EXPECT_EQ(box.uidNext, 3u);
    EXPECT_NE(box.uidValidity, 0u);
    EXPECT_NE(std::string(box.flags).find("\\Seen"), std::string::npos);

    char uidText[64];
    zem::UidList uids;
    zem::StartUidList(uids, uidText, sizeof uidText);
    session.interpreter.uids = &uids;
    ASSERT_EQ(session.Command("UID SEARCH ALL"), zem::ImapStatus::kOk);
    EXPECT_STREQ(uidText, "1 2");
    // Starting the list again on the same buffer discards the first search's "1 2", so the next
    // check proves what ESEARCH delivered. The interpreter keeps its pointer to uids, which
    // therefore has to outlive the commands.
    zem::StartUidList(uids, uidText, sizeof uidText);
    // RETURN (ALL) brings the result as a sequence set, in which neighbours can be joined as 1:2;
    // the list must still come out as single UIDs.
    ASSERT_EQ(session.Command("UID SEARCH RETURN (ALL) ALL"), zem::ImapStatus::kOk);
    EXPECT_STREQ(uidText, "1 2");
    EXPECT_EQ(zem::UidListLength(uids), 3);

    ASSERT_EQ(session.Command("UID FETCH 1 (UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[])"), zem::ImapStatus::kOk);
    ASSERT_EQ(session.fetched.size(), 1u);
    const zem::FetchData &fetch = session.fetched[0];
    EXPECT_EQ(fetch.uid, 1u);
    EXPECT_STREQ(fetch.section, "BODY[]");
    EXPECT_EQ(fetch.size, kFirst.size());
    EXPECT_EQ(fetch.bodyReceived, fetch.bodySize);
    EXPECT_TRUE(fetch.hasFlags && fetch.hasDate);
    EXPECT_EQ(session.body, kFirst);
    EXPECT_EQ(session.body, ImaplibFetch(server_.ImapTlsPort(), TestCertificates().caFile, 1));
    EXPECT_EQ(session.body, ImaplibFetch(server_.ImapPort(), TestCertificates().caFile, 1, true));

    session.body.clear();
    ASSERT_EQ(session.Command("UID FETCH 2 (BODY.PEEK[HEADER])"), zem::ImapStatus::kOk);
    // BODY[HEADER] includes the blank line that ends the header, hence the 4 for CRLF CRLF.
    EXPECT_EQ(session.body, kSecond.substr(0, kSecond.find("\r\n\r\n") + 4));
    session.body.clear();
    ASSERT_EQ(session.Command("UID FETCH 2 (BODY.PEEK[])"), zem::ImapStatus::kOk);
    EXPECT_EQ(session.body, kSecond);
    EXPECT_EQ(session.body, ImaplibFetch(server_.ImapTlsPort(), TestCertificates().caFile, 2));

    ASSERT_EQ(session.Command("STATUS INBOX (MESSAGES UIDNEXT UIDVALIDITY UNSEEN)"), zem::ImapStatus::kOk);
    const zem::MailboxCounts &counts = session.interpreter.counts;
    EXPECT_STREQ(counts.name.text, "INBOX");
    EXPECT_EQ(counts.messages, 2u);
    EXPECT_EQ(counts.uidNext, 3u);
    EXPECT_EQ(counts.uidValidity, box.uidValidity);
    // Still 2 after several fetches, because BODY.PEEK does not set \Seen.
    EXPECT_EQ(counts.unseen, 2u);

    // UIDPLUS: where the copies went.
    ASSERT_EQ(session.Command("UID COPY 1:2 Trash"), zem::ImapStatus::kOk);
    char from[32];
    char to[32];
    zem::UidList source;
    zem::UidList destination;
    zem::StartUidList(source, from, sizeof from);
    zem::StartUidList(destination, to, sizeof to);
    uint32_t trashValidity = 0;
    // COPYUID carries the target's UIDVALIDITY, the source UIDs and the new ones. Trash was empty
    // on this fresh server, so the copies of 1 and 2 get 1 and 2 there too.
    ASSERT_EQ(zem::ReadCopyUid(session.interpreter.completion, &trashValidity, source, destination), 0);
    EXPECT_STREQ(from, "1 2");
    EXPECT_STREQ(to, "1 2");
    EXPECT_NE(trashValidity, 0u);

    // A flag list and search criteria from the caller's text, through the builders.
    char text[256];
    zem::ImapLine line{text, sizeof text, 0};
    zem::AppendImapText(line, "UID STORE 1 +FLAGS ");
    ASSERT_EQ(zem::AppendImapFlags(line, "\\Flagged $Zem"), 0);
    ASSERT_EQ(session.Command(text), zem::ImapStatus::kOk);
    ASSERT_EQ(session.fetched.size(), 4u);  // the untagged FETCH of the new flags, after the three fetches
    EXPECT_EQ(session.fetched.back().uid, 1u);
    EXPECT_NE(std::string(session.fetched.back().flags).find("$Zem"), std::string::npos);
    // Rewinds the builder over the same buffer; without it the search would be added behind the
    // STORE command.
    line.length = 0;
    zem::AppendImapText(line, "UID SEARCH ");
    ASSERT_EQ(zem::AppendImapCriteria(line, "KEYWORD $Zem FLAGGED", false), 0);
    zem::StartUidList(uids, uidText, sizeof uidText);
    ASSERT_EQ(session.Command(text), zem::ImapStatus::kOk);
    EXPECT_STREQ(uidText, "1");
    EXPECT_EQ(session.ReaderFailure(), 0);
}

TEST_F(DovecotImap, RefusalsCarryTheirCodes) {
    ImapTestSession session;
    Open(session);
    ASSERT_EQ(session.Command(Login("wrong-password")), zem::ImapStatus::kNo);
    EXPECT_EQ(session.interpreter.completion.code, zem::ImapCode::kAuthenticationFailed);
    ASSERT_EQ(session.Command(Login(DovecotServer::kPassword)), zem::ImapStatus::kOk);
    ASSERT_EQ(session.Command("UID COPY 1 Trash"), zem::ImapStatus::kBad);  // no mailbox selected yet
    ASSERT_EQ(session.Command("SELECT Nowhere"), zem::ImapStatus::kNo);
    ASSERT_EQ(session.Command("SELECT INBOX"), zem::ImapStatus::kOk);
    ASSERT_EQ(session.Command("UID COPY 1 Nowhere"), zem::ImapStatus::kNo);
    EXPECT_EQ(session.interpreter.completion.code, zem::ImapCode::kTryCreate);
    ASSERT_EQ(session.Command("LOGOUT"), zem::ImapStatus::kOk);
    // LOGOUT is answered by an untagged BYE and then the tagged OK, so the BYE is the last meaning
    // but one.
    EXPECT_EQ(session.meanings.at(session.meanings.size() - 2), zem::ImapMeaning::kBye);
}

// The library's exchange and log-in lines against Dovecot: AUTHENTICATE PLAIN with its
// initial response (SASL-IR), then without it through the "+" continuation, LOGOUT's BYE
// taken as its answer, and a refused password explained by its response code.
TEST_F(DovecotImap, ExchangeLogsInAndOut) {
    // PLAIN's message is authorization identity, user and password parted by NULs, the first left
    // empty. Because of the NULs its length comes from sizeof less the terminator: 1 + 7 + 1 + 10
    // = 19 here, 14 for the wrong password.
    const char plain[] = "\0zemuser\0zem-secret";
    const char wrong[] = "\0zemuser\0wrong";
    for (const bool saslIr : {true, false}) {
        SCOPED_TRACE(saslIr ? "with SASL-IR" : "through the continuation");
        ImapTestSession session;
        ASSERT_TRUE(session.Connect(server_.ImapPort()));
        zem::ImapConnection connection;
        zem::StartImapConnection(connection);
        ASSERT_EQ(session.Exchange(connection, ""), zem::kImapArrived);
        ASSERT_EQ(zem::ImapVerdict(connection.interpreter.completion), 0);
        const zem::ImapCapabilities &caps = connection.interpreter.capabilities;
        ASSERT_TRUE(caps.saslIr && caps.authPlain);
        zem::ImapLoginMethod method = zem::ImapLoginMethod::kLogin;
        ASSERT_EQ(zem::ChooseImapLogin(caps, zem::ImapLoginChoice{false, false, true}, &method), 0);
        ASSERT_EQ(method, zem::ImapLoginMethod::kPlain);
        // The wrong password goes first, as a connection that is logged in takes no second
        // AUTHENTICATE. message is compared with plain by address, not by content.
        for (const char *message : {wrong, plain}) {
            const int32_t length = message == plain ? sizeof plain - 1 : sizeof wrong - 1;
            char text[256];
            zem::ImapLine line{text, sizeof text, 0};
            bool initial = false;
            // The second argument announces a command that waits for "+", which is the case here
            // when the message isn't on the command line itself; the third is set for LOGOUT
            // below, whose BYE is expected.
            const char *tag = zem::BeginImapCommand(connection, !saslIr, false);
            ASSERT_EQ(zem::BuildImapAuthenticate(line, tag, method, message, length, saslIr, &initial), 0);
            int32_t rc = session.Exchange(connection, text);
            if (!initial) {
                ASSERT_EQ(rc, zem::kImapContinue);
                line.length = 0;
                ASSERT_EQ(zem::BuildImapSaslResponse(line, message, length), 0);
                rc = session.Exchange(connection, text);
            }
            ASSERT_EQ(rc, zem::kImapArrived);
            if (message == wrong) {
                EXPECT_EQ(zem::ImapVerdict(connection.interpreter.completion), ZEM_IMAP_REFUSED);
                char why[256] = "";
                zem::AppendImapRefusal(connection.interpreter.completion, why, 0, sizeof why - 1);
                EXPECT_EQ(std::string(why).rfind("[AUTHENTICATIONFAILED] the user name or the password was not accepted: ", 0), 0u)
                    << why;
            } else {
                EXPECT_EQ(zem::ImapVerdict(connection.interpreter.completion), 0);
            }
        }
        // The log-in's completion lists what the server offers now.
        EXPECT_TRUE(caps.move && caps.uidPlus);
        const char *tag = zem::BeginImapCommand(connection, false, true);
        ASSERT_EQ(session.Exchange(connection, std::string(tag) + " LOGOUT"), zem::kImapArrived);
        EXPECT_EQ(zem::ImapVerdict(connection.interpreter.completion), 0);
    }
}

// IDLE (RFC 2177) through the exchange: the "+", then the EXISTS of a message delivered
// meanwhile, and after DONE the tagged completion.
TEST_F(DovecotImap, IdleEndsWithNewMail) {
    ImapTestSession session;
    ASSERT_TRUE(session.Connect(server_.ImapPort()));
    zem::ImapConnection connection;
    zem::StartImapConnection(connection);
    ASSERT_EQ(session.Exchange(connection, ""), zem::kImapArrived);
    const char plain[] = "\0zemuser\0zem-secret";
    char text[256];
    zem::ImapLine line{text, sizeof text, 0};
    bool initial = false;
    const char *tag = zem::BeginImapCommand(connection, false, false);
    ASSERT_EQ(zem::BuildImapAuthenticate(line, tag, zem::ImapLoginMethod::kPlain, plain, sizeof plain - 1, true, &initial), 0);
    ASSERT_EQ(session.Exchange(connection, text), zem::kImapArrived);
    tag = zem::BeginImapCommand(connection, false, false);
    ASSERT_EQ(session.Exchange(connection, std::string(tag) + " SELECT INBOX"), zem::kImapArrived);
    ASSERT_EQ(connection.interpreter.mailbox.exists, 2u);
    ASSERT_TRUE(connection.interpreter.capabilities.idle);

    tag = zem::BeginImapIdle(connection);
    // Exchange ends at the "+" here, not at a tagged line; the IDLE command stays open until DONE.
    ASSERT_EQ(session.Exchange(connection, std::string(tag) + " IDLE"), zem::kImapContinue);
    ASSERT_FALSE(server_.AddMessage("Subject: third\r\n\r\nnew\r\n").empty());
    // An empty text sends nothing and just reads on. The new message raises EXISTS from 2 to 3,
    // and that ends the wait as kImapNews.
    ASSERT_EQ(session.Exchange(connection, ""), zem::kImapNews);
    EXPECT_EQ(connection.interpreter.mailbox.exists, 3u);
    // Called before DONE so that the next Exchange waits for the tagged completion rather than for
    // news. DONE itself has no tag; the completion carries the one given to IDLE.
    zem::EndImapIdle(connection);
    ASSERT_EQ(session.Exchange(connection, "DONE"), zem::kImapArrived);
    EXPECT_EQ(zem::ImapVerdict(connection.interpreter.completion), 0);
}

}  // namespace
}  // namespace zemtest
