// A Dovecot POP3 server for the tests: started on a free 127.0.0.1 (or ::1) port with its own
// configuration in a scratch directory, serving one user's Maildir that the tests fill.
#include "support/dovecot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace zemtest {

namespace {

// Dovecot refuses to run mail processes as root; the passwd user gets nobody's ids.
constexpr uid_t kMailUid = 65534;
constexpr gid_t kMailGid = 65534;
constexpr int kStartTries = 3;         // servers started on fresh ports before giving up
constexpr int kGreetingWaitMs = 1000;  // for the greeting of a server that accepted

// The search goes on behind the inserted text, so `to` may contain `from` without looping. `from`
// must not be empty. If it does not occur, the text stays as it is and the caller is not told.
void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Sends SIGTERM and reaps the process, SIGKILL after two seconds.
void StopProcess(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Runs `argv` as a child that ends with the test binary, its output discarded; its pid,
// or -1.
pid_t Spawn(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The server must not outlive a test binary that is killed, nor hold its output.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    execv(args[0], args.data());
    _exit(127);
}

// The socket address of a loopback address text ("127.0.0.1", "::1") and a port.
socklen_t LoopbackAddress(const std::string &text, int port, sockaddr_storage *address) {
    *address = sockaddr_storage{};
    if (text.find(':') != std::string::npos) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr);
        return sizeof *v6;
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, text.c_str(), &v4->sin_addr);
    return sizeof *v4;
}


// True when the server on the port greets with `token`: it is this test's Dovecot, not
// another test's that took the same port first (ours then fails its bind and ends).
bool PortGreetsWith(const std::string &listen, int port, const std::string &token) {
    sockaddr_storage address;
    socklen_t length = LoopbackAddress(listen, port, &address);
    int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return false;
    std::string greeting;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0) {
        pollfd ready{fd, POLLIN, 0};
        char bytes[256];
        while (greeting.find('\n') == std::string::npos && poll(&ready, 1, kGreetingWaitMs) == 1) {
            ssize_t got = recv(fd, bytes, sizeof bytes, 0);
            if (got <= 0) break;
            greeting.append(bytes, static_cast<size_t>(got));
        }
    }
    close(fd);
    return greeting.find(token) != std::string::npos;
}

}  // namespace

bool PortAccepts(const std::string &listen, int port) {
    sockaddr_storage address;
    socklen_t length = LoopbackAddress(listen, port, &address);
    int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    close(fd);
    return ok;
}

// A file that cannot be opened gives an empty string, which callers such as Start and AddFixture
// take as failure.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port is handed to a server that binds it later, so it is taken below the kernel's
// ephemeral range (32768 and up here): a port the kernel gave out for a bind to port 0
// would be given again to the next test that binds port 0 (the test SMTP server does),
// and two servers would race for it.
constexpr int kFirstHandedPort = 20000;
constexpr int kLastHandedPort = 32767;
constexpr int kPortTries = 200;

