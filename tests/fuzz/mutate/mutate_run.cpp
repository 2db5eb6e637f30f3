// The mutation run: cases numbered from a seed, several at a time, each a child process
// that drives the library against a mutating server of this process. Every case is
// judged for sanitizer reports, hangs, descriptors left open, files outside the download
// directories, attachment files beyond the part bound, and successes the server's
// transcript does not support. Each finding gets a class name.
//
//   mutate_run --seconds 300 [--jobs N] [--seed FIRST] [--known "class ..."]
//   mutate_run --case SEED      replays one case with the channel log and prints it
#include <dirent.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mutate/mutate_case.h"
#include "mutate/mutate_client.h"
#include "mutate/mutate_server.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemmut {
namespace {

namespace fs = std::filesystem;

// A call that has seen no byte move for this long is hung: the longest wait the library
// may make (a connect plus a reply) and a margin for the pauses of a close.
constexpr uint32_t kHangMs = kConnectWaitMs + 2 * kResponseWaitMs + 1500;
// A case, however busy, ends within this long.
constexpr uint32_t kCaseLimitMs = 60000;
// A time-out reported this long after the server had closed is a close taken for silence.
constexpr uint32_t kCloseSeenMs = 150;
// The ceiling main() puts on the number of jobs, its default included: 24 processors would give 48
// jobs, cut to 32 here.
constexpr int kMaxJobs = 32;
// Case directories of findings kept per class (the rest are removed).
constexpr int kKeptPerClass = 3;

// One call of the child, opened by its S line and completed by its E line. Until `ended` is set,
// endUs, rc and value are only defaults. `rc` is what the export returned, while `value` is the
// result that gets judged; with auto-call off the two usually differ.
struct CallRecord {
    std::string name;
    // The child stamps both times with NowUs(). JudgeCalls sets them against madeUs of the
    // replies, and Main divides by 1000 to compare them with its millisecond times.
    uint64_t startUs = 0;
    uint64_t endUs = 0;
    bool ended = false;
    int32_t rc = 0;
    int32_t value = 0;
    bool bufferOk = true;
};

// Add fills this by position, so a field added or moved here must be matched there.
struct Finding {
    uint64_t seed = 0;
    std::string symptom;  // hang, sanitizer, crash, wrong-success, wrong-value, ...
    std::string call;
    std::string detail;
    bool laterCall = false;  // the mutated reply went to an earlier call
    std::string className;
};

// All the state of one case, from StartCase until Main has reaped and judged the child. Main holds
// it through a unique_ptr, so its address stays the same while the list of running cases grows and
// shrinks.
struct Running {
    CasePlan plan;
    std::unique_ptr<Server> server;
    std::string dir;
    pid_t pid = -1;
    int events = -1;
    // What came through the pipe and is not parsed yet: after ParseEvents, at most one line still
    // lacking its end.
    std::string eventText;
    std::vector<CallRecord> calls;
    std::map<std::string, std::pair<int, std::string>> descriptors;  // phase: count, list
    uint32_t startMs = 0;
    uint32_t progressMs = 0;     // when the child last read or wrote a byte
    std::string progressIo;      // its read and write counters then
    // Set when Main kills the child for a hang. Its exit is then no crash, and its unfinished
    // calls and descriptor counts are not judged.
    bool killed = false;
    std::vector<Finding> findings;
};

// A replay runs one case and ignores `seconds`, `jobs` and `firstSeed`. `known` changes how
// findings are labelled and counted, and so the exit status, but not which findings are made.
struct Options {
    int seconds = 60;
    int jobs = 0;
    uint64_t firstSeed = 1;
    bool replay = false;
    uint64_t replaySeed = 0;
    std::set<std::string> known;
};

// A file that cannot be opened reads as an empty string, so callers see a missing file as one
// without content.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `limit` counts characters of the output and is tested before each byte, so an escape may run
// past it: at 29 of 30 characters a zero byte still adds its four, giving 33 before the dots.
std::string Escape(const std::string &bytes, size_t limit) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && out.size() < limit; ++i) {
        // Without the unsigned cast a byte such as 0x80 could be negative, and would print as
        // ffffff80 instead of 80.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c < 32 || c >= 127) { char hex[8]; std::snprintf(hex, sizeof hex, "\\x%02x", c); out += hex; }
        else out += static_cast<char>(c);
    }
    if (out.size() >= limit) out += "...";
    return out;
}

