// `zem imap`: lists mailboxes, counts, searches, downloads, deletes and moves mail on an
// IMAP server (RFC 3501, RFC 9051) by UID, in one session per call. Downloads are
// published as `zem pop3 fetch` publishes them: complete, and never over an existing file.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "zem.h"

namespace zemcli {
namespace {

const char kImapCommandName[] = "zem imap";
const char kDefaultMailbox[] = "INBOX";
// The implicit-TLS port of IMAP (RFC 8314 section 7).
constexpr int32_t kImapImplicitTlsPort = 993;
// The first buffer of a search result or a mailbox list; a longer one grows it.
constexpr size_t kFirstListingBytes = 64 << 10;
// The prefix of the state files of `fetch --new`.
const char kStatePrefix[] = "imap-";

const char kImapUsageHead[] =
    "Usage: zem imap [OPTION]... COMMAND [ARGUMENT]...\n"
    "Work with the mailboxes on an IMAP server.\n\n"
    "Commands:\n";
const char kImapUsageOptions[] =
    "\nMessages are named by their UID, which stays the same across sessions as long as the\n"
    "mailbox's UIDVALIDITY does.\n\n"
    "Options:\n"
    "  -s, --server HOST[:PORT]   IMAP server (port 143 by default)\n"
    "  -u, --user NAME            user name\n"
    "      --mailbox NAME         the mailbox to work in (INBOX by default)\n";
const char kImapExitStatus[] =
    "Exit status: 0 done, 64 usage, 66 missing input, 69 unknown host or refused (NO, no\n"
    "such mailbox or message), 73 cannot create a file or directory, 75 temporary failure\n"
    "(connection refused, time-out, connection lost, BYE, incomplete message), 76 protocol\n"
    "error, 77 log-in or certificate refused, 130 interrupted (nothing is kept under its\n"
    "final name).\n";

// The arguments of a `zem imap` command and its options.
struct ImapRequest {
    std::vector<std::string> args;  // the command and its arguments
    std::string mailbox = kDefaultMailbox;
    uint32_t uid = 0;               // --uid, or move's UID; 0: none given
    FetchRequest fetch;
};

// Runs the armed IMAP operation to its end: what its export answers with auto-call on (a
// count, a length, a UID), or the library's negative code.
int32_t DriveImap(int32_t armed) {
    int32_t rc = Drive(armed);
    return rc < 0 ? rc : zemStatistics(kChannel, ZEM_STAT_IMAP_RESULT);
}

// A UID: a decimal number from 1 to 2^32-1 (RFC 3501 section 2.3.1.1).
bool ParseUid(const std::string &text, uint32_t &uid) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long value = strtoull(text.c_str(), nullptr, 10);
    if (value == 0 || value > UINT32_MAX) return false;
    uid = static_cast<uint32_t>(value);
    return true;
}

// A text as part of a file name, distinct texts giving distinct names: letters and digits
// kept, every other byte as %XX.
std::string EscapedName(const std::string &text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
        if (isalnum(ch)) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += kDigits[ch >> 4];
            out += kDigits[ch & 15];
        }
    }
    return out;
}

// Runs an export that writes a text into a buffer and answers its whole length as snprintf
// does, asking again with a bigger buffer while it did not fit. The library's code on
// failure.
int32_t ReadText(int32_t (*ask)(int32_t channel, const char *arg, char *buffer, int32_t size), const char *arg,
                 std::string &text) {
    std::vector<char> buffer(kFirstListingBytes);
    for (;;) {
        const int32_t room = static_cast<int32_t>(buffer.size());
        int32_t length = DriveImap(ask(kChannel, arg, buffer.data(), room));
        if (length < 0) return length;
        if (length < room) {
            text.assign(buffer.data(), static_cast<size_t>(length));
            return 0;
        }
        if (length >= INT32_MAX - 1) return ZEM_BUFFER_TOO_SMALL;
        buffer.resize(static_cast<size_t>(length) + 1);
    }
}

int32_t AskList(int32_t channel, const char *, char *buffer, int32_t size) {
    return zemImapList(channel, buffer, size);
}

