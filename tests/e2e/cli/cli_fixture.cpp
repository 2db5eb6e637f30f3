// The command-line test fixture: servers for the suite and a runner for the built tool.
#include "cli_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

// Runs the built tool as a child process and collects its exit status and output, against a
// Dovecot shared by the suite and an SMTP server and scratch directory made anew for each test.
// Start sends the child's output to files named after its pid; Wait reaps the child, reads those
// files and deletes them, so a pid from Start belongs to one Wait. Run is the two in a row.
// Pop3Login needs SetUp to have passed, since it reads dovecot_ and the password file written
// there.
extern char **environ;

namespace zemtest {

DovecotServer *CliTest::dovecot_ = nullptr;

namespace {

const std::string kTool = std::string(ZEM_TEST_BINARY_DIR) + "/zem";

// The pointers lead into `strings`, which must stay alive and unchanged while they are used; the
// closing null is the end mark that argv and environ need.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string OutPath(pid_t pid, const char *stream) {
    return std::string(ZEM_TEST_BINARY_DIR) + "/scratch/cli-" + std::to_string(pid) + "." + stream;
}

}  // namespace

void CliTest::SetUpTestSuite() {
    dovecot_ = new DovecotServer;
    // After a failed start dovecot_ is null again, which SetUp reports as a failure of the test.
    if (!dovecot_->Start()) {
        delete dovecot_;
        dovecot_ = nullptr;
    }
}

void CliTest::TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
}

void CliTest::SetUp() {
    ASSERT_NE(dovecot_, nullptr) << "Dovecot did not start";
    // Dovecot outlives the single test, so mail left by an earlier one is cleared to make counts
    // start at 0.
    dovecot_->ClearMailbox();
    SmtpServerOptions delivering;
    delivering.maildir = dovecot_->Maildir();
    smtp_ = std::make_unique<SmtpServer>(delivering);
    ASSERT_TRUE(smtp_->Start()) << "the SMTP test server did not start";
    scratch_ = MakeScratchDir("cli");
    ASSERT_FALSE(scratch_.empty());
    home_ = scratch_ + "/home";
    std::filesystem::create_directories(home_);
    passwordFile_ = ScratchFile("pop3-password", std::string(DovecotServer::kPassword) + "\n");
}

void CliTest::TearDown() {
    if (!HasFailure()) RemoveTree(scratch_);
}

pid_t CliTest::Start(const std::vector<std::string> &args, const CliOptions &options) {
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    // The tool's own files (accounts, ~/.netrc, the state of fetch --new) live in the
    // test's home directory; a variable given by the test replaces the inherited one.
    std::vector<std::string> env = {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/.config",
                                    "XDG_STATE_HOME=" + home_ + "/.local/state"};
    env.insert(env.end(), options.env.begin(), options.env.end());
    // Names are compared with their '=', so HOME= does not match HOMEDIR=. An inherited NETRC is
    // dropped even when no value from the test replaces it.
    auto replaced = [&env](const char *entry) {
        for (const std::string &e : env)
            if (e.compare(0, e.find('=') + 1, entry, 0, e.find('=') + 1) == 0) return true;
        return strncmp(entry, "NETRC=", 6) == 0;
    };
    for (char **e = environ; *e; ++e)
        if (!replaced(*e)) env.push_back(*e);

    // Output goes to files named after a placeholder first, renamed once the pid is known.
    std::string tag = "run" + std::to_string(getpid()) + "-" + std::to_string(++runCount_);
    // This process's pid and the run counter keep the names apart: cli-0.run4100-1.out becomes
    // cli-4123.out for child 4123. The child writes through its open descriptor, so the rename
    // does not disturb it.
    std::string outTmp = OutPath(0, (tag + ".out").c_str());
    std::string errTmp = OutPath(0, (tag + ".err").c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session has no controlling terminal, so the tool cannot open /dev/tty to ask for a
    // password.
    if (options.newSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn returns an error number, not -1; the pointer arrays are temporaries that last
    // until the call is over.
    if (posix_spawn(&pid, kTool.c_str(), &actions, &attributes, Pointers(argv).data(),
                    Pointers(env).data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pid > 0) {
        rename(outTmp.c_str(), OutPath(pid, "out").c_str());
        rename(errTmp.c_str(), OutPath(pid, "err").c_str());
    }
    return pid;
}

CliResult CliTest::Wait(pid_t pid, int timeoutMs) {
    CliResult result;
    if (pid <= 0) return result;
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // At the time limit `done` is still 0: the child is killed and reaped, its status stays -1,
    // and what it wrote so far is still read.
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.out = ReadFile(OutPath(pid, "out"));
    result.err = ReadFile(OutPath(pid, "err"));
    unlink(OutPath(pid, "out").c_str());
    unlink(OutPath(pid, "err").c_str());
    return result;
}

CliResult CliTest::Run(const std::vector<std::string> &args, const CliOptions &options) {
    return Wait(Start(args, options), options.timeoutMs);
}

std::vector<std::string> CliTest::SendTo(const SmtpServer &server) {
    return {"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--timeout", "5"};
}

std::vector<std::string> CliTest::Pop3Login() const {
    return {"pop3", "--server", "127.0.0.1:" + std::to_string(dovecot_->Port()), "--user",
            DovecotServer::kUser, "--password-file", passwordFile_, "--timeout", "5"};
}

std::string CliTest::ScratchFile(const std::string &name, const std::string &bytes) const {
    std::string path = scratch_ + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
}

std::string CliTest::MakeDir(const std::string &name) const {
    std::string dir = scratch_ + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

std::string DirectoryNames(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    // A directory iterator gives the names in no specified order.
    std::sort(names.begin(), names.end());
    std::string line;
    for (const std::string &n : names) line += n + " ";
    return line;
}

}  // namespace zemtest
