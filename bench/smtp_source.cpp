// A many-session SMTP client for the scale comparison: S sessions at once (one thread
// each), every session sends M copies of one prepared message over its connection.
// The message file must already have CR LF line ends and no line beginning with '.'.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kChunkChars = 65536;

std::atomic<int> gFailures{0};

struct Connection {
    int fd = -1;
    std::string pending;  // received bytes not yet taken as reply lines

    // Reads one whole reply (up to the line whose fourth character is a space); its code.
    int ReadReply() {
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (line.size() < 4 || line[3] == ' ') return std::atoi(line.c_str());
            }
            char buffer[4096];
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return -1;
            pending.append(buffer, static_cast<size_t>(got));
        }
    }

    bool Send(const char *bytes, size_t length) {
        while (length > 0) {
            ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes += sent;
            length -= static_cast<size_t>(sent);
        }
        return true;
    }

    int Command(const std::string &line) {
        if (!Send(line.data(), line.size())) return -1;
        return ReadReply();
    }
};

void Session(int port, int messages, const std::string *message) {
    Connection c;
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    // Commands and the final "." are small writes that wait for replies: no Nagle delay.
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        c.ReadReply() != 220 || c.Command("EHLO source.test\r\n") != 250) {
        ++gFailures;
        close(c.fd);
        return;
    }
    for (int i = 0; i < messages; ++i) {
        bool ok = c.Command("MAIL FROM:<source@bench.test>\r\n") == 250 &&
                  c.Command("RCPT TO:<sink@bench.test>\r\n") == 250 &&
                  c.Command("DATA\r\n") == 354;
        for (size_t at = 0; ok && at < message->size(); at += kChunkChars) {
            ok = c.Send(message->data() + at, std::min(kChunkChars, message->size() - at));
        }
        if (!ok || c.Command(".\r\n") != 250) {
            ++gFailures;
            break;
        }
    }
    c.Command("QUIT\r\n");
    close(c.fd);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: smtp_source PORT SESSIONS MESSAGES FILE\n");
        return 2;
    }
    int port = std::atoi(argv[1]);
    int sessions = std::atoi(argv[2]);
    int messages = std::atoi(argv[3]);
    std::ifstream in(argv[4], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string message = text.str();
    if (message.size() < 2 || message.compare(message.size() - 2, 2, "\r\n") != 0) message += "\r\n";
    std::vector<std::thread> threads;
    for (int s = 0; s < sessions; ++s) threads.emplace_back(Session, port, messages, &message);
    for (auto &t : threads) t.join();
    if (gFailures > 0) std::fprintf(stderr, "smtp_source: %d sessions failed\n", gFailures.load());
    return gFailures > 0 ? 1 : 0;
}
