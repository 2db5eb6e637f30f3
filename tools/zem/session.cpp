// The tool's one channel of the library: attaching it with the common settings, driving an
// operation step by step without spinning, ending cleanly on a signal, and the -v view
// of the conversation taken from the channel's log.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "cli.h"
#include "zem.h"

namespace zemcli {
namespace {

// The longest wait between two steps, so that the progress line and the log view stay
// fresh; the wait ends as soon as the channel can go on.
constexpr int32_t kPollSliceMs = 100;
// A line of the log copied to standard error.
constexpr size_t kLogBlockBytes = 65536;

// The files a signal removes, and the lock of the final steps.
std::mutex gSignalLock;
std::vector<std::string> gRemoveOnSignal;

// Where the log goes and what of it standard error shows.
struct LogView {
    std::string path;        // the file the library writes
    bool temporary = false;  // made by the tool, removed at the end
    bool everything = false; // --log -: every line; -v: only the conversation
    int fd = -1;             // read side, or -1 when nothing is shown
    std::string pending;     // the start of a line not yet complete
};
LogView gLog;

// The signals are blocked in every thread and taken by this one, which can then clean up
// with ordinary calls while the main thread may be waiting inside the library.
void WaitForSignals(sigset_t set) {
    int number = 0;
    sigwait(&set, &number);
    std::lock_guard<std::mutex> hold(gSignalLock);
    for (const std::string &path : gRemoveOnSignal) RemovePath(path);
    static const char kMessage[] = "\nzem: interrupted; nothing was kept under its final name\n";
    ssize_t written = write(2, kMessage, sizeof kMessage - 1);
    (void)written;
    // 128 + the signal's number, as a shell reports it: 130 SIGINT, 129 SIGHUP, 143 SIGTERM.
    _exit(kExitSignalBase + number);
}

void CatchSignals() {
    static bool started = false;
    if (started) return;
    started = true;
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(WaitForSignals, set).detach();
}

// The conversation lines of the log: what was sent ("S: ") and received ("R: ", "r: ");
// the library writes passwords in them as asterisks.
bool IsConversationLine(const std::string &line) {
    return line.rfind("S: ", 0) == 0 || line.rfind("R: ", 0) == 0 || line.rfind("r: ", 0) == 0;
}

// Copies the lines the log gained since the last call to standard error.
void ShowNewLogLines() {
    if (gLog.fd < 0) return;
    char block[kLogBlockBytes];
    ssize_t n;
    while ((n = read(gLog.fd, block, sizeof block)) > 0) gLog.pending.append(block, static_cast<size_t>(n));
    size_t at = 0, end;
    while ((end = gLog.pending.find('\n', at)) != std::string::npos) {
        std::string line = gLog.pending.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (gLog.everything || IsConversationLine(line)) fprintf(stderr, "%s\n", line.c_str());
    }
    gLog.pending.erase(0, at);
}

// Opens the channel's log: the user's file, or a private temporary one when only standard
// error is to show it. 0 or an exit code (reported).
int OpenLog(const Common &c) {
    bool toStderr = c.logFile == "-" || c.logFile == "/dev/stderr";
    gLog.everything = toStderr;
    if (c.logFile.empty() && !c.verbose) return 0;
    if (c.logFile.empty() || toStderr) {
        const char *dir = getenv("TMPDIR");
        std::string pattern = std::string(dir && dir[0] ? dir : "/tmp") + "/zem-log-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) {
            fprintf(stderr, "zem: cannot create a temporary log file in %s\n", pattern.c_str());
            return kExitCantCreate;
        }
        close(fd);
        gLog.path = name.data();
        gLog.temporary = true;
        RemoveOnSignal(gLog.path);
    } else {
        gLog.path = c.logFile;
    }
    if (zemStringParam(kChannel, ZEM_LOG_FILE, gLog.path.c_str()) < 0) {
        fprintf(stderr, "zem: cannot create the log file %s\n", gLog.path.c_str());
        return kExitCantCreate;
    }
    if (c.verbose || toStderr) gLog.fd = open(gLog.path.c_str(), O_RDONLY | O_CLOEXEC);
    return 0;
}

// Today's defaults (ZEM_PROFILE): UTF-8 texts, a Message-ID, attachment types from their
// names, EHLO, pipelining, the text as given, no delay or fixed pause, AUTH only with a user.
void EnableLibraryFeatures() { zemIntegerParam(kChannel, ZEM_PROFILE, 1); }

// The client certificate and its key, and the delivery notices asked for: a file or a
// value the library refuses ends the command before anything is connected.
int SetStringOptions(const Common &c) {
    const struct {
        const std::string &path;
        int32_t code;
        const char *option;
    } files[] = {{c.clientCert, ZEM_TLS_CERT_FILE, "--client-cert"},
                 {c.clientKey, ZEM_TLS_KEY_FILE, "--client-key"},
                 {c.dsnNotify, ZEM_DSN_NOTIFY, "--dsn-notify"},
                 {c.dsnRet, ZEM_DSN_RET, "--dsn-ret"}};
    for (const auto &file : files) {
        if (file.path.empty()) continue;
        const int32_t rc = zemStringParam(kChannel, file.code, file.path.c_str());
        if (rc >= 0) continue;
        fprintf(stderr, "zem: %s %s: %s\n", file.option, file.path.c_str(), ErrorText(rc).c_str());
        return ExitCodeFor(rc);
    }
    return 0;
}

}  // namespace

