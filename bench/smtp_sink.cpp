// A fast SMTP sink for the send benchmarks: accepts any envelope on 127.0.0.1, discards
// the message data, and can hold the reply to one command back (the slow-server waits).
// One thread per connection with blocking reads of 64 KiB, so the sink is never the
// bottleneck of a single client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr size_t kReadChars = 65536;
constexpr size_t kCommandChars = 4096;  // a longer command line is cut, never overrun

struct Options {
    std::string portFile;
    std::string slowVerb;  // reply to this command (e.g. "MAIL") only after slowMs
    int slowMs = 0;
};

Options gOptions;

bool SendAll(int fd, const char *text, size_t length) {
    while (length > 0) {
        ssize_t sent = send(fd, text, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        text += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool Reply(int fd, const char *text) { return SendAll(fd, text, std::strlen(text)); }

bool VerbIs(const std::string &line, const char *verb) {
    size_t n = std::strlen(verb);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != verb[i]) return false;
    }
    return line.size() == n || line[n] == ' ' || line[n] == '\r';
}

// Answers one command line; false ends the session.
bool Answer(int fd, const std::string &line, bool *inData) {
    if (!gOptions.slowVerb.empty() && VerbIs(line, gOptions.slowVerb.c_str())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gOptions.slowMs));
    }
    if (VerbIs(line, "EHLO")) return Reply(fd, "250-sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 SIZE 0\r\n");
    if (VerbIs(line, "DATA")) {
        *inData = true;
        return Reply(fd, "354 go ahead\r\n");
    }
    if (VerbIs(line, "QUIT")) {
        Reply(fd, "221 bye\r\n");
        return false;
    }
    return Reply(fd, "250 ok\r\n");
}

void Session(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!gOptions.slowVerb.empty() && gOptions.slowVerb == "GREETING") {
        std::this_thread::sleep_for(std::chrono::milliseconds(gOptions.slowMs));
    }
    Reply(fd, "220 sink ESMTP\r\n");
    static thread_local char buffer[kReadChars];
    std::string line;
    bool inData = false;
    // Progress through "\r\n.\r\n"; the data starts at the beginning of a line.
    static const char kEnd[] = "\r\n.\r\n";
    int matched = 2;
    bool open = true;
    while (open) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got && open; ++i) {
            char ch = buffer[i];
            if (inData) {
                if (ch == kEnd[matched]) {
                    if (++matched == 5) {
                        inData = false;
                        matched = 2;
                        open = Reply(fd, "250 queued\r\n");
                    }
                } else {
                    matched = ch == '\r' ? 1 : 0;
                }
                continue;
            }
            if (line.size() < kCommandChars) line += ch;
            if (ch == '\n') {
                open = Answer(fd, line, &inData);
                line.clear();
            }
        }
    }
    close(fd);
}

bool ParseArgs(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--port-file") {
            gOptions.portFile = argv[i + 1];
        } else if (key == "--slow") {  // VERB:MS, e.g. MAIL:2000 or GREETING:2000
            std::string value = argv[i + 1];
            size_t colon = value.find(':');
            if (colon == std::string::npos) return false;
            gOptions.slowVerb = value.substr(0, colon);
            gOptions.slowMs = std::atoi(value.c_str() + colon + 1);
        } else {
            return false;
        }
    }
    return (argc % 2) == 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (!ParseArgs(argc, argv)) {
        std::fprintf(stderr, "usage: smtp_sink [--port-file F] [--slow VERB:MS]\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 256) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("smtp_sink");
        return 1;
    }
    int port = ntohs(address.sin_port);
    if (gOptions.portFile.empty()) {
        std::printf("%d\n", port);
        std::fflush(stdout);
    } else {
        std::string tmp = gOptions.portFile + ".tmp";
        FILE *file = std::fopen(tmp.c_str(), "w");
        if (file == nullptr) return 1;
        std::fprintf(file, "%d\n", port);
        std::fclose(file);
        std::rename(tmp.c_str(), gOptions.portFile.c_str());
    }
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(Session, fd).detach();
    }
}
