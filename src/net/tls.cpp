// The TLS transport (OpenSSL 3): one client session per socket slot over the slot's TCP
// socket in non-blocking mode, with bounded waits inside send and receive so the layers
// above keep their blocking-send behaviour; certificate chain and host name verified.
#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "codec/strings.h"
#include "net/address.h"
#include "net/platform_errors.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "net/transport.h"
#include "platform/platform.h"

namespace zem {

namespace {

// Channels on different threads use different slots; a lookup only ever matches its own
// handle, which is published after the session is set up and withdrawn before it is freed.
struct TlsSession {
    std::atomic<int32_t> handle;        // the TCP socket under the session, 0 when unused
    SSL_CTX *context;                   // this session's own trust settings
    SSL *ssl;
    int32_t waitMs;                     // longest wait of one send or receive
    int32_t broken;                     // the session failed (a reset, a broken record)
    char reason[kTlsReasonChars + 2];   // OpenSSL's reason for the last failure
};

TlsSession gTlsSessions[kSocketSlots];

constexpr int32_t kResetNumber = -10054;    // ZEM_ECONNRESET: the session broke down
constexpr int32_t kTimedOutNumber = -10060; // ZEM_ETIMEDOUT: the peer did not move

TlsSession *SessionOf(int32_t handle) {
    if (handle == 0) return nullptr;
    for (TlsSession &session : gTlsSessions)
        if (session.handle.load(std::memory_order_acquire) == handle) return &session;
    return nullptr;
}

void FreeSession(TlsSession &session) {
    session.handle.store(0, std::memory_order_release);
    SSL_free(session.ssl);
    SSL_CTX_free(session.context);
    session.ssl = nullptr;
    session.context = nullptr;
}

// Keeps the first queued OpenSSL error (or `fallback`) as the session's reason.
void KeepReason(TlsSession &session, const char *fallback) {
    unsigned long code = ERR_get_error();
    if (code != 0) {
        ERR_error_string_n(code, session.reason, sizeof session.reason);
    } else {
        CopyString(session.reason, fallback, kTlsReasonChars);
    }
    ERR_clear_error();
}

// The time a send or a receive may wait in all, however often OpenSSL asks to wait.
uint32_t WaitLimit(const TlsSession &session) {
    return TickCount() + static_cast<uint32_t>(session.waitMs > 0 ? session.waitMs : 0);
}

// Waits until the socket is ready for what OpenSSL asked (`error`), at most until `limit`
// (a negative wait time is no wait: a poll of -1 would never end).
bool WaitForSession(const TlsSession &session, int error, uint32_t limit) {
    short events = error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    pollfd entry{session.handle.load(std::memory_order_relaxed), events, 0};
    for (;;) {
        int32_t left = static_cast<int32_t>(limit - TickCount());
        int rc = ::poll(&entry, 1, left > 0 ? left : 0);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR || left <= 0) return false;
    }
}

bool WantsNetwork(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

// One write of up to `count` bytes (partial writes are on): the bytes taken, 0 when the
// socket has no room (or OpenSSL wants to read first), or a failure. After a 0 the next
// write passes the same bytes again, possibly from elsewhere and with more behind them,
// as the modes set on the context allow.
int32_t WriteOnce(TlsSession &session, const char *bytes, int32_t count, int *wanted) {
    ERR_clear_error();
    size_t written = 0;
    if (SSL_write_ex(session.ssl, bytes, static_cast<size_t>(count), &written) == 1)
        return static_cast<int32_t>(written);
    int error = SSL_get_error(session.ssl, 0);
    if (WantsNetwork(error)) {
        *wanted = error;
        return 0;
    }
    KeepReason(session, "send failed");
    session.broken = 1;
    return error == SSL_ERROR_SYSCALL && errno != 0 ? -WinsockNumber(errno) : kResetNumber;
}

int32_t TlsSend(int32_t handle, const char *bytes, int32_t count) {
    TlsSession *session = SessionOf(handle);
    if (session == nullptr) return kResetNumber;
    const uint32_t limit = WaitLimit(*session);
    for (;;) {
        int wanted = 0;
        int32_t n = WriteOnce(*session, bytes, count, &wanted);
        if (n != 0) return n;
        if (!WaitForSession(*session, wanted, limit)) return kTimedOutNumber;
    }
}

int32_t TlsSendNow(int32_t handle, const char *bytes, int32_t count) {
    TlsSession *session = SessionOf(handle);
    if (session == nullptr) return kResetNumber;
    int wanted = 0;
    return WriteOnce(*session, bytes, count, &wanted);
}

int32_t TlsReceive(int32_t handle, char *bytes, int32_t count) {
    TlsSession *session = SessionOf(handle);
    if (session == nullptr) return kResetNumber;
    const uint32_t limit = WaitLimit(*session);
    for (;;) {
        ERR_clear_error();
        size_t received = 0;
        if (SSL_read_ex(session->ssl, bytes, static_cast<size_t>(count), &received) == 1)
            return static_cast<int32_t>(received);
        int error = SSL_get_error(session->ssl, 0);
        // RFC 8446 section 6.1: close_notify ends the stream; a peer that just drops the
        // connection is taken as closed too, as a plain socket would be.
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
        if (!WantsNetwork(error)) {
            KeepReason(*session, "receive failed");
            session->broken = 1;
            return kResetNumber;
        }
        if (!WaitForSession(*session, error, limit)) return kTimedOutNumber;
    }
}

// Readable means decrypted data is waiting: a record that carries none (a TLS 1.3
// session ticket) or a record still arriving would make a receive wait. `bits` is the
// socket's own readiness.
int32_t SessionReadiness(int32_t handle, int32_t bits) {
    TlsSession *session = SessionOf(handle);
    if (session == nullptr || !SSL_is_init_finished(session->ssl)) return bits;
    // A failed session stays failed, whatever the socket says once its error is taken.
    if (session->broken != 0) return bits | kCanRead | kFailed;
    if (SSL_pending(session->ssl) > 0) return bits | kCanRead;
    // A record the session has already taken from the socket (a close_notify that came
    // with the last data) leaves the socket quiet, but the session has something to say.
    bool buffered = SSL_has_pending(session->ssl) == 1 ||
                    (SSL_get_shutdown(session->ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
    if ((bits & kCanRead) == 0 && !buffered) return bits;
    ERR_clear_error();
    errno = 0;
    char probe;
    size_t seen = 0;
    if (SSL_peek_ex(session->ssl, &probe, 1, &seen) == 1) return bits | kCanRead;
    const int error = SSL_get_error(session->ssl, 0);
    const int systemError = errno;
    const bool queued = ERR_peek_error() != 0;
    ERR_clear_error();
    if (WantsNetwork(error)) return bits & ~kCanRead;
    // The peek has taken the socket's error (a reset) or found a broken record: the
    // connection has failed, and says so from now on, as a TCP socket with its error
    // pending would. A close without close_notify is an end, as in TlsReceive.
    if (error == SSL_ERROR_SSL || (error == SSL_ERROR_SYSCALL && (queued || systemError != 0))) {
        session->broken = 1;
        return bits | kCanRead | kFailed;
    }
    // Anything else (close_notify, the peer's close) is readable: the receive reports it.
    return bits | kCanRead;
}

int32_t TlsPoll(int32_t handle) { return SessionReadiness(handle, kTcpTransport.poll(handle)); }

// Data the session has already decrypted counts at once; a socket that turns readable
// with a record that carries no data sends the wait back to the socket for the time left.
int32_t TlsWait(int32_t handle, int32_t wanted, int32_t timeoutMs) {
    uint32_t limit = TickCount() + static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs);
    int32_t bits = TlsPoll(handle) & (wanted | kFailed | kHungUp);
    for (;;) {
        if (bits != 0) return bits;
        int32_t left = static_cast<int32_t>(limit - TickCount());
        if (left <= 0) return 0;
        bits = SessionReadiness(handle, kTcpTransport.wait(handle, wanted, left)) &
               (wanted | kFailed | kHungUp);
    }
}

// The session keeps its socket non-blocking; send and receive do their own bounded waits.
int32_t TlsSetBlocking(int32_t, int32_t) { return 0; }

int32_t TlsClose(int32_t handle, int32_t lingerSeconds) {
    TlsSession *session = SessionOf(handle);
    if (session != nullptr) {
        // One try at close_notify (RFC 8446 section 6.1); the socket closes either way.
        if (SSL_is_init_finished(session->ssl)) SSL_shutdown(session->ssl);
        ERR_clear_error();
        FreeSession(*session);
    }
    return kTcpTransport.close(handle, lingerSeconds);
}

// A session is only ever put on a connected socket: these stay with TCP.
int32_t TlsOpen(int32_t family) { return kTcpTransport.open(family); }
int32_t TlsRenew(int32_t handle, int32_t family) { return kTcpTransport.renew(handle, family); }
int32_t TlsConnect(int32_t handle, const NetAddress &address, uint16_t port) {
    return kTcpTransport.connect(handle, address, port);
}
int32_t TlsTakeError(int32_t handle) { return kTcpTransport.takeError(handle); }
int32_t TlsLocalAddress(int32_t handle, NetAddress *address) {
    return kTcpTransport.localAddress(handle, address);
}

const Transport kTlsTransport = {
    TlsOpen,  TlsRenew,     TlsConnect,     TlsSend,  TlsSendNow,     TlsReceive, TlsPoll,
    TlsWait,  TlsTakeError,   TlsSetBlocking, TlsClose, TlsLocalAddress,
};

// OpenSSL's own socket BIO writes without MSG_NOSIGNAL: a peer that has gone would raise
// SIGPIPE in the application. This one sends and receives as the TCP transport does.
int BioDescriptor(BIO *bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool MustRetry(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

int BioWrite(BIO *bio, const char *data, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::send(BioDescriptor(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (MustRetry(n)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int BioRead(BIO *bio, char *data, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::recv(BioDescriptor(bio), data, static_cast<size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    if (MustRetry(n)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long BioControl(BIO *, int command, long, void *) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// One method table for the process, made at the first session.
BIO_METHOD *gBioMethod;
std::once_flag gBioMethodMade;

void MakeBioMethod() {
    gBioMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zem socket");
    if (gBioMethod == nullptr) return;
    BIO_meth_set_write(gBioMethod, BioWrite);
    BIO_meth_set_read(gBioMethod, BioRead);
    BIO_meth_set_ctrl(gBioMethod, BioControl);
}

// Puts the socket under the session; false when OpenSSL cannot.
bool AttachSocket(SSL *ssl, int32_t handle) {
    std::call_once(gBioMethodMade, MakeBioMethod);
    BIO *bio = gBioMethod != nullptr ? BIO_new(gBioMethod) : nullptr;
    if (bio == nullptr) return false;
    BIO_set_data(bio, reinterpret_cast<void *>(static_cast<intptr_t>(handle)));
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);  // the session owns the BIO from here
    return true;
}

// The trust settings of one session: TLS 1.2 at least, the given CA file or directory
// (or the system's store), the peer's certificate checked against them.
SSL_CTX *NewContext(const TlsOptions &options) {
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    bool ok = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (options.verify) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        const char *file = options.caFile[0] != '\0' ? options.caFile : nullptr;
        const char *dir = options.caDir[0] != '\0' ? options.caDir : nullptr;
        if (file != nullptr || dir != nullptr) {
            ok = ok && SSL_CTX_load_verify_locations(context, file, dir) == 1;
        } else {
            ok = ok && SSL_CTX_set_default_verify_paths(context) == 1;
        }
    } else {
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    }
    if (!ok) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// The server name sent in the ClientHello (RFC 6066 section 3: host names only, never an
// address) and, when verifying, the name or address the certificate must carry (RFC 6125
// section 6; an address is matched against the certificate's IP address entries, RFC 5280
// section 4.2.1.6). An address is read as the connect reads it: a dotted quad, an IPv6
// address bare or in brackets.
bool SetPeerName(SSL *ssl, const char *name, bool verify) {
    NetAddress address;
    switch (ParseAddressLiteral(name, &address)) {
        case LiteralKind::kAddress: {
            if (!verify) return true;
            return X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), address.bytes,
                                             static_cast<size_t>(AddressBytes(address))) == 1;
        }
        case LiteralKind::kMalformed:
            return !verify;  // no certificate can name it
        case LiteralKind::kName:
            break;
    }
    if (SSL_set_tlsext_host_name(ssl, name) != 1) return false;
    if (!verify) return true;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, name) == 1;
}

// ---- Client certificates (RFC 8446 section 4.4.2, RFC 5246 section 7.4.6) ----------

// A certificate chain or a key file is a few KiB; a bigger one is no such file.
constexpr int32_t kClientFileBytes = 256 * 1024;
constexpr int32_t kClientReadPiece = 16 * 1024;

// An encrypted key would make OpenSSL ask for its passphrase on the terminal: it fails
// to load instead.
int NoPassphrase(char *, int, int, void *) { return 0; }

// The PEM text of the file at `path` into `*out`, a memory BIO (secure heap, cleansed
// when freed): WL_OK, or a client certificate's code. A key (`ownerOnly`) that its group
// or others may read is refused, as ssh refuses one.
int32_t ReadPemFile(const char *path, bool ownerOnly, BIO **out) {
    const int32_t handle = FileOpenRegular(path, ownerOnly);
    if (handle < 0) return handle == kFileNotPrivate ? WL_TLS_KEY_EXPOSED : WL_TLS_CLIENT_CERT;
    BIO *bio = BIO_new(BIO_s_secmem());
    char piece[kClientReadPiece];
    int32_t total = 0;
    bool ok = bio != nullptr;
    while (ok) {
        const int32_t got = FileRead(handle, piece, kClientReadPiece);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        total += got;
        ok = total <= kClientFileBytes && BIO_write(bio, piece, got) == got;
    }
    OPENSSL_cleanse(piece, sizeof piece);
    FileClose(handle);
    if (!ok) {
        BIO_free(bio);
        return WL_TLS_CLIENT_CERT;
    }
    *out = bio;
    return WL_OK;
}

// The certificate first, then the chain that follows it in the file (RFC 8446 section
// 4.4.2: the sender's certificate comes first).
int32_t UseCertificateFile(SSL_CTX *context, const char *path) {
    BIO *bio = nullptr;
    if (const int32_t rc = ReadPemFile(path, false, &bio); rc != WL_OK) return rc;
    X509 *leaf = PEM_read_bio_X509_AUX(bio, nullptr, NoPassphrase, nullptr);
    bool ok = leaf != nullptr && SSL_CTX_use_certificate(context, leaf) == 1;
    X509_free(leaf);
    while (ok) {
        X509 *link = PEM_read_bio_X509(bio, nullptr, NoPassphrase, nullptr);
        if (link == nullptr) break;
        ok = SSL_CTX_add0_chain_cert(context, link) == 1;
        if (!ok) X509_free(link);
    }
    BIO_free(bio);
    if (!ok) return WL_TLS_CLIENT_CERT;
    ERR_clear_error();  // the end of the chain is a "no start line"
    return WL_OK;
}

int32_t UseKeyFile(SSL_CTX *context, const char *path) {
    BIO *bio = nullptr;
    int32_t rc = ReadPemFile(path, true, &bio);
    if (rc != WL_OK) return rc;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr);
    BIO_free(bio);
    if (key == nullptr) return WL_TLS_CLIENT_CERT;
    X509 *certificate = SSL_CTX_get0_certificate(context);
    if (certificate != nullptr && X509_check_private_key(certificate, key) != 1) {
        rc = WL_TLS_KEY_MISMATCH;
    } else {
        rc = SSL_CTX_use_PrivateKey(context, key) == 1 ? WL_OK : WL_TLS_CLIENT_CERT;
    }
    EVP_PKEY_free(key);
    return rc;
}

// Loads what is set of the client's certificate and key into `context`.
int32_t UseClientFiles(SSL_CTX *context, const char *certFile, const char *keyFile) {
    if (certFile[0] != '\0') {
        const int32_t rc = UseCertificateFile(context, certFile);
        if (rc != WL_OK) return rc;
    }
    const char *keyPath = keyFile[0] != '\0' ? keyFile : certFile;
    return keyPath[0] != '\0' ? UseKeyFile(context, keyPath) : WL_OK;
}

int32_t FailedHandshake(TlsSession &session) {
    long result = SSL_get_verify_result(session.ssl);
    if (result == X509_V_OK) {
        KeepReason(session, "handshake failed");
        return WL_TLS_FAILED;
    }
    CopyString(session.reason, X509_verify_cert_error_string(result), kTlsReasonChars);
    ERR_clear_error();
    if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return WL_TLS_NAME_MISMATCH;
    return WL_TLS_UNTRUSTED;
}

}  // namespace

int32_t wlInputPending(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (entry->ringHead != entry->ringTail) return 1;
    if (!SlotHasSocket(*entry)) return 0;
    return (entry->transport->poll(entry->socketHandle) & kCanRead) != 0 ? 1 : 0;
}

int32_t wlTlsCheckClientFiles(const char *certFile, const char *keyFile) {
    if (certFile == nullptr || keyFile == nullptr) return WL_TLS_CLIENT_CERT;
    if (certFile[0] == '\0' && keyFile[0] == '\0') return WL_OK;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return WL_TLS_CLIENT_CERT;
    int32_t rc = certFile[0] != '\0' ? UseCertificateFile(context, certFile) : WL_OK;
    if (rc == WL_OK && keyFile[0] != '\0') rc = UseKeyFile(context, keyFile);
    SSL_CTX_free(context);
    ERR_clear_error();
    return rc;
}

int32_t wlTlsStart(int32_t slot, const TlsOptions &options) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (!SlotHasSocket(*entry) || entry->isOpen == 0) return WL_NOT_OPEN;
    if (wlInputPending(slot) == 1) return WL_TLS_INPUT_PENDING;
    TlsSession &session = gTlsSessions[slot];
    if (session.ssl != nullptr) FreeSession(session);
    session.reason[0] = '\0';
    ERR_clear_error();
    session.context = NewContext(options);
    // The certificate goes into the context before the session is made from it. A key
    // without its certificate is nothing to show the server.
    const int32_t clientRc = session.context == nullptr ? WL_OK
                             : options.certFile[0] == '\0' && options.keyFile[0] != '\0'
                                 ? WL_TLS_CLIENT_CERT
                                 : UseClientFiles(session.context, options.certFile, options.keyFile);
    if (clientRc != WL_OK) {
        KeepReason(session, clientRc == WL_TLS_KEY_EXPOSED ? "the key file is readable by group or others"
                                                           : "cannot load the client certificate");
        FreeSession(session);
        return clientRc;
    }
    session.ssl = session.context != nullptr ? SSL_new(session.context) : nullptr;
    bool ok = session.ssl != nullptr && AttachSocket(session.ssl, entry->socketHandle);
    if (ok) ok = SetPeerName(session.ssl, options.verifyName, options.verify != 0);
    if (!ok) {
        KeepReason(session, "cannot set up the session");
        FreeSession(session);
        return WL_TLS_FAILED;
    }
    session.waitMs = options.waitMs;
    session.broken = 0;
    SSL_set_connect_state(session.ssl);
    session.handle.store(entry->socketHandle, std::memory_order_release);
    kTcpTransport.setBlocking(entry->socketHandle, 0);
    entry->transport = &kTlsTransport;
    return WL_OK;
}

int32_t wlTlsHandshake(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    TlsSession *session = SlotHasSocket(*entry) ? SessionOf(entry->socketHandle) : nullptr;
    if (session == nullptr) return WL_NOT_OPEN;
    ERR_clear_error();
    if (SSL_do_handshake(session->ssl) == 1) return WL_OK;
    int error = SSL_get_error(session->ssl, 0);
    if (WantsNetwork(error)) {
        // The auto-call loop waits for what the handshake waits for.
        entry->missedMode = error == SSL_ERROR_WANT_WRITE ? WL_WRITABLE : WL_READABLE;
        return WL_TLS_WOULD_BLOCK;
    }
    return FailedHandshake(*session);
}

int32_t wlTlsDescription(int32_t slot, char *buffer, int32_t size) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr || size < 1) return 0;
    TlsSession *session = SlotHasSocket(*entry) ? SessionOf(entry->socketHandle) : nullptr;
    if (session == nullptr) return 0;
    return FormatLine(buffer, size, "%s %s", SSL_get_version(session->ssl),
                      SSL_CIPHER_get_name(SSL_get_current_cipher(session->ssl)));
}

int64_t wlTlsBytesIn(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    TlsSession *session = entry != nullptr && SlotHasSocket(*entry) ? SessionOf(entry->socketHandle) : nullptr;
    if (session == nullptr) return 0;
    return static_cast<int64_t>(BIO_number_read(SSL_get_rbio(session->ssl)));
}

int32_t wlTlsExporter(int32_t slot, const char *label, unsigned char *out, int32_t count) {
    SocketSlot *entry = SlotAt(slot);
    TlsSession *session = entry != nullptr && SlotHasSocket(*entry) ? SessionOf(entry->socketHandle) : nullptr;
    if (session == nullptr || count < 1 || !SSL_is_init_finished(session->ssl) ||
        SSL_version(session->ssl) != TLS1_3_VERSION)
        return WL_TLS_FAILED;
    ERR_clear_error();
    const int made = SSL_export_keying_material(session->ssl, out, static_cast<size_t>(count), label,
                                                StringLength(label), nullptr, 0, 0);
    ERR_clear_error();
    return made == 1 ? WL_OK : WL_TLS_FAILED;
}

int32_t wlTlsReason(int32_t slot, char *buffer, int32_t size) {
    if (SlotAt(slot) == nullptr || size < 1) return 0;
    return CopyString(buffer, gTlsSessions[slot].reason, size - 1);
}

}  // namespace zem
