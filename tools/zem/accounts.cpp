// Accounts for the `zem` tool: the config file (~/.config/zem/config, sections "account
// NAME" with host, port, tls, user, from, password sources and the fetch settings dir,
// attach-dir and keep), ~/.netrc, where the password comes from, and the directory of the
// tool's state.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include "cli.h"
#include "zem.h"

namespace zemcli {
namespace {

// The most characters the library keeps of a password.
constexpr size_t kMaxPasswordChars = 64;
// The longest OAuth 2.0 token the library keeps (parameter ZEM_OAUTH_TOKEN).
constexpr size_t kMaxOauthTokenChars = 4096;
// A line of a password read from the terminal.
constexpr size_t kPromptLineBytes = 256;
// What the tool keeps of a password or token command's output.
constexpr size_t kMaxSecretOutputBytes = 65536;
// How long a password or token command may run without --timeout.
constexpr int32_t kDefaultSecretCommandMs = 120000;
// The longest wait between two looks at a running secret command.
constexpr int kPollSliceMs = 100;

using Settings = std::map<std::string, std::string>;

std::string Home() {
    const char *home = getenv("HOME");
    return home && home[0] ? home : "";
}

std::string ExpandHome(const std::string &path) {
    if (path.rfind("~/", 0) == 0) return Home() + path.substr(1);
    return path;
}

std::string Trim(const std::string &s) {
    size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string DefaultConfigPath() {
    const char *xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0]) return std::string(xdg) + "/zem/config";
    return Home() + "/.config/zem/config";
}

// A file that holds a secret (or runs a command) must be the user's own and closed to
// others: readable by others leaks the password, writable by others lets them choose the
// command. True when it is safe; otherwise says why.
bool PrivateFile(const std::string &path, const struct stat &st, bool forCommand) {
    if (st.st_uid != getuid()) {
        fprintf(stderr, "zem: %s belongs to another user; refusing its credentials\n", path.c_str());
        return false;
    }
    mode_t open = forCommand ? (S_IWGRP | S_IWOTH) : (S_IRWXG | S_IRWXO);
    if (st.st_mode & open) {
        fprintf(stderr, "zem: %s can be %s by others; run chmod 600 %s\n", path.c_str(),
                forCommand ? "changed" : "read", path.c_str());
        return false;
    }
    return true;
}

// The accounts of a config file: one Settings per name, "defaults" applied to each one
// that follows, "account NAME : BASE" starting from BASE. 0 or an exit code (reported).
int ParseConfig(const std::string &path, const std::string &text, std::map<std::string, Settings> &accounts) {
    Settings defaults;
    Settings *current = nullptr;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.find_first_of(" \t");
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : Trim(line.substr(space));
        if (key == "defaults") {
            current = &defaults;
        } else if (key == "account") {
            std::string name = value, base;
            size_t colon = value.find(':');
            if (colon != std::string::npos) {
                name = Trim(value.substr(0, colon));
                base = Trim(value.substr(colon + 1));
            }
            if (name.empty() || (!base.empty() && !accounts.count(base))) {
                fprintf(stderr, "zem: %s:%d: bad account line\n", path.c_str(), number);
                return kExitUsage;
            }
            accounts[name] = base.empty() ? defaults : accounts[base];
            current = &accounts[name];
        } else if (!current) {
            fprintf(stderr, "zem: %s:%d: '%s' before any account\n", path.c_str(), number, key.c_str());
            return kExitUsage;
        } else {
            static const char *const kKeys[] = {"host", "port", "pop3-host", "pop3-port", "imap-host", "imap-port", "tls",
                                                "user", "from", "password", "password-file",
                                                "password-command", "oauth-token-file",
                                                "oauth-token-command", "ca-file", "dir",
                                                "attach-dir", "keep", "client-cert", "client-key", "proxy",
                                                "dsn-notify", "dsn-ret"};
            bool known = false;
            for (const char *k : kKeys) known = known || key == k;
            if (!known) {
                fprintf(stderr, "zem: %s:%d: unknown setting '%s'\n", path.c_str(), number, key.c_str());
                return kExitUsage;
            }
            (*current)[key] = value;
        }
    }
    return 0;
}

void FillEmpty(std::string &field, const Settings &s, const char *key, bool path = false) {
    auto it = s.find(key);
    if (field.empty() && it != s.end()) field = path ? ExpandHome(it->second) : it->second;
}

