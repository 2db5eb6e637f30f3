// `zem pop3`: counts, lists, shows, downloads and deletes mail on a POP3 server (RFC 1939),
// by message number or by unique id, in one session per call. A download never leaves a
// partial file under its final name: the message goes to NAME.part and its attachments to
// a private directory until the message is complete.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// What zemGetEmailUID and zemGetEmailLines may place in the tool's buffer.
constexpr size_t kReplyBufferBytes = 4 << 20;
// zemDebug's list of the attachment names saved by a download.
constexpr size_t kSavedNamesBytes = 1100;
// A reply line as zemDebug gives it.
constexpr size_t kReplyLineBytes = 1100;
// The reply code the library records for a POP3 "+OK".
constexpr int32_t kPop3Positive = 100;
// The most characters the library keeps of a directory or a file name of a download.
constexpr size_t kMaxPathChars = 128;

const char kPop3CommandName[] = "zem pop3";

const char kPop3Usage[] =
    "Usage: zem pop3 [OPTION]... COMMAND [ARGUMENT]...\n"
    "Work with the mailbox on a POP3 server.\n\n"
    "Commands:\n"
    "  count                      number of messages\n"
    "  list                       number and size of every message\n"
    "  uid [N]                    unique id of message N, or of every message\n"
    "  top N LINES                header and the first LINES body lines of message N\n"
    "  fetch N | --all | --new | --uid UID  --dir DIR [--attach-dir DIR] [--raw] [--name FILE]\n"
    "                             download message N (into DIR/N.eml, or DIR/FILE), every\n"
    "                             message, the messages not fetched before (their unique ids\n"
    "                             are kept per account and server), or the message UID\n"
    "                             (several go to DIR/UID.eml); attachments into the\n"
    "                             attachment directory; --raw saves the message itself\n"
    "      --delete-after         with fetch: delete each message once it is saved complete\n"
    "  delete N | --uid UID       delete message N or the message with unique id UID\n\n"
    "Message numbers count from 1 in each session and close up after a deletion: deleting\n"
    "by number in two calls deletes two different messages. Prefer --uid.\n\n"
    "Options:\n"
    "  -s, --server HOST[:PORT]   POP3 server (port 110 by default)\n"
    "  -u, --user NAME            user name\n"
    "      --password-file FILE   read the password from FILE (first line)\n"
    "      --password-env VAR     read the password from environment variable VAR\n"
    "                             (else an account's, ~/.netrc's, or asked on the terminal)\n"
    "      --oauth-token-file FILE\n"
    "                             log in with the OAuth 2.0 token in FILE (first line):\n"
    "                             AUTH OAUTHBEARER or XOAUTH2, no password\n"
    "      --oauth-token-command CMD\n"
    "                             the token is the first line CMD prints\n"
    "      --apop                 log in with APOP instead of USER/PASS\n"
    "      --apop-fallback        with --apop under TLS: USER/PASS when the server offers no APOP\n"
    "      --tls MODE             off, starttls (STLS: upgrade the plain connection, or fail)\n"
    "                             or implicit (TLS from the first byte: give HOST:995);\n"
    "                             the server's certificate and name are verified\n"
    "      --ca-file FILE         trust the CAs in FILE (PEM) instead of the system's\n"
    "      --config FILE          accounts file (default ~/.config/zem/config)\n"
    "      --account NAME         take server, user and password from account NAME\n"
    "      --log FILE             write the diagnostic log to FILE ('-': standard error)\n"
    "      --timeout SECONDS      connect and reply time-out, e.g. 30 or 2.5\n"
    "  -v, --verbose              show the conversation on standard error (passwords masked)\n"
    "  -q, --quiet                no progress bar\n"
    "  -h, --help                 show this help\n\n"
    "Exit status: 0 done, 64 usage, 66 missing input, 69 unknown host or refused (-ERR,\n"
    "no such message), 73 cannot create a file or directory, 75 temporary failure\n"
    "(connection refused, time-out, connection lost, incomplete message), 76 protocol\n"
    "error, 77 log-in or certificate refused, 130 interrupted (nothing is kept under its\n"
    "final name).\n";

struct FetchRequest {
    std::string dir, attachDir, name, uid;
    bool raw = false, all = false, fresh = false, deleteAfter = false;
};

struct Listing {
    int32_t number;
    std::string uid;
};