// ---- Classes ------------------------------------------------------------------------

// The class of a finding: the known faults by their symptom and case, the rest "new-...".
std::string Classify(const Finding &finding, const CasePlan &plan) {
    const bool tls = plan.tls != TlsMode::kOff;
    // Extra bytes of an earlier reply (a duplicate, a stray line, the rest of an over-long
    // line) taken as this call's answer.
    const bool outOfStep = plan.mutation == Mutation::kDuplicate || plan.mutation == Mutation::kExtraLine ||
                           finding.laterCall;
    // The first match wins, so the order of these tests is part of the result. None of them makes
    // a finding known: that depends only on whether the class name is in the --known list.
    if (finding.symptom == "hang" && finding.call == "zemClose" && tls) return "close-hang-tls";
    if (finding.symptom == "wrong-success" || finding.symptom == "wrong-value") {
        // Tested before the call's name: a wrong count after a duplicated reply is "stale-reply",
        // not "stat-list-success".
        if (outOfStep) return "stale-reply";
        if (finding.call == "zemGetEmailCount" || finding.call == "zemGetEmailSize") return "stat-list-success";
        // This searches the wording of the detail, which includes the reason given by Acceptable.
        // Rewording that reason can move findings to "new-wrong-success".
        if (plan.protocol == Protocol::kSmtp && finding.detail.find("where") != std::string::npos) {
            return finding.call == "zemSmtpConnect" ? "smtp-code-accepted" : "smtp-code-accepted-send";
        }
    }
    if (finding.symptom == "timeout-after-close" && tls) return "tls-close-timeout";
    if (finding.symptom == "too-many-files") return "attachment-file-bound";
    return "new-" + finding.symptom;
}

// ---- Judging a case -------------------------------------------------------------------

void Add(Running &run, const std::string &symptom, const std::string &call, const std::string &detail,
         bool laterCall = false) {
    // The class is computed last because Classify reads the other fields, laterCall among them.
    Finding finding{run.plan.seed, symptom, call, detail, laterCall, ""};
    finding.className = Classify(finding, run.plan);
    run.findings.push_back(finding);
}

// Takes only whole lines and leaves a partial one for the next read. An E line completes the
// newest record, which works because the child makes its calls one after another; the name it
// repeats is read only to step over it.
void ParseEvents(Running &run) {
    size_t feed;
    while ((feed = run.eventText.find('\n')) != std::string::npos) {
        std::istringstream line(run.eventText.substr(0, feed));
        run.eventText.erase(0, feed + 1);
        std::string kind;
        line >> kind;
        if (kind == "S") {
            CallRecord call;
            line >> call.startUs >> call.name;
            run.calls.push_back(call);
        } else if (kind == "E" && !run.calls.empty()) {
            CallRecord &call = run.calls.back();
            int ok = 1;
            std::string name;
            line >> call.endUs >> name >> call.rc >> call.value >> ok;
            call.bufferOk = ok != 0;
            call.ended = true;
        } else if (kind == "D") {
            std::string phase, list;
            int count = 0;
            line >> phase >> count >> list;
            // Only the count is judged. The list goes into the text of a finding.
            run.descriptors[phase] = {count, list};
        }
    }
}

// The pipe is non-blocking, so the loop ends both when it is empty for now (-1) and when the child
// has closed its end (0).
void ReadEvents(Running &run) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(run.events, chunk, sizeof chunk)) > 0) run.eventText.append(chunk, static_cast<size_t>(n));
    ParseEvents(run);
}

// The child's read and write counters (/proc/PID/io): they move while the library writes
// its files, however long ago the server sent the bytes.
std::string IoCounters(pid_t pid) {
    // The two lines are kept as text, since the caller only asks whether they changed.
    std::string counters;
    std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/io"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("rchar", 0) == 0 || line.rfind("wchar", 0) == 0) counters += line + " ";
    }
    return counters;
}

// The bytes waiting unread in the client's socket (its receive queue in /proc/net/tcp),
// with the counters above: "" when the client holds no connection to the server.
std::string ClientProgress(const Running &run) {
    char local[32], remote[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", run.server->clientPort());
    std::snprintf(remote, sizeof remote, "0100007F:%04X", run.server->port());
    std::istringstream lines(ReadFile("/proc/net/tcp"));
    std::string queue;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        // The fifth field holds the send and receive queues together, as tx:rx, so a change in
        // either one counts as progress.
        fields >> slot >> from >> to >> state >> queues;
        // Both ends of a loopback connection are listed, the server's with the two addresses
        // swapped. Matching the pair in this order picks the client's end.
        if (from == local && to == remote) queue = queues;
    }
    return queue + " " + IoCounters(run.pid);
}

