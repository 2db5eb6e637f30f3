// `zem pop3`: counts, lists, shows, downloads and deletes mail on a POP3 server (RFC 1939),
// by message number or by unique id, in one session per call. A download never leaves a
// partial file under its final name and never replaces a file: the message and its
// attachments wait in private directories until the message is complete, then move to
// names that did not exist.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "zem.h"

namespace zemcli {
namespace {

// What zemGetEmailUID and zemGetEmailLines may place in the tool's buffer.
constexpr size_t kReplyBufferBytes = 4 << 20;
// The first buffer of a LIST or UIDL listing: room for some thousand messages; a longer
// listing grows it.
constexpr size_t kListingBufferBytes = 64 << 10;
// The reply code the library records for a POP3 "+OK".
constexpr int32_t kPop3Positive = 100;
// The most characters the library keeps of a directory or a file name of a download.
constexpr size_t kMaxPathChars = 128;

const char kPop3CommandName[] = "zem pop3";

// The help of `zem pop3` around the table of its commands and the common options.
const char kPop3UsageHead[] =
    "Usage: zem pop3 [OPTION]... COMMAND [ARGUMENT]...\n"
    "Work with the mailbox on a POP3 server.\n\n"
    "Commands:\n";
const char kPop3UsageOptions[] =
    "\nMessage numbers count from 1 in each session and close up after a deletion: deleting\n"
    "by number in two calls deletes two different messages. Prefer --uid.\n\n"
    "Options:\n"
    "  -s, --server HOST[:PORT]   POP3 server (port 110 by default)\n"
    "  -u, --user NAME            user name\n"
    "      --apop                 log in with APOP instead of USER/PASS\n"
    "      --apop-fallback        with --apop under TLS: USER/PASS when the server offers no APOP\n";
const char kPop3ExitStatus[] =
    "Exit status: 0 done, 64 usage, 66 missing input, 69 unknown host or refused (-ERR,\n"
    "no such message), 73 cannot create a file or directory, 75 temporary failure\n"
    "(connection refused, time-out, connection lost, incomplete message), 76 protocol\n"
    "error, 77 log-in or certificate refused, 130 interrupted (nothing is kept under its\n"
    "final name).\n";
// The implicit-TLS port of POP3 (RFC 8314 section 7).
constexpr int32_t kPop3ImplicitTlsPort = 995;


struct Listing {
    int32_t number;
    std::string uid;
};

// The names of the message file in its private directory.
const char kWorkMessageName[] = "message.eml";
const char kWorkRawName[] = "retr.raw";
// What a private directory adds to the path of its parent.
constexpr size_t kWorkDirSuffixChars = sizeof "/.zem-XXXXXX" - 1;

// The server answered the last command with "-ERR" (the call failed with
// ZEM_POP3_ERROR): says so with its reply line. `message` 0: a request for every message.
bool Pop3Refused(int32_t rc, const char *request, int32_t message) {
    if (rc != ZEM_POP3_ERROR || zemStatistics(kChannel, ZEM_STAT_REPLY_CODE) == kPop3Positive) return false;
    char reply[kReplyLineBytes] = "";
    zemDebug(kChannel, ZEM_DEBUG_LAST_REPLY, reply, static_cast<int32_t>(sizeof reply) - 1);
    reply[strcspn(reply, "\r\n")] = '\0';
    if (message > 0) {
        fprintf(stderr, "zem: the server refused to %s message %d: %s\n", request, message, reply);
    } else {
        fprintf(stderr, "zem: the server refused to %s the messages: %s\n", request, reply);
    }
    return true;
}

}  // namespace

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

namespace {

// Drives `armed`, an operation that fills `buffer`, and gives the text it placed there.
// 0, or an exit code (reported) when it failed, the text did not fit or the server
// answered "-ERR" (such replies go into the buffer as they come).
int TakeBufferReply(const Common &c, int32_t armed, const std::vector<char> &buffer, const char *what,
                    const std::string &refusal, std::string &text) {
    int32_t rc = Drive(armed);
    if (rc < 0) return Fail(rc, c, what);
    int32_t length = zemStatistics(kChannel, ZEM_STAT_BUFFER_LENGTH);
    if (length < 0 || static_cast<size_t>(length) >= buffer.size() - 1) {
        fprintf(stderr, "zem: the reply to %s is longer than the tool can hold\n", what);
        return kExitSoftware;
    }
    text.assign(buffer.data(), static_cast<size_t>(length));
    if (text.rfind("-ERR", 0) != 0) return 0;
    fprintf(stderr, "zem: the server refused %s: %s\n", refusal.c_str(), ReplyLines(text, false)[0].c_str());
    return kExitUnavailable;
}

// The UIDL list (RFC 1939 section 7): number and unique id of every message. An exit code
// on failure (reported), else 0.
int ReadUidList(const Common &c, std::vector<Listing> &out) {
    std::vector<char> buffer(kReplyBufferBytes);
    std::string text;
    int32_t armed = zemGetEmailUID(kChannel, -1, buffer.data(), static_cast<int32_t>(buffer.size()) - 1);
    if (int status = TakeBufferReply(c, armed, buffer, "list the unique ids", "the unique id list", text))
        return status;
    for (const std::string &line : ReplyLines(text, true)) {
        size_t space = line.find(' ');
        int32_t n = 0;
        if (space == std::string::npos || !ParseNumber(line.substr(0, space).c_str(), n)) continue;
        out.push_back({n, line.substr(space + 1)});
    }
    return 0;
}

}  // namespace

// A unique id (or a user or server name) as part of a file name: only letters, digits,
// '-' and '_'.
std::string FileNameOf(const std::string &uid) {
    std::string name;
    for (char ch : uid) name += isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' ? ch : '_';
    return name;
}

namespace {

// Where the unique ids already fetched from this account and server are kept.
std::string StateFile(const Common &c) {
    int32_t port = c.port ? c.port : kDefaultPop3Port;
    return StateDirectory() + "/uidl-" + FileNameOf(c.user) + "@" + FileNameOf(c.server) + "_" +
           std::to_string(port);
}

}  // namespace

std::set<std::string> LoadSeen(const std::string &path) {
    std::string text;
    std::set<std::string> seen;
    if (!ReadFile(path, text)) return seen;
    for (const std::string &line : ReplyLines(text, false))
        if (!line.empty()) seen.insert(line);
    return seen;
}

namespace {

// Keeps the ids seen that the server still has, so the file does not grow for ever.
bool SaveSeen(const std::string &path, const std::set<std::string> &seen, const std::vector<Listing> &onServer) {
    std::string text;
    for (const Listing &l : onServer)
        if (seen.count(l.uid)) text += l.uid + "\n";
    return WriteFileAtomically(path, text);
}

}  // namespace

// Removes what a download left besides its final files, and stops watching it.
void Discard(const Download &d) {
    for (const std::string *path : {&d.work, &d.tempAttach}) {
        if (path->empty()) continue;
        RemovePath(*path);
        KeepOnSignal(*path);
    }
}

namespace {

// A private directory in `parent` for the files of a download, removed on a signal: its
// path, or "" (reported).
std::string MakeWorkDirectory(const std::string &parent) {
    std::string pattern = parent + "/.zem-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        fprintf(stderr, "zem: cannot create a directory in %s: %s\n", parent.c_str(), strerror(errno));
        return "";
    }
    RemoveOnSignal(buffer.data());
    return buffer.data();
}

}  // namespace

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