// What the download of one message left: the paths to clean up when it fails.
struct Download {
    std::string part;        // dir/NAME.part (or NAME.raw.part while raw)
    std::string rawPart;     // the library's raw file
    std::string tempAttach;  // private attachment directory
    std::string final;       // dir/NAME
};

// The server answered the last command with "-ERR" (the call failed with
// ZEM_POP3_ERROR): says so with its reply line.
bool Pop3Refused(int32_t rc, const char *request, int32_t message) {
    if (rc != ZEM_POP3_ERROR || zemStatistics(kChannel, ZEM_STAT_REPLY_CODE) == kPop3Positive) return false;
    char reply[kReplyLineBytes] = "";
    zemDebug(kChannel, ZEM_DEBUG_LAST_REPLY, reply, static_cast<int32_t>(sizeof reply) - 1);
    reply[strcspn(reply, "\r\n")] = '\0';
    fprintf(stderr, "zem: the server refused to %s message %d: %s\n", request, message, reply);
    return true;
}

// The lines of a reply held in a buffer: CR LF or LF ends, without the status line.
std::vector<std::string> ReplyLines(const std::string &all, bool skipStatus) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? all.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (skipStatus && !lines.empty() && lines[0].rfind("+OK", 0) == 0) lines.erase(lines.begin());
    return lines;
}

// The UIDL list (RFC 1939 section 7): number and unique id of every message. An exit code
// on failure (reported), else 0.
int ReadUidList(const Common &c, std::vector<Listing> &out) {
    std::vector<char> buffer(kReplyBufferBytes);
    int32_t size = static_cast<int32_t>(buffer.size()) - 1;
    int32_t rc = Drive(zemGetEmailUID(kChannel, -1, buffer.data(), size));
    if (rc < 0) return Fail(rc, c, "list the unique ids");
    int32_t length = zemStatistics(kChannel, ZEM_STAT_BUFFER_LENGTH);
    if (length < 0 || length >= size) {
        fputs("zem: the unique id list is longer than the tool can hold\n", stderr);
        return kExitSoftware;
    }
    std::string text(buffer.data(), static_cast<size_t>(length));
    if (text.rfind("-ERR", 0) == 0) {
        fprintf(stderr, "zem: the server refused the unique id list: %s\n", ReplyLines(text, false)[0].c_str());
        return kExitUnavailable;
    }
    for (const std::string &line : ReplyLines(text, true)) {
        size_t space = line.find(' ');
        int32_t n = 0;
        if (space == std::string::npos || !ParseNumber(line.substr(0, space).c_str(), n)) continue;
        out.push_back({n, line.substr(space + 1)});
    }
    return 0;
}

// A unique id as part of a file name: only letters, digits, '.', '-' and '_'.
std::string FileNameOf(const std::string &uid) {
    std::string name;
    for (char ch : uid) name += isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' ? ch : '_';
    return name;
}

// Where the unique ids already fetched from this account and server are kept.
std::string StateFile(const Common &c) {
    int32_t port = c.port ? c.port : kDefaultPop3Port;
    return StateDirectory() + "/uidl-" + FileNameOf(c.user) + "@" + FileNameOf(c.server) + "_" +
           std::to_string(port);
}

std::set<std::string> LoadSeen(const std::string &path) {
    std::string text;
    std::set<std::string> seen;
    if (!ReadFile(path, text)) return seen;
    for (const std::string &line : ReplyLines(text, false))
        if (!line.empty()) seen.insert(line);
    return seen;
}

// Keeps the ids seen that the server still has, so the file does not grow for ever.
bool SaveSeen(const std::string &path, const std::set<std::string> &seen, const std::vector<Listing> &onServer) {
    std::string text;
    for (const Listing &l : onServer)
        if (seen.count(l.uid)) text += l.uid + "\n";
    return WriteFileAtomically(path, text);
}

// Removes what a download left besides its final files, and stops watching it.
void Discard(const Download &d) {
    for (const std::string *path : {&d.part, &d.rawPart, &d.tempAttach}) {
        if (path->empty()) continue;
        RemovePath(*path);
        KeepOnSignal(*path);
    }
}