// The UIDs of the selected mailbox that match `criteria`, in the server's order.
int32_t SearchUids(const char *criteria, std::vector<uint32_t> &uids) {
    std::string text;
    if (int32_t rc = ReadText(zemImapSearch, criteria, text); rc < 0) return rc;
    uint32_t uid = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find(' ', at), text.size());
        if (ParseUid(text.substr(at, end - at), uid)) uids.push_back(uid);
        at = end + 1;
    }
    return 0;
}

// SELECT, or EXAMINE when `readOnly`, of the request's mailbox: 0, or an exit code (reported).
int Select(const Common &c, const ImapRequest &r, bool readOnly) {
    int32_t rc = DriveImap(zemImapSelect(kChannel, r.mailbox.c_str(), readOnly ? 1 : 0));
    if (rc >= 0) return 0;
    fprintf(stderr, "zem: cannot open the mailbox %s\n", r.mailbox.c_str());
    return Fail(rc, c, "open the mailbox");
}

int RunList(const Common &c, ImapRequest &) {
    std::string text;
    if (int32_t rc = ReadText(AskList, nullptr, text); rc < 0) return Fail(rc, c, "list the mailboxes");
    fputs(text.c_str(), stdout);
    return 0;
}

int RunCount(const Common &c, ImapRequest &r) {
    if (r.args.size() == 2) r.mailbox = r.args[1];
    if (int status = Select(c, r, true)) return status;
    zemImapMailbox info{};
    zemImapMailboxInfo(kChannel, &info);
    printf("%u\n", info.exists);
    return 0;
}

int RunSearch(const Common &c, ImapRequest &r) {
    if (int status = Select(c, r, true)) return status;
    std::string criteria;
    for (size_t i = 1; i < r.args.size(); ++i) criteria += (i > 1 ? " " : "") + r.args[i];
    std::vector<uint32_t> uids;
    if (int32_t rc = SearchUids(criteria.c_str(), uids); rc < 0) return Fail(rc, c, "search");
    for (uint32_t uid : uids) printf("%u\n", uid);
    return 0;
}

int NoSuchMessage(const ImapRequest &r, uint32_t uid) {
    fprintf(stderr, "zem: the mailbox %s has no message with UID %u\n", r.mailbox.c_str(), uid);
    return kExitUnavailable;
}

// Downloads message `uid` of the selected mailbox into fetch.dir/name (or "name (2)" ...):
// complete, or not at all.
int FetchOne(const Common &c, const ImapRequest &r, uint32_t uid, const std::string &name) {
    const FetchRequest &f = r.fetch;
    std::string dir = WithoutSlash(f.dir), attachDir = WithoutSlash(f.attachDir.empty() ? f.dir : f.attachDir);
    Download d;
    if (int status = PrepareDownload(d, f, dir, attachDir)) return status;
    zemIntegerParam(kChannel, ZEM_DECODER_STATE, f.raw ? 1 : 0);
    // The message file carries the name PrepareDownload gave it; a raw one needs no undoing.
    const std::string file = d.message.substr(d.work.size() + 1);
    int32_t rc = DriveImap(zemImapFetch(kChannel, uid, file.c_str(), d.work.c_str(),
                                    f.raw ? d.work.c_str() : d.tempAttach.c_str()));
    int status = 0;
    if (rc == ZEM_NO_SUCH_MESSAGE) {
        status = NoSuchMessage(r, uid);
    } else if (rc < 0) {
        status = Fail(rc, c, "fetch a message");
    } else {
        status = PublishDownload(d, f, dir, attachDir, name);
    }
    Discard(d);
    if (status == 0) ReportDownload(d, attachDir);
    return status;
}

std::string MessageFileName(uint32_t uid, const FetchRequest &f) {
    return std::to_string(uid) + (f.raw ? ".raw.eml" : ".eml");
}

// The state files of `fetch --new` for this account, server and mailbox: the name up to
// the UIDVALIDITY, which follows it.
std::string StatePrefix(const Common &c, const ImapRequest &r) {
    int32_t port = c.port ? c.port : kDefaultImapPort;
    return kStatePrefix + EscapedName(c.user) + "@" + EscapedName(c.server) + "_" + std::to_string(port) + "_" +
           EscapedName(r.mailbox) + "_";
}