// Reads a secret from the controlling terminal with echo off.
bool PromptPassword(std::string &password) {
    FILE *tty = fopen("/dev/tty", "r+");
    if (!tty) {
        fputs("zem: no password: use --password-file, --password-env, an account, ~/.netrc or a terminal\n",
              stderr);
        return false;
    }
    fputs("Password: ", tty);
    fflush(tty);
    termios saved{}, quiet{};
    bool restore = tcgetattr(fileno(tty), &saved) == 0;
    if (restore) {
        quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    char line[kPromptLineBytes];
    bool ok = fgets(line, sizeof line, tty) != nullptr;
    if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
    fputs("\n", tty);
    fclose(tty);
    if (ok) {
        line[strcspn(line, "\r\n")] = '\0';
        password = line;
    }
    volatile char *p = line;
    for (size_t i = 0; i < sizeof line; ++i) p[i] = 0;
    return ok;
}

// Milliseconds since an arbitrary start, for the deadline of a secret command.
int64_t NowMs() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Starts `command` by the shell with its standard output on a pipe: the child's process id
// (the read end in `fd`), or -1.
pid_t StartShell(const std::string &command, int &fd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The signals the tool's own thread takes are blocked; the command gets them.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        dup2(ends[1], 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return -1;
    }
    fd = ends[0];
    return pid;
}

// Runs `command` by the shell and takes the first line it prints into `secret`, within
// `timeoutMs` (after which it is stopped). True when it ran to a zero exit status and
// printed a line with something in it; else says what went wrong about `what`.
bool RunSecretCommand(const std::string &command, const char *what, int32_t timeoutMs, std::string &secret) {
    int fd = -1;
    pid_t pid = StartShell(command, fd);
    if (pid < 0) {
        fprintf(stderr, "zem: %s could not be started: %s\n", what, strerror(errno));
        return false;
    }
    std::string out;
    int64_t deadline = NowMs() + timeoutMs;
    int status = 0;
    bool ended = false;
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0) break;
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kPollSliceMs))) <= 0) continue;
            char block[kPromptLineBytes];
            ssize_t n = read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                // Beyond the bound the output is read and dropped, so that the command never blocks.
                if (out.size() < kMaxSecretOutputBytes) out.append(block, static_cast<size_t>(n));
                continue;
            }
            close(fd);
            fd = -1;
        }
        // The output has ended: the command is waited for within the same deadline.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        usleep(kPollSliceMs * 1000 / 10);
    }
    if (fd >= 0) close(fd);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    secret = out.substr(0, out.find_first_of("\r\n"));
    Wipe(out);
    if (!ended) {
        fprintf(stderr, "zem: %s did not finish within %s s; it was stopped\n", what,
                SecondsText(timeoutMs).c_str());
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "zem: %s failed\n", what);
    } else if (secret.empty()) {
        fprintf(stderr, "zem: %s printed nothing\n", what);
    } else {
        return true;
    }
    Wipe(secret);
    return false;
}

// How long a password or token command may run: --timeout, or this without it (long enough
// to type a passphrase into a prompt the command opens).
int32_t SecretCommandTimeoutMs(const Common &c) { return c.timeoutMs > 0 ? c.timeoutMs : kDefaultSecretCommandMs; }

// The tokens of a ~/.netrc (netrc(5)): words separated by blanks, tabs and line ends; a
// word in double quotes may hold those, and within the quotes a backslash takes the next
// character as it is (\" and \\), as curl reads it (outside quotes a backslash is kept:
// passwords hold them). Where a keyword is due, '#' begins a comment that runs to the end
// of its line; a value ("password #1") is never a comment.
class NetrcReader {
public:
    explicit NetrcReader(const std::string &text) : text_(text) {}
    // The next keyword, comments skipped; false at the end.
    bool Keyword(std::string &token) {
        for (;;) {
            SkipBlanks();
            if (at_ >= text_.size()) return false;
            if (text_[at_] != '#') return Word(token);
            at_ = std::min(text_.size(), text_.find('\n', at_));
        }
    }
    // The value after a keyword; false (and `token` empty) at the end.
    bool Value(std::string &token) {
        SkipBlanks();
        return Word(token);
    }
    // The rest of the macdef line (the macro's name), then its lines through an empty one.
    void SkipMacro() {
        for (bool first = true; at_ < text_.size(); first = false) {
            size_t end = std::min(text_.size(), text_.find('\n', at_));
            bool empty = end == at_ || (end == at_ + 1 && text_[at_] == '\r');
            at_ = std::min(text_.size(), end + 1);
            if (!first && empty) return;
        }
    }

private:
    static bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
    void SkipBlanks() {
        while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    }
    bool Word(std::string &token) {
        token.clear();
        if (at_ >= text_.size()) return false;
        bool quoted = text_[at_] == '"';
        if (quoted) ++at_;
        while (at_ < text_.size()) {
            char ch = text_[at_];
            if (quoted ? ch == '"' : IsBlank(ch)) break;
            if (quoted && ch == '\\' && at_ + 1 < text_.size()) ch = text_[++at_];
            token += ch;
            ++at_;
        }
        if (quoted && at_ < text_.size()) ++at_;  // the closing quote
        return true;
    }