std::string WithoutSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Bytes of a download so far, measured like the message size (the library counts the
// decoded bytes of attachments).
int64_t BytesReceived() {
    int64_t attached = zemStatistics(kChannel, ZEM_STAT_ATTACH_BYTES_READ);
    return zemStatistics(kChannel, ZEM_STAT_BYTES_READ) + attached * 78 / 57;
}

// Turns the library's raw download (the "+OK" line, the lines as sent, the end line) into
// the message itself (RFC 1939 section 3: the byte-stuffing dot removed, no end line).
// 0, or an exit code (reported) when the reply was a refusal or ended before its end line.
int UnstuffRawFile(const std::string &rawPath, const std::string &outPath, int32_t number) {
    FILE *in = fopen(rawPath.c_str(), "rb");
    if (!in) {
        fprintf(stderr, "zem: cannot read %s: %s\n", rawPath.c_str(), strerror(errno));
        return kExitCantCreate;
    }
    FILE *out = fopen(outPath.c_str(), "wb");
    if (!out) {
        fprintf(stderr, "zem: cannot create %s: %s\n", outPath.c_str(), strerror(errno));
        fclose(in);
        return kExitCantCreate;
    }
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    bool first = true, ended = false, written = true;
    int status = 0;
    while (!ended && (length = getline(&line, &capacity, in)) > 0) {
        std::string_view l(line, static_cast<size_t>(length));
        if (first) {
            first = false;
            if (l.rfind("+OK", 0) != 0) {
                std::string reply(l.substr(0, l.find_first_of("\r\n")));
                fprintf(stderr, "zem: the server refused to send message %d: %s\n", number, reply.c_str());
                status = kExitUnavailable;
                break;
            }
            continue;
        }
        if (l == ".\r\n" || l == ".\n") {
            ended = true;
            break;
        }
        if (l[0] == '.') l.remove_prefix(1);
        written = fwrite(l.data(), 1, l.size(), out) == l.size() && written;
    }
    free(line);
    fclose(in);
    written = fflush(out) == 0 && fsync(fileno(out)) == 0 && written;
    written = fclose(out) == 0 && written;
    if (status) return status;
    if (!written) {
        fprintf(stderr, "zem: cannot write %s: %s\n", outPath.c_str(), strerror(errno));
        return kExitCantCreate;
    }
    if (!ended) {
        fprintf(stderr, "zem: message %d ended before its end line; nothing was kept\n", number);
        return kExitTempFail;
    }
    return 0;
}

// Moves the attachments of a complete download to their directory and rewrites the notes
// in the message that name the private directory.
int PublishAttachments(const Download &d, const std::string &attachDir) {
    int status = 0;
    if (DIR *dir = opendir(d.tempAttach.c_str())) {
        while (dirent *e = readdir(dir)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            std::string from = d.tempAttach + "/" + e->d_name, to = attachDir + "/" + e->d_name;
            if (rename(from.c_str(), to.c_str()) != 0) {
                fprintf(stderr, "zem: cannot move the attachment to %s: %s\n", to.c_str(), strerror(errno));
                status = kExitCantCreate;
            }
        }
        closedir(dir);
    }
    std::string text;
    if (status == 0 && ReadFile(d.part, text) && text.find(d.tempAttach) != std::string::npos) {
        std::string fixed;
        size_t at = 0, hit;
        while ((hit = text.find(d.tempAttach, at)) != std::string::npos) {
            fixed.append(text, at, hit - at);
            fixed += attachDir;
            at = hit + d.tempAttach.size();
        }
        fixed.append(text, at, std::string::npos);
        if (!WriteFileAtomically(d.part, fixed)) status = kExitCantCreate;
    }
    return status;
}

// Downloads message `number` into fetch.dir/name: complete, or not at all.
int FetchOne(const Common &c, const FetchRequest &f, int32_t number, const std::string &name) {
    int32_t rc = Drive(zemGetEmailSize(kChannel, number));
    // LIST says first whether the message exists.
    if (Pop3Refused(rc, "list", number)) return kExitUnavailable;
    if (rc < 0) return Fail(rc, c, "list a message");
    int32_t size = zemStatistics(kChannel, ZEM_STAT_MESSAGE_SIZE);
    std::string dir = WithoutSlash(f.dir), attachDir = WithoutSlash(f.attachDir.empty() ? f.dir : f.attachDir);
    Download d;
    d.final = dir + "/" + name;
    d.part = d.final + ".part";
    RemoveOnSignal(d.part);
    std::string libraryName = name + ".part";
    if (f.raw) {
        libraryName = name + ".raw.part";
        d.rawPart = dir + "/" + libraryName;
        RemoveOnSignal(d.rawPart);
        zemIntegerParam(kChannel, ZEM_DECODER_STATE, 1);
    } else {
        std::string pattern = attachDir + "/.zem-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            fprintf(stderr, "zem: cannot create a directory in %s: %s\n", attachDir.c_str(), strerror(errno));
            return kExitCantCreate;
        }
        d.tempAttach = buffer.data();
        RemoveOnSignal(d.tempAttach);
        zemIntegerParam(kChannel, ZEM_DECODER_STATE, 0);
    }
    if (libraryName.size() > kMaxPathChars || d.tempAttach.size() > kMaxPathChars) {
        fprintf(stderr, "zem: the file or directory name is longer than %zu characters\n", kMaxPathChars);
        Discard(d);
        return kExitUsage;
    }
    Progress progress("receiving", size, !c.quiet);
    rc = Drive(zemGetEmailFile(kChannel, number, libraryName.c_str(), dir.c_str(),
                               d.tempAttach.empty() ? dir.c_str() : d.tempAttach.c_str()),
               &progress, BytesReceived);
    int status = 0;
    if (rc < 0) {
        status = Fail(rc, c, "fetch a message");
    } else if (f.raw) {
        status = UnstuffRawFile(d.rawPart, d.part, number);
    } else if (zemStatistics(kChannel, ZEM_STAT_CONNECTED) != 1) {
        // A closed connection may end a decoded download like its end line; only the end
        // line leaves the connection open for the next command.
        fprintf(stderr, "zem: the server closed the connection before message %d ended; nothing was kept\n", number);
        status = kExitTempFail;
    }
    if (status == 0) {
        // A signal now waits until the message and its attachments are under their names.
        FinalStep final;
        if (!f.raw) status = PublishAttachments(d, attachDir);
        if (status == 0 && rename(d.part.c_str(), d.final.c_str()) != 0) {
            fprintf(stderr, "zem: cannot rename %s: %s\n", d.part.c_str(), strerror(errno));
            status = kExitCantCreate;
        }
    }
    Discard(d);
    if (status != 0) return status;
    printf("saved %s\n", d.final.c_str());
    char names[kSavedNamesBytes] = "";
    if (!f.raw) zemDebug(kChannel, ZEM_DEBUG_SAVED_NAMES, names, static_cast<int32_t>(sizeof names) - 1);
    if (names[0]) printf("attachments: %s\n", names);
    fflush(stdout);
    return 0;
}

