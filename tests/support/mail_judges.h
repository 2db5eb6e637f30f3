// Other programs' readings of a message, for judging what zem composes and saves: Python's
// email package (policy default) and GMime 3 each say what a mail reader sees (tree,
// Subject, inline texts, attachments with their decoded names and bytes, parser defects),
// and a checker of our own lists the broken line and header rules (tests/judges/).
#pragma once

#include <string>
#include <vector>

namespace zemtest {

struct JudgedPart {
    std::string type;   // e.g. "application/pdf"
    bool named = false; // the part carries a file name
    std::string name;   // UTF-8, after RFC 2231 / RFC 2047 decoding
    std::string bytes;  // decoded content
};

struct MailView {
    bool ran = false;                 // the judge ran and printed a tree
    std::string tree;                 // "multipart/mixed[text/plain,image/png]"
    std::string subject;              // decoded, UTF-8
    std::vector<std::pair<std::string, std::string>> texts;  // inline text parts: type, UTF-8
    std::vector<JudgedPart> attachments;
    // The mailboxes of From, To, CC and Reply-To: "field: display name <address>", the name
    // decoded (UTF-8), "" when it has none.
    std::vector<std::string> addresses;
    std::vector<std::string> defects;  // parser defects or warnings, and anything unexpected
    std::string output;                // what the judge printed (for failure messages)
};

enum class Judge { kPython, kGmime };
const char *JudgeName(Judge judge);

// What `judge` sees in the message file at `path`.
MailView JudgeView(Judge judge, const std::string &path);

// The MIME tree as maildrop's reformime reads the message at `path`, written as MailView's
// tree ("multipart/mixed[text/plain,image/png]"); "" when reformime did not run.
std::string ReformimeTree(const std::string &path);

// The broken line and header rules of the message at `path` (empty: none); a message
// that could not be checked gives one entry saying so.
std::vector<std::string> CheckWireRules(const std::string &path);

// "" when both views have the same tree, Subject, texts and attachments (names and
// bytes); else a short account of the first difference.
std::string CompareViews(const MailView &a, const MailView &b);

// Lines joined for a failure message.
std::string JoinLines(const std::vector<std::string> &lines);

}  // namespace zemtest
