// The test SMTP server fixture and the process and file helpers of the SMTP tests.
#include "support/smtp_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zemtest {

namespace {

// Runs child processes for the tests in two ways: RunProgram waits for a program to end and
// returns its output, while SmtpServer keeps a Python server running in the background. Start
// makes a scratch directory, forks the server and polls for the port file that shows it is
// listening. The message accessors then read the numbered files in the store directory, so the
// files themselves are the only channel back from the server. Stop ends the process but leaves the
// directory, which goes with the destructor.
constexpr const char *kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 10000;

// The pointers refer to the strings in `args`, so that vector must outlive the result and stay
// unchanged. The closing null is the end mark execv needs.
std::vector<char *> ArgvOf(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

int RunProgram(const std::vector<std::string> &args, std::string *output, int timeoutMs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    std::vector<char *> argv = ArgvOf(args);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the caller sees status 127.
        _exit(127);
    }
    close(pipeFds[1]);
    // Without this, read would wait on a silent child and the loop would never get to its time-out
    // check.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::string collected;
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool exited = false;
    // Output is drained while waiting, because a child that fills the pipe would block in write
    // and never exit.
    while (!exited) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) collected.append(buffer, n);
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // The child may have written between the last read and its exit, so the pipe is
            // emptied once more.
            exited = true;
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) collected.append(buffer, n);
        } else if (std::chrono::steady_clock::now() > limit) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie is left behind.
            waitpid(pid, &status, 0);
            close(pipeFds[0]);
            if (output) *output = collected + "\n[killed after time-out]";
            return -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    close(pipeFds[0]);
    if (output) *output = collected;
    // Death by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FileExists(const std::string &path) { return std::filesystem::exists(path); }

std::string MakeScratchDir(const std::string &tag) {
    std::string base = std::string(ZEM_TEST_BINARY_DIR) + "/scratch";
    std::filesystem::create_directories(base);
    std::string pattern = base + "/" + tag + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable copy ending in a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return "";
    return name.data();
}

// An empty path, as from a server that was never started, is skipped, and errors are ignored so
// that clean-up cannot throw.
void RemoveTree(const std::string &path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

SmtpServer::SmtpServer(SmtpServerOptions options) : options_(std::move(options)) {}

SmtpServer::~SmtpServer() {
    // The server has to be gone first, or it could still write into the tree being removed.
    Stop();
    RemoveTree(scratch_);
}

bool SmtpServer::Start() {
    scratch_ = MakeScratchDir("smtp");
    if (scratch_.empty()) return false;
    storeDir_ = scratch_ + "/store";
    std::string portFile = scratch_ + "/port";
    std::vector<std::string> args = {kPython,
                                     std::string(ZEM_TEST_SOURCE_DIR) +
                                         "/tests/servers/smtp_server.py",
                                     "--store", storeDir_, "--port-file", portFile};
    // Password, mechanisms and token are passed on only together with a user; without one they
    // have no effect.
    if (!options_.user.empty()) {
        args.insert(args.end(), {"--user", options_.user, "--password", options_.password});
        if (!options_.mechanisms.empty())
            args.insert(args.end(), {"--mechanisms", options_.mechanisms});
        if (!options_.oauthToken.empty()) args.insert(args.end(), {"--oauth-token", options_.oauthToken});
    }
    if (!options_.maildir.empty()) args.insert(args.end(), {"--maildir", options_.maildir});
    if (options_.listen != "127.0.0.1") args.insert(args.end(), {"--listen", options_.listen});
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    std::vector<char *> argv = ArgvOf(args);
    std::string logPath = scratch_ + "/server.log";
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // The server's output goes to a log in the scratch directory, so it is removed with it.
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < limit) {
        if (FileExists(portFile)) {
            // atoi gives 0 for text that is not a number, and 0 counts as a failed start.
            port_ = static_cast<uint16_t>(std::atoi(ReadFile(portFile).c_str()));
            return port_ != 0;
        }
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has already reaped the child, so its id is forgotten; otherwise Stop could
            // signal an unrelated process that was given the same id.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After a time-out pid_ stays set, so Stop or the destructor still ends the slow child.
    return false;
}

void SmtpServer::Stop() {
    // Makes a second call, or one without a running server, do nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Counts up from 1.json to the first gap: with 1, 2 and 4 present the result is 2. The result is
// also the number of the newest message in an unbroken series.
int SmtpServer::CountMessages() const {
    int n = 0;
    while (FileExists(storeDir_ + "/" + std::to_string(n + 1) + ".json")) ++n;
    return n;
}

std::string SmtpServer::MessagePath(int n) const {
    return storeDir_ + "/" + std::to_string(n) + ".eml";
}

std::string SmtpServer::Message(int n) const { return ReadFile(MessagePath(n)); }

std::string SmtpServer::Transcript(int n) const {
    return ReadFile(storeDir_ + "/" + std::to_string(n) + ".raw");
}

std::string SmtpServer::Envelope(int n) const {
    return ReadFile(storeDir_ + "/" + std::to_string(n) + ".json");
}

}  // namespace zemtest