    const std::string &text_;
    size_t at_ = 0;
};

}  // namespace

int ApplyAccount(Common &c, const std::string &path, const std::string &name) {
    std::string file = path.empty() ? DefaultConfigPath() : ExpandHome(path);
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        if (path.empty() && name.empty()) return 0;
        fprintf(stderr, "zem: cannot read the config file %s: %s\n", file.c_str(), strerror(errno));
        return kExitNoInput;
    }
    std::string text;
    if (!ReadFile(file, text)) {
        fprintf(stderr, "zem: cannot read the config file %s: %s\n", file.c_str(), strerror(errno));
        return kExitNoInput;
    }
    std::map<std::string, Settings> accounts;
    if (int status = ParseConfig(file, text, accounts)) return status;
    std::string wanted = name.empty() ? "default" : name;
    auto it = accounts.find(wanted);
    if (it == accounts.end()) {
        if (name.empty()) return 0;
        fprintf(stderr, "zem: no account '%s' in %s\n", name.c_str(), file.c_str());
        return kExitUsage;
    }
    const Settings &s = it->second;
    // A password in the file, or a command to run, asks for a file closed to others.
    // A proxy URL with '@' holds a user name and password.
    const bool proxySecret = s.count("proxy") && s.at("proxy").find('@') != std::string::npos;
    if (((s.count("password") || proxySecret) && !PrivateFile(file, st, false)) ||
        ((s.count("password-command") || s.count("oauth-token-command")) && !PrivateFile(file, st, true)))
        return kExitNoPerm;
    if (c.server.empty()) {
        const char *hostKey = c.pop3 && s.count("pop3-host")   ? "pop3-host"
                              : c.imap && s.count("imap-host") ? "imap-host"
                                                               : "host";
        const char *portKey = c.pop3 ? "pop3-port" : c.imap ? "imap-port" : "port";
        FillEmpty(c.server, s, hostKey);
        auto port = s.find(portKey);
        // An IPv6 address takes brackets before a port: "::1" and 587 are [::1]:587.
        if (port != s.end() && !port->second.empty()) {
            if (c.server.find(':') != std::string::npos && c.server[0] != '[') c.server = "[" + c.server + "]";
            c.server += ":" + port->second;
        }
    }
    auto tls = s.find("tls");
    if (!c.tlsGiven && tls != s.end()) {
        const char *modes[] = {"off", "starttls", "implicit"};
        bool known = false;
        for (int32_t m = 0; m < 3; ++m)
            if (tls->second == modes[m]) c.tlsMode = m, known = true;
        if (!known) {
            fprintf(stderr, "zem: %s: bad tls '%s' (off, starttls or implicit)\n", file.c_str(),
                    tls->second.c_str());
            return kExitUsage;
        }
    }
    auto keep = s.find("keep");
    if (keep != s.end()) {
        if (keep->second != "on" && keep->second != "off") {
            fprintf(stderr, "zem: %s: bad keep '%s' (on or off)\n", file.c_str(), keep->second.c_str());
            return kExitUsage;
        }
        c.keep = keep->second == "on" ? 1 : 0;
    }
    FillEmpty(c.dir, s, "dir", true);
    FillEmpty(c.attachDir, s, "attach-dir", true);
    FillEmpty(c.user, s, "user");
    FillEmpty(c.from, s, "from");
    FillEmpty(c.caFile, s, "ca-file", true);
    FillEmpty(c.clientCert, s, "client-cert", true);
    FillEmpty(c.clientKey, s, "client-key", true);
    FillEmpty(c.proxy, s, "proxy");
    FillEmpty(c.dsnNotify, s, "dsn-notify");
    FillEmpty(c.dsnRet, s, "dsn-ret");
    // The command line's credentials win over the account's, whichever kind they are.
    bool givenOnCommandLine = !c.passwordFile.empty() || !c.passwordEnv.empty() || UsesOauth(c);
    if (!givenOnCommandLine && (s.count("oauth-token-file") || s.count("oauth-token-command"))) {
        FillEmpty(c.oauthTokenFile, s, "oauth-token-file", true);
        FillEmpty(c.oauthTokenCommand, s, "oauth-token-command");
    } else if (!givenOnCommandLine) {
        FillEmpty(c.passwordFile, s, "password-file", true);
        FillEmpty(c.passwordCommand, s, "password-command");
        FillEmpty(c.password, s, "password");
    }
    return 0;
}