// Removes the state files of the mailbox under another UIDVALIDITY, saying so: its UIDs no
// longer name the same messages (RFC 3501 section 2.3.1.1).
void ForgetOtherValidities(const std::string &dir, const std::string &prefix, const std::string &current,
                           const ImapRequest &r, const Common &c) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0 || name == current) continue;
        if (name.find('_', prefix.size()) != std::string::npos) continue;  // a longer mailbox name
        if (!c.quiet)
            fprintf(stderr, "zem: the UIDVALIDITY of %s changed (was %s, is %s): every message counts as new\n",
                    r.mailbox.c_str(), name.substr(prefix.size()).c_str(), current.substr(prefix.size()).c_str());
        unlink((dir + "/" + name).c_str());
    }
    closedir(d);
}

// Keeps the UIDs fetched that the mailbox still holds, so the file does not grow for ever.
bool SaveFetched(const std::string &path, const std::set<std::string> &fetched, const std::vector<uint32_t> &onServer) {
    std::string text;
    for (uint32_t uid : onServer)
        if (fetched.count(std::to_string(uid))) text += std::to_string(uid) + "\n";
    return WriteFileAtomically(path, text);
}

int RunFetch(const Common &c, ImapRequest &r) {
    const FetchRequest &f = r.fetch;
    if (int status = Select(c, r, true)) return status;
    if (r.uid) return FetchOne(c, r, r.uid, f.name.empty() ? MessageFileName(r.uid, f) : f.name);
    std::vector<uint32_t> uids;
    if (int32_t rc = SearchUids("ALL", uids); rc < 0) return Fail(rc, c, "list the messages");
    std::string statePath;
    std::set<std::string> fetched;
    if (f.fresh) {
        zemImapMailbox info{};
        zemImapMailboxInfo(kChannel, &info);
        const std::string dir = StateDirectory(), prefix = StatePrefix(c, r);
        const std::string name = prefix + std::to_string(info.uidValidity);
        ForgetOtherValidities(dir, prefix, name, r, c);
        statePath = dir + "/" + name;
        fetched = LoadSeen(statePath);
    }
    int count = 0;
    for (uint32_t uid : uids) {
        if (fetched.count(std::to_string(uid))) continue;
        if (int status = FetchOne(c, r, uid, MessageFileName(uid, f))) return status;
        ++count;
        fetched.insert(std::to_string(uid));
        // Saved after every message: an interruption later fetches only what is left.
        if (f.fresh && !SaveFetched(statePath, fetched, uids)) {
            fprintf(stderr, "zem: cannot write the list of fetched messages %s\n", statePath.c_str());
            return kExitCantCreate;
        }
    }
    if (f.fresh && count == 0) {
        SaveFetched(statePath, fetched, uids);
        if (!c.quiet) fputs("zem: no new messages\n", stderr);
    }
    return 0;
}

// SELECT of the request's mailbox, and a check that it holds message r.uid: UID EXPUNGE
// and UID MOVE of a UID that is not there succeed without doing anything (RFC 4315
// section 2.1), which the tool must not report as done. 0, or an exit code (reported).
int SelectHolding(const Common &c, const ImapRequest &r) {
    if (int status = Select(c, r, false)) return status;
    std::vector<uint32_t> uids;
    const std::string criteria = "UID " + std::to_string(r.uid);
    if (int32_t rc = SearchUids(criteria.c_str(), uids); rc < 0) return Fail(rc, c, "search");
    if (!uids.empty()) return 0;
    return NoSuchMessage(r, r.uid);
}

int RunDelete(const Common &c, ImapRequest &r) {
    if (int status = SelectHolding(c, r)) return status;
    int32_t rc = DriveImap(zemImapDelete(kChannel, r.uid));
    return rc < 0 ? Fail(rc, c, "delete a message") : 0;
}

