// A connection's exchange over transcripts (greeting, commands, continuation requests,
// untagged responses anywhere, BYE), fed whole and split at every offset; the log-in's
// choice by the capabilities and its command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/exchange.h"
#include "imap/imap_codes.h"
#include "imap/login.h"

namespace zem {
namespace {

// One stretch of reading. `await` selects the Begin or End call made before it; "greeting" and
// "same" make none, because the connection already is in the right state.
struct Step {
    // "greeting", "command", "continue" (a command that takes a "+"), "logout", "idle",
    // "same": the command in flight read on (after its "+" was answered), or "done": IDLE
    // ended, its completion awaited.
    const char *await;
    int32_t expected;   // what TakeImapInput ends the step with
};

// The steps share one stream: each starts at the byte where the one before it stopped. A step with
// a negative result must be the last, since the run ends there.
struct Transcript {
    const char *name;
    std::string server;  // everything the server sends
    std::vector<Step> steps;
    std::string body;  // the body sections' bytes the sink got
};

// `context` is the string set as `sinkContext`. It appends because a split inside a body section
// can deliver that section in several pieces.
int32_t CollectBody(void *context, const ImapInterpreter &, const char *bytes, int32_t length) {
    static_cast<std::string *>(context)->append(bytes, length);
    return 0;
}

// Runs the steps over `server` handed over in two pieces split at `split`; each step's
// result, and the bytes taken when all is done.
std::vector<int32_t> RunTranscript(const Transcript &t, size_t split, std::string *body, size_t *taken) {
    // A fresh connection for each run restarts the tags, which is why the first command of every
    // transcript is answered with A0001.
    ImapConnection connection;
    // The sink is set before the start call; the bodies collected later show that starting the
    // connection keeps it.
    connection.sink = CollectBody;
    connection.sinkContext = body;
    StartImapConnection(connection);
    // A split at 0 or at the full size makes one piece empty, which is the case of the whole
    // stream handed over at once.
    const std::vector<std::string> pieces = {t.server.substr(0, split), t.server.substr(split)};
    std::vector<int32_t> results;
    // The position lives outside the step loop, so bytes left after one step's result are the next
    // step's first input.
    size_t piece = 0;
    int32_t at = 0;
    *taken = 0;
    for (const Step &step : t.steps) {
        const std::string await = step.await;
        if (await == "idle") {
            BeginImapIdle(connection);
        } else if (await == "done") {
            EndImapIdle(connection);
        } else if (await != "greeting" && await != "same") {
            // The first flag allows the server a "+" for this command, the second marks a log-out,
            // during which a BYE is expected and does not end the step with an error.
            BeginImapCommand(connection, await == "continue", await == "logout");
        }
        // Starts as waiting so that the loop is entered. When the pieces run out it stays so, and
        // that is the result the "cut short" transcript expects.
        int32_t rc = kImapWaiting;
        while (rc == kImapWaiting && piece < pieces.size()) {
            // Must be zero before each call, because TakeImapInput adds to the count it is given.
            int32_t used = 0;
            rc = TakeImapInput(connection, pieces[piece].data() + at, static_cast<int32_t>(pieces[piece].size()) - at,
                               &used);
            at += used;
            *taken += static_cast<size_t>(used);
            // Waiting means this piece has nothing more to give, so reading goes on at the start
            // of the next one. With any other result the piece is kept, as it may hold the input
            // of later steps.
            if (rc == kImapWaiting) {
                ++piece;
                at = 0;
            }
        }
        results.push_back(rc);
        // After an error the connection is not read further, so the list of results ends here and
        // its length is compared too.
        if (rc < 0) break;
    }
    return results;
}

TEST(ImapExchange, TranscriptsWholeAndSplitEverywhere) {
    // The last body line looks like a tagged completion. The 31 bytes announced in braces must be
    // taken by count; a reader that looked for lines would end the command inside the body.
    const std::string body = "Subject: x\r\n\r\nA0002 OK inside\r\n";
    // In "idle until done" five untagged lines follow the "+", yet only three steps end with news;
    // the others are read past without ending a step. The two BYE transcripts with a command
    // differ only in whether a log-out is in flight: ZEM_IMAP_BYE without it, an ordinary
    // completion with it.
    const Transcript transcripts[] = {
        {"greeting, capability, login",
         "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA0001 OK done\r\n"
         "A0002 OK [CAPABILITY IMAP4rev1 MOVE] Logged in\r\n",
         {{"greeting", kImapArrived}, {"command", kImapArrived}, {"command", kImapArrived}}, ""},
        {"preauth greeting", "* PREAUTH ready\r\n", {{"greeting", kImapArrived}}, ""},
        {"bye greeting", "* BYE too busy\r\n", {{"greeting", kImapArrived}}, ""},
        {"untagged responses in the middle and a body",
         "* OK hi\r\n* 3 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (UID 7 BODY[] {" +
             std::to_string(body.size()) + "}\r\n" + body + ")\r\n* 2 EXPUNGE\r\nA0001 OK fetched\r\n",
         {{"greeting", kImapArrived}, {"command", kImapArrived}}, body},
        {"authenticate with a continuation", "* OK hi\r\n+ \r\nA0001 NO [AUTHENTICATIONFAILED] nope\r\n",
         {{"greeting", kImapArrived}, {"continue", kImapContinue}, {"same", kImapArrived}}, ""},
        {"bye in the middle of a command", "* OK hi\r\n* 1 FETCH (UID 3)\r\n* BYE shutting down\r\nA0001 OK x\r\n",
         {{"greeting", kImapArrived}, {"command", ZEM_IMAP_BYE}}, ""},
        {"bye before the logout completion", "* OK hi\r\n* BYE logging out\r\nA0001 OK bye\r\n",
         {{"greeting", kImapArrived}, {"logout", kImapArrived}}, ""},
        {"a tagged response of another tag", "* OK hi\r\nA0007 OK x\r\n",
         {{"greeting", kImapArrived}, {"command", ZEM_IMAP_SYNTAX}}, ""},
        {"a continuation not asked for", "* OK hi\r\n+ go on\r\n", {{"greeting", kImapArrived}, {"command", ZEM_IMAP_SYNTAX}}, ""},
        {"a greeting of data", "* 3 EXISTS\r\n", {{"greeting", ZEM_IMAP_SYNTAX}}, ""},
        {"broken data", "* OK hi\r\n* 1 FETCH (UID x)\r\nA0001 OK x\r\n",
         {{"greeting", kImapArrived}, {"command", ZEM_IMAP_SYNTAX}}, ""},
        {"idle until done",
         "* OK hi\r\n+ idling\r\n* 4 EXISTS\r\n* 1 RECENT\r\n* OK still here\r\n* 2 EXPUNGE\r\n"
         "* 3 FETCH (FLAGS (\\Seen))\r\nA0001 OK IDLE terminated\r\n",
         {{"greeting", kImapArrived}, {"idle", kImapContinue}, {"same", kImapNews}, {"same", kImapNews},
          {"same", kImapNews}, {"done", kImapArrived}}, ""},
        {"idle refused", "* OK hi\r\nA0001 BAD no idling\r\n", {{"greeting", kImapArrived}, {"idle", kImapArrived}}, ""},
        {"bye while idling", "* OK hi\r\n+ idling\r\n* BYE autologout\r\n",
         {{"greeting", kImapArrived}, {"idle", kImapContinue}, {"same", ZEM_IMAP_BYE}}, ""},
        {"a second continuation while idling", "* OK hi\r\n+ idling\r\n+ again\r\n",
         {{"greeting", kImapArrived}, {"idle", kImapContinue}, {"same", ZEM_IMAP_SYNTAX}}, ""},
        {"cut short", "* OK hi\r\n* 1 FETCH (BODY[] {10}\r\nabc", {{"greeting", kImapArrived}, {"command", kImapWaiting}},
         "abc"},
    };
    for (const Transcript &t : transcripts) {
        SCOPED_TRACE(t.name);
        std::vector<int32_t> expected;
        for (const Step &step : t.steps) expected.push_back(step.expected);
        // Includes the split at the very end. Every offset must give the same results and body, so
        // no state may depend on where a network read happened to stop. ASSERT stops at the first
        // bad offset instead of reporting hundreds.
        for (size_t split = 0; split <= t.server.size(); ++split) {
            std::string got;
            size_t taken = 0;
            ASSERT_EQ(RunTranscript(t, split, &got, &taken), expected) << "split at " << split;
            ASSERT_EQ(got, t.body) << "split at " << split;
        }
    }
}

// The completion stops the reading: what follows it is left for the next command.
TEST(ImapExchange, LeavesWhatFollowsTheCompletion) {
    ImapConnection connection;
    StartImapConnection(connection);
    const std::string server = "* OK hi\r\nA0001 OK one\r\nA0002 OK two\r\n";
    int32_t used = 0;
    ASSERT_EQ(TakeImapInput(connection, server.data(), static_cast<int32_t>(server.size()), &used), kImapArrived);
    // The greeting line with its line break is 9 bytes; the two completions behind it stay unread,
    // though they were in the same buffer.
    EXPECT_EQ(used, 9);
    BeginImapCommand(connection, false, false);
    // `used` is both the start offset and the counter added to: 9 for the greeting plus 14 for the
    // first completion make 23, where the second completion begins.
    ASSERT_EQ(TakeImapInput(connection, server.data() + used, static_cast<int32_t>(server.size()) - used, &used),
              kImapArrived);
    EXPECT_EQ(server.substr(used), "A0002 OK two\r\n");
    EXPECT_STREQ(connection.interpreter.completion.text, "one");
}

TEST(ImapExchange, VerdictsAndRefusalTexts) {
    struct Row {
        std::string response;
        int32_t verdict;
        const char *text;
    };
    // A response code with a known meaning is explained between the code and the server's own
    // words. An unknown one such as X-OTHER is dropped, and bytes outside printable ASCII become
    // question marks, so the text can be shown anywhere.
    const Row rows[] = {
        {"A1 OK done\r\n", 0, "done"},
        {"A1 NO [TRYCREATE] Mailbox doesn't exist: Archive\r\n", ZEM_IMAP_REFUSED,
         "[TRYCREATE] the target mailbox does not exist: Mailbox doesn't exist: Archive"},
        {"A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", ZEM_IMAP_REFUSED,
         "[AUTHENTICATIONFAILED] the user name or the password was not accepted: Authentication failed."},
        {"A1 NO [X-OTHER] odd \x01\xff\r\n", ZEM_IMAP_REFUSED, "odd ??"},
        {"A1 BAD Error in IMAP command\r\n", ZEM_IMAP_BAD_COMMAND, "Error in IMAP command"},
        {"* BYE Server shutting down\r\n", ZEM_IMAP_BYE, "Server shutting down"},
        {"* PREAUTH welcome\r\n", 0, "welcome"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.response);
        // Reader and interpreter run here without an ImapConnection, so the rows may use the tag
        // A1, which no command was begun with.
        ImapReader reader;
        StartImapReader(reader);
        ImapInterpreter in;
        StartImapInterpreter(in);
        int32_t at = 0;
        ImapItem item;
        // `at` is the offset to read from and also the counter that the call advances. The loop
        // ends when no further whole item is found.
        while (ReadImapItem(reader, row.response.data() + at, static_cast<int32_t>(row.response.size()) - at, &at,
                            item) == 1) {
            InterpretImapItem(in, reader, item);
        }
        EXPECT_EQ(ImapVerdict(in.completion), row.verdict);
        char text[256] = "";
        // The bound leaves out the last byte of the array, which is kept for the terminator.
        AppendImapRefusal(in.completion, text, 0, sizeof text - 1);
        EXPECT_STREQ(text, row.text);
    }
    // Appending starts behind "ab" at offset 2 and may reach offset 7. Of the 7 characters of
    // "[ALERT]" 5 fit, the terminator takes the eighth byte, and the result is the new end, 7.
    char small[8] = "ab";
    ImapCompletion completion;
    completion.code = ImapCode::kAlert;
    EXPECT_EQ(AppendImapRefusal(completion, small, 2, 7), 7);
    EXPECT_STREQ(small, "ab[ALER");
}

TEST(ImapLogin, ChoiceByTheCapabilitiesAndTheConnection) {
    struct Row {
        const char *name;
        bool plain, xoauth2, oauthBearer, loginDisabled;
        ImapLoginChoice choice;
        int32_t rc;
        ImapLoginMethod method;
    };
    // Going by the rows that use them, the first value stands for a token in place of a password,
    // the second for an encrypted connection, and the third for clear text being accepted.
    const ImapLoginChoice tls{false, true, false};
    const ImapLoginChoice clear{false, false, true};
    const ImapLoginChoice unencrypted{false, false, false};
    const ImapLoginChoice token{true, true, false};
    // Disabled log-in rules out only the LOGIN command, so PLAIN is still chosen. On an
    // unencrypted connection not accepted as such, even an offered PLAIN is refused. A token never
    // falls back to a password method: with only PLAIN offered there is no log-in.
    const Row rows[] = {
        {"plain over tls", true, false, false, false, tls, 0, ImapLoginMethod::kPlain},
        {"login when plain is not offered", false, false, false, false, tls, 0, ImapLoginMethod::kLogin},
        {"nothing when login is disabled", false, false, false, true, tls, ZEM_IMAP_NO_LOGIN, ImapLoginMethod::kLogin},
        {"plain though login is disabled", true, false, false, true, tls, 0, ImapLoginMethod::kPlain},
        {"clear text chosen", false, false, false, false, clear, 0, ImapLoginMethod::kLogin},
        {"never a password in the clear unchosen", true, false, false, false, unencrypted, ZEM_IMAP_NO_LOGIN,
         ImapLoginMethod::kLogin},
        {"oauthbearer first", true, true, true, false, token, 0, ImapLoginMethod::kOauthBearer},
        {"xoauth2", true, true, false, false, token, 0, ImapLoginMethod::kXoauth2},
        {"a token and no mechanism for it", true, false, false, false, token, ZEM_IMAP_NO_LOGIN, ImapLoginMethod::kLogin},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ImapCapabilities caps;
        caps.authPlain = row.plain;
        caps.authXoauth2 = row.xoauth2;
        caps.authOauthBearer = row.oauthBearer;
        caps.loginDisabled = row.loginDisabled;
        // The refused rows expect this starting value back, so a refusal may not leave another
        // method behind. Rows that expect kLogin are told apart by `rc`.
        ImapLoginMethod method = ImapLoginMethod::kLogin;
        EXPECT_EQ(ChooseImapLogin(caps, row.choice, &method), row.rc);
        EXPECT_EQ(method, row.method);
    }
}

TEST(ImapLogin, CommandLines) {
    char text[128];
    ImapLine line{text, sizeof text, 0};
    EXPECT_EQ(BuildImapLogin(line, "A0002", "zemuser", "pa ss\"w", false), 0);
    EXPECT_STREQ(text, "A0002 LOGIN zemuser \"pa ss\\\"w\"");
    // Setting the length to 0 rewinds the line for the next build, and it also makes the later
    // check for 0 show that the refused build left nothing.
    line.length = 0;
    EXPECT_EQ(BuildImapLogin(line, "A0002", "zemuser", "x\r\nA0003 DELETE INBOX", false), ZEM_IMAP_BAD_ARGUMENT);
    EXPECT_EQ(line.length, 0);
    EXPECT_EQ(BuildImapLogin(line, "A0002", "zemuser", "gr\xc3\xbc\xc3\x9f", false), kImapLiteralNeeded);

    // The PLAIN message is an empty identity, a NUL, the user, a NUL and the password. The leading
    // NUL makes it empty as a C string, so its length comes from sizeof, less the literal's own
    // terminator: 19 bytes, or 28 characters in base64.
    const char plain[] = "\0zemuser\0zem-secret";
    bool initial = false;
    line.length = 0;
    ASSERT_EQ(BuildImapAuthenticate(line, "A0003", ImapLoginMethod::kPlain, plain, sizeof plain - 1, true, &initial), 0);
    EXPECT_STREQ(text, "A0003 AUTHENTICATE PLAIN AHplbXVzZXIAemVtLXNlY3JldA==");
    EXPECT_TRUE(initial);
    line.length = 0;
    // Without permission for an initial response the line ends at the mechanism, and the data has
    // to follow after the server's "+". `initial` is still true from the call before, so the check
    // proves that it is written.
    ASSERT_EQ(BuildImapAuthenticate(line, "A0003", ImapLoginMethod::kXoauth2, plain, sizeof plain - 1, false, &initial), 0);
    EXPECT_STREQ(text, "A0003 AUTHENTICATE XOAUTH2");
    EXPECT_FALSE(initial);
    line.length = 0;
    // Empty data is sent as "=", since nothing after the mechanism would mean that no initial
    // response was given.
    ASSERT_EQ(BuildImapAuthenticate(line, "A0004", ImapLoginMethod::kPlain, "", 0, true, &initial), 0);
    EXPECT_STREQ(text, "A0004 AUTHENTICATE PLAIN =");
    line.length = 0;
    // The answer to a "+" is the base64 text alone, with no tag or command word.
    ASSERT_EQ(BuildImapSaslResponse(line, plain, sizeof plain - 1), 0);
    EXPECT_STREQ(text, "AHplbXVzZXIAemVtLXNlY3JldA==");
    // The command and mechanism alone take 24 characters, more than the 16 here, and the length
    // goes back to 0, so no part of the credentials is left in a line to send.
    char small[16];
    ImapLine tight{small, sizeof small, 0};
    EXPECT_EQ(BuildImapAuthenticate(tight, "A0003", ImapLoginMethod::kPlain, plain, sizeof plain - 1, true, &initial),
              ZEM_IMAP_LIMIT);
    EXPECT_EQ(tight.length, 0);
}

}  // namespace
}  // namespace zem
