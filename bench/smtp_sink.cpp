// A fast SMTP sink for the send benchmarks: accepts any envelope on 127.0.0.1, discards
// the message data, and can hold the reply to one command back (the slow-server waits).
// One thread per connection with blocking reads of 64 KiB, so the sink is never the
// bottleneck of a single client. With --tls it offers STARTTLS (RFC 3207) after EHLO, or
// with --implicit speaks TLS from the first byte (port 465 style, RFC 8314).
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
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
    std::string certFile;  // --tls: the server certificate and its key (PEM)
    std::string keyFile;
    bool implicitTls = false;  // --implicit: TLS from the first byte instead of STARTTLS
    bool chunking = false;     // --chunking: CHUNKING offered, BDAT taken (RFC 3030)
};

Options gOptions;
SSL_CTX *gTlsContext = nullptr;  // shared by every session; set once before the first accept

// One client connection: the socket and, once TLS is on, its session.
struct Connection {
    int fd = -1;
    SSL *ssl = nullptr;
};

bool SendAll(Connection &conn, const char *text, size_t length) {
    while (length > 0) {
        int sent = conn.ssl != nullptr
                       ? SSL_write(conn.ssl, text, static_cast<int>(length))
                       : static_cast<int>(send(conn.fd, text, length, MSG_NOSIGNAL));
        if (sent <= 0) return false;
        text += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

int Receive(Connection &conn, char *buffer, size_t size) {
    if (conn.ssl != nullptr) return SSL_read(conn.ssl, buffer, static_cast<int>(size));
    return static_cast<int>(recv(conn.fd, buffer, size, 0));
}

bool Reply(Connection &conn, const char *text) { return SendAll(conn, text, std::strlen(text)); }

// Starts the server side of TLS on the connection; false ends the session.
bool StartTls(Connection &conn) {
    conn.ssl = SSL_new(gTlsContext);
    if (conn.ssl == nullptr || SSL_set_fd(conn.ssl, conn.fd) != 1) return false;
    if (SSL_accept(conn.ssl) == 1) return true;
    ERR_print_errors_fp(stderr);
    return false;
}

bool VerbIs(const std::string &line, const char *verb) {
    size_t n = std::strlen(verb);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != verb[i]) return false;
    }
    return line.size() == n || line[n] == ' ' || line[n] == '\r';
}

// Answers one command line; false ends the session. STARTTLS is offered only while the
// session is still in clear; after it the client greets again (RFC 3207 section 4.2).
// With --chunking, BDAT (RFC 3030) sets `chunkLeft` to the chunk's bytes, which the
// session then discards before it replies.
bool Answer(Connection &conn, const std::string &line, bool *inData, bool *startTls, long long *chunkLeft) {
    if (!gOptions.slowVerb.empty() && VerbIs(line, gOptions.slowVerb.c_str())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gOptions.slowMs));
    }
    bool offerTls = gTlsContext != nullptr && conn.ssl == nullptr;
    if (VerbIs(line, "EHLO") && gOptions.chunking) {
        return Reply(conn, "250-sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n250-CHUNKING\r\n250 SIZE 0\r\n");
    }
    if (gOptions.chunking && VerbIs(line, "BDAT")) {
        *chunkLeft = std::strtoll(line.c_str() + 5, nullptr, 10);
        return *chunkLeft > 0 || Reply(conn, "250 chunk ok\r\n");
    }
    if (VerbIs(line, "EHLO")) {
        return Reply(conn, offerTls ? "250-sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n"
                                      "250-STARTTLS\r\n250 SIZE 0\r\n"
                                    : "250-sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 SIZE 0\r\n");
    }
    if (offerTls && VerbIs(line, "STARTTLS")) {
        *startTls = true;
        return Reply(conn, "220 ready to start TLS\r\n");
    }
    if (VerbIs(line, "DATA")) {
        *inData = true;
        return Reply(conn, "354 go ahead\r\n");
    }
    if (VerbIs(line, "QUIT")) {
        Reply(conn, "221 bye\r\n");
        return false;
    }
    return Reply(conn, "250 ok\r\n");
}