int RunMove(const Common &c, ImapRequest &r) {
    if (int status = SelectHolding(c, r)) return status;
    int32_t rc = DriveImap(zemImapMove(kChannel, r.uid, r.args[2].c_str()));
    return rc < 0 ? Fail(rc, c, "move a message") : 0;
}

// Adds the flags, or removes them when the first starts with '-' ("+\\Seen", "-\\Flagged $Done").
int RunFlag(const Common &c, ImapRequest &r) {
    std::string flags;
    for (size_t i = 1; i < r.args.size(); ++i) flags += (i > 1 ? " " : "") + r.args[i];
    const bool remove = flags[0] == '-';
    if (flags[0] == '+' || flags[0] == '-') flags.erase(0, 1);
    if (int status = SelectHolding(c, r)) return status;
    int32_t rc = DriveImap(zemImapStore(kChannel, r.uid, flags.c_str(), remove ? 1 : 0));
    return rc < 0 ? Fail(rc, c, "flag a message") : 0;
}

// APPEND of a message file (line ends made CR LF, RFC 5322 section 2.1) to a mailbox;
// prints the UID the server gave it, when it names one (RFC 4315 section 3).
int RunAppend(const Common &c, ImapRequest &r) {
    std::string text, message;
    if (!ReadFile(r.args[2], text)) {
        fprintf(stderr, "zem: cannot read %s: %s\n", r.args[2].c_str(), strerror(errno));
        return kExitNoInput;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) message += '\r';
        message += text[i];
    }
    if (message.size() > static_cast<size_t>(INT32_MAX)) {
        fprintf(stderr, "zem: %s is too large to append\n", r.args[2].c_str());
        return kExitDataErr;
    }
    int32_t rc = DriveImap(zemImapAppend(kChannel, r.args[1].c_str(), nullptr, message.data(),
                                         static_cast<int32_t>(message.size())));
    if (rc < 0) return Fail(rc, c, "append a message");
    if (rc > 0) printf("%d\n", rc);
    return 0;
}

// Waits for new mail in the mailbox (IDLE, RFC 2177) until stopped, printing the UID of
// each message that arrives, one a line, as soon as it is there.
int RunIdle(const Common &c, ImapRequest &r) {
    if (int status = Select(c, r, true)) return status;
    zemImapMailbox info{};
    zemImapMailboxInfo(kChannel, &info);
    uint32_t next = info.uidNext ? info.uidNext : 1;
    for (;;) {
        int32_t rc = DriveImap(zemImapIdle(kChannel, 0));
        if (rc < 0) return Fail(rc, c, "wait for new mail");
        if (rc == 0) continue;
        // "*" names the highest UID even below `next` (RFC 3501 section 6.4.8): filtered.
        std::vector<uint32_t> uids;
        const std::string criteria = "UID " + std::to_string(next) + ":*";
        if (int32_t found = SearchUids(criteria.c_str(), uids); found < 0) return Fail(found, c, "search");
        for (uint32_t uid : uids) {
            if (uid < next) continue;
            printf("%u\n", uid);
            next = uid + 1;
        }
        fflush(stdout);
    }
}

// What a command takes after its name.
enum class ImapArguments {
    kNone,             // list
    kOptionalMailbox,  // count [MAILBOX]
    kCriteria,         // search CRITERIA...
    kSelector,         // fetch: one of --uid, --all and --new
    kUidOption,        // delete --uid UID
    kUidAndFlags,      // flag --uid UID [+|-]FLAGS...
    kUidAndMailbox,    // move UID MAILBOX
    kMailboxAndFile    // append MAILBOX FILE
};

struct ImapVerb {
    const char *name;
    ImapArguments arguments;
    int (*run)(const Common &c, ImapRequest &r);
    const char *help;  // its lines in the help
};

