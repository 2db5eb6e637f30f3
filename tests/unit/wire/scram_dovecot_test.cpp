// The SCRAM client judged by Dovecot: the test speaks POP3 AUTH (RFC 5034) itself over a
// loopback socket, with the client-first message as the initial response, and carries
// each message between Dovecot and the SCRAM steps; Dovecot must log the user in, and its
// server-final message must carry the signature the client expects.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "codec/base64.h"
#include "support/dovecot.h"
#include "wire/sasl_scram.h"

namespace zem {
namespace {

// A blocking line client with a bounded wait for each line.
class LineClient {
public:
    // A failed connect is not reported here, since a constructor has no result to give; it leaves
    // fd_ at -1 and the caller has to ask Connected() before any Send or ReadLine.
    explicit LineClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd_);
            // Keeps the destructor from closing the same descriptor number a second time.
            fd_ = -1;
        }
    }
    ~LineClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }

    // The ASSERT leaves only Send, not the test that called it; a failed send shows up there as a
    // reply that does not come. MSG_NOSIGNAL turns a connection the server has closed into an
    // error result, where SIGPIPE would end the whole test program. An empty line sends a bare CR
    // LF.
    void Send(const std::string &line) {
        const std::string bytes = line + "\r\n";
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // The next line without its CR LF; "" after five seconds without one.
    std::string ReadLine() {
        // One recv may bring part of a line or several lines, so the buffer is searched before the
        // socket is waited on. With "+OK\r\nSASL" pending, "+OK" is returned and "SASL" stays
        // until its line end arrives.
        for (;;) {
            const size_t end = pending_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return line;
            }
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, 5000) != 1) return "";
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            // 0 means the server closed the connection and a negative value an error. Both read as
            // "", the same as a time-out or a blank line, so callers cannot tell these apart.
            if (got <= 0) return "";
            pending_.append(buffer, static_cast<size_t>(got));
        }
    }

private:
    int fd_ = -1;
    // Bytes received but not yet returned; they must outlive a ReadLine call, or the start of the
    // next line would be lost.
    std::string pending_;
};

// Base64 writes 4 characters for each started group of 3 bytes, so length / 3 * 4 + 4 is enough
// and 4 are spare: 10 bytes need 16 characters and get 20. The second resize cuts the string to
// the length the encoder returned.
std::string Encode(const char *text, int32_t length) {
    std::string out(static_cast<size_t>(length / 3 * 4 + 8), '\0');
    out.resize(static_cast<size_t>(Base64EncodeLine(text, length, out.data(), static_cast<int32_t>(out.size()))));
    return out;
}

// The decoded challenge of a "+ " line.
std::string Challenge(const std::string &line) {
    // "+OK" and "-ERR" lines do not match, because the blank after '+' is part of the test; they
    // give "", as does a line that never came.
    if (line.compare(0, 2, "+ ") != 0) return "";
    const std::string text = line.substr(2);
    std::string out(text.size() / 4 * 3 + 4, '\0');
    out.resize(static_cast<size_t>(Base64DecodeLine(text.data(), out.data(), static_cast<int32_t>(text.size()))));
    return out;
}

// Every row opens its own connection to one server and walks the exchange in order: greeting,
// CAPA, client-first, server-first, client-final, then either a refusal or the server-final
// message. The ASSERTs guard steps whose failure would make the later ones meaningless.
TEST(ScramAgainstDovecot, BothHashesLogInAndTheSignatureIsDovecots) {
    zemtest::DovecotServer server;
    // The mechanisms are set before Start, so that the server comes up offering both SCRAM hashes.
    server.SetAuthMechanisms("plain scram-sha-1 scram-sha-256");
    ASSERT_TRUE(server.Start()) << server.Log();
    struct Row {
        ScramMechanism mechanism;
        const char *password;
        bool accepted;
    };
    const Row rows[] = {
        {ScramMechanism::kSha256, zemtest::DovecotServer::kPassword, true},
        {ScramMechanism::kSha1, zemtest::DovecotServer::kPassword, true},
        {ScramMechanism::kSha256, "not-the-password", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(ScramMechanismName(row.mechanism) + std::string(row.accepted ? "" : " with a wrong password"));
        LineClient client(server.Port());
        ASSERT_TRUE(client.Connected());
        ASSERT_EQ(client.ReadLine().compare(0, 3, "+OK"), 0);
        client.Send("CAPA");
        bool offered = false;
        // The loop reads on to the "." even after the mechanism is found; a capability line left
        // behind would be taken for the answer to AUTH. The check for an empty line ends it when
        // the server falls silent.
        for (std::string line = client.ReadLine(); !line.empty() && line != "."; line = client.ReadLine())
            offered = offered || (line.find("SASL") == 0 && line.find(ScramMechanismName(row.mechanism)) != std::string::npos);
        EXPECT_TRUE(offered);

        ScramExchange exchange;
        char message[kScramClientMessageChars];
        // No nonce is passed, so the client draws its own, and kNone fits this plain connection,
        // which has no TLS channel to bind to.
        const int32_t first = ScramStart(exchange, row.mechanism, ScramBinding::kNone, "",
                                         zemtest::DovecotServer::kUser, row.password, nullptr, message, sizeof message);
        ASSERT_GT(first, 0);
        client.Send(std::string("AUTH ") + ScramMechanismName(row.mechanism) + " " + Encode(message, first));
        const std::string challenge = client.ReadLine();
        const std::string serverFirst = Challenge(challenge);
        ASSERT_FALSE(serverFirst.empty()) << challenge << "\n" << server.Log();
        // This succeeds for the wrong password too: the client can compute a proof from any
        // password, and only the server can find that it does not match.
        const int32_t final = ScramAnswer(exchange, serverFirst.data(), static_cast<int32_t>(serverFirst.size()),
                                          nullptr, 0, message, sizeof message);
        ASSERT_GT(final, 0) << serverFirst;
        client.Send(Encode(message, final));
        const std::string reply = client.ReadLine();
        // A refused proof is answered with "-ERR" in place of a further challenge, so there is no
        // server-final message to verify. The connection closes when `client` goes out of scope.
        if (!row.accepted) {
            EXPECT_EQ(reply.compare(0, 4, "-ERR"), 0) << reply;
            continue;
        }
        const std::string serverFinal = Challenge(reply);
        char error[kScramErrorChars + 2];
        EXPECT_EQ(ScramVerify(exchange, serverFinal.data(), static_cast<int32_t>(serverFinal.size()), error,
                              sizeof error),
                  0)
            << reply;
        // The server-final message came as a "+ " challenge, which the client still has to answer.
        // The empty line is that answer, and the "+OK" for the login follows it.
        client.Send("");
        EXPECT_EQ(client.ReadLine().compare(0, 3, "+OK"), 0);
        client.Send("QUIT");
    }
}

}  // namespace
}  // namespace zem