// Null before the first call, between two calls and after the last has ended. The pointer leads
// into run.calls, so it must not be kept across a ReadEvents, which may add a record and move them
// all.
const CallRecord *OpenCall(const Running &run) {
    return !run.calls.empty() && !run.calls.back().ended ? &run.calls.back() : nullptr;
}

// Compares the files of a finished zemGetEmailFile with what was served. JudgeCalls comes here
// only when none of the call's replies was mutated, so a difference cannot be put down to altered
// bytes of this download.
void CheckContent(Running &run, const CallRecord &call, const SentReply &retr, bool later) {
    const CaseDirs dirs(run.dir);
    const std::string message = ReadFile(dirs.mail() + "/" + kMessageFile);
    // A raw download has to match the served message byte for byte. A decoded one is judged by its
    // marker and its attachment instead.
    if (run.plan.rawDownload) {
        if (message != retr.reply.intended) {
            Add(run, "wrong-value", call.name, "raw file of " + std::to_string(message.size()) + " bytes differs from the " +
                    std::to_string(retr.reply.intended.size()) + " served", later);
        }
        return;
    }
    if (run.plan.mutation == Mutation::kHostileMime) return;
    if (message.find(kSubjectMarker) == std::string::npos) {
        Add(run, "wrong-value", call.name, "message file lacks its Subject", later);
    }
    if (ReadFile(dirs.att() + "/" + kAttachmentName) != AttachmentBytes()) {
        Add(run, "wrong-value", call.name, "attachment file differs from the one served", later);
    }
}

// Checks each finished call against the replies made during it. A success needs at least one
// reply, and all of them acceptable; only then is the result itself compared. A negative result is
// a permitted answer to a mutated server and is examined only for a late time-out.
void JudgeCalls(Running &run) {
    const std::vector<SentReply> &replies = run.server->replies();
    for (size_t c = 0; c < run.calls.size(); ++c) {
        const CallRecord &call = run.calls[c];
        if (!call.ended || call.name == "zemClose") continue;
        // A reply answers the last call that had started when its command was handled.
        const uint64_t nextStart = c + 1 < run.calls.size() ? run.calls[c + 1].startUs : UINT64_MAX;
        // The window runs from this call's start up to the next one's. With starts at 1000 and
        // 5000, a reply made at 4999 belongs to the first call and one made at 5000 to the second;
        // the last call has no upper end.
        std::vector<const SentReply *> mine;
        for (const SentReply &reply : replies) {
            if (reply.madeUs >= call.startUs && reply.madeUs < nextStart) mine.push_back(&reply);
        }
        // Cut to 32 bits to match closedMs(). The signed difference survives a wrap of the
        // counter: an end at 50 and a close at 4294967196 are 150 ms apart, just not enough to
        // report. A time-out before the close gives a negative difference and passes too.
        const uint32_t endMs = static_cast<uint32_t>(call.endUs / 1000);
        if (call.value == ZEM_TIMED_OUT && run.server->closedMs() != 0 &&
            static_cast<int32_t>(endMs - run.server->closedMs()) > static_cast<int32_t>(kCloseSeenMs)) {
            Add(run, "timeout-after-close", call.name,
                "-8 " + std::to_string(endMs - run.server->closedMs()) + " ms after the server closed");
        }
        if (call.value < 0) continue;
        // The empty case has to leave here, since mine.back() below needs an element.
        if (mine.empty()) {
            Add(run, "wrong-success", call.name, "success (" + std::to_string(call.value) + ") without a reply");
            continue;
        }
        bool targetHere = false;
        for (const SentReply *reply : mine) targetHere = targetHere || reply->mutated;
        // True when the plan mutates something but no reply to this call was the mutated one.
        // Classify then files a wrong result of this call as "stale-reply".
        const bool later = !targetHere && run.plan.mutation != Mutation::kNone;
        bool allAcceptable = true, anyMutated = false;
        for (const SentReply *reply : mine) {
            std::string why;
            anyMutated = anyMutated || reply->mutated;
            if (!Acceptable(*reply, &why)) {
                allAcceptable = false;
                Add(run, "wrong-success", call.name,
                    "success (" + std::to_string(call.value) + ") after " +
                        (reply->reply.command.empty() ? "the greeting" : Escape(reply->reply.command, 30)) + ": " + why,
                    later);
                // One unacceptable reply is enough, so a call gets at most one finding from this
                // loop.
                break;
            }
        }
        if (!allAcceptable) continue;
        const SentReply &last = *mine.back();
        if (call.name == "zemGetEmailCount" || call.name == "zemGetEmailSize") {
            // The count is the first number of a STAT reply and the size the second of a LIST
            // reply: "+OK 1 200" means 200 bytes for message 1. A negative `due` leaves nothing to
            // compare. Unlike the two checks below, this one also runs when the reply was mutated.
            const int64_t due = StatusNumber(last, call.name == "zemGetEmailCount" ? 1 : 2);
            if (due >= 0 && due != call.value) {
                Add(run, "wrong-value", call.name,
                    std::to_string(call.value) + " where the reply says " + std::to_string(due), later);
            }
        } else if (!call.bufferOk && !anyMutated) {
            // bufferOk is the child's own verdict, from the last field of the E line. A mutated
            // reply may rightly lack the expected text, so it is not held against the call.
            Add(run, "wrong-value", call.name, "the buffer lacks what the reply carried", later);
        } else if (call.name == "zemGetEmailFile" && !anyMutated && last.reply.command.rfind("RETR", 0) == 0) {
            CheckContent(run, call, last, later);
        }
    }
}

