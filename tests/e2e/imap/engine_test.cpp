// The IMAP exports against a real Dovecot: connect and log in (in clear where the caller
// chose it, STARTTLS, imaps, OAuth 2.0), select, search, list and fetch, the files judged
// by what Python's imaplib and email make of the same messages; and against a scripted
// peer the faults Dovecot cannot show (BYE in the middle of a fetch, a literal trickled,
// a NO with its response code).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/dovecot.h"
#include "support/peer.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemtest {
namespace {

// The subject is what the SUBJECT search singles out, and the body imitates a BYE, a literal
// marker and a tagged completion, so a fetch comes back whole only if the literal is read by its
// length.
const std::string kPlain =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: plain\r\n"
    "Message-ID: <plain@example.org>\r\n\r\nHello Bob,\r\n) * BYE {5}\r\nA0009 OK not a response\r\n";

// Runs a Python script with arguments; its standard output.
std::string RunPython(const std::string &script, const std::string &arguments) {
    // The script goes through a file, so its text needs no shell quoting. The process id in the
    // name keeps test programs running side by side apart; within one process the calls follow one
    // another and each removes its file at the end.
    const std::string path = std::filesystem::temp_directory_path() / ("zem_imap_" + std::to_string(getpid()) + ".py");
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return "";
    std::fputs(script.c_str(), file);
    std::fclose(file);
    FILE *pipe = popen(("python3 " + path + " " + arguments + " 2>/dev/null").c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        char bytes[16384];
        size_t got = 0;
        while ((got = fread(bytes, 1, sizeof bytes, pipe)) > 0) out.append(bytes, got);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return out;
}

// BODY.PEEK[] of `uid` as Python's imaplib fetches it in clear from the plain port.
std::string ImaplibMessage(int port, int uid) {
    // The arguments are port, UID, user and password in that order. The read-only select and
    // BODY.PEEK leave the flags alone, so this second client doesn't change what the library finds
    // afterwards.
    return RunPython(
        "import imaplib, sys\n"
        "m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "m.login(sys.argv[3], sys.argv[4])\n"
        "m.select('INBOX', readonly=True)\n"
        "typ, data = m.uid('FETCH', sys.argv[2], '(BODY.PEEK[])')\n"
        "sys.stdout.buffer.write(data[0][1])\n"
        "m.logout()\n",
        std::to_string(port) + " " + std::to_string(uid) + " " + DovecotServer::kUser + " " + DovecotServer::kPassword);
}

// The named attachments Python's email package finds in the message at `path`: a line
// "name hex-of-body" each.
std::string PythonAttachments(const std::string &path) {
    // Parts without a file name are passed over. decode=True undoes the transfer encoding, and hex
    // keeps the binary body on one line that can be compared as text.
    return RunPython(
        "import email, email.policy, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "for part in m.walk():\n"
        "    if part.get_filename():\n"
        "        print(part.get_filename(), part.get_payload(decode=True).hex())\n",
        path);
}

// Lower case, to match Python's bytes.hex(). The loop variable is unsigned, so the shift stays
// within 0 to 15: byte 0x89 gives "89", where a signed char would index before the table.
std::string Hex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : bytes) {
        out += kDigits[ch >> 4];
        out += kDigits[ch & 15];
    }
    return out;
}

std::string ErrorText(int32_t code) {
    char text[1024];
    zemErrorText(0, code, text, sizeof text);
    return text;
}

// Each test gets its own server, files directory and attached library, so UIDs and flags start the
// same each time. The tests speak to channel 0.
class ImapExports : public testing::Test {
protected:
    void SetUp() override {
        const TlsCertificates &certs = TestCertificates();
        ASSERT_TRUE(certs.ok);
        server_.EnableTls(certs.serverCert, certs.serverKey);
        server_.EnableImap();
        ASSERT_TRUE(server_.Start()) << server_.Log();
        // Delivery order fixes the UIDs: the plain message is 1 and the one with the attachment is
        // 2.
        ASSERT_FALSE(server_.AddMessage(kPlain).empty());
        ASSERT_FALSE(server_.AddFixture("inline.eml").empty());
        dir_ = std::filesystem::temp_directory_path() / ("zem_imap_files_" + std::to_string(getpid()));
        // Clears what a former process with the same id may have left, since some tests check that
        // a file doesn't exist.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ + "/att");
        // The 1 is a success value and no channel count: ConnectToPeer attaches one channel and
        // expects 1 as well.
        ASSERT_EQ(zemAttach(2), 1);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, 5000);
    }
    // Runs after a failed assertion too, so a channel may be open or closed by now and the result
    // of zemClose is not checked. The directory goes last, after the library has been released.
    void TearDown() override {
        zemClose(0);
        zemRelease();
        std::filesystem::remove_all(dir_);
    }

    int32_t ConnectPlain(const char *password = DovecotServer::kPassword) {
        zemIntegerParam(0, ZEM_IMAP_PORT, server_.ImapPort());
        return zemImapConnect(0, "127.0.0.1", DovecotServer::kUser, password);
    }

    DovecotServer server_;
    std::string dir_;
};