int DeleteOne(const Common &c, int32_t number) {
    int32_t rc = Drive(zemDeleteEmail(kChannel, number));
    if (Pop3Refused(rc, "delete", number)) return kExitUnavailable;
    if (rc < 0) return Fail(rc, c, "delete a message");
    return 0;
}

// The number of the message with unique id `uid`; 0 when the server has none.
int32_t NumberOf(const std::vector<Listing> &list, const std::string &uid) {
    for (const Listing &l : list)
        if (l.uid == uid) return l.number;
    return 0;
}

int Fetch(const Common &c, const FetchRequest &f, int32_t number) {
    if (number > 0) {
        std::string name = f.name.empty() ? std::to_string(number) + ".eml" : f.name;
        int status = FetchOne(c, f, number, name);
        if (status == 0 && f.deleteAfter) status = DeleteOne(c, number);
        return status;
    }
    std::vector<Listing> list;
    if (int status = ReadUidList(c, list)) return status;
    if (!f.uid.empty()) {
        int32_t n = NumberOf(list, f.uid);
        if (n == 0) {
            fprintf(stderr, "zem: the server has no message with the unique id %s\n", f.uid.c_str());
            return kExitUnavailable;
        }
        int status = FetchOne(c, f, n, f.name.empty() ? FileNameOf(f.uid) + ".eml" : f.name);
        if (status == 0 && f.deleteAfter) status = DeleteOne(c, n);
        return status;
    }
    std::string statePath = StateFile(c);
    std::set<std::string> seen = f.fresh ? LoadSeen(statePath) : std::set<std::string>{};
    int fetched = 0;
    for (const Listing &l : list) {
        if (f.fresh && seen.count(l.uid)) continue;
        if (int status = FetchOne(c, f, l.number, FileNameOf(l.uid) + ".eml")) return status;
        ++fetched;
        seen.insert(l.uid);
        // Saved after every message: an interruption later fetches only what is left.
        if (f.fresh && !SaveSeen(statePath, seen, list)) {
            fprintf(stderr, "zem: cannot write the list of fetched messages %s\n", statePath.c_str());
            return kExitCantCreate;
        }
        if (f.deleteAfter)
            if (int status = DeleteOne(c, l.number)) return status;
    }
    if (f.fresh && fetched == 0) {
        SaveSeen(statePath, seen, list);
        if (!c.quiet) fputs("zem: no new messages\n", stderr);
    }
    return 0;
}