// Compares two pairs of phases: the close must bring the count back to that after attaching, and
// the release to that at the start. A phase the child never reached counts as -1, and the tests
// for >= 0 keep a missing baseline from looking like a leak.
void JudgeDescriptors(Running &run) {
    const auto count = [&](const char *phase) {
        auto it = run.descriptors.find(phase);
        return it == run.descriptors.end() ? -1 : it->second.first;
    };
    if (count("closed") > count("attached") && count("attached") >= 0) {
        Add(run, "descriptor-left-open", "zemClose", "after the close: " + run.descriptors["closed"].second +
                                                         " (attached: " + run.descriptors["attached"].second + ")");
    }
    if (count("released") > count("start") && count("start") >= 0) {
        Add(run, "descriptor-left-open", "zemRelease", "after the release: " + run.descriptors["released"].second);
    }
}

// Runs for killed cases too, as files may be misplaced before a hang.
void JudgeFiles(Running &run, const std::string &root) {
    const CaseDirs dirs(run.dir);
    std::error_code ignored;
    for (const auto &entry : fs::recursive_directory_iterator(run.dir, ignored)) {
        const std::string path = entry.path().string();
        const fs::path parent = entry.path().parent_path();
        const bool top = parent == fs::path(run.dir);
        const std::string name = entry.path().filename().string();
        // Only the entries themselves are excused here. The walk still goes into cwd/, where
        // whatever it finds is reported as stray.
        if (top && (name == "cwd" || name == "mail" || name == "att" || name == "send.bin" || name == "log.txt" ||
                    name == "stderr.txt")) {
            continue;
        }
        // Regular files directly in mail/ or att/ are expected. A directory made inside them is
        // reported, and so is each entry below it.
        if ((parent == fs::path(dirs.mail()) || parent == fs::path(dirs.att())) && entry.is_regular_file()) continue;
        Add(run, "file-outside", "zemGetEmailFile", "stray entry " + path.substr(run.dir.size()));
    }
    int saved = 0;
    for (const auto &entry : fs::directory_iterator(dirs.att(), ignored)) saved += entry.is_regular_file();
    if (saved > kMaxSavedParts) {
        Add(run, "too-many-files", "zemGetEmailFile", std::to_string(saved) + " attachment files from one message");
    }
    // Names that escaped as far as the run's own directory carry their case's seed.
    const std::string mark = "escape-" + std::to_string(run.plan.seed) + "-";
    // The run directory is shared by all cases in progress, so only names with this case's mark
    // may be charged to it.
    for (const auto &entry : fs::directory_iterator(root, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find(mark) != std::string::npos) {
            Add(run, "file-outside", "zemGetEmailFile", "escaped to the run directory: " + name);
            fs::remove_all(entry.path(), ignored);
        }
    }
}

