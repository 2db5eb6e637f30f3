// TLS under a socket slot (OpenSSL 3): the slot's connection is switched to an encrypted
// transport, the handshake runs in non-blocking steps, and the wl* operations then carry
// plaintext over it unchanged (RFC 8446, RFC 5246; TLS 1.2 at least).
#pragma once

#include <cstdint>

namespace zem {

// Results of the TLS operations besides WL_OK and the slot layer's own codes.
constexpr int32_t WL_TLS_WOULD_BLOCK = 0;        // the handshake waits for the network
constexpr int32_t WL_TLS_FAILED = -1020;         // handshake or set-up failed
constexpr int32_t WL_TLS_UNTRUSTED = -1021;      // chain not trusted, expired, not yet valid
constexpr int32_t WL_TLS_NAME_MISMATCH = -1022;  // certificate is for another name/address
constexpr int32_t WL_TLS_INPUT_PENDING = -1023;  // bytes arrived in clear before the handshake
constexpr int32_t WL_TLS_KEY_EXPOSED = -1024;    // the client key file is readable by group or others
constexpr int32_t WL_TLS_CLIENT_CERT = -1025;    // the client certificate or key does not load
constexpr int32_t WL_TLS_KEY_MISMATCH = -1026;   // the client key is not the certificate's

// Longest OpenSSL reason kept for the log.
constexpr int32_t kTlsReasonChars = 200;

struct TlsOptions {
    const char *caFile;      // PEM bundle, or "" for none
    const char *caDir;       // hashed directory, or "" for none
    const char *verifyName;  // host name or IPv4/IPv6 address the certificate must name
    int32_t verify;          // 0: accept any certificate
    int32_t waitMs;          // longest wait of one send or receive once the handshake is done
    const char *certFile = "";  // the client's certificate chain (PEM), or "" for none
    const char *keyFile = "";   // its private key (PEM), or "" for the one in certFile
};

// Checks the client certificate and key files as a session loads them, either of them ""
// for not set (yet: each may be set before the other): WL_OK, WL_TLS_KEY_EXPOSED,
// WL_TLS_CLIENT_CERT or WL_TLS_KEY_MISMATCH. A session given a certificate and no key
// file looks for the key in the certificate's file; this check then leaves the key to it.
int32_t wlTlsCheckClientFiles(const char *certFile, const char *keyFile);

// 1 when the slot has input it has not handed out: bytes in its ring or readable on the
// socket. Checked before a handshake: nothing received in clear may be taken for data
// that came through TLS (the STARTTLS response injection).
int32_t wlInputPending(int32_t slot);

// Puts a TLS client session on the slot's connected socket (now non-blocking) and makes
// it the slot's transport: WL_OK, WL_TLS_INPUT_PENDING (nothing changed), WL_TLS_FAILED,
// a client certificate's code (above), WL_BAD_SLOT or WL_NOT_OPEN. No byte is sent yet.
// Released by wlClose.
int32_t wlTlsStart(int32_t slot, const TlsOptions &options);

// One handshake step that never waits: WL_OK when done, WL_TLS_WOULD_BLOCK, or
// WL_TLS_FAILED / WL_TLS_UNTRUSTED / WL_TLS_NAME_MISMATCH (the reason is kept for
// wlTlsReason).
int32_t wlTlsHandshake(int32_t slot);

// "TLSv1.3 TLS_AES_256_GCM_SHA384" of a finished handshake into `buffer`: characters
// written, 0 when the slot has no TLS session.
int32_t wlTlsDescription(int32_t slot, char *buffer, int32_t size);

// OpenSSL's reason for the last failure of the slot's session: characters written.
int32_t wlTlsReason(int32_t slot, char *buffer, int32_t size);

// The bytes the slot's session has taken from the socket so far, records not yet whole
// included (a record that arrives slowly still shows it is arriving); 0 without a session.
int64_t wlTlsBytesIn(int32_t slot);

// tls-exporter (RFC 9266): `count` bytes of the keying material exported with `label`
// and no context (RFC 8446 section 7.5) into `out`, only from a finished TLS 1.3 session
// (under TLS 1.2 the exporter does not bind the channel without the extended master
// secret, RFC 9266 section 3): WL_OK, or WL_TLS_FAILED (no session, not TLS 1.3, refused).
int32_t wlTlsExporter(int32_t slot, const char *label, unsigned char *out, int32_t count);

}  // namespace zem
