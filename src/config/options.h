// A channel's options: what the parameter, TLS and connect exports set for the channel's
// next operations. Written only by the exports (api/); every layer above may read them.
#pragma once

#include <cstdint>

#include "config/limits.h"

namespace zem {

// The kind of message text (integer parameter 8, its low four bits): the message's MIME
// structure and its text part. A value of the four bits not named here is kept as it is:
// a multipart message whose text part is announced as the plain one's.
enum class BodyFormat : uint32_t {
    kPlain = 0,     // text/plain; one part unless there are attachments
    kQuoted = 1,    // text/plain, quoted-printable
    kHtml = 2,      // text/html, in multipart/related (RFC 2387)
    kEnriched = 3,  // text/enriched (RFC 1896), quoted-printable
    kLatin1 = 4,    // text/plain with its charset named, quoted-printable
    kCustom = 9,    // the application's Content-Type line (string parameter 54), quoted-printable
};

// The proxy a connect goes through (ZEM_PROXY): none, SOCKS5 (RFC 1928, with the user name
// and password of RFC 1929 when given) or an HTTP CONNECT tunnel (RFC 9110 section 9.3.6).
constexpr uint8_t kProxyNone = 0;
constexpr uint8_t kProxySocks5 = 1;
constexpr uint8_t kProxyHttp = 2;
// A SOCKS5 domain name and an RFC 1929 user name or password each fit in 255 octets.
constexpr int32_t kProxyFieldChars = 255;

struct ProxySetting {
    uint8_t kind;                            // kProxyNone, kProxySocks5 or kProxyHttp
    uint16_t port;                           // the proxy's port
    char host[kProxyFieldChars + 1];         // the proxy's name or address (IPv6 without brackets)
    char user[kProxyFieldChars + 1];         // SOCKS5 user name, "" none
    char password[kProxyFieldChars + 1];     // SOCKS5 password
};

struct Options {
    uint32_t autoCall;                       // exports run the driver themselves
    uint32_t numberedNames;                  // saved names get a running-number prefix
    BodyFormat bodyFormat;                   // kind of message text
    uint32_t saveUnnamed;                    // base64 parts without a name are saved too
    uint32_t nonBlockingConnect;             // connect with a non-blocking socket
    int32_t decoderMode;                     // ZEM_DECODER_STATE: 1 (DS_RAW) raw downloads
    uint8_t inlineImages;                    // image attachments go inline with a Content-ID
    uint8_t useEhlo;                         // greet with EHLO and authenticate
    uint8_t useApop;                         // POP3 login with APOP
    uint8_t textAttachments;                 // attachments are sent as text lines
    uint8_t skipRejected;                    // a refused recipient is left out of the send
    uint8_t utf8Words;                       // ZEM_UTF8: decoded header words all as UTF-8
    uint8_t rawMessage;                      // ZEM_RAW_MESSAGE: raw downloads as RFC 5322 files
    uint8_t messageId;                       // ZEM_MESSAGE_ID: a Message-ID line is sent
    uint8_t guessTypes;                      // ZEM_GUESS_TYPES: attachment types by extension
    uint8_t pipelining;                      // ZEM_PIPELINING: MAIL, RCPT, DATA in one write
    uint8_t apopFallback;                    // ZEM_APOP_FALLBACK: USER/PASS under TLS without a stamp
    uint32_t saslMechanisms;                 // ZEM_SASL_MECHANISMS: ZEM_MECH_* bits allowed, 0 all
    uint8_t exactText;                       // ZEM_PROFILE: the text arrives as given, its end included
    uint8_t authWithCredentials;             // ZEM_PROFILE: SMTP AUTH only with a user name or a token
    uint8_t chunking;                        // ZEM_CHUNKING: a prepared message as BDAT chunks
    uint16_t smtpPort;                       // SMTP port
    uint16_t pop3Port;                       // POP3 port
    char fromAddress[kAddressChars + 2];     // sender given to zemSmtpConnect
    char replyTo[kAddressChars + 2];         // Reply-To address
    char user[kUserChars + 2];               // SMTP AUTH user and POP3 USER
    char pop3Password[kUserChars + 2];       // POP3 password
    char smtpPassword[kUserChars + 2];       // SMTP AUTH password
    char oauthToken[kOauthTokenChars + 2];   // ZEM_OAUTH_TOKEN: OAuth 2.0 bearer token, "" none
    char *extraHeaders;                      // slot 7 or null
    char *altText;                           // slot 9 or null

    // TLS (all zero: plain connections)
    uint8_t tlsMode;                         // ZEM_TLS_OFF, ZEM_TLS_STARTTLS, ZEM_TLS_IMPLICIT
    uint16_t imapPort;                       // ZEM_IMAP_PORT: 0 for 143, or 993 with implicit TLS
    uint8_t tlsNoVerify;                     // the server's certificate is not checked
    char tlsCaFile[kTlsPathChars + 2];       // trusted CA bundle, "" the system's store
    char tlsCaDir[kTlsPathChars + 2];        // trusted CA directory, "" none
    char tlsVerifyName[kServerChars + 2];    // name to verify, "" the server name
    char tlsCertFile[kTlsPathChars + 2];     // ZEM_TLS_CERT_FILE: client certificate (PEM), "" none
    char tlsKeyFile[kTlsPathChars + 2];      // ZEM_TLS_KEY_FILE: its key (PEM), "" the certificate's file

    ProxySetting proxy;                      // ZEM_PROXY: the proxy connects go through
    // Delivery status notifications (RFC 3461), sent only where the server offers DSN
    char dsnNotify[kDsnNotifyChars + 2];     // ZEM_DSN_NOTIFY: NOTIFY= of every RCPT TO, "" none
    char dsnRet[kDsnRetChars + 2];           // ZEM_DSN_RET: RET= of MAIL FROM, "" none
    char dsnEnvid[kDsnEnvidChars + 2];       // ZEM_DSN_ENVID: ENVID= of MAIL FROM (raw), "" none
};

}  // namespace zem