// Prints the lines of a TOP reply: the library has already removed the byte-stuffing dot
// and the end line, so a body line "." or ".x" is printed as it is.
void PrintTop(const std::string &text) {
    for (const std::string &line : ReplyLines(text, true)) printf("%s\n", line.c_str());
}

}  // namespace

int Pop3Command(int argc, char **argv) {
    Common c;
    c.pop3 = true;
    FetchRequest f;
    std::string deleteUid;
    bool apop = false;
    bool apopFallback = false;
    enum { kApop = 256, kApopFallback, kDir, kAttachDir, kRaw, kName, kAll, kNew, kUid, kDeleteAfter };
    const std::vector<option> longs = {
        {"apop", no_argument, nullptr, kApop}, {"apop-fallback", no_argument, nullptr, kApopFallback},
        {"dir", required_argument, nullptr, kDir},
        {"attach-dir", required_argument, nullptr, kAttachDir}, {"raw", no_argument, nullptr, kRaw},
        {"name", required_argument, nullptr, kName}, {"all", no_argument, nullptr, kAll},
        {"new", no_argument, nullptr, kNew}, {"uid", required_argument, nullptr, kUid},
        {"delete-after", no_argument, nullptr, kDeleteAfter}, {"help", no_argument, nullptr, 'h'}};
    int parsed = ParseOptions(argc, argv, "h", longs, c, kPop3CommandName, [&](int opt, const char *optarg) {
        switch (opt) {
            case kApop: apop = true; break;
            case kApopFallback: apopFallback = true; break;
            case kDir: f.dir = optarg; break;
            case kAttachDir: f.attachDir = optarg; break;
            case kRaw: f.raw = true; break;
            case kName: f.name = optarg; break;
            case kAll: f.all = true; break;
            case kNew: f.fresh = true; break;
            case kUid: f.uid = optarg; break;
            case kDeleteAfter: f.deleteAfter = true; break;
            case 'h': fputs(kPop3Usage, stdout); return kExitOk;
            default: return Usage(kPop3CommandName, nullptr);
        }
        return kNextOption;
    });
    if (parsed != kNextOption) return parsed;
    std::vector<std::string> args(argv + optind, argv + argc);
    if (args.empty()) return Usage(kPop3CommandName, "no command");
    const std::string command = args[0];
    if (command != "count" && command != "list" && command != "uid" && command != "top" &&
        command != "fetch" && command != "delete")
        return Usage(kPop3CommandName, "unknown command");
    int selectors = (f.all ? 1 : 0) + (f.fresh ? 1 : 0) + (f.uid.empty() ? 0 : 1);
    bool byNumber = (command == "fetch" || command == "delete") && selectors == 0;
    size_t wanted = command == "top" ? 3 : byNumber ? 2 : 1;
    if (command == "uid" && args.size() == 2) wanted = 2;
    if (args.size() != wanted) return Usage(kPop3CommandName, "wrong number of arguments");
    int32_t n = -1, lines = 0;
    if (wanted >= 2 && (!ParseNumber(args[1].c_str(), n) || n < 1)) return Usage(kPop3CommandName, "bad message number");
    if (wanted == 3 && (!ParseNumber(args[2].c_str(), lines) || lines < 0))
        return Usage(kPop3CommandName, "bad line count");
    if (selectors > 1) return Usage(kPop3CommandName, "give one of N, --all, --new and --uid");
    if (command == "delete" && (f.all || f.fresh)) return Usage(kPop3CommandName, "delete takes N or --uid UID");
    if (command != "fetch" && (f.all || f.fresh || f.deleteAfter || f.raw || !f.dir.empty() || !f.name.empty()))
        return Usage(kPop3CommandName, "--all, --new, --delete-after, --raw, --dir and --name go with fetch");
    if (command != "fetch" && command != "delete" && !f.uid.empty())
        return Usage(kPop3CommandName, "--uid goes with fetch and delete");
    if (command == "fetch" && f.dir.empty()) return Usage(kPop3CommandName, "fetch needs --dir");
    if (command == "fetch" && !f.name.empty() && (f.all || f.fresh))
        return Usage(kPop3CommandName, "--name names one message: not with --all or --new");
    if (command == "fetch" && (f.name.find('/') != std::string::npos || f.name == "." || f.name == ".."))
        return Usage(kPop3CommandName, "--name takes a file name, not a path");
    if (int status = FinishCommon(c, kPop3CommandName, true)) return status;

    // The directories are checked before any server is contacted.
    int status = 0;
    if (command == "fetch") {
        if (!CheckOutputDir(f.dir, "message directory", status)) return status;
        if (!f.attachDir.empty() && !CheckOutputDir(f.attachDir, "attachment directory", status)) return status;
    }

    std::string password, token;
    if (int rc = ObtainCredentials(c, password, token)) return rc;
    if (int rc = OpenSession(c, ZEM_POP3_PORT)) {
        Wipe(password);
        Wipe(token);
        return rc;
    }
    if (apop) zemIntegerParam(kChannel, ZEM_USE_APOP, 1);
    if (apopFallback) zemIntegerParam(kChannel, ZEM_APOP_FALLBACK, 1);
    if (!token.empty()) zemStringParam(kChannel, ZEM_OAUTH_TOKEN, token.c_str());
    Wipe(token);
    int32_t rc = Drive(zemPop3Connect(kChannel, c.server.c_str(), c.user.c_str(), password.c_str()));
    Wipe(password);
    if (rc < 0) {
        status = Fail(rc, c, "log in to");
        if (rc == ZEM_POP3_ERROR) status = kExitNoPerm;
        CloseSession();
        return status;
    }

    if (command == "count" || command == "list") {
        rc = Drive(zemGetEmailCount(kChannel));
        int32_t count = zemStatistics(kChannel, ZEM_STAT_MESSAGE_COUNT);
        if (rc >= 0 && command == "count") printf("%d\n", count);
        for (int32_t m = 1; rc >= 0 && command == "list" && m <= count; ++m) {
            rc = Drive(zemGetEmailSize(kChannel, m));
            if (rc >= 0) printf("%d %d\n", m, zemStatistics(kChannel, ZEM_STAT_MESSAGE_SIZE));
        }
        if (rc < 0) status = Fail(rc, c, "count the messages");
    } else if (command == "uid" || command == "top") {
        if (command == "top") {
            rc = Drive(zemGetEmailSize(kChannel, n));
            if (Pop3Refused(rc, "list", n)) status = kExitUnavailable;
        }
        std::vector<char> buffer(kReplyBufferBytes);
        int32_t bufferSize = static_cast<int32_t>(buffer.size()) - 1;
        if (rc >= 0 && status == 0)
            rc = Drive(command == "uid" ? zemGetEmailUID(kChannel, n, buffer.data(), bufferSize)
                                        : zemGetEmailLines(kChannel, n, lines, buffer.data(), bufferSize));
        int32_t length = zemStatistics(kChannel, ZEM_STAT_BUFFER_LENGTH);
        std::string text(buffer.data(), rc >= 0 && length > 0 && length <= bufferSize ? static_cast<size_t>(length) : 0);
        if (rc < 0 && status == 0) {
            status = Fail(rc, c, command == "uid" ? "read the unique ids" : "read the message lines");
        } else if (status == 0 && text.rfind("-ERR", 0) == 0) {
            // The UIDL reply goes into the buffer as it comes, "-ERR" included.
            fprintf(stderr, "zem: the server refused to give the unique id of message %d: %s\n", n,
                    ReplyLines(text, false)[0].c_str());
            status = kExitUnavailable;
        } else if (status == 0 && command == "top") {
            PrintTop(text);
        } else if (status == 0) {
            std::vector<std::string> out = ReplyLines(text, n < 0);
            if (n > 0 && !out.empty()) out[0] = out[0].substr(std::min(out[0].find_first_not_of(' ', 3), out[0].size()));
            for (const std::string &line : out) printf("%s\n", line.c_str());
        }
    } else if (command == "fetch") {
        status = Fetch(c, f, byNumber ? n : 0);
    } else if (command == "delete") {
        if (!f.uid.empty()) {
            std::vector<Listing> list;
            status = ReadUidList(c, list);
            n = status ? 0 : NumberOf(list, f.uid);
            if (status == 0 && n == 0) {
                fprintf(stderr, "zem: the server has no message with the unique id %s\n", f.uid.c_str());
                status = kExitUnavailable;
            }
        }
        if (status == 0) status = DeleteOne(c, n);
    }
    CloseSession();
    return status;
}

}  // namespace zemcli
