// The interpreters over the reader's items: capability records, the mailbox data of
// SELECT, LIST entries, SEARCH and ESEARCH UIDs into a caller buffer, FETCH items and the
// framing of a body literal. Each transcript is fed whole and split at every offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/capabilities.h"
#include "imap/imap_codes.h"
#include "imap/responses.h"
#include "imap/uid_sets.h"

namespace zem {
namespace {

// What one transcript left behind. `in` is the interpreter's state after the last item, while
// `listed` and `body` gather what that state does not keep from one step to the next. `rc` is the
// reader's last code: 0 when the text was read to its end, negative when the reader failed.
struct Outcome {
    ImapInterpreter in;
    std::vector<ImapMeaning> meanings;  // every meaning but kNothing and the body pieces
    std::string body;                   // the bytes of the body sections
    std::vector<ListEntry> listed;
    int32_t rc = 0;
};

// Feeds `text` in two pieces split at `split` (the whole at 0) through a reader and an
// interpreter; the UIDs go to `uids` when it is given.
Outcome Interpret(const std::string &text, size_t split = 0, UidList *uids = nullptr) {
    Outcome out;
    // Set before the start, so StartImapInterpreter must leave the pointer alone; the SEARCH tests
    // would otherwise find their buffers empty. The list stays the caller's and must outlive the
    // call.
    out.in.uids = uids;
    StartImapInterpreter(out.in);
    ImapReader reader;
    StartImapReader(reader);
    // A split at 0 feeds the text once, not an empty piece followed by the whole.
    const std::vector<std::string> pieces =
        split == 0 ? std::vector<std::string>{text} : std::vector<std::string>{text.substr(0, split), text.substr(split)};
    for (const std::string &piece : pieces) {
        int32_t at = 0;
        for (;;) {
            int32_t used = 0;
            ImapItem item;
            out.rc = ReadImapItem(reader, piece.data() + at, static_cast<int32_t>(piece.size()) - at, &used, item);
            at += used;
            // 0 and a failure both leave the inner loop; the check after it tells them apart, so
            // that nothing more is fed to a failed reader.
            if (out.rc <= 0) break;
            // Interpreted before the next read, because `item` is filled anew each time round. The
            // reader goes along since the kind and the tag of the response are kept there.
            const ImapMeaning meaning = InterpretImapItem(out.in, reader, item);
            if (meaning == ImapMeaning::kBodyBytes || meaning == ImapMeaning::kBodyText) {
                // Copied by length, as the bytes of a body need not end in a NUL and the pieces
                // are gone when this function returns.
                out.body.append(item.text, item.length);
            }
            // `in.list` has room for one entry, so it is copied at the moment it is reported;
            // afterwards only the last LIST would be left.
            if (meaning == ImapMeaning::kListed) out.listed.push_back(out.in.list);
            // kBodyBytes is left out because the number of such pieces depends on the split, and
            // the tests compare this list for equality at each offset. kBodyText goes into `body`
            // and is recorded here as well.
            if (meaning != ImapMeaning::kNothing && meaning != ImapMeaning::kBodyBytes) out.meanings.push_back(meaning);
        }
        if (out.rc < 0) break;
    }
    return out;
}

// Runs `check` on the outcome of the whole text and of every split.
template <typename Check>
void EverySplit(const std::string &text, Check check) {
    // Starts at 0, the whole text, and stops at size - 1, so a text of n bytes is read n times,
    // each time with a fresh reader and interpreter. An ASSERT inside `check` leaves only that
    // call; the remaining splits still run.
    for (size_t split = 0; split < text.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        check(Interpret(text, split));
    }
}

TEST(ImapCapabilities, ReadFromTheResponseAndFromTheGreetingCode) {
    const std::string response =
        "* CAPABILITY IMAP4rev1 IMAP4rev2 STARTTLS LOGINDISABLED AUTH=PLAIN auth=xoauth2 AUTH=OAUTHBEARER SASL-IR "
        "ENABLE UTF8=ACCEPT ID MOVE UIDPLUS LITERAL+ LITERAL- IDLE ESEARCH CONDSTORE SPECIAL-USE X-UNKNOWN\r\n";
    // One name is written "auth=xoauth2" to show that case does not matter, and X-UNKNOWN must be
    // passed over without spoiling the names before it.
    EverySplit(response, [](const Outcome &out) {
        const ImapCapabilities &c = out.in.capabilities;
        EXPECT_TRUE(c.imap4rev1 && c.imap4rev2 && c.startTls && c.loginDisabled && c.authPlain && c.authXoauth2 &&
                    c.authOauthBearer && c.saslIr && c.enable && c.utf8Accept && c.id && c.move && c.uidPlus &&
                    c.literalPlus && c.literalMinus && c.idle && c.esearch && c.condStore && c.specialUse);
    });
    // The code in a greeting fills the same record as the CAPABILITY response. The status and the
    // text of this untagged line land in `completion` as well.
    const Outcome greeting = Interpret("* OK [CAPABILITY IMAP4rev1 LITERAL+ STARTTLS AUTH=PLAIN] ready\r\n");
    EXPECT_TRUE(greeting.in.capabilities.imap4rev1 && greeting.in.capabilities.startTls &&
                greeting.in.capabilities.authPlain && greeting.in.capabilities.literalPlus);
    EXPECT_FALSE(greeting.in.capabilities.move || greeting.in.capabilities.loginDisabled);
    EXPECT_EQ(greeting.in.completion.status, ImapStatus::kOk);
    EXPECT_STREQ(greeting.in.completion.text, "ready");
    // A new listing replaces the old one (after STARTTLS, RFC 3501 section 6.2.1).
    const Outcome again = Interpret("* CAPABILITY IMAP4rev1 LOGINDISABLED STARTTLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n");
    // Both flags were set by the first listing and are missing from the second, so the record must
    // be cleared before a listing is read. Merely adding names would leave LOGINDISABLED in force.
    EXPECT_FALSE(again.in.capabilities.loginDisabled || again.in.capabilities.startTls);
    EXPECT_TRUE(again.in.capabilities.authPlain);
}

TEST(ImapCapabilities, AListCutShortLeavesItsLastNameOut) {
    ImapCapabilities c;
    const char text[] = "IMAP4rev1 MOVE IDLE";
    // The length stops inside IDLE, and the last argument says that the list was cut. What follows
    // the last blank, here "I", may be part of a longer name and is not looked up.
    ReadImapCapabilityList(c, text, 16, true);  // "IMAP4rev1 MOVE I"
    EXPECT_TRUE(c.imap4rev1 && c.move);
    // "ID" is a full name by itself, yet with the cut flag it could as well be the beginning of
    // IDLE, so neither flag may be set.
    ReadImapCapabilityList(c, "ID", 2, true);  // may be the start of IDLE
    EXPECT_FALSE(c.id || c.idle);
}

TEST(ImapResponses, SelectDataAndTheTaggedCompletion) {
    const std::string select =
        "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
        "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted.\r\n"
        "* 172 EXISTS\r\n* 1 RECENT\r\n"
        "* OK [UNSEEN 12] Message 12 is first unseen\r\n"
        "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
        "* OK [UIDNEXT 4392] Predicted next UID\r\n"
        "* OK [HIGHESTMODSEQ 715194045007] Highest\r\n"
        "A0003 OK [READ-ONLY] EXAMINE completed\r\n";
    // The untagged lines only fill `mailbox` and are reported as kNothing. The caller learns from
    // the one kCompleted, at the tagged line, that the record is ready to be read.
    EverySplit(select, [](const Outcome &out) {
        const MailboxStatus &box = out.in.mailbox;
        EXPECT_EQ(out.rc, 0);
        // The has flags tell a value that was sent from one that was not; a 0 alone would not say
        // which.
        EXPECT_TRUE(box.hasExists && box.hasUidValidity && box.hasUidNext && box.hasHighestModSeq && box.readOnly);
        EXPECT_EQ(box.exists, 172u);
        EXPECT_EQ(box.recent, 1u);
        // Above 2147483647, so it would not survive a signed 32-bit number; the mod-sequence below
        // needs 64 bits.
        EXPECT_EQ(box.uidValidity, 3857529045u);
        EXPECT_EQ(box.uidNext, 4392u);
        EXPECT_EQ(box.highestModSeq, 715194045007ull);
        // The flags of the FLAGS response come as separate atoms and are joined again with single
        // blanks. PERMANENTFLAGS comes as the arguments of a code, with its parentheses, which
        // must be gone from the record.
        EXPECT_STREQ(box.flags, "\\Answered \\Flagged \\Deleted \\Seen \\Draft");
        EXPECT_STREQ(box.permanentFlags, "\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*");
        ASSERT_EQ(out.meanings, std::vector<ImapMeaning>{ImapMeaning::kCompleted});
        EXPECT_TRUE(out.in.completion.tagged);
        EXPECT_STREQ(out.in.completion.tag, "A0003");
        EXPECT_EQ(out.in.completion.code, ImapCode::kReadOnly);
        EXPECT_STREQ(out.in.completion.text, "EXAMINE completed");
    });
    // A UIDVALIDITY of 0 or of more than 32 bits is none (RFC 3501 section 2.3.1.1).
    EXPECT_FALSE(Interpret("* OK [UIDVALIDITY 0] x\r\n").in.mailbox.hasUidValidity);
    // 4294967296 is one more than 32 bits can hold. Cut down to 32 bits it would become 0, so it
    // has to be refused by its range.
    EXPECT_FALSE(Interpret("* OK [UIDVALIDITY 4294967296] x\r\n").in.mailbox.hasUidValidity);
}

TEST(ImapResponses, CompletionsWithTheirCodes) {
    // One completion line and what it must leave in `completion`. A `meaning` of kNothing stands
    // for a line that is recorded but not reported, such as PREAUTH.
    struct Row {
        std::string text;
        ImapStatus status;
        ImapCode code;
        const char *args;
        ImapMeaning meaning;
    };
    const Row rows[] = {
        {"A0002 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", ImapStatus::kNo,
         ImapCode::kAuthenticationFailed, "", ImapMeaning::kCompleted},
        {"A0009 NO [TRYCREATE] Mailbox doesn't exist: Archive\r\n", ImapStatus::kNo, ImapCode::kTryCreate, "",
         ImapMeaning::kCompleted},
        {"A0004 OK [APPENDUID 38505 3955] APPEND completed\r\n", ImapStatus::kOk, ImapCode::kAppendUid, "38505 3955",
         ImapMeaning::kCompleted},
        {"A0005 BAD Error in IMAP command\r\n", ImapStatus::kBad, ImapCode::kNone, "", ImapMeaning::kCompleted},
        {"A0006 OK [X-SOMETHING a b] fine\r\n", ImapStatus::kOk, ImapCode::kOther, "a b", ImapMeaning::kCompleted},
        {"* BYE [ALERT] Server shutting down\r\n", ImapStatus::kBye, ImapCode::kAlert, "", ImapMeaning::kBye},
        {"* PREAUTH [CAPABILITY IMAP4rev2] logged in\r\n", ImapStatus::kPreauth, ImapCode::kCapability, "IMAP4rev2",
         ImapMeaning::kNothing},
        {"+ Ready for literal data\r\n", ImapStatus::kNone, ImapCode::kNone, "", ImapMeaning::kContinue},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const Outcome out = Interpret(row.text);
        // A continuation has neither a status nor a code, so both must read as kNone. An unknown
        // code such as X-SOMETHING becomes kOther, with its arguments kept, while a line with no
        // bracket has kNone.
        EXPECT_EQ(out.in.completion.status, row.status);
        EXPECT_EQ(out.in.completion.code, row.code);
        EXPECT_STREQ(out.in.completion.codeArgs, row.args);
        // Interpret drops kNothing, so such a row has to be compared with an empty list.
        EXPECT_EQ(out.meanings, row.meaning == ImapMeaning::kNothing ? std::vector<ImapMeaning>{}
                                                                      : std::vector<ImapMeaning>{row.meaning});
    }
    // Only some codes have a phrase. For one that merely carries data, such as kUidNext, the
    // result is an empty string and not null, so it can be used as it is.
    EXPECT_STREQ(ImapCodeMeaning(ImapCode::kAuthenticationFailed), "the user name or the password was not accepted");
    EXPECT_STREQ(ImapCodeMeaning(ImapCode::kUidNext), "");
}

TEST(ImapResponses, ListEntriesWithSpecialUseAndTheirNames) {
    const std::string list =
        "* LIST (\\HasNoChildren) \".\" INBOX\r\n"
        "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n"
        "* LIST (\\Noselect \\HasChildren) NIL \"&AMQ-rger\"\r\n"
        "* LIST (\\Trash \\Junk \\Drafts \\Archive \\All \\Flagged \\Subscribed) \"\\\\\" {7}\r\nTr\"a sh\r\n"
        "* LIST (\\HasNoChildren) \"/\" Archive (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n"
        "A0002 OK List completed\r\n";
    // The five entries give the mailbox name as an atom, a quoted string and a literal. The
    // literal {7} counts Tr"a sh, whose quote and blank are plain bytes there.
    EverySplit(list, [](const Outcome &out) {
        // An ASSERT, since the lines below index the entries and must not run when one is missing.
        ASSERT_EQ(out.listed.size(), 5u);
        EXPECT_EQ(out.listed[0].attributes, kListHasNoChildren);
        EXPECT_EQ(out.listed[0].delimiter, '.');
        EXPECT_STREQ(out.listed[0].name.text, "INBOX");
        EXPECT_EQ(out.listed[1].attributes, kListHasNoChildren | kListSent);
        EXPECT_STREQ(out.listed[1].name.text, "Sent Items");
        EXPECT_EQ(out.listed[2].attributes, kListNoSelect | kListHasChildren);
        // A NIL delimiter means that there is no hierarchy and is kept as 0, which no delimiter
        // sent as a character in these rows can be confused with.
        EXPECT_EQ(out.listed[2].delimiter, 0);
        // The name is kept as the server sent it; the encoded form is not turned into readable
        // text at this level.
        EXPECT_STREQ(out.listed[2].name.text, "&AMQ-rger");
        EXPECT_EQ(out.listed[3].attributes,
                  kListTrash | kListJunk | kListDrafts | kListArchive | kListAll | kListFlagged | kListSubscribed);
        // The source text is escaped twice: C++ leaves two backslashes between the quotes on the
        // wire, and the reader makes one of them.
        EXPECT_EQ(out.listed[3].delimiter, '\\');
        EXPECT_STREQ(out.listed[3].name.text, "Tr\"a sh");
        // The nested list after this name is extra data and must be passed over, leaving the name
        // whole.
        EXPECT_STREQ(out.listed[4].name.text, "Archive");
        EXPECT_EQ(out.meanings.back(), ImapMeaning::kCompleted);
    });
    // The first line lacks the list of attributes, the second has a delimiter of two characters.
    // Each is reported as kUnreadable, and since the reader itself has not failed, the line after
    // it is still read.
    const Outcome broken = Interpret("* LIST \\Sent \"/\" x\r\n* LIST () \"//\" x\r\n");
    EXPECT_EQ(broken.meanings, (std::vector<ImapMeaning>{ImapMeaning::kUnreadable, ImapMeaning::kUnreadable}));
    const Outcome longName = Interpret("* LIST () \"/\" {2000}\r\n" + std::string(2000, 'n') + "\r\n");
    // A name beyond the bound is still listed, but marked. A caller must look at `cut` before
    // using it, because the shortened name would denote another mailbox.
    EXPECT_TRUE(longName.listed.at(0).name.cut);
    EXPECT_EQ(longName.listed.at(0).name.length, kImapMailboxChars);
}

TEST(ImapResponses, SearchAndEsearchUidsIntoTheCallersBuffer) {
    struct Row {
        std::string text;
        std::string uids;
        int32_t length;
    };
    // Only ALL adds UIDs; the numbers after MIN, MAX and COUNT and the MODSEQ list do not. A range
    // may run backwards: 9:7,3 is read as 7 to 9 and then 3, so the order of the parts is kept and
    // nothing is sorted.
    const Row rows[] = {
        {"* SEARCH 2 84 882\r\n", "2 84 882", 8},
        {"* SEARCH\r\n", "", 0},
        {"* SEARCH 4 7 (MODSEQ 917162500)\r\n", "4 7", 3},
        {"* ESEARCH (TAG \"A0005\") UID ALL 1:5,7 COUNT 6\r\n", "1 2 3 4 5 7", 11},
        {"* ESEARCH (TAG \"A0005\") UID COUNT 0\r\n", "", 0},
        {"* ESEARCH UID MIN 3 ALL 9:7,3 MAX 9\r\n", "7 8 9 3", 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        for (size_t split = 0; split < row.text.size(); ++split) {
            char buffer[64];
            UidList uids;
            // Started anew for each split, since a list goes on growing. The buffer is not
            // initialised, so the rows without UIDs also show that an empty list is terminated.
            StartUidList(uids, buffer, sizeof buffer);
            const Outcome out = Interpret(row.text, split, &uids);
            EXPECT_EQ(out.rc, 0);
            EXPECT_EQ(std::string(buffer), row.uids);
            // The length leaves out the terminator: "2 84 882" counts 8.
            EXPECT_EQ(UidListLength(uids), row.length);
        }
    }
    char buffer[16];
    UidList uids;
    StartUidList(uids, buffer, sizeof buffer);
    // A word that is no number makes the whole response unreadable; it is not skipped to reach the
    // 3.
    EXPECT_EQ(Interpret("* SEARCH 1 x 3\r\n", 0, &uids).meanings, std::vector<ImapMeaning>{ImapMeaning::kUnreadable});
    StartUidList(uids, buffer, sizeof buffer);
    // 0 is no UID, so a range that touches it is refused, even though ranges may be given
    // backwards.
    EXPECT_EQ(Interpret("* ESEARCH UID ALL 1:0\r\n", 0, &uids).meanings,
              std::vector<ImapMeaning>{ImapMeaning::kUnreadable});
}

// The buffer holds whole numbers only; the length counts the whole text, also of a range
// far larger than the buffer, without visiting each number.
TEST(ImapUidSets, CountedLikeSnprintf) {
    // `size` is the room with the terminator; `kept`, `length` and `count` are the text that
    // fitted, the length of the full text and the number of UIDs. For 8:12 the full text "8 9 10
    // 11 12" is 12 long. In 6 bytes "8 9" fits, as "8 9 10" would need 7.
    struct Row {
        const char *set;
        int32_t size;
        const char *kept;
        int64_t length;
        uint64_t count;
        int32_t rc;
    };
    // For 1:4294967295 the digits add up to 41838561849 and the blanks between the numbers to
    // 4294967294, together 46133529143. Such a length has to be summed by groups of numbers with
    // equally many digits. In "1,,2" the 1 was added before the fault and stays, so a caller must
    // go by the return code and not by the list.
    const Row rows[] = {
        {"1:5,7", 64, "1 2 3 4 5 7", 11, 6, 0},
        {"1:5,7", 8, "1 2 3 4", 11, 6, 0},
        {"8:12", 6, "8 9", 12, 5, 0},
        {"9,10", 3, "9", 4, 2, 0},
        {"1:4294967295", 10, "1 2 3 4 5", 46133529143, 4294967295u, 0},
        {"4294967295", 11, "4294967295", 10, 1, 0},
        {"5", 0, nullptr, 1, 1, 0},
        {"1,,2", 64, "1", 1, 1, ZEM_IMAP_SYNTAX},
        {"0:3", 64, "", 0, 0, ZEM_IMAP_SYNTAX},
        {"4294967296", 64, "", 0, 0, ZEM_IMAP_SYNTAX},
        {"2:*", 64, "", 0, 0, ZEM_IMAP_SYNTAX},
        {"", 64, "", 0, 0, ZEM_IMAP_SYNTAX},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.set);
        // Filled with other text so that the rows expecting "" prove that the terminator was
        // written.
        char buffer[64] = "unchanged";
        UidList list;
        // A size of 0 goes with a null buffer: nothing is stored, and only the length is counted,
        // as one does to learn the room needed.
        StartUidList(list, row.size == 0 ? nullptr : buffer, row.size);
        EXPECT_EQ(AddUidSet(list, row.set, static_cast<int32_t>(std::string(row.set).size())), row.rc);
        // The row without a buffer has nothing to compare; its length and count are still checked
        // below.
        if (row.kept != nullptr) {
            EXPECT_STREQ(buffer, row.kept);
        }
        EXPECT_EQ(list.length, row.length);
        EXPECT_EQ(list.count, row.count);
    }
}

TEST(ImapResponses, FetchItemsAndTheBodyLiteralFraming) {
    // The body holds a ")", a "* BYE" and a "{5}" on purpose. Taken for syntax, they would close
    // the list, end the session or open another literal; only the count keeps them as data.
    const std::string body = "From: a@example.org\r\nSubject: x\r\n\r\n)* BYE {5}\r\n";
    // Both the size item and the literal's header are made from body.size(), so the text can be
    // changed without counting by hand.
    const std::string fetch = "* 12 FETCH (UID 44 RFC822.SIZE " + std::to_string(body.size()) +
                              " FLAGS (\\Seen $Label1) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
                              "MODSEQ (12121231000) BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n"
                              "A0007 OK Fetch completed.\r\n";
    EverySplit(fetch, [&](const Outcome &out) {
        const FetchData &f = out.in.fetch;
        EXPECT_EQ(out.rc, 0);
        EXPECT_EQ(f.sequence, 12u);
        EXPECT_TRUE(f.hasUid && f.hasSize && f.hasFlags && f.hasDate);
        EXPECT_EQ(f.uid, 44u);
        EXPECT_EQ(f.size, body.size());
        EXPECT_STREQ(f.flags, "\\Seen $Label1");
        EXPECT_STREQ(f.internalDate, "17-Jul-1996 02:44:25 -0700");
        EXPECT_STREQ(f.section, "BODY[]");
        EXPECT_EQ(f.bodySize, body.size());
        // Received and announced size are kept apart, which lets a caller see whether a body came
        // in full.
        EXPECT_EQ(f.bodyReceived, body.size());
        EXPECT_EQ(out.body, body);
        // kBodyEnd comes before kFetched, because items may follow the body: the fetch is complete
        // only when its response ends. A caller that acts on the UID should wait for kFetched.
        EXPECT_EQ(out.meanings, (std::vector<ImapMeaning>{ImapMeaning::kBodyStart, ImapMeaning::kBodyEnd,
                                                          ImapMeaning::kFetched, ImapMeaning::kCompleted}));
    });
    // BODY[HEADER] as a quoted string, a NIL body, and an unsolicited flag change.
    const Outcome header = Interpret("* 3 FETCH (BODY[HEADER] \"X: y\" UID 9)\r\n");
    // A body sent as a quoted string has to reach the caller like a literal, and the UID behind it
    // must still be read.
    EXPECT_EQ(header.body, "X: y");
    EXPECT_STREQ(header.in.fetch.section, "BODY[HEADER]");
    EXPECT_EQ(header.in.fetch.uid, 9u);
    // NIL means that the server has no such section, which is not the same as an empty one, hence
    // a flag of its own.
    EXPECT_TRUE(Interpret("* 3 FETCH (UID 9 BODY[] NIL)\r\n").in.fetch.bodyNil);
    const Outcome flags = Interpret("* 4 FETCH (FLAGS (\\Deleted))\r\n* 5 EXPUNGE\r\n* 6 EXISTS\r\n");
    // These three count the responses, not the numbers in them: EXPUNGE of message 5 and EXISTS
    // with 6 each add 1.
    EXPECT_EQ(flags.in.mailbox.flagChanges, 1u);
    EXPECT_EQ(flags.in.mailbox.expunged, 1u);
    EXPECT_EQ(flags.in.existsSeen, 1u);
    // A literal of no interest (an ENVELOPE's string at the top) is passed over.
    const Outcome other = Interpret("* 3 FETCH (X-OTHER {3}\r\nabc UID 5)\r\n");
    EXPECT_EQ(other.body, "");
    EXPECT_EQ(other.in.fetch.uid, 5u);
    // A UID that is no number, and in the next line items without a list around them, are faults
    // of meaning only: the reader accepts both lines, and the interpreter reports them.
    EXPECT_EQ(Interpret("* 3 FETCH (UID x)\r\n").meanings, std::vector<ImapMeaning>{ImapMeaning::kUnreadable});
    EXPECT_EQ(Interpret("* 3 FETCH UID 5\r\n").meanings, std::vector<ImapMeaning>{ImapMeaning::kUnreadable});
}

TEST(ImapResponses, StatusCounts) {
    // SIZE has no field in the record and must be passed over together with its number.
    EverySplit("* STATUS \"Sent Items\" (MESSAGES 231 UIDNEXT 44292 UIDVALIDITY 7 UNSEEN 3 RECENT 0 "
               "HIGHESTMODSEQ 7011231777 SIZE 99)\r\n",
               [](const Outcome &out) {
                   const MailboxCounts &c = out.in.counts;
                   EXPECT_EQ(out.meanings, std::vector<ImapMeaning>{ImapMeaning::kCounted});
                   EXPECT_STREQ(c.name.text, "Sent Items");
                   // RECENT is sent as 0, so its flag is the only sign that it was sent at all.
                   EXPECT_TRUE(c.hasMessages && c.hasUidNext && c.hasUidValidity && c.hasUnseen && c.hasRecent &&
                               c.hasHighestModSeq);
                   EXPECT_EQ(c.messages, 231u);
                   EXPECT_EQ(c.uidNext, 44292u);
                   EXPECT_EQ(c.uidValidity, 7u);
                   EXPECT_EQ(c.unseen, 3u);
                   EXPECT_EQ(c.highestModSeq, 7011231777ull);
               });
    // The name may be a literal too. Its blank belongs to the name, and the list of counts follows
    // after the five bytes.
    const Outcome literal = Interpret("* STATUS {5}\r\nIN BX (MESSAGES 2)\r\n");
    EXPECT_STREQ(literal.in.counts.name.text, "IN BX");
    EXPECT_EQ(literal.in.counts.messages, 2u);
    EXPECT_EQ(Interpret("* STATUS INBOX (MESSAGES x)\r\n").meanings, std::vector<ImapMeaning>{ImapMeaning::kUnreadable});
    EXPECT_EQ(Interpret("* STATUS INBOX MESSAGES 2\r\n").meanings, std::vector<ImapMeaning>{ImapMeaning::kUnreadable});
}

// UIDPLUS's codes (RFC 4315 section 3) say where an appended, copied or moved message went.
TEST(ImapResponses, AppendUidAndCopyUid) {
    uint32_t validity = 0;
    uint32_t uid = 0;
    EXPECT_TRUE(ReadAppendUid(Interpret("A1 OK [APPENDUID 38505 3955] done\r\n").in.completion, &validity, &uid));
    EXPECT_EQ(validity, 38505u);
    EXPECT_EQ(uid, 3955u);
    // Accepted are exactly two numbers, neither of them 0 as the validity, under the APPENDUID
    // code itself. The rows miss a number, have a validity of 0, have one number too many, carry
    // another code, or carry none.
    for (const char *bad : {"A1 OK [APPENDUID 38505] x\r\n", "A1 OK [APPENDUID 0 3] x\r\n",
                            "A1 OK [APPENDUID 1 2 3] x\r\n", "A1 OK [COPYUID 1 2 3] x\r\n", "A1 OK x\r\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ReadAppendUid(Interpret(bad).in.completion, &validity, &uid));
    }
    // `source` and `destination` are null where the call must fail, since the lists are not
    // compared then.
    struct Row {
        std::string response;
        int32_t rc;
        const char *source;
        const char *destination;
    };
    // The two sets pair up by position, so they must hold equally many UIDs: 304,319:320 and
    // 3956:3958 have three each, and 319 went to 3957. With 304,319 against 3956 the second
    // message would have no place, which is an error. The untagged OK is read like a tagged one.
    const Row rows[] = {
        {"A2 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n", 0, "304 319 320", "3956 3957 3958"},
        {"* OK [COPYUID 432432 42 1000] Moved\r\n", 0, "42", "1000"},
        {"A2 OK [COPYUID 38505 304,319 3956] Done\r\n", ZEM_IMAP_SYNTAX, nullptr, nullptr},
        {"A2 OK [COPYUID 38505 304] Done\r\n", ZEM_IMAP_SYNTAX, nullptr, nullptr},
        {"A2 OK [COPYUID 38505 a b] Done\r\n", ZEM_IMAP_SYNTAX, nullptr, nullptr},
        {"A2 OK [COPYUID 1 " + std::string(300, '1') + " 2] Done\r\n", ZEM_IMAP_LIMIT, nullptr, nullptr},
        {"A2 OK Done\r\n", ZEM_IMAP_SYNTAX, nullptr, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.response);
        char from[64];
        char to[64];
        UidList source;
        UidList destination;
        // Both lists have to be started by the caller before ReadCopyUid adds to them, and anew
        // for each row so that no UIDs are left from the one before.
        StartUidList(source, from, sizeof from);
        StartUidList(destination, to, sizeof to);
        EXPECT_EQ(ReadCopyUid(Interpret(row.response).in.completion, &validity, source, destination), row.rc);
        // After a failure only the code counts; what the lists hold then is left open here.
        if (row.rc == 0) {
            EXPECT_STREQ(from, row.source);
            EXPECT_STREQ(to, row.destination);
        }
    }
}

TEST(ImapResponses, EnabledUtf8) {
    EXPECT_TRUE(Interpret("* ENABLED UTF8=ACCEPT\r\n").in.utf8Enabled);
    // An ENABLED response alone is not enough: the flag is set by the name UTF8=ACCEPT in it, so a
    // server that enabled something else leaves it false.
    EXPECT_FALSE(Interpret("* ENABLED CONDSTORE\r\n").in.utf8Enabled);
}

}  // namespace
}  // namespace zem