TEST_F(ImapExports, SelectSearchListAndFetchAgainstPython) {
    ASSERT_EQ(ConnectPlain(), 0) << ErrorText(zemStatistics(0, ZEM_STAT_SOCK_CODE));
    EXPECT_EQ(zemImapSelect(0, "INBOX", 1), 2);
    zemImapMailbox info;
    ASSERT_EQ(zemImapMailboxInfo(0, &info), 0);
    EXPECT_EQ(info.exists, 2u);
    EXPECT_EQ(info.uidNext, 3u);
    EXPECT_NE(info.uidValidity, 0u);
    EXPECT_EQ(info.present & (ZEM_IMAP_HAS_UIDVALIDITY | ZEM_IMAP_HAS_UIDNEXT),
              ZEM_IMAP_HAS_UIDVALIDITY | ZEM_IMAP_HAS_UIDNEXT);
    EXPECT_EQ(info.readOnly, 1);

    // The UIDs, and their length as snprintf gives it when the buffer is short.
    char uids[64];
    EXPECT_EQ(zemImapSearch(0, "ALL", uids, sizeof uids), 3);
    EXPECT_STREQ(uids, "1 2");
    EXPECT_EQ(zemImapSearch(0, "SUBJECT plain", uids, sizeof uids), 1);
    EXPECT_STREQ(uids, "1");
    // Two bytes hold "1" and the terminator, yet the result is still 3, the length of "1 2"; a
    // caller can thus ask with a null buffer and size 0, then allocate one byte more.
    EXPECT_EQ(zemImapSearch(0, "ALL", uids, 2), 3);
    EXPECT_STREQ(uids, "1");
    EXPECT_EQ(zemImapSearch(0, "ALL", nullptr, 0), 3);
    // The line break would start a second command, so the library refuses the text itself.
    // NOSUCHKEY is well formed and goes to the server, whose BAD comes back under a different
    // code.
    EXPECT_EQ(zemImapSearch(0, "ALL\r\nA1 LOGOUT", uids, sizeof uids), ZEM_IMAP_BAD_ARGUMENT);
    EXPECT_EQ(zemImapSearch(0, "NOSUCHKEY", uids, sizeof uids), ZEM_IMAP_BAD_COMMAND);

    char list[1024];
    const int32_t listed = zemImapList(0, list, sizeof list);
    ASSERT_GT(listed, 0);
    const std::string text(list);
    EXPECT_EQ(static_cast<size_t>(listed), text.size());
    EXPECT_NE(text.find("INBOX\t.\t"), std::string::npos) << text;
    EXPECT_NE(text.find("Sent\t.\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\\Sent"), std::string::npos) << text;
    EXPECT_NE(text.find("Trash\t.\t"), std::string::npos) << text;
    // A short buffer holds whole lines only; the length is the whole text's.
    char shortList[8];
    // Seven characters and a terminator fit, too few even for INBOX, whose name, two tabs, dot and
    // newline make 9. A line cut short would show its first tab, so finding none proves that
    // nothing partial was written.
    EXPECT_EQ(zemImapList(0, shortList, sizeof shortList), listed);
    EXPECT_EQ(std::string(shortList).find('\t'), std::string::npos);

    // Raw: byte for byte what imaplib fetches.
    zemIntegerParam(0, ZEM_DECODER_STATE, 1);
    const std::string expected = ImaplibMessage(server_.ImapPort(), 1);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(zemImapFetch(0, 1, "raw.eml", dir_.c_str(), (dir_ + "/att").c_str()),
              static_cast<int32_t>(expected.size()));
    EXPECT_EQ(ReadFile(dir_ + "/raw.eml"), expected);

    // Decoded: the attachment file holds what Python's email decodes from the same message.
    zemIntegerParam(0, ZEM_DECODER_STATE, 0);
    const std::string second = ImaplibMessage(server_.ImapPort(), 2);
    ASSERT_GT(zemImapFetch(0, 2, "decoded.eml", dir_.c_str(), (dir_ + "/att").c_str()), 0);
    {
        FILE *file = std::fopen((dir_ + "/second.eml").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(second.data(), 1, second.size(), file);
        std::fclose(file);
    }
    const std::string python = PythonAttachments(dir_ + "/second.eml");
    // PythonAttachments gives a line for each named part, so the exact match also proves that
    // inline.png is the sole one.
    ASSERT_EQ(python, "inline.png " + Hex(ReadFile(dir_ + "/att/inline.png")) + "\n");

    // The header alone, as imaplib's message has it up to its blank line.
    char header[512];
    const std::string head = expected.substr(0, expected.find("\r\n\r\n") + 4);
    EXPECT_EQ(zemImapFetchHeader(0, 1, header, sizeof header), static_cast<int32_t>(head.size()));
    EXPECT_EQ(std::string(header), head);
    char shortHeader[10];
    EXPECT_EQ(zemImapFetchHeader(0, 1, shortHeader, sizeof shortHeader), static_cast<int32_t>(head.size()));
    EXPECT_EQ(std::string(shortHeader), head.substr(0, 9));
    EXPECT_EQ(zemImapFetchHeader(0, 99, header, sizeof header), ZEM_NO_SUCH_MESSAGE);

    // A UID the mailbox does not hold: no file, and the connection stays.
    EXPECT_EQ(zemImapFetch(0, 99, "none.eml", dir_.c_str(), dir_.c_str()), ZEM_NO_SUCH_MESSAGE);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.eml"));
    EXPECT_EQ(zemImapSelect(0, "INBOX", 0), 2);
    EXPECT_EQ(zemCommand(0, "NOOP"), 0);
    EXPECT_EQ(zemClose(0), 0);
}

TEST_F(ImapExports, RefusalsAndTheirTexts) {
    // The same call fails in two ways: with ZEM_IMAP_ONLY on a channel that has not been used for
    // IMAP, and with ZEM_NOT_CONNECTED once a log-in was refused and the connection is gone.
    EXPECT_EQ(zemImapSelect(0, "INBOX", 0), ZEM_IMAP_ONLY);
    EXPECT_EQ(ConnectPlain("wrong"), ZEM_IMAP_REFUSED);
    EXPECT_NE(ErrorText(ZEM_IMAP_REFUSED).find("[AUTHENTICATIONFAILED]"), std::string::npos)
        << ErrorText(ZEM_IMAP_REFUSED);
    EXPECT_EQ(zemImapSelect(0, "INBOX", 0), ZEM_NOT_CONNECTED);

    ASSERT_EQ(ConnectPlain(), 0);
    // A NO keeps the connection, its text in zemErrorText.
    EXPECT_EQ(zemImapSelect(0, "Nowhere", 0), ZEM_IMAP_REFUSED);
    const std::string text = ErrorText(ZEM_IMAP_REFUSED);
    EXPECT_NE(text.find("Mailbox doesn't exist: Nowhere"), std::string::npos) << text;
    EXPECT_EQ(zemImapMailboxInfo(0, nullptr), ZEM_NULL_POINTER);
    zemImapMailbox info;
    // A failed SELECT leaves no mailbox selected, so there is nothing to report although the
    // connection is still up; ZEM_NOT_CONNECTED covers this case too.
    EXPECT_EQ(zemImapMailboxInfo(0, &info), ZEM_NOT_CONNECTED);
    EXPECT_EQ(zemCommand(0, "FROBNICATE"), ZEM_IMAP_BAD_COMMAND);
    EXPECT_EQ(zemImapSelect(0, "INBOX", 0), 2);
    EXPECT_EQ(zemImapSelect(0, "\xff", 0), ZEM_IMAP_BAD_NAME);
    EXPECT_EQ(zemImapFetch(0, 0, "x.eml", dir_.c_str(), dir_.c_str()), ZEM_NO_SUCH_MESSAGE);
}

TEST_F(ImapExports, StartTlsImplicitTlsAndOauth) {
    zemTlsParam(0, ZEM_TLS_CA_FILE, TestCertificates().caFile.c_str());
    const std::string expected = ImaplibMessage(server_.ImapPort(), 1);
    // The third row passes no password, so its log-in can succeed through the token alone. The
    // port goes with the mode: implicit TLS speaks TLS from the first byte and has its own port.
    struct Row {
        int32_t mode;
        bool tlsPort;
        const char *token;
    } rows[] = {
        {ZEM_TLS_STARTTLS, false, nullptr},
        {ZEM_TLS_IMPLICIT, true, nullptr},
        {ZEM_TLS_STARTTLS, false, DovecotServer::kOauthToken},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        zemTlsMode(0, row.mode);
        zemStringParam(0, ZEM_OAUTH_TOKEN, row.token != nullptr ? row.token : "");
        zemIntegerParam(0, ZEM_IMAP_PORT, row.tlsPort ? server_.ImapTlsPort() : server_.ImapPort());
        ASSERT_EQ(zemImapConnect(0, "127.0.0.1", DovecotServer::kUser, row.token ? "" : DovecotServer::kPassword), 0)
            << ErrorText(ZEM_IMAP_REFUSED);
        EXPECT_EQ(zemImapSelect(0, "INBOX", 1), 2);
        zemIntegerParam(0, ZEM_DECODER_STATE, 1);
        EXPECT_EQ(zemImapFetch(0, 1, "tls.eml", dir_.c_str(), dir_.c_str()), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(ReadFile(dir_ + "/tls.eml"), expected);
        // Removed so the next row can't pass on a file left by this one.
        std::filesystem::remove(dir_ + "/tls.eml");
        EXPECT_EQ(zemClose(0), 0);
    }
    zemStringParam(0, ZEM_OAUTH_TOKEN, "not-a-known-token");
    zemTlsMode(0, ZEM_TLS_STARTTLS);
    zemIntegerParam(0, ZEM_IMAP_PORT, server_.ImapPort());
    EXPECT_EQ(zemImapConnect(0, "127.0.0.1", DovecotServer::kUser, ""), ZEM_IMAP_REFUSED);
}

TEST_F(ImapExports, FlagsDeleteAndMoveByUid) {
    ASSERT_EQ(ConnectPlain(), 0);
    ASSERT_EQ(zemImapSelect(0, "INBOX", 0), 2);
    char uids[64];
    EXPECT_EQ(zemImapStore(0, 1, "\\Flagged $Label1", 0), 0);
    EXPECT_EQ(zemImapSearch(0, "FLAGGED KEYWORD $Label1", uids, sizeof uids), 1);
    EXPECT_STREQ(uids, "1");
    // The last argument chooses the direction: 0 adds the flags, 1 takes them away. The search for
    // FLAGGED then gives 0, the length of an empty list.
    EXPECT_EQ(zemImapStore(0, 1, "\\Flagged", 1), 0);
    EXPECT_EQ(zemImapSearch(0, "FLAGGED", uids, sizeof uids), 0);
    // Text that is no flag names is never sent.
    for (const char *bad : {"(\\Seen)", "", "\\Seen\r\nA1 LOGOUT", "a\\b", "\"x\""})
        EXPECT_EQ(zemImapStore(0, 1, bad, 0), ZEM_IMAP_BAD_ARGUMENT) << bad;

    // Another message marked \Deleted by someone else stays: only the UID asked for goes.
    EXPECT_EQ(zemImapStore(0, 1, "\\Deleted", 0), 0);
    // An EXPUNGE without UIDs would remove both marked messages; the search afterwards still finds
    // 1, so the deletion was bound to UID 2.
    EXPECT_EQ(zemImapDelete(0, 2), 0);
    EXPECT_EQ(zemImapSearch(0, "ALL", uids, sizeof uids), 1);
    EXPECT_STREQ(uids, "1");
    EXPECT_EQ(zemImapStore(0, 1, "\\Deleted", 1), 0);

    EXPECT_EQ(zemImapMove(0, 1, "Nowhere"), ZEM_IMAP_REFUSED);
    EXPECT_EQ(zemImapSearch(0, "ALL", uids, sizeof uids), 1);
    EXPECT_EQ(zemImapMove(0, 1, "Trash"), 0);
    EXPECT_EQ(zemImapSearch(0, "ALL", uids, sizeof uids), 0);
    EXPECT_EQ(zemImapSelect(0, "Trash", 1), 1);
}

TEST_F(ImapExports, AppendIntoSentWithFlags) {
    ASSERT_EQ(ConnectPlain(), 0);
    const std::string message = "From: ann@example.org\r\nSubject: sent copy\r\n\r\n" + std::string(200000, 's') + "\r\n";
    const int32_t uid = zemImapAppend(0, "Sent", "\\Seen $Sent", message.data(), static_cast<int32_t>(message.size()));
    ASSERT_GT(uid, 0);
    ASSERT_EQ(zemImapSelect(0, "Sent", 1), 1);
    char uids[64];
    // The search returns a text length, so the expectation is the number of digits in the UID, not
    // the UID.
    EXPECT_EQ(zemImapSearch(0, "SEEN KEYWORD $Sent", uids, sizeof uids), static_cast<int32_t>(std::to_string(uid).size()));
    EXPECT_EQ(std::string(uids), std::to_string(uid));
    zemIntegerParam(0, ZEM_DECODER_STATE, 1);
    EXPECT_EQ(zemImapFetch(0, static_cast<uint32_t>(uid), "sent.eml", dir_.c_str(), dir_.c_str()),
              static_cast<int32_t>(message.size()));
    EXPECT_EQ(ReadFile(dir_ + "/sent.eml"), message);
    EXPECT_EQ(zemImapAppend(0, "Nowhere", nullptr, "Subject: x\r\n\r\ny\r\n", -1), ZEM_IMAP_REFUSED);
    EXPECT_EQ(zemImapAppend(0, "Sent", "(\\Seen)", "Subject: x\r\n\r\ny\r\n", -1), ZEM_IMAP_BAD_ARGUMENT);
    // The explicit length 3 carries the NUL into the check, where -1 would have the text end
    // before it. An IMAP literal can't contain a NUL.
    EXPECT_EQ(zemImapAppend(0, "Sent", nullptr, "a\0b", 3), ZEM_IMAP_BAD_ARGUMENT);
    // Still one message: the refused calls added nothing to Sent.
    EXPECT_EQ(zemImapSelect(0, "Sent", 1), 1);
}

// Steps channel 0 from an event loop (zemPoll, then zemDriver) until its operation ends;
// `during` runs once after `afterMs`. The driver's last result.
int32_t RunFromEventLoop(int afterMs, const std::function<void()> &during) {
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    // zemDriver answers above 0 while the operation runs, 0 when it is done and below 0 on an
    // error. The round count bounds the loop, and the -1 after it tells the caller that the
    // operation never ended. If it ends before afterMs has passed, during is not called.
    for (int round = 0; round < 2000; ++round) {
        zemPoll(100);
        const int32_t rc = zemDriver(0);
        if (rc <= 0) return rc;
        if (!done && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(afterMs)) {
            during();
            done = true;
        }
    }
    return -1;
}

TEST_F(ImapExports, IdleEndsWithNewsOrTheCallersTime) {
    ASSERT_EQ(ConnectPlain(), 0);
    EXPECT_EQ(zemImapIdle(0, 500), ZEM_NOT_CONNECTED);
    ASSERT_EQ(zemImapSelect(0, "INBOX", 1), 2);
    const auto start = std::chrono::steady_clock::now();
    // 0 means that the time ran out without news; the clock check proves that the call really
    // waited.
    EXPECT_EQ(zemImapIdle(0, 400), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));

    // The event interface: the wait is an operation zemPoll waits on, and new mail ends it.
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    // With ZEM_AUTO_CALL at 0 the call just starts the wait and returns, so 0 here means started,
    // not finished, and the 20000 is not spent inside it.
    ASSERT_EQ(zemImapIdle(0, 20000), 0);
    int32_t fd = -1, events = 0, timeoutMs = 0;
    EXPECT_EQ(zemPollInfo(0, &fd, &events, &timeoutMs), 1);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(RunFromEventLoop(300, [this] { ASSERT_FALSE(server_.AddMessage("Subject: new\r\n\r\nx\r\n").empty()); }),
              0);
    // zemDriver's 0 says that the operation ended well; whether news or time ended it stands in
    // this statistic, 1 for news.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_IMAP_RESULT), 1);
    zemIntegerParam(0, ZEM_AUTO_CALL, 1);
    EXPECT_EQ(zemImapSelect(0, "INBOX", 1), 3);
}

// The greeting, capabilities and log-in of a scripted server that offers LOGIN only.
ScriptedPeer &Greeted(ScriptedPeer &peer) {
    // The tags are part of the script: the client numbers its commands from A0001, so a test that
    // goes on from here starts at A0003. The mailbox reports 3 messages, which the callers expect
    // from zemImapSelect. UIDPLUS appears after the log-in, and MOVE and LITERAL+ are not offered.
    return peer.Accept()
        .Send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .Expect("A0001 LOGIN zemuser secret\r\n")
        .Send("A0001 OK [CAPABILITY IMAP4rev1 UIDPLUS] done\r\n")
        .Expect("A0002 SELECT INBOX\r\n")
        .Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\nA0002 OK [READ-WRITE] done\r\n");
}

// Attaches one channel and connects it to the scripted peer (raw fetches): the connect's code.
int32_t ConnectToPeer(ScriptedPeer &peer) {
    peer.Start();
    if (zemAttach(1) != 1) return ZEM_NOT_ATTACHED;
    zemIntegerParam(0, ZEM_IMAP_PORT, peer.port());
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 3000);
    zemIntegerParam(0, ZEM_DECODER_STATE, 1);
    return zemImapConnect(0, "127.0.0.1", "zemuser", "secret");
}

