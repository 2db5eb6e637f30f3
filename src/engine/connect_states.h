// The states every SMTP and POP3 conversation begins with (connection set-up, implicit
// TLS), the TLS session steps the STARTTLS and STLS upgrades share, and the state that
// ends an operation once its reply is in.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

int32_t StLocalHost(Channel &channel, uint32_t now);
int32_t StResolve(Channel &channel, uint32_t now);
int32_t StResolveWait(Channel &channel, uint32_t now);
int32_t StConnect(Channel &channel, uint32_t now);
int32_t StConnectNext(Channel &channel, uint32_t now);
int32_t StConnectWait(Channel &channel, uint32_t now);
int32_t StProxyStart(Channel &channel, uint32_t now);
int32_t StSocksMethod(Channel &channel, uint32_t now);
int32_t StSocksAuth(Channel &channel, uint32_t now);
int32_t StSocksConnect(Channel &channel, uint32_t now);
int32_t StHttpConnect(Channel &channel, uint32_t now);
int32_t StTlsImplicit(Channel &channel, uint32_t now);
int32_t StTlsImplicitHandshake(Channel &channel, uint32_t now);

// The first state of a conversation: the version banner in the log, a connection in
// clear, then the connection states; `greetingState` once TCP (and implicit TLS) is up.
int32_t BeginConversation(Channel &channel, int32_t greetingState);

// The connection (to the server, or through the proxy) is up: the conversation's first
// state follows once the socket accepts data, paced as a command is.
int32_t HandOverConnection(Channel &channel, uint32_t now);

// The reply that ends its operation: the next step finishes.
int32_t StReplyEnds(Channel &channel, uint32_t now);

// Starts the TLS session on the channel's connection and sets `handshakeState`. A byte
// already received in clear ends the connection: it could only be read as if it had come
// through TLS (the client forgets everything from before the handshake: RFC 3207 section
// 4.2, RFC 2595 section 4). 0, or the error exit's code.
int32_t BeginTls(Channel &channel, uint32_t now, int32_t handshakeState);
// One step of the handshake; a step that would wait leaves the state as it is. Once done
// the connection runs over TLS and `continueState` follows. 0, or the error exit's code.
int32_t HandshakeStep(Channel &channel, uint32_t now, int32_t continueState);

}  // namespace zem