namespace {

// Turns the library's raw download (the "+OK" line, the lines as sent, the end line) into
// the message itself (RFC 1939 section 3: the byte-stuffing dot removed, no end line).
// 0, or an exit code (reported) when the reply was a refusal or ended before its end line.
int UnstuffRawFile(const std::string &rawPath, const std::string &outPath, int32_t number) {
    FILE *in = fopen(rawPath.c_str(), "rb");
    if (!in) {
        fprintf(stderr, "zem: cannot read %s: %s\n", rawPath.c_str(), strerror(errno));
        return kExitCantCreate;
    }
    int fd = CreateExclusive(outPath);
    FILE *out = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!out) {
        if (fd >= 0) close(fd);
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

// The attachments in a download's private directory, in the order their notes stand in
// the message ("[Attachment saved to "PATH"]"); a name without a note comes last. One pass
// over the text: a message may hold thousands of notes.
std::vector<std::string> AttachmentsInOrder(const Download &d, const std::string &text) {
    std::map<std::string, size_t> noted;
    const std::string prefix = "\"" + d.tempAttach + "/";
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        size_t start = at + prefix.size(), close = text.find('"', start);
        if (close == std::string::npos) break;
        noted.emplace(text.substr(start, close - start), at);
    }
    std::vector<std::pair<size_t, std::string>> found;
    if (DIR *dir = opendir(d.tempAttach.c_str())) {
        while (dirent *e = readdir(dir)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            auto it = noted.find(e->d_name);
            found.push_back({it == noted.end() ? std::string::npos : it->second, e->d_name});
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto &f : found) names.push_back(std::move(f.second));
    return names;
}

// `text` with the paths in the private directory `from` made the paths the files were
// moved to (`moved`: old name, new path), and any other mention of `from` made `to`.
std::string PointNotesAt(const std::string &text, const std::string &from, const std::string &to,
                         const std::map<std::string, std::string> &moved) {
    std::string out;
    size_t at = 0, hit;
    while ((hit = text.find(from, at)) != std::string::npos) {
        out.append(text, at, hit - at);
        at = hit + from.size();
        size_t close = text.find('"', at);
        auto it = close == std::string::npos || text[at] != '/' ? moved.end()
                                                                 : moved.find(text.substr(at + 1, close - at - 1));
        if (it != moved.end()) {
            out += it->second;
            at = close;
        } else {
            out += to;
        }
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Moves the attachments of a complete download from the private directory to names in
// `attachDir` that did not exist (numbering " (2)" ... where one does), and points the notes
// in the message at them. 0, or an exit code (reported): the message is then not kept.
int PublishAttachments(Download &d, const std::string &attachDir) {
    std::string text;
    if (!ReadFile(d.message, text)) {
        fprintf(stderr, "zem: cannot read the downloaded message %s: %s\n", d.message.c_str(), strerror(errno));
        return kExitCantCreate;
    }
    std::vector<std::string> names = AttachmentsInOrder(d, text);
    int32_t reported = zemStatistics(kChannel, ZEM_STAT_ATTACHMENTS_SAVED);
    if (reported > 0 && names.size() < static_cast<size_t>(reported)) {
        fprintf(stderr, "zem: %d attachments were reported saved, %zu are there; nothing was kept\n", reported,
                names.size());
        return kExitSoftware;
    }
    std::map<std::string, std::string> moved;
    for (const std::string &name : names) {
        std::string from = d.tempAttach + "/" + name, used;
        struct stat st {};
        if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fprintf(stderr, "zem: the attachment %s is not a regular file; nothing was kept\n", from.c_str());
            return kExitSoftware;
        }
        chmod(from.c_str(), 0600);
        if (!MoveWithoutReplacing(from, attachDir, SafeFileName(name), used)) {
            fprintf(stderr, "zem: cannot move the attachment to %s/%s: %s\n", attachDir.c_str(), name.c_str(),
                    strerror(errno));
            return kExitCantCreate;
        }
        d.attachments.push_back(attachDir + "/" + used);
        moved[name] = d.attachments.back();
    }
    if (text.find(d.tempAttach) == std::string::npos) return 0;
    if (!WriteFileAtomically(d.message, PointNotesAt(text, d.tempAttach, attachDir, moved))) {
        fprintf(stderr, "zem: cannot write %s: %s\n", d.message.c_str(), strerror(errno));
        return kExitCantCreate;
    }
    return 0;
}

// Takes back the attachments a failed publish had moved: files this download made.
void Unpublish(Download &d) {
    for (const std::string &path : d.attachments) unlink(path.c_str());
    d.attachments.clear();
}

}  // namespace

// Publishes a complete download: its attachments, then the message file under `name` in
// `dir`, or under "name (2)" ... when that exists. 0, or an exit code (reported) with
// nothing published.
int PublishDownload(Download &d, const FetchRequest &f, const std::string &dir, const std::string &attachDir,
                    const std::string &name) {
    // A signal now waits until the message and its attachments are under their names.
    FinalStep final;
    int status = f.raw ? 0 : PublishAttachments(d, attachDir);
    chmod(d.message.c_str(), 0600);
    std::string used;
    if (status == 0 && !MoveWithoutReplacing(d.message, dir, name, used)) {
        fprintf(stderr, "zem: cannot save the message as %s/%s: %s\n", dir.c_str(), name.c_str(), strerror(errno));
        status = kExitCantCreate;
    }
    if (status != 0) {
        Unpublish(d);
        return status;
    }
    d.final = dir + "/" + used;
    return 0;
}


void ReportDownload(const Download &d, const std::string &attachDir) {
    printf("saved %s\n", d.final.c_str());
    if (!d.attachments.empty()) {
        std::string names;
        for (const std::string &path : d.attachments) names += (names.empty() ? "" : ", ") + path.substr(attachDir.size() + 1);
        printf("attachments: %s\n", names.c_str());
    }
    fflush(stdout);
}

// Makes the private directories of a download in `dir` and `attachDir` (none for the
// attachments of a raw one). 0, or an exit code (reported; nothing left behind).
int PrepareDownload(Download &d, const FetchRequest &f, const std::string &dir, const std::string &attachDir) {
    // The library keeps kMaxPathChars of a directory: the private ones must fit.
    if (std::max(dir.size(), attachDir.size()) + kWorkDirSuffixChars > kMaxPathChars) {
        fprintf(stderr, "zem: the directory name is longer than %zu characters\n", kMaxPathChars - kWorkDirSuffixChars);
        return kExitUsage;
    }
    d.work = MakeWorkDirectory(dir);
    if (d.work.empty()) return kExitCantCreate;
    d.message = d.work + "/" + kWorkMessageName;
    d.raw = d.work + "/" + kWorkRawName;
    if (f.raw) return 0;
    d.tempAttach = MakeWorkDirectory(attachDir);
    if (!d.tempAttach.empty()) return 0;
    Discard(d);
    return kExitCantCreate;
}

namespace {

// Receives message `number` (`size` bytes as LIST said) into the private directories: 0
// once the message file is complete, else an exit code (reported).
int ReceiveMessage(const Common &c, const FetchRequest &f, const Download &d, int32_t number, int32_t size) {
    zemIntegerParam(kChannel, ZEM_DECODER_STATE, f.raw ? 1 : 0);
    Progress progress("receiving", size, !c.quiet);
    int32_t rc = Drive(zemGetEmailFile(kChannel, number, f.raw ? kWorkRawName : kWorkMessageName, d.work.c_str(),
                                       f.raw ? d.work.c_str() : d.tempAttach.c_str()),
                       &progress, BytesReceived);
    if (rc < 0) return Fail(rc, c, "fetch a message");
    if (f.raw) return UnstuffRawFile(d.raw, d.message, number);
    if (zemStatistics(kChannel, ZEM_STAT_CONNECTED) == 1) return 0;
    // A closed connection may end a decoded download like its end line; only the end line
    // leaves the connection open for the next command.
    fprintf(stderr, "zem: the server closed the connection before message %d ended; nothing was kept\n", number);
    return kExitTempFail;
}

// Downloads message `number` into fetch.dir/name (or "name (2)" ...): complete, or not at all.
int FetchOne(const Common &c, const FetchRequest &f, int32_t number, const std::string &name) {
    int32_t rc = Drive(zemGetEmailSize(kChannel, number));
    // LIST says first whether the message exists.
    if (Pop3Refused(rc, "list", number)) return kExitUnavailable;
    if (rc < 0) return Fail(rc, c, "list a message");
    int32_t size = zemStatistics(kChannel, ZEM_STAT_MESSAGE_SIZE);
    std::string dir = WithoutSlash(f.dir), attachDir = WithoutSlash(f.attachDir.empty() ? f.dir : f.attachDir);
    Download d;
    if (int status = PrepareDownload(d, f, dir, attachDir)) return status;
    int status = ReceiveMessage(c, f, d, number, size);
    if (status == 0) status = PublishDownload(d, f, dir, attachDir, name);
    Discard(d);
    if (status != 0) return status;
    ReportDownload(d, attachDir);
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

// The file name of a message saved as `base`: base.eml, or base.raw.eml for --raw, so that
// the raw and the decoded view of one message stand side by side.
std::string MessageFileName(const std::string &base, const FetchRequest &f) {
    return SafeFileName(base + (f.raw ? ".raw.eml" : ".eml"));
}

int Fetch(const Common &c, const FetchRequest &f, int32_t number) {
    if (number > 0) {
        std::string name = f.name.empty() ? MessageFileName(std::to_string(number), f) : f.name;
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
        int status = FetchOne(c, f, n, f.name.empty() ? MessageFileName(FileNameOf(f.uid), f) : f.name);
        if (status == 0 && f.deleteAfter) status = DeleteOne(c, n);
        return status;
    }
    std::string statePath = StateFile(c);
    std::set<std::string> seen = f.fresh ? LoadSeen(statePath) : std::set<std::string>{};
    int fetched = 0;
    for (const Listing &l : list) {
        if (f.fresh && seen.count(l.uid)) continue;
        if (int status = FetchOne(c, f, l.number, MessageFileName(FileNameOf(l.uid), f))) return status;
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

// The arguments of a `zem pop3` command and its options.
struct Pop3Request {
    std::vector<std::string> args;  // the command and its arguments
    int32_t number = -1;            // message N; -1: none given
    int32_t lines = 0;              // top's LINES
    bool byNumber = false;          // fetch or delete of message N
    FetchRequest fetch;
};

int RunCount(const Common &c, Pop3Request &) {
    int32_t rc = Drive(zemGetEmailCount(kChannel));
    if (rc < 0) return Fail(rc, c, "count the messages");
    printf("%d\n", zemStatistics(kChannel, ZEM_STAT_MESSAGE_COUNT));
    return 0;
}

// One listing of `kind` (LIST or UIDL) into `lines`, the buffer grown and the listing
// asked again while it did not fit. The library's code on failure.
int32_t ReadListing(int32_t kind, std::vector<std::string> &lines) {
    std::vector<char> buffer(kListingBufferBytes);
    for (;;) {
        const int32_t room = static_cast<int32_t>(buffer.size());
        int32_t rc = Drive(zemListEmails(kChannel, kind, buffer.data(), room));
        if (rc < 0) return rc;
        const int32_t length = zemStatistics(kChannel, ZEM_STAT_LISTING_LENGTH);
        if (length < 0) return length;
        if (length < room) {
            lines = ReplyLines(std::string(buffer.data(), static_cast<size_t>(length)), false);
            return 0;
        }
        if (length >= INT32_MAX - 1) return ZEM_BUFFER_TOO_SMALL;
        buffer.resize(static_cast<size_t>(length) + 1);
    }
}

// The first word of a listing line (the message number) and the rest after its blank.
bool SplitListingLine(const std::string &line, int32_t &number, std::string &rest) {
    size_t space = line.find(' ');
    if (space == std::string::npos || !ParseNumber(line.substr(0, space).c_str(), number)) return false;
    rest = line.substr(space + 1);
    return true;
}

// Number, size and unique id of every message from one LIST and one UIDL (RFC 1939
// sections 5 and 7); the sizes alone from a server that offers no UIDL (it is optional).
int RunList(const Common &c, Pop3Request &) {
    std::vector<std::string> sizes, uids;
    int32_t rc = ReadListing(ZEM_LIST_SIZES, sizes);
    if (rc < 0) return Pop3Refused(rc, "list", 0) ? kExitUnavailable : Fail(rc, c, "list the messages");
    rc = ReadListing(ZEM_LIST_UIDS, uids);
    if (rc < 0 && rc != ZEM_POP3_ERROR) return Fail(rc, c, "list the unique ids");
    std::map<int32_t, std::string> uidOf;
    int32_t number = 0;
    std::string rest;
    for (const std::string &line : uids)
        if (SplitListingLine(line, number, rest)) uidOf[number] = rest;
    for (const std::string &line : sizes) {
        if (!SplitListingLine(line, number, rest)) continue;
        auto uid = uidOf.find(number);
        if (uid == uidOf.end()) {
            printf("%d %s\n", number, rest.c_str());
        } else {
            printf("%d %s %s\n", number, rest.c_str(), uid->second.c_str());
        }
    }
    return 0;
}

int RunUid(const Common &c, Pop3Request &r) {
    std::vector<char> buffer(kReplyBufferBytes);
    std::string text;
    int32_t armed = zemGetEmailUID(kChannel, r.number, buffer.data(), static_cast<int32_t>(buffer.size()) - 1);
    if (int status = TakeBufferReply(c, armed, buffer, "read the unique ids",
                                     r.number > 0 ? "to give the unique id of message " + std::to_string(r.number)
                                                  : "the unique id list",
                                     text))
        return status;
    std::vector<std::string> out = ReplyLines(text, r.number < 0);
    // One message's "+OK N UID" line is printed as "N UID".
    if (r.number > 0 && !out.empty()) out[0] = out[0].substr(std::min(out[0].find_first_not_of(' ', 3), out[0].size()));
    for (const std::string &line : out) printf("%s\n", line.c_str());
    return 0;
}

// Prints the lines of a TOP reply: the library has already removed the byte-stuffing dot
// and the end line, so a body line "." or ".x" is printed as it is.
int RunTop(const Common &c, Pop3Request &r) {
    int32_t rc = Drive(zemGetEmailSize(kChannel, r.number));
    if (Pop3Refused(rc, "list", r.number)) return kExitUnavailable;
    if (rc < 0) return Fail(rc, c, "read the message lines");
    std::vector<char> buffer(kReplyBufferBytes);
    std::string text;
    int32_t armed = zemGetEmailLines(kChannel, r.number, r.lines, buffer.data(), static_cast<int32_t>(buffer.size()) - 1);
    if (int status = TakeBufferReply(c, armed, buffer, "read the message lines",
                                     "to show message " + std::to_string(r.number), text))
        return status;
    for (const std::string &line : ReplyLines(text, true)) printf("%s\n", line.c_str());
    return 0;
}

int RunFetch(const Common &c, Pop3Request &r) { return Fetch(c, r.fetch, r.byNumber ? r.number : 0); }

int RunDelete(const Common &c, Pop3Request &r) {
    if (r.fetch.uid.empty()) return DeleteOne(c, r.number);
    std::vector<Listing> list;
    if (int status = ReadUidList(c, list)) return status;
    int32_t n = NumberOf(list, r.fetch.uid);
    if (n == 0) {
        fprintf(stderr, "zem: the server has no message with the unique id %s\n", r.fetch.uid.c_str());
        return kExitUnavailable;
    }
    return DeleteOne(c, n);
}

// What a command takes after its name.
enum class Pop3Arguments {
    kNone,             // count, list
    kOptionalNumber,   // uid [N]
    kNumberAndLines,   // top N LINES
    kNumberOrSelector  // N, or one of --all, --new and --uid
};

struct Pop3Verb {
    const char *name;
    Pop3Arguments arguments;
    bool listSelectors;  // takes --all and --new
    bool uidSelector;    // takes --uid
    bool fetchOptions;   // takes --dir, --attach-dir, --raw, --name, --delete-after
    int (*run)(const Common &c, Pop3Request &r);
    const char *help;    // its lines in the help
};

const Pop3Verb kPop3Verbs[] = {
    {"count", Pop3Arguments::kNone, false, false, false, RunCount,
     "  count                      number of messages\n"},
    {"list", Pop3Arguments::kNone, false, false, false, RunList,
     "  list                       number, size and unique id of every message\n"},
    {"uid", Pop3Arguments::kOptionalNumber, false, false, false, RunUid,
     "  uid [N]                    unique id of message N, or of every message\n"},
    {"top", Pop3Arguments::kNumberAndLines, false, false, false, RunTop,
     "  top N LINES                header and the first LINES body lines of message N\n"},
    {"fetch", Pop3Arguments::kNumberOrSelector, true, true, true, RunFetch,
     "  fetch N | --all | --new | --uid UID  --dir DIR [--attach-dir DIR] [--raw] [--name FILE]\n"
     "                             download message N (into DIR/N.eml, or DIR/FILE), every\n"
     "                             message, the messages not fetched before (their unique ids\n"
     "                             are kept per account and server), or the message UID\n"
     "                             (several go to DIR/UID.eml); attachments into the\n"
     "                             attachment directory; --raw saves the message itself\n"
     "      --delete-after         with fetch: delete each message once it is saved complete\n"
     "      --keep                 with fetch: delete nothing, whatever the account's keep says\n"},
    {"delete", Pop3Arguments::kNumberOrSelector, false, true, false, RunDelete,
     "  delete N | --uid UID       delete message N or the message with unique id UID\n"},
};

void PrintPop3Help() {
    fputs(kPop3UsageHead, stdout);
    for (const Pop3Verb &v : kPop3Verbs) fputs(v.help, stdout);
    fputs(kPop3UsageOptions, stdout);
    PrintCommonHelp(stdout, kPop3ImplicitTlsPort);
    fputs("\n", stdout);
    fputs(kPop3ExitStatus, stdout);
}

const Pop3Verb *FindVerb(const std::string &name) {
    for (const Pop3Verb &v : kPop3Verbs)
        if (name == v.name) return &v;
    return nullptr;
}

// Checks the arguments and options of `verb` before any server is asked: kNextOption, or
// kExitUsage (reported).
int CheckPop3Request(const Pop3Verb &verb, Pop3Request &r) {
    const FetchRequest &f = r.fetch;
    int selectors = (f.all ? 1 : 0) + (f.fresh ? 1 : 0) + (f.uid.empty() ? 0 : 1);
    r.byNumber = verb.arguments == Pop3Arguments::kNumberOrSelector && selectors == 0;
    size_t wanted = verb.arguments == Pop3Arguments::kNumberAndLines ? 3 : r.byNumber ? 2 : 1;
    if (verb.arguments == Pop3Arguments::kOptionalNumber && r.args.size() == 2) wanted = 2;
    if (r.args.size() != wanted) return Usage(kPop3CommandName, "wrong number of arguments");
    if (wanted >= 2 && (!ParseNumber(r.args[1].c_str(), r.number) || r.number < 1))
        return Usage(kPop3CommandName, "bad message number");
    if (wanted == 3 && (!ParseNumber(r.args[2].c_str(), r.lines) || r.lines < 0))
        return Usage(kPop3CommandName, "bad line count");
    if (selectors > 1) return Usage(kPop3CommandName, "give one of N, --all, --new and --uid");
    if (verb.uidSelector && !verb.listSelectors && (f.all || f.fresh))
        return Usage(kPop3CommandName, "delete takes N or --uid UID");
    if (!verb.fetchOptions && (f.all || f.fresh || f.deleteAfter || f.keep || f.raw || !f.dir.empty() || !f.name.empty()))
        return Usage(kPop3CommandName, "--all, --new, --delete-after, --keep, --raw, --dir and --name go with fetch");
    if (!verb.uidSelector && !f.uid.empty()) return Usage(kPop3CommandName, "--uid goes with fetch and delete");
    if (!verb.fetchOptions) return kNextOption;
    if (f.keep && f.deleteAfter) return Usage(kPop3CommandName, "give either --keep or --delete-after");
    if (!f.name.empty() && (f.all || f.fresh))
        return Usage(kPop3CommandName, "--name names one message: not with --all or --new");
    if (f.name.find('/') != std::string::npos || f.name == "." || f.name == "..")
        return Usage(kPop3CommandName, "--name takes a file name, not a path");
    if (f.name.size() > kMaxNameBytes) return Usage(kPop3CommandName, "--name is longer than 255 bytes");
    return kNextOption;
}

// The account's fetch settings where the command line gave none: its dir, attach-dir and
// keep (off: every message fetched is deleted once saved, as --delete-after). kNextOption,
// or kExitUsage (reported) when no directory is known.
int ApplyFetchSettings(const Common &c, FetchRequest &f) {
    if (f.dir.empty()) f.dir = c.dir;
    if (f.attachDir.empty()) f.attachDir = c.attachDir;
    if (!f.keep && c.keep == 0) f.deleteAfter = true;
    if (f.dir.empty()) return Usage(kPop3CommandName, "fetch needs --dir (or an account's dir)");
    return kNextOption;
}

// The pop3 options besides the common ones: the log-in kind and the fetch options.
struct Pop3Login {
    bool apop = false;
    bool apopFallback = false;
};

int ParsePop3Options(int argc, char **argv, Common &c, Pop3Login &login, FetchRequest &f) {
    enum { kApop = 256, kApopFallback, kDir, kAttachDir, kRaw, kName, kAll, kNew, kUid, kDeleteAfter, kKeep };
    const std::vector<option> longs = {
        {"apop", no_argument, nullptr, kApop}, {"apop-fallback", no_argument, nullptr, kApopFallback},
        {"dir", required_argument, nullptr, kDir},
        {"attach-dir", required_argument, nullptr, kAttachDir}, {"raw", no_argument, nullptr, kRaw},
        {"name", required_argument, nullptr, kName}, {"all", no_argument, nullptr, kAll},
        {"new", no_argument, nullptr, kNew}, {"uid", required_argument, nullptr, kUid},
        {"delete-after", no_argument, nullptr, kDeleteAfter}, {"keep", no_argument, nullptr, kKeep},
        {"help", no_argument, nullptr, 'h'}};
    return ParseOptions(argc, argv, "h", longs, c, kPop3CommandName, [&](int opt, const char *optarg) {
        switch (opt) {
            case kApop: login.apop = true; break;
            case kApopFallback: login.apopFallback = true; break;
            case kDir: f.dir = optarg; break;
            case kAttachDir: f.attachDir = optarg; break;
            case kRaw: f.raw = true; break;
            case kName: f.name = optarg; break;
            case kAll: f.all = true; break;
            case kNew: f.fresh = true; break;
            case kUid: f.uid = optarg; break;
            case kDeleteAfter: f.deleteAfter = true; break;
            case kKeep: f.keep = true; break;
            case 'h': PrintPop3Help(); return kExitOk;
            default: return Usage(kPop3CommandName, nullptr);
        }
        return kNextOption;
    });
}

}  // namespace

int Pop3Command(int argc, char **argv) {
    Common c;
    c.pop3 = true;
    Pop3Login login;
    Pop3Request r;
    int parsed = ParsePop3Options(argc, argv, c, login, r.fetch);
    if (parsed != kNextOption) return parsed;
    r.args.assign(argv + optind, argv + argc);
    if (r.args.empty()) return Usage(kPop3CommandName, "no command");
    const Pop3Verb *verb = FindVerb(r.args[0]);
    if (!verb) return Usage(kPop3CommandName, "unknown command");
    if (int status = CheckPop3Request(*verb, r); status != kNextOption) return status;
    if (int status = FinishCommon(c, kPop3CommandName, true)) return status;
    if (verb->fetchOptions)
        if (int status = ApplyFetchSettings(c, r.fetch); status != kNextOption) return status;
    // The directories are checked before any server is contacted.
    int status = 0;
    if (verb->fetchOptions) {
        if (!CheckOutputDir(r.fetch.dir, "message directory", status)) return status;
        if (!r.fetch.attachDir.empty() && !CheckOutputDir(r.fetch.attachDir, "attachment directory", status))
            return status;
    }
    if (int rc = LogIn(c, ZEM_POP3_PORT, ZEM_POP3_ERROR, [&c, &login](const std::string &password) {
            if (login.apop) zemIntegerParam(kChannel, ZEM_USE_APOP, 1);
            if (login.apopFallback) zemIntegerParam(kChannel, ZEM_APOP_FALLBACK, 1);
            return Drive(zemPop3Connect(kChannel, c.server.c_str(), c.user.c_str(), password.c_str()));
        }))
        return rc;
    status = verb->run(c, r);
    CloseSession();
    return status;
}

}  // namespace zemcli
