// The tests' own strict Postfix: configuration from tests/servers/postfix/, run as a
// foreground master in a process group of its own.
#include "support/postfix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/dovecot.h"       // ReadFile, FreeLoopbackPort, PortAccepts
#include "support/smtp_server.h"   // RunProgram

namespace zemtest {

namespace {

constexpr const char *kPostfix = "/usr/sbin/postfix";
constexpr const char *kMaster = "/usr/lib/postfix/sbin/master";
constexpr int kStartAttempts = 200;    // of 50 ms: 10 s
constexpr int kStopAttempts = 100;     // of 50 ms: 5 s, then SIGKILL
constexpr int kCheckTimeoutMs = 30000;

std::string Template(const std::string &name, const std::string &dir, const std::string &address, uint16_t port,
                     uint16_t relayPort) {
    std::string text = ReadFile(std::string(ZEM_TEST_SOURCE_DIR) + "/tests/servers/postfix/" + name);
    const std::pair<std::string, std::string> fills[] = {{"@DIR@", dir},
                                                         {"@ADDRESS@", address},
                                                         {"@RELAY_PORT@", std::to_string(relayPort)},
                                                         {"@PORT@", std::to_string(port)}};
    for (const auto &[from, to] : fills) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// 127.0.0.0/8 is all loopback; no other process of the tests listens on the address of
// this one's id (a process id has at most 22 bits, and 1 is never a test's).
std::string ProcessLoopbackAddress() {
    const auto id = static_cast<uint32_t>(getpid());
    return "127." + std::to_string(id >> 16 & 0xFF) + "." + std::to_string(id >> 8 & 0xFF) + "." +
           std::to_string(id & 0xFF);
}

}  // namespace

bool PostfixServer::Fail(const std::string &why) {
    problem_ = why;
    std::string log = Log();
    if (!log.empty()) problem_ += "\nPostfix log:\n" + log;
    return false;
}

bool PostfixServer::Start() {
    if (geteuid() != 0) return Fail("Postfix's master needs root");
    passwd *owner = getpwnam("postfix");
    if (owner == nullptr || access(kMaster, X_OK) != 0) return Fail("Debian's postfix package is not installed");
    // A short path: Postfix's daemons talk over UNIX sockets inside the queue directory.
    char pattern[] = "/tmp/zem-postfix-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Fail("no scratch directory");
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    namespace fs = std::filesystem;
    for (const char *sub : {"/conf", "/queue", "/data"}) fs::create_directories(dir_ + sub);
    if (chown((dir_ + "/data").c_str(), owner->pw_uid, owner->pw_gid) != 0) return Fail("cannot chown data");
    address_ = ProcessLoopbackAddress();
    port_ = static_cast<uint16_t>(FreeLoopbackPort(address_));
    if (port_ == 0) return Fail("no free port");
    for (const char *name : {"main.cf", "master.cf"}) {
        std::ofstream out(dir_ + "/conf/" + name);
        out << Template(std::string(name) + ".in", dir_, address_, port_, relayPort_);
        if (!saslSocket_.empty() && std::string(name) == "main.cf") {
            out << "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = dovecot\nsmtpd_sasl_path = " << saslSocket_
                << "\n";
        }
        if (!out) return Fail(std::string("cannot write ") + name);
    }
    // "postfix check" creates the queue's folders with their owners and modes.
    std::string output;
    if (RunProgram({kPostfix, "-c", dir_ + "/conf", "check"}, &output, kCheckTimeoutMs) != 0) {
        return Fail("postfix check failed: " + output);
    }
    std::string outPath = dir_ + "/master.out";
    pid_ = fork();
    if (pid_ < 0) return Fail("fork failed");
    if (pid_ == 0) {
        // A process group of its own: the master signals its group when it stops, and the
        // fixture stops the whole group. It must not outlive the test binary.
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0) dup2(in, 0);
        execl(kMaster, "master", "-c", (dir_ + "/conf").c_str(), "-d", nullptr);
        _exit(127);
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (PortAccepts(address_, port_)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return Fail("the master stopped: " + ReadFile(outPath));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail("the SMTP port did not open");
}

void PostfixServer::Stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        int status = 0;
        for (int attempt = 0; attempt <= kStopAttempts; ++attempt) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) break;
            if (attempt == kStopAttempts) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

std::string PostfixServer::Log() const { return dir_.empty() ? "" : ReadFile(dir_ + "/postfix.log"); }

bool PostfixServer::QueueEmpty() const {
    namespace fs = std::filesystem;
    for (const char *sub : {"/queue/incoming", "/queue/active", "/queue/deferred", "/queue/maildrop"}) {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(dir_ + sub, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_regular_file(ignored)) return false;
        }
    }
    return true;
}

}  // namespace zemtest