void Session(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection conn;
    conn.fd = fd;
    bool open = !gOptions.implicitTls || StartTls(conn);
    if (!gOptions.slowVerb.empty() && gOptions.slowVerb == "GREETING") {
        std::this_thread::sleep_for(std::chrono::milliseconds(gOptions.slowMs));
    }
    if (open) open = Reply(conn, "220 sink ESMTP\r\n");
    static thread_local char buffer[kReadChars];
    std::string line;
    bool inData = false;
    // Progress through "\r\n.\r\n"; the data starts at the beginning of a line.
    static const char kEnd[] = "\r\n.\r\n";
    int matched = 2;
    long long chunkLeft = 0;
    while (open) {
        int got = Receive(conn, buffer, sizeof buffer);
        if (got <= 0) break;
        bool startTls = false;
        for (int i = 0; i < got && open && !startTls; ++i) {
            if (chunkLeft > 0) {
                const long long take = std::min<long long>(got - i, chunkLeft);
                chunkLeft -= take;
                i += static_cast<int>(take) - 1;
                if (chunkLeft == 0) open = Reply(conn, "250 chunk ok\r\n");
                continue;
            }
            char ch = buffer[i];
            if (inData) {
                if (ch == kEnd[matched]) {
                    if (++matched == 5) {
                        inData = false;
                        matched = 2;
                        open = Reply(conn, "250 queued\r\n");
                    }
                } else {
                    matched = ch == '\r' ? 1 : 0;
                }
                continue;
            }
            if (line.size() < kCommandChars) line += ch;
            if (ch == '\n') {
                open = Answer(conn, line, &inData, &startTls, &chunkLeft);
                line.clear();
            }
        }
        // Anything the client sent after STARTTLS in clear is dropped with the rest of
        // this read: only what comes through the session counts (RFC 3207 section 4.2).
        if (startTls && open) open = StartTls(conn);
    }
    if (conn.ssl != nullptr) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
    }
    close(fd);
}

// The TLS context of every session: the certificate and key of --tls, TLS 1.2 at least.
bool MakeTlsContext() {
    gTlsContext = SSL_CTX_new(TLS_server_method());
    if (gTlsContext == nullptr ||
        SSL_CTX_set_min_proto_version(gTlsContext, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(gTlsContext, gOptions.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(gTlsContext, gOptions.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(gTlsContext) != 1) {
        ERR_print_errors_fp(stderr);
        return false;
    }
    return true;
}

bool ParseArgs(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key == "--chunking") {
            gOptions.chunking = true;
            continue;
        }
        if (key == "--implicit") {
            gOptions.implicitTls = true;
            continue;
        }
        if (key == "--tls" && i + 2 < argc) {
            gOptions.certFile = argv[++i];
            gOptions.keyFile = argv[++i];
            continue;
        }
        if (i + 1 >= argc) return false;
        if (key == "--port-file") {
            gOptions.portFile = argv[++i];
        } else if (key == "--slow") {  // VERB:MS, e.g. MAIL:2000 or GREETING:2000
            std::string value = argv[++i];
            size_t colon = value.find(':');
            if (colon == std::string::npos) return false;
            gOptions.slowVerb = value.substr(0, colon);
            gOptions.slowMs = std::atoi(value.c_str() + colon + 1);
        } else {
            return false;
        }
    }
    return !gOptions.implicitTls || !gOptions.certFile.empty();
}

}  // namespace

int main(int argc, char **argv) {
    if (!ParseArgs(argc, argv)) {
        std::fprintf(stderr, "usage: smtp_sink [--port-file F] [--slow VERB:MS] "
                             "[--tls CERT KEY [--implicit]] [--chunking]\n");
        return 2;
    }
    if (!gOptions.certFile.empty() && !MakeTlsContext()) return 1;
    signal(SIGPIPE, SIG_IGN);  // SSL_write to a client that left must not end the sink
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