int OpenSession(const Common &c, int32_t portParam) {
    int32_t rc = zemAttach(1);
    if (rc != 1) {
        fprintf(stderr, "zem: the library did not start: error %d: %s\n", rc, ErrorText(rc).c_str());
        return kExitSoftware;
    }
    CatchSignals();
    if (int status = OpenLog(c)) return status;
    if (c.port) zemIntegerParam(kChannel, portParam, c.port);
    zemTlsMode(kChannel, c.tlsMode);
    if (!c.caFile.empty()) zemTlsParam(kChannel, ZEM_TLS_CA_FILE, c.caFile.c_str());
    if (int status = SetStringOptions(c)) return status;
    if (!c.proxy.empty() && zemStringParam(kChannel, ZEM_PROXY, c.proxy.c_str()) != 1) {
        fprintf(stderr, "zem: bad proxy (socks5://[user:password@]host:port or http://host:port)\n");
        return kExitUsage;
    }
    if (c.timeoutMs > 0) {
        zemIntegerParam(kChannel, ZEM_RESPONSE_WAIT, c.timeoutMs);
        zemIntegerParam(kChannel, ZEM_CONNECT_WAIT, c.timeoutMs);
    }
    EnableLibraryFeatures();
    zemIntegerParam(kChannel, ZEM_AUTO_CALL, 0);
    return 0;
}

void CloseSession() {
    Drive(zemClose(kChannel));
    ShowNewLogLines();
    zemRelease();
    if (gLog.fd >= 0) close(gLog.fd);
    if (gLog.temporary) unlink(gLog.path.c_str());
    gLog = LogView{};
}

void RemoveOnSignal(const std::string &path) {
    std::lock_guard<std::mutex> hold(gSignalLock);
    gRemoveOnSignal.push_back(path);
}

void KeepOnSignal(const std::string &path) {
    std::lock_guard<std::mutex> hold(gSignalLock);
    gRemoveOnSignal.erase(std::remove(gRemoveOnSignal.begin(), gRemoveOnSignal.end(), path), gRemoveOnSignal.end());
}

FinalStep::FinalStep() { gSignalLock.lock(); }
FinalStep::~FinalStep() { gSignalLock.unlock(); }

int32_t Drive(int32_t armed, Progress *progress, int64_t (*measure)()) {
    if (armed < 0) return armed;
    int32_t rc;
    while ((rc = zemDriver(kChannel)) > 0) {
        if (progress) progress->Show(measure());
        ShowNewLogLines();
        // Waits until the channel can go on (input, room, its wake-up time or deadline);
        // returns at once when its next step needs no wait.
        zemPoll(kPollSliceMs);
    }
    if (progress) progress->Done(rc == 0);
    ShowNewLogLines();
    return rc;
}

int LogIn(const Common &c, int32_t portParam, int32_t refused,
          const std::function<int32_t(const std::string &password)> &connect) {
    std::string password, token;
    if (int rc = ObtainCredentials(c, password, token)) return rc;
    if (int rc = OpenSession(c, portParam)) {
        Wipe(password);
        Wipe(token);
        return rc;
    }
    if (!token.empty()) zemStringParam(kChannel, ZEM_OAUTH_TOKEN, token.c_str());
    Wipe(token);
    int32_t rc = connect(password);
    Wipe(password);
    if (rc >= 0) return 0;
    int status = Fail(rc, c, "log in to");
    if (rc == refused) status = kExitNoPerm;
    CloseSession();
    return status;
}

}  // namespace zemcli