TEST(ImapPeer, LiteralTrickledThenByeInTheMiddleOfAFetch) {
    const std::string message = "Subject: t\r\n\r\n" + std::string(3000, 'a') + "\r\n";
    const std::string dir = std::filesystem::temp_directory_path() / ("zem_imap_peer_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ScriptedPeer peer;
    // The first literal is 14 + 3000 + 2 = 3016 bytes and arrives in small pieces, with its
    // completion in the same stream. The second announces 100 bytes, but 20 of message and the 21
    // of the BYE line are what comes before the close, so 41 count as literal.
    Greeted(peer)
        .Expect("A0003 UID FETCH 5 (UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[])\r\n")
        .Send("* 1 FETCH (UID 5 FLAGS (\\Seen) BODY[] {" + std::to_string(message.size()) + "}\r\n")
        .Trickle(message + ")\r\n* 2 EXISTS\r\nA0003 OK done\r\n", 7, 0)
        .Expect("A0004 UID FETCH 6 (UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[])\r\n")
        .Send("* 2 FETCH (UID 6 BODY[] {100}\r\nSubject: cut\r\n\r\nhalf")
        .Send("* BYE shutting down\r\n")
        .Close();
    ASSERT_EQ(ConnectToPeer(peer), 0);
    EXPECT_EQ(zemImapSelect(0, "INBOX", 0), 3);
    EXPECT_EQ(zemImapFetch(0, 5, "whole.eml", dir.c_str(), dir.c_str()), static_cast<int32_t>(message.size()));
    EXPECT_EQ(ReadFile(dir + "/whole.eml"), message);
    // The BYE comes inside the literal's bytes: the literal never reaches its length, so
    // the fetch fails and leaves no file.
    EXPECT_LT(zemImapFetch(0, 6, "cut.eml", dir.c_str(), dir.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/cut.eml"));
    zemRelease();
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    std::filesystem::remove_all(dir);
}

TEST(ImapPeer, ByeAfterTheLiteralAndNoWithItsCode) {
    const std::string dir = std::filesystem::temp_directory_path() / ("zem_imap_bye_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ScriptedPeer peer;
    // The literal {4} is complete with "ab" and CRLF, and the closing parenthesis follows, so here
    // the BYE is read as a response of its own. The tagged A0003 never comes.
    Greeted(peer)
        .Expect("A0003 UID FETCH 5 (UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[])\r\n")
        .Send("* 1 FETCH (UID 5 BODY[] {4}\r\nab\r\n)\r\n* BYE going away\r\n")
        .Close();
    ASSERT_EQ(ConnectToPeer(peer), 0);
    EXPECT_EQ(zemImapSelect(0, "INBOX", 0), 3);
    // The whole literal came, but not the completion: no success, no file.
    EXPECT_EQ(zemImapFetch(0, 5, "bye.eml", dir.c_str(), dir.c_str()), ZEM_IMAP_BYE);
    EXPECT_FALSE(std::filesystem::exists(dir + "/bye.eml"));
    EXPECT_NE(ErrorText(ZEM_IMAP_BYE).find("going away"), std::string::npos) << ErrorText(ZEM_IMAP_BYE);
    zemRelease();
    EXPECT_TRUE(peer.Finish()) << peer.failures();

    ScriptedPeer refusing;
    refusing.Accept()
        .Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n")
        .WaitClose();
    // LOGINDISABLED and no mechanism: nothing is sent.
    EXPECT_EQ(ConnectToPeer(refusing), ZEM_IMAP_NO_LOGIN);
    zemRelease();
    EXPECT_TRUE(refusing.Finish()) << refusing.failures();
    std::filesystem::remove_all(dir);
}

// A server without MOVE: UID COPY, \\Deleted and UID EXPUNGE with UIDPLUS; a refused COPY
// removes nothing; without UIDPLUS nothing is sent.
TEST(ImapPeer, MoveWithoutMoveAndRefusals) {
    ScriptedPeer peer;
    // COPY, STORE and EXPUNGE have to come in this order, so the original is marked and removed
    // only once the copy is confirmed. After the refused COPY of UID 5 the next line expected is
    // LOGOUT as A0007: a STORE sent there would not match the script.
    Greeted(peer)
        .Expect("A0003 UID COPY 4 Archive\r\n")
        .Send("A0003 OK [COPYUID 9 4 1] done\r\n")
        .Expect("A0004 UID STORE 4 +FLAGS.SILENT (\\Deleted)\r\n")
        .Send("A0004 OK done\r\n")
        .Expect("A0005 UID EXPUNGE 4\r\n")
        .Send("* 3 EXPUNGE\r\nA0005 OK done\r\n")
        .Expect("A0006 UID COPY 5 Archive\r\n")
        .Send("A0006 NO [TRYCREATE] No such mailbox\r\n")
        .Expect("A0007 LOGOUT\r\n")
        .Send("* BYE bye\r\nA0007 OK done\r\n")
        .WaitClose();
    ASSERT_EQ(ConnectToPeer(peer), 0);
    EXPECT_EQ(zemImapSelect(0, "INBOX", 0), 3);
    EXPECT_EQ(zemImapMove(0, 4, "Archive"), 0);
    EXPECT_EQ(zemImapMove(0, 5, "Archive"), ZEM_IMAP_REFUSED);
    EXPECT_NE(ErrorText(ZEM_IMAP_REFUSED).find("[TRYCREATE] the target mailbox does not exist: No such mailbox"),
              std::string::npos)
        << ErrorText(ZEM_IMAP_REFUSED);
    EXPECT_EQ(zemClose(0), 0);
    zemRelease();
    EXPECT_TRUE(peer.Finish()) << peer.failures();

    ScriptedPeer plain;
    plain.Accept()
        .Send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .Expect("A0001 LOGIN zemuser secret\r\n")
        .Send("A0001 OK [CAPABILITY IMAP4rev1] done\r\n")
        .WaitClose();
    ASSERT_EQ(ConnectToPeer(plain), 0);
    // No mailbox is selected on this connection, so the code shows that the missing extension is
    // found first.
    EXPECT_EQ(zemImapMove(0, 4, "Archive"), ZEM_IMAP_NOT_OFFERED);
    EXPECT_EQ(zemImapDelete(0, 4), ZEM_IMAP_NOT_OFFERED);
    zemRelease();
    EXPECT_TRUE(plain.Finish()) << plain.failures();
}

// AUTHENTICATE PLAIN without SASL-IR (the message after the server's "+"), and LIST names
// in modified UTF-7 (RFC 3501 section 5.1.3) given in UTF-8; then XOAUTH2 refused with an
// error challenge (RFC 7628 section 3.2.2), answered so the server can end it.
TEST(ImapPeer, SaslAfterContinuationNamesInModifiedUtf7AndOauthErrors) {
    ScriptedPeer peer;
    peer.Accept()
        .Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n")
        .Expect("A0001 AUTHENTICATE PLAIN\r\n")
        .Send("+ \r\n")
        .Expect("AHplbXVzZXIAc2VjcmV0\r\n")
        .Send("A0001 OK [CAPABILITY IMAP4rev1] done\r\n")
        .Expect("A0002 LIST \"\" \"*\"\r\n")
        .Send("* LIST (\\HasNoChildren \\Junk) \"/\" \"&AMQ-rger\"\r\n* LIST (\\Noselect) NIL Flat\r\n"
              "* LIST () \"/\" {8}\r\nA&-B/Caf\r\nA0002 OK done\r\n")
        .WaitClose();
    ASSERT_EQ(ConnectToPeer(peer), 0);
    char list[256];
    // Each line is name, delimiter and attributes parted by tabs. &AMQ- becomes the UTF-8 bytes
    // 0xc3 0x84 and &- a plain ampersand; the NIL delimiter and the empty attribute list leave
    // their fields empty. The third name comes as a literal of 8 bytes, A&-B/Caf, and is decoded
    // like the quoted one.
    const std::string expected = "\xc3\x84rger\t/\t\\HasNoChildren \\Junk\nFlat\t\t\\Noselect\nA&B/Caf\t/\t\n";
    EXPECT_EQ(zemImapList(0, list, sizeof list), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(list), expected);
    zemRelease();
    EXPECT_TRUE(peer.Finish()) << peer.failures();

    ScriptedPeer oauth;
    // ReadLine takes the first command unjudged, as its prefix is checked at the end. The client
    // answers the error challenge with an empty line; the tagged NO follows only then.
    oauth.Accept()
        .Send("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] ready\r\n")
        .ReadLine()
        .Send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")
        .Expect("\r\n")
        .Send("A0001 NO [AUTHENTICATIONFAILED] bad token\r\n")
        .WaitClose();
    oauth.Start();
    ASSERT_EQ(zemAttach(1), 1);
    zemIntegerParam(0, ZEM_IMAP_PORT, oauth.port());
    zemStringParam(0, ZEM_OAUTH_TOKEN, "tok");
    EXPECT_EQ(zemImapConnect(0, "127.0.0.1", "zemuser", ""), ZEM_IMAP_REFUSED);
    EXPECT_NE(ErrorText(ZEM_IMAP_REFUSED).find("{\"status\":\"401\"}"), std::string::npos) << ErrorText(ZEM_IMAP_REFUSED);
    zemRelease();
    EXPECT_TRUE(oauth.Finish()) << oauth.failures();
    ASSERT_FALSE(oauth.lines().empty());
    EXPECT_EQ(oauth.lines()[0].rfind("A0001 AUTHENTICATE XOAUTH2 ", 0), 0u) << oauth.lines()[0];
}

// A server without LITERAL+: the message follows the server's "+" (RFC 3501 section 7.5).
TEST(ImapPeer, AppendWaitsForTheContinuation) {
    ScriptedPeer peer;
    // The log-in's OK carries no capability list, so the client asks for it before APPEND. {12}
    // counts "Subject: a" and CRLF; the further CRLF ends the command and is not part of the
    // message.
    peer.Accept()
        .Send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .Expect("A0001 LOGIN zemuser secret\r\n")
        .Send("A0001 OK done\r\n")
        .Expect("A0002 CAPABILITY\r\n")
        .Send("* CAPABILITY IMAP4rev1 UIDPLUS\r\nA0002 OK done\r\n")
        .Expect("A0003 APPEND Sent (\\Seen) {12}\r\n")
        .Send("+ go ahead\r\n")
        .Expect("Subject: a\r\n")
        .Expect("\r\n")
        .Send("A0003 OK [APPENDUID 5 9] done\r\n")
        .WaitClose();
    ASSERT_EQ(ConnectToPeer(peer), 0);
    // The -1 has the length taken from the terminator. The result 9 is the UID from APPENDUID 5 9,
    // where 5 is the UIDVALIDITY of Sent.
    EXPECT_EQ(zemImapAppend(0, "Sent", "\\Seen", "Subject: a\r\n", -1), 9);
    zemRelease();
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

}  // namespace
}  // namespace zemtest
