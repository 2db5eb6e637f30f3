// The server's side of SCRAM-SHA-256 as OpenSSL computes it (RFC 5802 section 3), for
// scripted peers: it takes the client's messages from the lines of the AUTH exchange,
// checks the gs2 header, the channel binding (for "p=tls-exporter" the exporter bytes of
// the peer's own end of the TLS session, RFC 9266) and the proof, and makes the server's
// messages. The framing is the protocol's: a continuation prefix ("+ " in POP3, "334 " in
// SMTP) and a refusal ("-ERR ", "535 5.7.8 "). The password is "p", the fault tests' own.
#pragma once

#include <string>

#include "support/peer.h"

namespace zemtest {

// Base64 of bytes, and the bytes of base64 text.
std::string Encode(const std::string &bytes);
std::string Decode(const std::string &text);

class ScramServer {
public:
    ScramServer(ScriptedPeer &peer, std::string gs2Header, std::string continuation = "+ ",
                std::string refusal = "-ERR ")
        : peer_(peer), gs2Header_(std::move(gs2Header)), continuation_(std::move(continuation)),
          refusalPrefix_(std::move(refusal)) {}

    // The AUTH line with the client-first message: the server-first message.
    std::string First(const std::string &line);
    // The client-final message: its binding and proof checked, the server's signature sent.
    std::string Final(const std::string &line);

    void SetMechanism(std::string mechanism) { mechanism_ = std::move(mechanism); }
    // What the server refused, "" when nothing.
    const std::string &refusal() const { return refusal_; }
    // The base64 of the last server-final message ("v=..."), for a server that sends it
    // with its success reply.
    const std::string &serverFinal() const { return serverFinal_; }

private:
    std::string Refuse(const std::string &why);

    ScriptedPeer &peer_;
    std::string gs2Header_;
    std::string continuation_;
    std::string refusalPrefix_;
    std::string mechanism_ = "SCRAM-SHA-256-PLUS";
    std::string bare_, nonce_, serverFirst_, serverFinal_, refusal_;
};

}  // namespace zemtest