int FreeLoopbackPort(const std::string &listen) {
    static std::mt19937 pick(static_cast<unsigned>(getpid()) * 2654435761u ^
                             static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> ports(kFirstHandedPort, kLastHandedPort);
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        const int port = ports(pick);
        sockaddr_storage address;
        socklen_t length = LoopbackAddress(listen, port, &address);
        int fd = socket(address.ss_family, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        const bool free = bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

bool HaveIpv6Loopback() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_storage address;
    socklen_t length = LoopbackAddress("::1", 0, &address);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && listen(fd, 1) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
              PortAccepts("::1", ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port));
    close(fd);
    return ok;
}

bool DovecotServer::Start() {
    char pattern[] = "/tmp/zem-dovecot-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    maildir_ = dir_ + "/home/Maildir";
    namespace fs = std::filesystem;
    for (const char *sub : {"/run", "/state", "/home/Maildir/new", "/home/Maildir/cur",
                            "/home/Maildir/tmp"}) {
        fs::create_directories(dir_ + sub);
    }
    for (const char *sub : {"/home", "/home/Maildir", "/home/Maildir/new", "/home/Maildir/cur",
                            "/home/Maildir/tmp"}) {
        if (chown((dir_ + sub).c_str(), kMailUid, kMailGid) != 0) return false;
    }

    // The passwd file holds the plain password (APOP needs it), readable by group dovecot.
    std::string passwd = dir_ + "/passwd";
    if (!WriteFile(passwd, std::string(kUser) + ":{PLAIN}" + kPassword + ":" +
                               std::to_string(kMailUid) + ":" + std::to_string(kMailGid) +
                               "::" + dir_ + "/home\n")) {
        return false;
    }
    group *dovecotGroup = getgrnam("dovecot");
    if (dovecotGroup != nullptr) chown(passwd.c_str(), 0, dovecotGroup->gr_gid);
    chmod(passwd.c_str(), 0640);

    std::string config = ReadFile(std::string(ZEM_TEST_SOURCE_DIR) + "/tests/servers/dovecot.conf.in");
    if (config.empty()) return false;
    ReplaceAll(config, "@DIR@", dir_);
    // The configuration listens on 127.0.0.1, as the demo's servers read it too.
    ReplaceAll(config, "listen = 127.0.0.1\n", "listen = " + listen_ + "\n");
    ReplaceAll(config, "address = 127.0.0.1\n", "address = " + listen_ + "\n");
    ReplaceAll(config, "@UID@", std::to_string(kMailUid));
    ReplaceAll(config, "@GID@", std::to_string(kMailGid));
    if (!mechanisms_.empty()) {
        ReplaceAll(config, "auth_mechanisms = plain apop oauthbearer xoauth2\n", "auth_mechanisms = " + mechanisms_ + "\n");
    }
    if (!StartIntrospection()) return false;
    std::string oauth = ReadFile(std::string(ZEM_TEST_SOURCE_DIR) + "/tests/servers/dovecot-oauth2.conf.ext.in");
    ReplaceAll(oauth, "@OAUTH_PORT@", std::to_string(introspectionPort_));
    if (oauth.empty() || !WriteFile(dir_ + "/dovecot-oauth2.conf.ext", oauth)) return false;
    if (!certFile_.empty()) {
        ReplaceAll(config, "ssl = no\n", "ssl = yes\nssl_cert = <" + certFile_ +
                                            "\nssl_key = <" + keyFile_ + "\n");
    }
    if (!clientCa_.empty()) {
        config += "ssl_ca = <" + clientCa_ + "\nssl_verify_client_cert = yes\n"
                  "auth_ssl_require_client_cert = yes\n"
                  // The test CA publishes no revocation list.
                  "ssl_require_crl = no\n";
    }
    if (saslSocket_) config += "service auth {\n  unix_listener auth-smtp {\n    mode = 0666\n  }\n}\n";
    // The greeting names this server's directory, which no other server has.
    const std::string token = fs::path(dir_).filename().string();
    config += "login_greeting = zem test " + token + "\n";
    // A port another test's server took in the moment before ours bound it makes ours end
    // at once: it is tried again on other ports.
    for (int start = 0; start < kStartTries; ++start) {
        if (Launch(config, token)) return true;
    }
    return false;
}

bool DovecotServer::Launch(std::string config, const std::string &token) {
    port_ = FreeLoopbackPort(listen_);
    if (port_ == 0) return false;
    ReplaceAll(config, "@PORT@", std::to_string(port_));
    if (!certFile_.empty()) {
        tlsPort_ = FreeLoopbackPort(listen_);
        if (tlsPort_ == 0) return false;
        ReplaceAll(config, "inet_listener pop3s {\n    port = 0\n",
                   "inet_listener pop3s {\n    address = " + listen_ + "\n    port = " +
                       std::to_string(tlsPort_) + "\n    ssl = yes\n");
    }
    if (imap_ && !AddImapListeners(config)) return false;
    std::string configPath = dir_ + "/dovecot.conf";
    if (!WriteFile(configPath, config)) return false;

    pid_ = Spawn({"/usr/sbin/dovecot", "-F", "-c", configPath});
    if (pid_ < 0) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (PortGreetsWith(listen_, port_, token) && (tlsPort_ == 0 || PortAccepts(listen_, tlsPort_)) &&
            (imapPort_ == 0 || PortGreetsWith(listen_, imapPort_, token)) &&
            (imapTlsPort_ == 0 || PortAccepts(listen_, imapTlsPort_))) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool DovecotServer::AddImapListeners(std::string &config) {
    imapPort_ = FreeLoopbackPort(listen_);
    if (imapPort_ == 0) return false;
    ReplaceAll(config, "protocols = pop3\n", "protocols = pop3 imap\n");
    config += "service imap-login {\n  inet_listener imap {\n    address = " + listen_ + "\n    port = " +
              std::to_string(imapPort_) + "\n  }\n  inet_listener imaps {\n";
    if (certFile_.empty()) {
        config += "    port = 0\n";
    } else {
        imapTlsPort_ = FreeLoopbackPort(listen_);
        if (imapTlsPort_ == 0) return false;
        config += "    address = " + listen_ + "\n    port = " + std::to_string(imapTlsPort_) + "\n    ssl = yes\n";
    }
    config += "  }\n}\n";
    // Special-use mailboxes, made at the log-in (RFC 6154 section 2).
    config += "namespace inbox {\n  inbox = yes\n  separator = .\n"
              "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
              "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n}\n";
    return true;
}

// Only stores the paths. Start reads them, so a later call has no effect on a running server.
void DovecotServer::EnableTls(const std::string &certFile, const std::string &keyFile) {
    certFile_ = certFile;
    keyFile_ = keyFile;
}

bool DovecotServer::StartIntrospection() {
    introspectionPort_ = FreeLoopbackPort("127.0.0.1");
    if (introspectionPort_ == 0) return false;
    introspectionPid_ = Spawn({"/usr/bin/python3", std::string(ZEM_TEST_SOURCE_DIR) + "/tests/servers/oauth_introspect.py",
                               "--port", std::to_string(introspectionPort_), "--user", kUser, "--token", kOauthToken,
                               "--token", LongOauthToken()});
    if (introspectionPid_ < 0) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (PortAccepts("127.0.0.1", introspectionPort_)) return true;
        int status = 0;
        if (waitpid(introspectionPid_, &status, WNOHANG) == introspectionPid_) {
            introspectionPid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void DovecotServer::Stop() {
    if (pid_ > 0) {
        StopProcess(pid_);
        pid_ = -1;
    }
    if (introspectionPid_ > 0) {
        StopProcess(introspectionPid_);
        introspectionPid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

// Turns CRLF into LF, while a CR on its own stays. Returns the stored name, or an empty string on
// failure.
std::string DovecotServer::AddMessage(const std::string &text) {
    std::string stored;
    stored.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        stored += text[i];
    }
    // Maildir names are unique per delivery; the sequence keeps the serving order.
    std::string name = std::to_string(1000000 + ++sequence_) + ".zem" + std::to_string(getpid()) + ".test";
    // The number starts at 1000001 and keeps seven digits, so sorting by name also sorts by
    // delivery.
    std::string tmp = maildir_ + "/tmp/" + name;
    std::string final = maildir_ + "/new/" + name;
    if (!WriteFile(tmp, stored)) return "";
    if (chown(tmp.c_str(), kMailUid, kMailGid) != 0) return "";
    // The rename comes last, so the server never finds a half-written file in `new` or one it may
    // not read.
    if (rename(tmp.c_str(), final.c_str()) != 0) return "";
    return name;
}

std::string DovecotServer::AddFixture(const std::string &name) {
    std::string text = ReadFile(std::string(ZEM_TEST_SOURCE_DIR) + "/tests/data/mail/" + name);
    if (text.empty()) return "";
    return AddMessage(text);
}

void DovecotServer::ClearMailbox() {
    namespace fs = std::filesystem;
    // Dovecot moves messages from `new` to `cur` once it has seen them, so both are emptied.
    for (const char *sub : {"/new", "/cur"}) {
        std::error_code ignored;
        for (const auto &entry : fs::directory_iterator(maildir_ + sub, ignored)) {
            fs::remove(entry.path(), ignored);
        }
    }
}

std::string DovecotServer::Log() const { return ReadFile(dir_ + "/dovecot.log"); }

}  // namespace zemtest