const ImapVerb kImapVerbs[] = {
    {"list", ImapArguments::kNone, RunList,
     "  list                       every mailbox: its name, a TAB, the hierarchy delimiter, a\n"
     "                             TAB and its attributes (\\Sent, \\Trash, \\HasChildren ...)\n"},
    {"count", ImapArguments::kOptionalMailbox, RunCount,
     "  count [MAILBOX]            number of messages in MAILBOX (the --mailbox one by default)\n"},
    {"search", ImapArguments::kCriteria, RunSearch,
     "  search CRITERIA...         the UIDs of the messages that match, one a line (search keys\n"
     "                             of RFC 3501 section 6.4.4: ALL, UNSEEN, SINCE 1-Jan-2027 ...)\n"},
    {"fetch", ImapArguments::kSelector, RunFetch,
     "  fetch --uid UID | --all | --new  --dir DIR [--attach-dir DIR] [--raw] [--name FILE]\n"
     "                             download message UID (into DIR/UID.eml, or DIR/FILE), every\n"
     "                             message, or the messages not fetched before (their UIDs are\n"
     "                             kept per account, server, mailbox and UIDVALIDITY); the\n"
     "                             message stays unseen; --raw saves the message itself\n"},
    {"delete", ImapArguments::kUidOption, RunDelete,
     "  delete --uid UID           delete message UID (UID EXPUNGE: other deleted messages stay)\n"},
    {"move", ImapArguments::kUidAndMailbox, RunMove,
     "  move UID MAILBOX           move message UID to MAILBOX\n"},
    {"append", ImapArguments::kMailboxAndFile, RunAppend,
     "  append MAILBOX FILE        store the message in FILE in MAILBOX; prints its new UID\n"},
    {"idle", ImapArguments::kNone, RunIdle,
     "  idle                       wait for new mail until stopped, printing the UID of each\n"
     "                             new message, one a line\n"},
    {"flag", ImapArguments::kUidAndFlags, RunFlag,
     "  flag --uid UID [+|-]FLAGS...  add the flags to message UID (\\Seen, \\Flagged, \\Answered,\n"
     "                             \\Draft, keywords such as $Done), or remove them after '-'\n"
     "                             (after --, as in flag --uid 7 -- -\\Seen)\n"},
};

void PrintImapHelp() {
    fputs(kImapUsageHead, stdout);
    for (const ImapVerb &v : kImapVerbs) fputs(v.help, stdout);
    fputs(kImapUsageOptions, stdout);
    PrintCommonHelp(stdout, kImapImplicitTlsPort);
    fputs("\n", stdout);
    fputs(kImapExitStatus, stdout);
}

const ImapVerb *FindVerb(const std::string &name) {
    for (const ImapVerb &v : kImapVerbs)
        if (name == v.name) return &v;
    return nullptr;
}

// Checks the arguments and options of `verb` before any server is asked: kNextOption, or
// kExitUsage (reported).
int CheckImapRequest(const ImapVerb &verb, ImapRequest &r, const std::string &uidText) {
    const FetchRequest &f = r.fetch;
    const bool fetch = verb.arguments == ImapArguments::kSelector;
    const size_t n = r.args.size();
    bool countOk = verb.arguments == ImapArguments::kOptionalMailbox ? n <= 2
                   : verb.arguments == ImapArguments::kCriteria || verb.arguments == ImapArguments::kUidAndFlags
                       ? n >= 2
                   : verb.arguments == ImapArguments::kUidAndMailbox || verb.arguments == ImapArguments::kMailboxAndFile
                       ? n == 3
                                                                     : n == 1;
    if (!countOk) return Usage(kImapCommandName, "wrong number of arguments");
    if (verb.arguments == ImapArguments::kUidAndMailbox && !ParseUid(r.args[1], r.uid))
        return Usage(kImapCommandName, "bad UID");
    const bool takesUid = verb.arguments == ImapArguments::kUidOption || verb.arguments == ImapArguments::kUidAndFlags;
    if (!uidText.empty() && !takesUid && verb.arguments != ImapArguments::kSelector)
        return Usage(kImapCommandName, "--uid goes with fetch, delete and flag");
    if (!uidText.empty() && !ParseUid(uidText, r.uid)) return Usage(kImapCommandName, "bad UID");
    if (takesUid && uidText.empty()) return Usage(kImapCommandName, "delete and flag need --uid UID");
    if (!fetch && (f.all || f.fresh || f.raw || !f.dir.empty() || !f.attachDir.empty() || !f.name.empty()))
        return Usage(kImapCommandName, "--all, --new, --raw, --dir, --attach-dir and --name go with fetch");
    if (!fetch) return kNextOption;
    int selectors = (f.all ? 1 : 0) + (f.fresh ? 1 : 0) + (uidText.empty() ? 0 : 1);
    if (selectors != 1) return Usage(kImapCommandName, "give one of --uid, --all and --new");
    if (!f.name.empty() && uidText.empty())
        return Usage(kImapCommandName, "--name names one message: not with --all or --new");
    if (f.name.find('/') != std::string::npos || f.name == "." || f.name == "..")
        return Usage(kImapCommandName, "--name takes a file name, not a path");
    if (f.name.size() > kMaxNameBytes) return Usage(kImapCommandName, "--name is longer than 255 bytes");
    return kNextOption;
}