// A sanitizer report is looked for first, because it normally ends the child with a failing status
// as well and would otherwise be counted as a crash.
void JudgeExit(Running &run, int status) {
    const std::string errors = ReadFile(CaseDirs(run.dir).errors());
    const bool report = errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos;
    if (report) {
        std::string first;
        std::istringstream lines(errors);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("ERROR:") != std::string::npos || line.find("runtime error:") != std::string::npos ||
                line.find("SUMMARY:") != std::string::npos) {
                first += (first.empty() ? "" : " | ") + line;
            }
        }
        Add(run, "sanitizer", OpenCall(run) != nullptr ? OpenCall(run)->name : "-", first.substr(0, 400));
    } else if (!run.killed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        // Some exit codes are the child's own marks: 3 for a failed event write, 4 for the working
        // directory, 5 for zemAttach and 6 for the set-up in StartCase.
        Add(run, "crash", OpenCall(run) != nullptr ? OpenCall(run)->name : "-",
            WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
    }
}

// ---- Running cases --------------------------------------------------------------------

bool StartCase(Running &run, uint64_t seed, const std::string &root, SSL_CTX *context, const std::string &caFile,
               bool log) {
    run.plan = MakePlan(seed);
    run.dir = root + "/case-" + std::to_string(seed);
    const CaseDirs dirs(run.dir);
    std::error_code ignored;
    fs::remove_all(run.dir, ignored);
    fs::create_directories(dirs.cwd());
    fs::create_directories(dirs.mail());
    fs::create_directories(dirs.att());
    {
        // The inner block closes the file before the fork, so the child finds it complete. The
        // values wrap at 256 and include line ends: i = 38 gives 266, stored as 10 (LF), and i =
        // 75 gives 525, stored as 13 (CR).
        std::ofstream out(dirs.sendFile(), std::ios::binary);
        for (int i = 0; i < 100; ++i) out.put(static_cast<char>(i * 7));
    }
    run.server = std::make_unique<Server>(run.plan, context, root);
    // Listening starts before the fork, so the child knows the port and can connect at once.
    const int port = run.server->Listen();
    int pipeFds[2];
    if (port == 0 || pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    run.startMs = NowMs();
    std::fflush(nullptr);  // the child must not write the runner's buffered output again
    run.pid = fork();
    if (run.pid == 0) {
        const int errors = open(dirs.errors().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Sanitizer reports go to the case's file through descriptor 2, and events through 3.
        // These numbers are fixed: close_range below closes from 4 up, and RunClient is told to
        // write to 3.
        if (errors < 0 || dup2(errors, 2) < 0 || dup2(pipeFds[1], 3) < 0) _exit(6);
        // The child holds nothing of the runner: a copy of another case's socket would keep
        // that connection open after its server closed it.
        close_range(4, ~0u, 0);
        signal(SIGPIPE, SIG_IGN);
        RunClient(run.plan, port, caFile, dirs, log, 3);
    }
    // With the runner's copy of the write end closed, the pipe reaches its end once the child is
    // gone.
    close(pipeFds[1]);
    run.events = pipeFds[0];
    fcntl(run.events, F_SETFL, O_NONBLOCK);
    return run.pid > 0;
}

void PrintCase(const Running &run) {
    std::printf("case %llu: %s\n", static_cast<unsigned long long>(run.plan.seed), Describe(run.plan).c_str());
    std::printf("-- transcript (server side; C: from the client, S: from the server)\n");
    std::istringstream lines(run.server->transcript());
    for (std::string line; std::getline(lines, line);) std::printf("  %s\n", Escape(line, 400).c_str());
    std::printf("-- calls\n");
    for (const CallRecord &call : run.calls) {
        // The temporary string behind c_str() lives until printf has returned. For a call that
        // never ended, the time shown runs up to now.
        std::printf("  %-18s %s after %u ms\n", call.name.c_str(),
                    call.ended ? ("rc " + std::to_string(call.rc) + ", result " + std::to_string(call.value)).c_str()
                               : "did not return",
                    static_cast<unsigned>(((call.ended ? call.endUs : NowUs()) - call.startUs) / 1000));
    }
}

// One thread does everything: it tops up the children, gives each server its turn, looks for
// hangs, then reaps and judges. A step that blocks here would stall every case at once. Returns 0
// without new findings, 1 with some and 2 when the set-up or the start of a case fails.
int Main(const Options &options) {
    // Writing to a connection the client has dropped must fail with an error, not end the whole
    // run.
    signal(SIGPIPE, SIG_IGN);
    const zemtest::TlsCertificates &certs = zemtest::TestCertificates();
    if (!certs.ok) {
        std::fprintf(stderr, "mutate_run: cannot make the test certificates\n");
        return 2;
    }
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_file(context, certs.serverCert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certs.serverKey.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "mutate_run: cannot set up the TLS server\n");
        return 2;
    }
    // On a non-blocking socket these let SSL_write accept part of the data, and let a retry pass
    // the same bytes from another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zem-mutate-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    const std::string root = pattern;

    const int jobs = options.replay ? 1 : options.jobs;
    const uint32_t deadline = NowMs() + static_cast<uint32_t>(options.seconds) * 1000;
    uint64_t nextSeed = options.replay ? options.replaySeed : options.firstSeed;
    std::vector<std::unique_ptr<Running>> running;
    std::map<std::string, int> perMode;
    std::map<std::string, std::vector<uint64_t>> perClass;
    std::map<std::string, int> perSymptom;
    long cases = 0;
    bool more = true;
    while (more || !running.empty()) {
        while (more && static_cast<int>(running.size()) < jobs) {
            // The deadline only stops new cases; those running are still finished and judged. The
            // signed difference stays right when the 32-bit clock wraps.
            if (!options.replay && static_cast<int32_t>(NowMs() - deadline) >= 0) {
                more = false;
                break;
            }
            auto run = std::make_unique<Running>();
            if (!StartCase(*run, nextSeed, root, context, certs.caFile, options.replay)) {
                std::fprintf(stderr, "mutate_run: cannot start case %llu\n", static_cast<unsigned long long>(nextSeed));
                return 2;
            }
            ++nextSeed;
            if (options.replay) more = false;
            running.push_back(std::move(run));
        }
        std::vector<pollfd> fds;
        for (const auto &run : running) {
            fds.push_back({run->server->PollFd(), run->server->PollEvents(), 0});
            fds.push_back({run->events, POLLIN, 0});
        }
        // Used only as a pause of at most 2 ms that ends early on activity. The returned events
        // are not read, and each case gets its turn in every round.
        poll(fds.data(), fds.size(), 2);
        const uint32_t now = NowMs();
        // No step in the loop header: a finished case is erased and the next one slides into its
        // index, so `i` moves on only past a child still running.
        for (size_t i = 0; i < running.size();) {
            Running &run = *running[i];
            ReadEvents(run);
            run.server->Service(now);
            const CallRecord *open = OpenCall(run);
            if (!run.killed && open != nullptr) {
                const uint32_t callStart = static_cast<uint32_t>(open->startUs / 1000);
                // The idle time counts from the latest of three moments: the start of the call,
                // the server's last activity and the last progress seen in /proc.
                uint32_t since = callStart;
                for (uint32_t moved : {run.server->lastActivityMs(), run.progressMs}) {
                    if (static_cast<int32_t>(moved - since) > 0) since = moved;
                }
                int32_t idle = static_cast<int32_t>(now - since);
                if (idle > static_cast<int32_t>(kHangMs)) {
                    const std::string io = ClientProgress(run);
                    // /proc is read only once a call looks hung, at over 1000 + 800 + 1500 = 3300
                    // ms. The first reading always differs from the empty progressIo and so grants
                    // another such wait: a call that is truly stuck is killed about 6600 ms after
                    // its last byte.
                    if (io != run.progressIo) {
                        run.progressIo = io;
                        run.progressMs = now;
                        idle = 0;
                    }
                }
                // The second limit catches a call that keeps moving bytes without end. It counts
                // from the start of the case, not of the call.
                if (idle > static_cast<int32_t>(kHangMs) || now - run.startMs > kCaseLimitMs) {
                    Add(run, "hang", open->name, "no return " + std::to_string(idle) + " ms after the last byte");
                    kill(run.pid, SIGKILL);
                    run.killed = true;
                }
            }
            int status = 0;
            if (waitpid(run.pid, &status, WNOHANG) != run.pid) {
                ++i;
                continue;
            }
            // The child may have written more between the read above and its exit. These last
            // events, and a last turn for the server, have to come before the judging.
            ReadEvents(run);
            run.server->Service(NowMs());
            JudgeExit(run, status);
            if (!run.killed) {
                JudgeCalls(run);
                JudgeDescriptors(run);
            }
            JudgeFiles(run, root);
            run.server->Shut();
            close(run.events);
            ++cases;
            ++perMode[ModeName(run.plan)];
            bool keep = options.replay;
            for (const Finding &finding : run.findings) {
                ++perSymptom[finding.symptom];
                auto &seeds = perClass[finding.className];
                // Counts findings, not cases, and before this one is added: the first three of a
                // class keep their directory. One finding that qualifies is enough to keep the
                // whole case.
                keep = keep || seeds.size() < static_cast<size_t>(kKeptPerClass);
                seeds.push_back(finding.seed);
                std::printf("finding: seed %llu, %s%s, %s: %s [%s]\n", static_cast<unsigned long long>(finding.seed),
                            finding.className.c_str(), options.known.count(finding.className) ? " (known)" : "",
                            finding.call.c_str(), finding.detail.c_str(), Describe(run.plan).c_str());
            }
            if (options.replay) {
                PrintCase(run);
                std::printf("-- case directory (channel log, files): %s\n", run.dir.c_str());
            }
            std::error_code ignored;
            if (!keep) fs::remove_all(run.dir, ignored);
            // Destroys the case, so `run` must not be used after this.
            running.erase(running.begin() + static_cast<long>(i));
        }
    }
    SSL_CTX_free(context);

    int newFindings = 0, knownFindings = 0;
    for (const auto &[name, seeds] : perClass) {
        (options.known.count(name) ? knownFindings : newFindings) += static_cast<int>(seeds.size());
    }
    std::printf("\nmutation run: %ld connections, seeds %llu to %llu, %d at a time\n", cases,
                static_cast<unsigned long long>(options.replay ? options.replaySeed : options.firstSeed),
                static_cast<unsigned long long>(nextSeed - 1), jobs);
    for (const auto &[mode, count] : perMode) std::printf("  %-24s %d\n", mode.c_str(), count);
    const auto symptom = [&](const char *name) { return perSymptom.count(name) ? perSymptom[name] : 0; };
    std::printf("hangs %d, wrong successes %d, wrong results %d, sanitizer reports %d, crashes %d, "
                "descriptors left open %d, files outside %d, part bound passed %d, time-outs after a close %d\n",
                symptom("hang"), symptom("wrong-success"), symptom("wrong-value"), symptom("sanitizer"),
                symptom("crash"), symptom("descriptor-left-open"), symptom("file-outside"),
                symptom("too-many-files"), symptom("timeout-after-close"));
    // New classes are listed in the first pass and known ones in the second.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &[name, seeds] : perClass) {
            if ((options.known.count(name) != 0) != (pass == 1)) continue;
            std::string first;
            for (size_t i = 0; i < seeds.size() && i < 5; ++i) first += " " + std::to_string(seeds[i]);
            std::printf("  %s %-22s %5zu  (seeds%s)\n", pass == 1 ? "known" : "new  ", name.c_str(), seeds.size(),
                        first.c_str());
        }
    }
    std::printf("findings: %d new, %d known; kept case directories under %s\n", newFindings, knownFindings, root.c_str());
    std::error_code ignored;
    if (newFindings + knownFindings == 0 && !options.replay) fs::remove_all(root, ignored);
    // Known findings are printed and keep the run directory, but do not make the run fail.
    return newFindings == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zemmut

int main(int argc, char **argv) {
    zemmut::Options options;
    // sysconf may return -1, which gives -2 here; the lower bound after the loop turns that into
    // one job.
    options.jobs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) * 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option at the very end gets an empty value, which reads as 0, and the extra ++i then
        // simply ends the loop.
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--seconds") options.seconds = std::atoi(value), ++i;
        else if (arg == "--jobs") options.jobs = std::atoi(value), ++i;
        else if (arg == "--seed") options.firstSeed = std::strtoull(value, nullptr, 10), ++i;
        else if (arg == "--case") options.replay = true, options.replaySeed = std::strtoull(value, nullptr, 10), ++i;
        else if (arg == "--known") {
            // The class names arrive as one argument separated by blanks. Repeating --known adds
            // to the set.
            std::istringstream names(value);
            for (std::string name; names >> name;) options.known.insert(name);
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--jobs N] [--seed FIRST] [--known \"class ...\"] | --case SEED\n",
                         argv[0]);
            return 2;
        }
    }
    if (options.jobs < 1) options.jobs = 1;
    if (options.jobs > zemmut::kMaxJobs) options.jobs = zemmut::kMaxJobs;
    return zemmut::Main(options);
}