bool NetrcLookup(const std::string &host, std::string &user, std::string &password, int &status) {
    status = 0;
    const char *env = getenv("NETRC");
    std::string path = env && env[0] ? env : Home() + "/.netrc";
    std::string text;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !ReadFile(path, text)) return false;
    struct Entry {
        std::string machine;  // empty for "default"
        std::string login;
        std::string password;
    };
    std::vector<Entry> entries;
    NetrcReader in(text);
    std::string token;
    while (in.Keyword(token)) {
        if (token == "machine" || token == "default") {
            entries.push_back({});
            if (token == "machine") in.Value(entries.back().machine);
        } else if (token == "login" && !entries.empty()) {
            in.Value(entries.back().login);
        } else if (token == "password" && !entries.empty()) {
            in.Value(entries.back().password);
        } else if (token == "account") {
            in.Value(token);
        } else if (token == "macdef") {
            in.SkipMacro();
        }
    }
    Wipe(text);
    const Entry *match = nullptr;
    for (const Entry &e : entries) {
        bool userFits = user.empty() || e.login.empty() || e.login == user;
        if (e.password.empty() || !userFits) continue;
        if (e.machine == host) {
            match = &e;
            break;
        }
        if (e.machine.empty() && !match) match = &e;
    }
    bool ok = match && PrivateFile(path, st, false);
    if (match && !ok) status = kExitNoPerm;
    if (ok) {
        if (user.empty()) user = match->login;
        password = match->password;
    }
    for (Entry &e : entries) Wipe(e.password);
    return ok;
}

int ObtainPassword(const Common &c, std::string &password) {
    if (!c.passwordFile.empty()) {
        if (!ReadFile(c.passwordFile, password)) {
            fprintf(stderr, "zem: cannot read the password file %s: %s\n", c.passwordFile.c_str(),
                    strerror(errno));
            return kExitNoInput;
        }
        password.resize(password.find_first_of("\r\n") == std::string::npos
                            ? password.size()
                            : password.find_first_of("\r\n"));
    } else if (!c.passwordEnv.empty()) {
        const char *value = getenv(c.passwordEnv.c_str());
        if (!value) {
            fprintf(stderr, "zem: the environment variable %s is not set\n", c.passwordEnv.c_str());
            return kExitUsage;
        }
        password = value;
    } else if (!c.passwordCommand.empty()) {
        if (!RunSecretCommand(c.passwordCommand, "the account's password-command", SecretCommandTimeoutMs(c), password))
            return kExitNoPerm;
    } else if (!c.password.empty()) {
        password = c.password;
    } else if (!PromptPassword(password)) {
        return kExitNoPerm;
    }
    if (password.size() <= kMaxPasswordChars) return 0;
    // The library would cut it, and the log-in would fail with a misleading refusal.
    fprintf(stderr, "zem: the password is longer than %zu characters\n", kMaxPasswordChars);
    Wipe(password);
    return kExitUsage;
}

bool UsesOauth(const Common &c) { return !c.oauthTokenFile.empty() || !c.oauthTokenCommand.empty(); }

int ObtainCredentials(const Common &c, std::string &password, std::string &token) {
    if (!UsesOauth(c)) return ObtainPassword(c, password);
    if (!c.oauthTokenFile.empty()) {
        if (!ReadFile(c.oauthTokenFile, token)) {
            fprintf(stderr, "zem: cannot read the OAuth token file %s: %s\n", c.oauthTokenFile.c_str(),
                    strerror(errno));
            return kExitNoInput;
        }
        token.resize(std::min(token.size(), token.find_first_of("\r\n")));
    } else if (!RunSecretCommand(c.oauthTokenCommand, "the OAuth token command", SecretCommandTimeoutMs(c), token)) {
        return kExitNoPerm;
    }
    if (token.empty()) {
        fprintf(stderr, "zem: the OAuth token is empty\n");
        return kExitNoPerm;
    }
    if (token.size() <= kMaxOauthTokenChars) return 0;
    fprintf(stderr, "zem: the OAuth token is longer than %zu characters\n", kMaxOauthTokenChars);
    Wipe(token);
    return kExitUsage;
}

std::string StateDirectory() {
    const char *xdg = getenv("XDG_STATE_HOME");
    std::string base = xdg && xdg[0] ? xdg : Home() + "/.local/state";
    std::string dir;
    // mkdir -p, private to the user.
    for (size_t at = 1; at != std::string::npos;) {
        at = base.find('/', at + 1);
        dir = base.substr(0, at);
        mkdir(dir.c_str(), 0700);
    }
    dir = base + "/zem";
    mkdir(dir.c_str(), 0700);
    return dir;
}

}  // namespace zemcli