int ParseImapOptions(int argc, char **argv, Common &c, ImapRequest &r, std::string &uidText) {
    enum { kDir = 256, kAttachDir, kRaw, kName, kAll, kNew, kUid, kMailbox };
    FetchRequest &f = r.fetch;
    const std::vector<option> longs = {
        {"dir", required_argument, nullptr, kDir},       {"attach-dir", required_argument, nullptr, kAttachDir},
        {"raw", no_argument, nullptr, kRaw},             {"name", required_argument, nullptr, kName},
        {"all", no_argument, nullptr, kAll},             {"new", no_argument, nullptr, kNew},
        {"uid", required_argument, nullptr, kUid},       {"mailbox", required_argument, nullptr, kMailbox},
        {"help", no_argument, nullptr, 'h'}};
    return ParseOptions(argc, argv, "h", longs, c, kImapCommandName, [&](int opt, const char *optarg) {
        switch (opt) {
            case kDir: f.dir = optarg; break;
            case kAttachDir: f.attachDir = optarg; break;
            case kRaw: f.raw = true; break;
            case kName: f.name = optarg; break;
            case kAll: f.all = true; break;
            case kNew: f.fresh = true; break;
            case kUid: uidText = optarg; break;
            case kMailbox: r.mailbox = optarg; break;
            case 'h': PrintImapHelp(); return kExitOk;
            default: return Usage(kImapCommandName, nullptr);
        }
        return kNextOption;
    });
}

}  // namespace

int ImapCommand(int argc, char **argv) {
    Common c;
    c.imap = true;
    ImapRequest r;
    std::string uidText;
    int parsed = ParseImapOptions(argc, argv, c, r, uidText);
    if (parsed != kNextOption) return parsed;
    r.args.assign(argv + optind, argv + argc);
    if (r.args.empty()) return Usage(kImapCommandName, "no command");
    const ImapVerb *verb = FindVerb(r.args[0]);
    if (!verb) return Usage(kImapCommandName, "unknown command");
    if (int status = CheckImapRequest(*verb, r, uidText); status != kNextOption) return status;
    if (int status = FinishCommon(c, kImapCommandName, true)) return status;
    const bool fetch = verb->arguments == ImapArguments::kSelector;
    int status = 0;
    if (fetch) {
        if (r.fetch.dir.empty()) r.fetch.dir = c.dir;
        if (r.fetch.attachDir.empty()) r.fetch.attachDir = c.attachDir;
        if (r.fetch.dir.empty()) return Usage(kImapCommandName, "fetch needs --dir (or an account's dir)");
        // The directories are checked before any server is contacted.
        if (!CheckOutputDir(r.fetch.dir, "message directory", status)) return status;
        if (!r.fetch.attachDir.empty() && !CheckOutputDir(r.fetch.attachDir, "attachment directory", status))
            return status;
    }
    if (verb->arguments == ImapArguments::kMailboxAndFile && !CheckInputFile(r.args[2], "message file", status))
        return status;
    if (int rc = LogIn(c, ZEM_IMAP_PORT, ZEM_IMAP_REFUSED, [&c](const std::string &password) {
            return DriveImap(zemImapConnect(kChannel, c.server.c_str(), c.user.c_str(), password.c_str()));
        }))
        return rc;
    status = verb->run(c, r);
    CloseSession();
    return status;
}

}  // namespace zemcli
