/* zem.h: the public C interface of zem, an e-mail client engine (SMTP, POP3, MIME).
 *
 * Every function returns a signed 32-bit integer: negative values are the error codes
 * below, 0 is success (or "armed" with auto-call off), positive values are counts, sizes
 * or lengths. Strings are NUL-terminated 8-bit text. Channels are numbered 0..N-1 after
 * zemAttach(N). */
#ifndef ZEM_H
#define ZEM_H

#include <stdint.h>

#if defined(ZEM_BUILDING_LIBRARY)
#define ZEM_API __attribute__((visibility("default")))
#else
#define ZEM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library frame ---------------------------------------------------------------- */

/** Creates `channelCount` channels (1 to 128); 1, or a negative code (-73 for a count
 *  out of range, 0 included). */
ZEM_API int32_t zemAttach(int32_t channelCount);
/** Destroys every channel, closing their connections, files and logs; 1, or
 *  ZEM_CHANNEL_BUSY (nothing released) while another thread runs an operation. */
ZEM_API int32_t zemRelease(void);
/** Runs one step of the channel's state machine: the next state, 0 when finished,
 *  9999 when nothing was done yet, or a negative code. */
ZEM_API int32_t zemDriver(int32_t channel);
/** Stops the channel's work and closes its connection, from any thread; 1. The
 *  operation in progress ends with ZEM_ABORTED, never 0. */
ZEM_API int32_t zemAbort(int32_t channel);
/* Thread rules. One thread runs a channel's operation at a time (an export with auto-call
 * on, or zemDriver calls with it off); different channels may run on different threads,
 * and the steps of one channel never overlap (a second thread's zemDriver waits).
 * zemAbort may be called from any thread at any time. When another thread is inside a
 * step of the channel or runs an export's auto-call loop on it, zemAbort asks that thread
 * to stop and returns at once: the operation ends at that thread's next step (within the
 * loop's wait of at most 100 ms) through the error exit with ZEM_ABORTED, its files and
 * connection closed, and the export returns ZEM_ABORTED. An operation that completes
 * within the step that was running keeps its result (it was over before the stop); its
 * connection is closed. Otherwise zemAbort closes the connection itself and the operation
 * that was in progress reports ZEM_ABORTED at its next zemDriver call (a new operation
 * armed first is not affected). An operation that zemAbort stops never ends with 0.
 * A zemPoll already waiting on another thread ends by its own time-out.
 * zemRelease fails with ZEM_CHANNEL_BUSY and releases nothing while another thread runs
 * an operation (a step in progress is waited for first); abort those channels and let
 * their calls return, then release. A call with a channel argument that comes during a
 * release waits for it and then finds the library not attached; a release that comes
 * during such a call waits for the call to return. */
/** Writes the text of `code` into `buffer` (`size` bytes); the length written. */
ZEM_API int32_t zemErrorText(int32_t channel, int32_t code, char *buffer, int32_t size);

/* ---- Settings and diagnostics ----------------------------------------------------- */

/** Sets integer parameter `code` (ZEM_DELAY_TIME ...); 1, or -1 for an unknown code. */
ZEM_API int32_t zemIntegerParam(int32_t channel, int32_t code, int32_t value);
/** Sets string parameter `code` (ZEM_LOG_FILE ...); the result depends on the code. */
ZEM_API int32_t zemStringParam(int32_t channel, int32_t code, const char *text);
/** Copies internal text `item` (ZEM_DEBUG_...) into `buffer` (`count` + 1 bytes). */
ZEM_API int32_t zemDebug(int32_t channel, int32_t item, char *buffer, int32_t count);
/** Returns counter or status `item` (ZEM_STAT_...) of the channel, or -1. */
ZEM_API int32_t zemStatistics(int32_t channel, int32_t item);

/* ---- SMTP -------------------------------------------------------------------------- */

/** Connects to an SMTP server and greets it (and logs in with EHLO + AUTH). */
ZEM_API int32_t zemSmtpConnect(int32_t channel, const char *server, const char *from,
                               const char *replyTo);
/** Sends one message: address lists, subject, text (or "@path"), attachment list. */
ZEM_API int32_t zemSendEmail(int32_t channel, const char *to, const char *cc, const char *bcc,
                             const char *subject, const char *message, const char *attachments);
/** Sends a prepared RFC 5322 message as it is, to the recipients of the address list, from
 * the sender of zemSmtpConnect. `message` is the text, or "@" and a file path; it is
 * streamed. Its line ends go as CR LF (a bare LF or CR ends a line), lines beginning with
 * "." get a second one, and nothing else changes: no line is added or removed (a Bcc line
 * too is sent as it is). Before MAIL FROM the message is read once: a line over 998
 * octets gives -85, a NUL byte -105, 8-bit bytes without the server's 8BITMIME -81, a size
 * over the server's SIZE -80, the connection kept. MAIL FROM declares SIZE= where the
 * server offers SIZE and BODY=8BITMIME for 8-bit bytes. 0 once the server accepted it. */
ZEM_API int32_t zemSendMessage(int32_t channel, const char *recipients, const char *message);
/** Sends VRFY for each address of the list; 1 when the last one was verified, else 0. */
ZEM_API int32_t zemVerifyUser(int32_t channel, const char *addresses);
/** Sends a free command line (at most 32 characters) and reads its reply; -44 when the
 *  channel has no open conversation. */
ZEM_API int32_t zemCommand(int32_t channel, const char *command);
/** Sends QUIT and closes the connection (SMTP or POP3). */
ZEM_API int32_t zemClose(int32_t channel);

/* ---- POP3 -------------------------------------------------------------------------- */

/** Connects to a POP3 server and logs in (USER/PASS or APOP). */
ZEM_API int32_t zemPop3Connect(int32_t channel, const char *server, const char *user,
                               const char *password);
/** Number of messages on the server (STAT). */
ZEM_API int32_t zemGetEmailCount(int32_t channel);
/** Size in bytes of message `message` (LIST). */
ZEM_API int32_t zemGetEmailSize(int32_t channel, int32_t message);
/** Header and `lines` body lines of a message (TOP) into `buffer`; bytes stored. */
ZEM_API int32_t zemGetEmailLines(int32_t channel, int32_t message, int32_t lines, char *buffer,
                                 int32_t size);
/** Downloads a message (RETR) into emailDir/fileName, attachments into attachDir. */
ZEM_API int32_t zemGetEmailFile(int32_t channel, int32_t message, const char *fileName,
                                const char *emailDir, const char *attachDir);
/** Unique id line of a message, or the whole list for a negative number (UIDL). */
ZEM_API int32_t zemGetEmailUID(int32_t channel, int32_t message, char *buffer, int32_t size);
/** Marks message `message` for deletion (DELE). */
ZEM_API int32_t zemDeleteEmail(int32_t channel, int32_t message);
/** The whole listing of one LIST (`kind` ZEM_LIST_SIZES) or one UIDL (ZEM_LIST_UIDS)
 *  command: its lines ("n size" or "n uid"), unstuffed and each ended by CR LF, without the
 *  status line and the end line, NUL-terminated in `buffer` (`size` bytes; NULL with a
 *  size of 0). Returns the length of the whole listing as snprintf does: a value of `size`
 *  or more says the buffer was too small and how many bytes (and one for the NUL) it
 *  needs; the whole listing is read either way. Negative on failure (-1 for an unknown
 *  kind, -63 for the server's -ERR, -69 for a negative size). With auto-call off the
 *  length is ZEM_STAT_LISTING_LENGTH once the driver has finished. */
ZEM_API int32_t zemListEmails(int32_t channel, int32_t kind, char *buffer, int32_t size);
#define ZEM_LIST_SIZES 0             /**< zemListEmails: LIST, "n size" per message */
#define ZEM_LIST_UIDS 1              /**< zemListEmails: UIDL, "n uid" per message */

/* ---- Utilities (no channel, work without zemAttach) ------------------------------- */

/** 1 when the first entry of `address` is a well-formed <mailbox>, else a negative code. */
ZEM_API int32_t zemVerifyFormat(const char *address);
/** Base64 of `length` bytes in lines of 76 characters + CR LF; characters written. */
ZEM_API int32_t zemEncodeBuffer(const char *source, char *destination, int32_t length);
/** Decodes `length` characters of base64 lines; bytes written. */
ZEM_API int32_t zemDecodeBuffer(const char *source, char *destination, int32_t length);
/** Quoted-printable escapes of `source` into `destination` (`size` bytes); length. */
ZEM_API int32_t zemQuoteBuffer(const char *source, char *destination, int32_t size);
/** Copies from the first (case-insensitive) `needle` to the end of its line; length. */
ZEM_API int32_t zemExtractText(const char *text, const char *needle, char *buffer, int32_t size);
/** Copies line `lineNumber` (from 1; 0 is the first too) of `text` into `buffer`;
 *  length, 0 when absent or for a negative number. */
ZEM_API int32_t zemExtractLine(const char *text, int32_t lineNumber, char *buffer, int32_t size);

/* ---- Extension: encrypted connections (TLS) ---------------------------------------
 * With TLS off (the default) nothing changes. ZEM_TLS_STARTTLS upgrades the plain
 * connection before any credential or message is sent (SMTP STARTTLS, RFC 3207; POP3
 * STLS, RFC 2595) and fails with ZEM_TLS_NOT_OFFERED when the server does not offer or
 * refuses it; on SMTP it greets with EHLO even when ZEM_USE_EHLO is off, since STARTTLS
 * needs it, and chooses the authentication from the EHLO reply after the handshake.
 * ZEM_TLS_IMPLICIT speaks TLS from the first byte (set the port, e.g. 465 or 995, with
 * ZEM_SMTP_PORT / ZEM_POP3_PORT). The server's certificate is verified by default:
 * chain against the system's trust store (or ZEM_TLS_CA_FILE / ZEM_TLS_CA_DIR) and the
 * server name (or ZEM_TLS_VERIFY_NAME) against the certificate; TLS 1.2 at least. */

/** Sets the TLS mode of the channel's next connect (ZEM_TLS_OFF ...); 1, or -1 for an
 * unknown mode. */
ZEM_API int32_t zemTlsMode(int32_t channel, int32_t mode);
/** Sets TLS parameter `code` (ZEM_TLS_CA_FILE ...); 1, -1 for an unknown code, -47 for a
 * NULL text. A path is cut at 255 characters, a name at 128. */
ZEM_API int32_t zemTlsParam(int32_t channel, int32_t code, const char *text);

/* ---- Event interface: many channels from one thread with auto-call off ----------------
 * A step never waits: a channel whose reply or line has not come yet returns at once and
 * stays. These two tell an application's loop (poll, epoll, libuv, asyncio, ...) when to
 * step which channel:
 *
 *   while (busy) { zemPoll(1000); for (c = 0; c < n; ++c) rc[c] = zemDriver(c); }
 */

/** What the channel's next step waits for: `*fd` the descriptor (-1 when none), `*events`
 * the poll(2) events (POLLIN, POLLOUT; 0: none), `*timeoutMs` the milliseconds until it
 * must be stepped even without an event (its wake-up time or deadline; 0: now; -1: none).
 * Any pointer may be NULL. 1 when an operation is in progress, 0 when none, -71 or -73. */
ZEM_API int32_t zemPollInfo(int32_t channel, int32_t *fd, int32_t *events, int32_t *timeoutMs);
/** One wait until at least one attached channel with an operation in progress can make
 * progress, or `timeoutMs` passes (-1: no limit while any channel has something to wait
 * for); at once when a channel can be stepped without waiting. The number of such
 * channels (0 on time-out), -71 when not attached, or a system error negated. It looks at
 * every attached channel: call it from the one thread that steps them all. */
ZEM_API int32_t zemPoll(int32_t timeoutMs);

#define ZEM_TLS_OFF 0                /**< plain connections (default) */
#define ZEM_TLS_STARTTLS 1           /**< upgrade with STARTTLS / STLS, or fail */
#define ZEM_TLS_IMPLICIT 2           /**< TLS from the first byte (ports 465, 995) */

#define ZEM_TLS_CA_FILE 1            /**< PEM bundle of trusted CAs (instead of the system's) */
#define ZEM_TLS_CA_DIR 2             /**< hashed directory of trusted CAs */
#define ZEM_TLS_VERIFY_NAME 3        /**< name to verify when it differs from the server */
#define ZEM_TLS_NO_VERIFY 4          /**< accept any certificate (text ignored; logged) */

/* ---- Error codes ------------------------------------------------------------------- */

#define ZEM_CANNOT_COMPLY 0            /**< "Cannot comply" (text only) */
#define ZEM_LINK_CLOSED (-1)           /**< connection gone; also unknown parameter/item */
#define ZEM_WINSOCK_BLOCKING (-4)      /**< text only */
#define ZEM_BAD_STATUS_FLAG (-5)       /**< text only */
#define ZEM_INVALID_SOCKET (-7)        /**< no socket slot free */
#define ZEM_TIMED_OUT (-8)             /**< the deadline passed */
#define ZEM_NO_SOCKADDR (-9)           /**< text only */
#define ZEM_NO_HOST_NAME (-12)         /**< the local host has no name */
#define ZEM_CANNOT_CREATE_SOCKET (-18) /**< text only */
#define ZEM_RESPONSE_OVERFLOW (-31)    /**< a multi-line reply filled 1024 bytes */
#define ZEM_BAD_ADDRESS_CHAR (-32)     /**< bad character (or CR/LF) in an address */
#define ZEM_NO_WINSOCK (-34)           /**< text only */
#define ZEM_CANNOT_OPEN_FILE (-35)     /**< message or attachment file cannot be opened */
#define ZEM_CONNECT_ERROR (-36)        /**< the connection could not be made */
#define ZEM_EMPTY_ADDRESS (-37)        /**< empty address */
#define ZEM_NULL_FROM (-38)            /**< zemSmtpConnect without a sender */
#define ZEM_MISSING_AT (-39)           /**< no '@' in the address */
#define ZEM_MISSING_FROM (-40)         /**< no sender when sending */
#define ZEM_MISSING_LT (-41)           /**< no '<' in the address */
#define ZEM_MISSING_GT (-43)           /**< no '>' after the '<' */
#define ZEM_NOT_CONNECTED (-44)        /**< the channel has no usable connection */
#define ZEM_NO_RECIPIENT (-45)         /**< no recipient given */
#define ZEM_SERVER_NOT_FOUND (-46)     /**< the server name could not be resolved */
#define ZEM_NULL_POINTER (-47)         /**< a required pointer was NULL */
#define ZEM_NULL_TO (-48)              /**< text only */
#define ZEM_SMTP_ERROR (-49)           /**< the SMTP server refused (see zemErrorText) */
#define ZEM_NO_SERVER (-50)            /**< no server given */
#define ZEM_READ_ERROR (-51)           /**< a POP3 command could not be sent */
#define ZEM_WRITE_ERROR (-52)          /**< a line could not be sent */
#define ZEM_TOO_MANY_AT (-53)          /**< more than one '@' */
#define ZEM_UNEXPECTED_GT (-54)        /**< text only */
#define ZEM_NO_MEMORY (-55)            /**< allocation failed */
#define ZEM_BAD_SERVER_NAME (-56)      /**< illegal characters in the server name */
#define ZEM_NO_APOP_TIMESTAMP (-57)    /**< APOP without (or with too long) a timestamp */
#define ZEM_SMTP_ONLY (-58)            /**< not an SMTP channel */
#define ZEM_POP3_ONLY (-59)            /**< not a POP3 channel */
#define ZEM_NO_USER (-61)              /**< no POP3 user name */
#define ZEM_NO_PASSWORD (-62)          /**< no POP3 password */
#define ZEM_POP3_ERROR (-63)           /**< the POP3 server refused (see zemErrorText) */
#define ZEM_NO_SUCH_MESSAGE (-64)      /**< message number below 1 */
#define ZEM_NO_FILENAME (-65)          /**< no file name for a download */
#define ZEM_NO_EMAIL_PATH (-66)        /**< no directory for a download */
#define ZEM_CANNOT_CREATE_FILE (-67)   /**< a file could not be created */
#define ZEM_NULL_BUFFER (-68)          /**< no buffer given */
#define ZEM_BUFFER_TOO_SMALL (-69)     /**< buffer smaller than 128 bytes */
#define ZEM_NO_ATTACH_PATH (-70)       /**< no attachment directory */
#define ZEM_NOT_ATTACHED (-71)         /**< zemAttach has not been called */
#define ZEM_ALREADY_ATTACHED (-72)     /**< zemAttach called twice */
#define ZEM_BAD_CHANNEL (-73)          /**< channel index out of range */
#define ZEM_TLS_NOT_OFFERED (-74)      /**< the server does not offer or refuses TLS */
#define ZEM_TLS_HANDSHAKE (-75)        /**< the TLS handshake failed */
#define ZEM_TLS_UNTRUSTED (-76)        /**< certificate not trusted, expired or not yet valid */
#define ZEM_TLS_NAME_MISMATCH (-77)    /**< certificate is for another name */
#define ZEM_TLS_INJECTION (-78)        /**< data received in clear before the handshake */
#define ZEM_ATTACHMENT_NOT_SAVED (-79) /**< an attachment file could not be created or written (path in zemErrorText) */
#define ZEM_MESSAGE_TOO_LARGE (-80)    /**< the message is larger than the server's SIZE */
#define ZEM_NO_8BITMIME (-81)          /**< 8-bit text, and the server does not offer 8BITMIME */
#define ZEM_DISK_FULL (-82)            /**< no space left on the device for a downloaded file (path in zemErrorText) */
#define ZEM_FILE_NOT_WRITTEN (-83)     /**< the message file of a download could not be written (path in zemErrorText) */
#define ZEM_OUT_OF_STEP (-84)          /**< the server sent a reply before the command: the connection is closed */
#define ZEM_ABORTED (-100)             /**< the operation was stopped by zemAbort (from any thread) */
#define ZEM_CHANNEL_BUSY (-101)        /**< zemRelease: another thread runs an operation; nothing was released */
#define ZEM_TLS_KEY_EXPOSED (-102)     /**< the client key file (ZEM_TLS_KEY_FILE) is readable by group or others */
#define ZEM_TLS_CLIENT_CERT (-103)     /**< the client certificate or key cannot be read (not PEM, encrypted, not a regular file) */
#define ZEM_TLS_KEY_MISMATCH (-104)    /**< the client key does not belong to the client certificate */
#define ZEM_LINE_TOO_LONG (-85)        /**< zemSendMessage: a line of the message is over 998 octets (line number in zemErrorText) */
#define ZEM_NUL_IN_MESSAGE (-105)      /**< zemSendMessage: the message holds a NUL byte, which mail cannot carry */
#define ZEM_PROXY_FAILED (-88)         /**< the proxy (ZEM_PROXY) closed the connection or answered out of its protocol during its handshake */
#define ZEM_PROXY_AUTH (-89)           /**< the proxy refused the log-in: SOCKS5 user name and password, no acceptable method, HTTP 407 */
#define ZEM_PROXY_REFUSED (-110)       /**< the proxy did not connect to the server (the SOCKS5 reply code or the HTTP status line in zemErrorText) */
#define ZEM_BAD_PROXY (-111)           /**< zemStringParam(ZEM_PROXY): not socks5://[user:password@]host:port or http://host:port */
#define ZEM_FILE_TOO_LARGE (-121)      /**< zemGetEmailFile: the message or an attachment file would pass ZEM_MAX_FILE_BYTES; the download's attachment files are removed */
#define ZEM_PATH_TOO_LONG (-120)       /**< zemGetEmailFile: a path over PATH_MAX (4,095 bytes; an attachment directory 3,839, room for a 255-byte name), or a name in it over NAME_MAX (255 bytes); nothing was written or sent */
#define ZEM_BAD_DSN_PARAMETER (-112)   /**< ZEM_DSN_NOTIFY, ZEM_DSN_RET or ZEM_DSN_ENVID: a value RFC 3461 does not allow */

/* Socket error numbers, negated, in the Winsock numbering used by the error texts. */
#define ZEM_EINTR (-10004)           /**< interrupted system call */
#define ZEM_EBADF (-10009)           /**< bad file number */
#define ZEM_EACCES (-10013)          /**< access denied */
#define ZEM_EFAULT (-10014)          /**< bad address */
#define ZEM_EINVAL (-10022)          /**< invalid argument */
#define ZEM_EMFILE (-10024)          /**< too many open files */
#define ZEM_EWOULDBLOCK (-10035)     /**< would block */
#define ZEM_EINPROGRESS (-10036)     /**< operation in progress */
#define ZEM_EALREADY (-10037)        /**< operation already under way */
#define ZEM_ENOTSOCK (-10038)        /**< not a socket */
#define ZEM_EDESTADDRREQ (-10039)    /**< destination address required */
#define ZEM_EMSGSIZE (-10040)        /**< message too big */
#define ZEM_EPROTOTYPE (-10041)      /**< protocol mismatch */
#define ZEM_ENOPROTOOPT (-10042)     /**< protocol option invalid */
#define ZEM_EPROTONOSUPPORT (-10043) /**< protocol not supported */
#define ZEM_ESOCKTNOSUPPORT (-10044) /**< socket type not supported */
#define ZEM_EOPNOTSUPP (-10045)      /**< operation not supported */
#define ZEM_EAFNOSUPPORT (-10047)    /**< address family not supported */
#define ZEM_EADDRINUSE (-10048)      /**< address in use */
#define ZEM_EADDRNOTAVAIL (-10049)   /**< address not available */
#define ZEM_ENETDOWN (-10050)        /**< network down */
#define ZEM_ENETUNREACH (-10051)     /**< network unreachable */
#define ZEM_ENETRESET (-10052)       /**< connection dropped */
#define ZEM_ECONNABORTED (-10053)    /**< connection aborted */
#define ZEM_ECONNRESET (-10054)      /**< connection reset by the peer */
#define ZEM_ENOBUFS (-10055)         /**< out of buffer space */
#define ZEM_EISCONN (-10056)         /**< already connected */
#define ZEM_ENOTCONN (-10057)        /**< not connected */
#define ZEM_ESHUTDOWN (-10058)       /**< shut down */
#define ZEM_ETIMEDOUT (-10060)       /**< connect timed out */
#define ZEM_ECONNREFUSED (-10061)    /**< connection refused */
#define ZEM_EHOSTDOWN (-10064)       /**< host is down */
#define ZEM_EHOSTUNREACH (-10065)    /**< no route to host */
#define ZEM_SYSNOTREADY (-10091)     /**< network not ready */
#define ZEM_VERNOTSUPPORTED (-10092) /**< version not supported */
#define ZEM_NOTINITIALISED (-10093)  /**< socket layer not started */
#define ZEM_HOST_NOT_FOUND (-11001)  /**< host does not exist */
#define ZEM_TRY_AGAIN (-11002)       /**< host not found, try again */
#define ZEM_NO_RECOVERY (-11003)     /**< non-recoverable error */
#define ZEM_NO_DATA (-11004)         /**< no data */

/* ---- Integer parameters (zemIntegerParam) ----------------------------------------- */

#define ZEM_DELAY_TIME 1             /**< command and line delay, ms (all channels) */
#define ZEM_RESPONSE_WAIT 2          /**< reply, line and read time-outs, ms (all channels) */
#define ZEM_CONNECT_WAIT 3           /**< connect time-out, ms (all channels) */
#define ZEM_BODY_FORMAT 8            /**< 0 plain, 1 QP, 2 HTML, 3 enriched, 4 latin-1, 9 custom */
#define ZEM_AUTO_CALL 9              /**< 1: exports run the driver themselves (default) */
#define ZEM_NUMBERED_NAMES 10        /**< saved attachments get a "N-" prefix */
#define ZEM_SLEEP_TIME 13            /**< pause of polling loops, ms (all channels) */
#define ZEM_SAVE_UNNAMED 14          /**< save base64 parts without a name too */
#define ZEM_SMTP_PORT 15             /**< SMTP port (default 25) */
#define ZEM_POP3_PORT 16             /**< POP3 port (default 110) */
#define ZEM_MAX_LINE_LENGTH 17       /**< hard line length; wrap column = value - 18 */
#define ZEM_BLOCKING_MODE 18         /**< 0: non-blocking connect (the name look-up beside the caller too); else blocking (default): no step waits for a connect either way */
#define ZEM_PASS_8BIT 19             /**< plain text passes non-printable characters */
#define ZEM_OMIT_ATTACH_NOTE 21      /**< no "[Attachment saved to ...]" note in messages */
#define ZEM_OMIT_TO_HEADER 22        /**< no To: header line in sent messages */
#define ZEM_RECIPIENT_SEPARATOR 23   /**< separator of address list entries (',') */
#define ZEM_SPARE_FLAG 24            /**< accepted, changes nothing */
#define ZEM_ATTACH_SEPARATOR 25      /**< separator of attachment list entries (',') */
#define ZEM_ALIAS_SEPARATOR 26       /**< separator of an attachment's path and name ('|') */
#define ZEM_INLINE_IMAGES 27         /**< attachments whose extension names an image type (.gif, .jpg, .png, .svg, .webp, ...) go inline (default 1) */
#define ZEM_DECODER_STATE 28         /**< 1: downloads are saved raw */
#define ZEM_USE_EHLO 29              /**< greet with EHLO and authenticate */
#define ZEM_USE_APOP 30              /**< log in to POP3 with APOP */
#define ZEM_ATTACH_SERIAL 31         /**< > 0: attachments saved as "N.att" counting up */
#define ZEM_SKIP_REJECTED 32         /**< a refused recipient is left out; none accepted: -49 */
#define ZEM_TEXT_ATTACHMENTS 60      /**< attachments sent as text lines */
#define ZEM_MAX_FILE_BYTES 91        /**< the largest message or attachment file a download writes, in bytes; 0 no bound (the default); past it ZEM_FILE_TOO_LARGE */
#define ZEM_UTF8 70                  /**< 1: the texts are UTF-8: sent labelled utf-8 (encoded words, quoted-printable; a text that is no valid UTF-8 as windows-1252 or iso-8859-1), received header words written as UTF-8, ISO-8859-1 too, and the text of the message file converted into UTF-8 (charset=utf-8) */
#define ZEM_MESSAGE_ID 71            /**< 1: a Message-ID line is added */
#define ZEM_GUESS_TYPES 72           /**< 1: attachment types from their name's extension */
#define ZEM_FIXED_PAUSES 73          /**< 1 (default): the 200 ms pauses after HELO/EHLO, PASS/APOP and AUTH; 0: none (library-wide) */
#define ZEM_RAW_MESSAGE 74           /**< 1: a raw download is written as an RFC 5322 message file */
#define ZEM_PIPELINING 75            /**< 1: MAIL, RCPT and DATA in one write when the server offers PIPELINING */
#define ZEM_APOP_FALLBACK 76         /**< 1: USER/PASS under TLS when APOP is asked for but the greeting has no time stamp */
#define ZEM_SASL_MECHANISMS 79       /**< the log-in mechanisms that may be used, ZEM_MECH_* bits; 0 (default): all */

/* Bits of ZEM_SASL_MECHANISMS, one per log-in mechanism either protocol knows. A
 * mechanism whose bit is clear is never used, even when the server offers it; when the
 * server offers none that is allowed, the connect fails before any credential is sent.
 * SCRAM (RFC 5802, RFC 7677) is chosen before every other mechanism the server offers,
 * a -PLUS form (channel binding, RFC 9266) only over TLS 1.3. */
#define ZEM_MECH_CRAM_MD5 0x001      /**< SMTP AUTH CRAM-MD5 */
#define ZEM_MECH_LOGIN 0x002         /**< SMTP AUTH LOGIN */
#define ZEM_MECH_PLAIN 0x004         /**< AUTH PLAIN (SMTP, POP3) */
#define ZEM_MECH_XOAUTH2 0x008       /**< AUTH XOAUTH2 (SMTP, POP3) */
#define ZEM_MECH_OAUTHBEARER 0x010   /**< AUTH OAUTHBEARER (SMTP, POP3) */
#define ZEM_MECH_SCRAM_SHA_1 0x020   /**< AUTH SCRAM-SHA-1 */
#define ZEM_MECH_SCRAM_SHA_1_PLUS 0x040 /**< AUTH SCRAM-SHA-1-PLUS */
#define ZEM_MECH_SCRAM_SHA_256 0x080 /**< AUTH SCRAM-SHA-256 */
#define ZEM_MECH_SCRAM_SHA_256_PLUS 0x100 /**< AUTH SCRAM-SHA-256-PLUS */
#define ZEM_MECH_APOP 0x200          /**< POP3 APOP */
#define ZEM_MECH_USER_PASS 0x400     /**< POP3 USER and PASS */
#define ZEM_CHUNKING 78              /**< 1: zemSendMessage sends the message as 256 KiB BDAT chunks (no dot rule, last "BDAT n LAST") when the server offers CHUNKING (RFC 3030); else, and for zemSendEmail, DATA */
#define ZEM_PROFILE 77               /**< 1: today's defaults on the channel (UTF-8, Message-ID, guessed types, EHLO, pipelining, no delays or fixed pauses, the text as given, AUTH only with credentials); 0: the old ones */

/* ---- String parameters (zemStringParam) ------------------------------------------- */

#define ZEM_LOG_FILE 20              /**< opens the channel's log file; the handle or -1 */
#define ZEM_SAVE_LINES 41            /**< writes the held TOP text to a file; bytes written */
#define ZEM_REPLY_TO 50              /**< Reply-To address (128 characters) */
#define ZEM_HEADER_LINES 51          /**< replaces the extra header lines ("" clears) */
#define ZEM_LOG_TEXT 52              /**< writes a line of text to the log */
#define ZEM_FROM_ADDRESS 53          /**< sender address (128 characters) */
#define ZEM_TEXT_CONTENT_TYPE 54     /**< Content-Type line for body format 9 */
#define ZEM_TEXT_ENCODING_LINE 55    /**< replaces the text part's encoding line */
#define ZEM_ADD_HEADER_LINE 56       /**< appends one extra header line */
#define ZEM_SMTP_PASSWORD 57         /**< SMTP AUTH password (64 characters) */
#define ZEM_USER_NAME 58             /**< SMTP AUTH and POP3 user name (64 characters) */
#define ZEM_ALT_TEXT 59              /**< alternate plain text of an HTML/QP message */
#define ZEM_ATTACH_CONTENT_TYPE 61   /**< replaces the Content-Type line of attachments */
#define ZEM_OAUTH_TOKEN 80           /**< OAuth 2.0 access token (4096 characters): XOAUTH2 / OAUTHBEARER log-in */
/* The client certificate shown in every TLS handshake of the channel (STARTTLS, STLS,
 * implicit TLS), when the server asks for one. Each is checked when set (the result: the
 * path's length, 0 for "" which clears it, or -102, -103, -104) and again before each
 * handshake, which then fails with that code before anything is sent. The key file must
 * be readable by its owner only (mode 0600 or 0400); an encrypted key is refused. */
#define ZEM_TLS_CERT_FILE 84         /**< client certificate (PEM, 255 characters), the chain after it; the key too when 85 is not set */
#define ZEM_TLS_KEY_FILE 85          /**< the client certificate's private key (PEM, 255 characters) */
#define ZEM_PROXY 86                 /**< the channel's connects go through a proxy: socks5://[user:password@]host:port (RFC 1928, RFC 1929; the proxy resolves the server's name; %XX escapes in user and password) or http://host:port (HTTP CONNECT); "" none (default); -111 for a URL that does not parse, which leaves the setting as it was */
/* Delivery status notifications (RFC 3461), sent only when the server's EHLO offers DSN
 * (else the log notes they were not sent and the send goes on). NOTIFY goes on every
 * RCPT TO, with ORCPT=rfc822;<the address as xtext>; RET and ENVID (as xtext) on MAIL
 * FROM. Result: the value's length, 0 for "" which clears it, or -112 for a value RFC
 * 3461 does not allow (the parameter is then cleared). */
#define ZEM_DSN_NOTIFY 81            /**< "NEVER" or a comma list of "SUCCESS", "FAILURE", "DELAY" */
#define ZEM_DSN_RET 82               /**< "FULL" or "HDRS": what a bounce carries of the message */
#define ZEM_DSN_ENVID 83             /**< the envelope identifier (1 to 100 characters, no control characters) */

/* ---- zemDebug items ---------------------------------------------------------------- */

#define ZEM_DEBUG_CHECK_MEMORY (-2)  /**< as the channel: check every string slot's guards */
#define ZEM_DEBUG_DATE_LINE (-12)    /**< the Date line a message sent now would carry */
#define ZEM_DEBUG_LAST_REPLY 23      /**< the last reply line received */
#define ZEM_DEBUG_SERVER_IP 25       /**< the server's address, dotted (IPv6: RFC 5952 text) */
#define ZEM_DEBUG_LOCAL_IP 28        /**< the connection's local address, as item 25 */
#define ZEM_DEBUG_SAVED_NAMES 29     /**< names of the attachments saved by the last download */
#define ZEM_DEBUG_LAST_RECIPIENT 30  /**< the last recipient the server accepted */
#define ZEM_DEBUG_HELD_LINES 40      /**< the TOP text held by the library */

/* ---- zemStatistics items ----------------------------------------------------------- */

#define ZEM_STAT_STEPS 2             /**< driver steps performed */
#define ZEM_STAT_REPLY_CODE 3        /**< last reply code (POP3: 100 '+', 500 other) */
#define ZEM_STAT_SOCK_CODE 4         /**< socket-layer code of the last failure */
#define ZEM_STAT_BYTES_READ 10       /**< message text bytes read / received */
#define ZEM_STAT_ATTACH_BYTES_READ 11 /**< attachment bytes read / decoded */
#define ZEM_STAT_TOTAL_READ 12       /**< item 10 + item 11 */
#define ZEM_STAT_TEXT_BYTES_SENT 13  /**< text bytes sent / written raw */
#define ZEM_STAT_ATTACH_BYTES_SENT 14 /**< encoded attachment bytes sent */
#define ZEM_STAT_TOTAL_SENT 15       /**< item 13 + item 14 */
#define ZEM_STAT_VERSION 16          /**< version word, 0x351 */
#define ZEM_STAT_MESSAGE_COUNT 17    /**< messages on the POP3 server */
#define ZEM_STAT_MESSAGE_SIZE 18     /**< size of the message last asked for */
#define ZEM_STAT_BUFFER_LENGTH 19    /**< bytes placed in the application's buffer */
#define ZEM_STAT_CONNECTED 20        /**< 1 connected, 0 not (yet), -36 failed */
#define ZEM_STAT_ATTACHMENTS_SAVED 22 /**< attachment files saved by the current download */
#define ZEM_STAT_VERIFIED 24         /**< 1 when the last VRFY was answered 250 */
#define ZEM_STAT_BUILD 26            /**< build number, 2 */
#define ZEM_STAT_SOCKET_INDEX 27     /**< the channel's socket slot */
#define ZEM_STAT_RCPT_COUNT 30       /**< recipients accepted for the current message */
#define ZEM_STAT_ENHANCED_CLASS 31   /**< class (2, 4, 5) of the last reply's enhanced status code, 0: none */
#define ZEM_STAT_LISTING_LENGTH 32   /**< length of the whole listing of the last zemListEmails */
#define ZEM_STAT_IMAP_RESULT 33      /**< what the last IMAP operation answered (its export's result with auto-call on) */

/* ---- IMAP (RFC 3501, RFC 9051) --------------------------------------------------------
 * The exports follow the POP3 ones: channel first, a negative code on failure, auto-call
 * and zemPollInfo/zemPoll as for every operation. zemClose sends LOGOUT; zemCommand sends
 * its text as a tagged command (0 once the server answered OK). */

/** Connects to `server` on ZEM_IMAP_PORT (143, or 993 with ZEM_TLS_IMPLICIT), reads the
 * greeting (OK, PREAUTH or BYE), asks CAPABILITY when the greeting lists none, upgrades with
 * STARTTLS under ZEM_TLS_STARTTLS, and logs in: with ZEM_OAUTH_TOKEN by AUTHENTICATE
 * OAUTHBEARER or XOAUTH2, else by AUTHENTICATE PLAIN or LOGIN (never where LOGINDISABLED is
 * listed, never in clear unless ZEM_TLS_OFF was chosen). Then CAPABILITY again, ENABLE
 * UTF8=ACCEPT and ID when offered. 0 once logged in, or a negative code. */
ZEM_API int32_t zemImapConnect(int32_t channel, const char *server, const char *user, const char *password);
/** SELECT (or EXAMINE with `readOnly` non-zero) of `mailbox`, a UTF-8 name: the number of
 * messages (EXISTS), or a negative code (ZEM_IMAP_REFUSED: no such mailbox). The mailbox's
 * data through zemImapMailboxInfo. */
ZEM_API int32_t zemImapSelect(int32_t channel, const char *mailbox, int32_t readOnly);

/** What the last SELECT or EXAMINE reported; a value the server did not send is 0 and its
 * bit in `present` is clear. A changed uidValidity means the UIDs stored before no longer
 * name the same messages (RFC 3501 section 2.3.1.1). */
typedef struct zemImapMailbox {
    uint32_t exists;        /**< messages in the mailbox */
    uint32_t uidValidity;   /**< UIDVALIDITY */
    uint32_t uidNext;       /**< UIDNEXT: the UID the next message will get at least */
    uint32_t present;       /**< ZEM_IMAP_HAS_... bits */
    uint64_t highestModSeq; /**< HIGHESTMODSEQ (RFC 7162) */
    int32_t readOnly;       /**< 1 when the mailbox is open read-only */
} zemImapMailbox;
#define ZEM_IMAP_HAS_EXISTS 1
#define ZEM_IMAP_HAS_UIDVALIDITY 2
#define ZEM_IMAP_HAS_UIDNEXT 4
#define ZEM_IMAP_HAS_HIGHESTMODSEQ 8
/** Fills `info` with the selected mailbox's data: 0, ZEM_NULL_POINTER, ZEM_IMAP_ONLY, or
 * ZEM_NOT_CONNECTED when no mailbox is selected. */
ZEM_API int32_t zemImapMailboxInfo(int32_t channel, zemImapMailbox *info);

/** UID SEARCH with the caller's `criteria` (search keys as RFC 3501 section 6.4.4 writes
 * them: "UNSEEN", "SINCE 1-Jan-2027"; "" for ALL), by ESEARCH when offered. The UIDs go into
 * `buffer` (`size` bytes) as decimal numbers with a blank between them, NUL-terminated,
 * whole numbers only; returns the length of the whole text as snprintf does (a result of
 * `size` or more means the buffer holds only its start), or a negative code. */
ZEM_API int32_t zemImapSearch(int32_t channel, const char *criteria, char *buffer, int32_t size);
/** LIST "" "*": one line per mailbox into `buffer` (`size` bytes, NUL-terminated, whole
 * lines only): the name in UTF-8, a TAB, the hierarchy delimiter (nothing for a flat name
 * space), a TAB, the attributes blank-separated ("\HasNoChildren \Sent"), a LF. Returns the
 * length of the whole text as snprintf does, or a negative code. */
ZEM_API int32_t zemImapList(int32_t channel, char *buffer, int32_t size);
/** UID FETCH of message `uid` of the selected mailbox (BODY.PEEK[]: it stays unseen) into
 * emailDir/emailFile, decoded with its attachments into attachDir as zemGetEmailFile does,
 * or raw (ZEM_DECODER_STATE 1: the message as the server stores it). The message's size in
 * bytes once all of it is in the files; ZEM_NO_SUCH_MESSAGE when the mailbox holds no such
 * UID (no file is made); the message file of a fetch that fails is removed. */
ZEM_API int32_t zemImapFetch(int32_t channel, uint32_t uid, const char *emailFile, const char *emailDir,
                             const char *attachDir);

/** UID STORE of `flags` (flag names, blank-separated: "\\Seen \\Flagged $Label") on message
 * `uid`: added, or removed when `remove` is non-zero. 0, ZEM_IMAP_BAD_ARGUMENT for text that
 * is no flag names (nothing is sent), or a negative code. */
ZEM_API int32_t zemImapStore(int32_t channel, uint32_t uid, const char *flags, int32_t remove);
/** Deletes message `uid`: \Deleted, then UID EXPUNGE of that UID alone (never a bare EXPUNGE,
 * which would remove what others marked). Needs UIDPLUS or IMAP4rev2 (else
 * ZEM_IMAP_NOT_OFFERED, nothing sent). 0 once the server confirmed the expunge. */
ZEM_API int32_t zemImapDelete(int32_t channel, uint32_t uid);
/** Moves message `uid` to `mailbox` (UTF-8): UID MOVE (RFC 6851), else UID COPY, \Deleted and
 * UID EXPUNGE with UIDPLUS; ZEM_IMAP_NOT_OFFERED when the server has neither. 0 once the
 * server confirmed the move. */
ZEM_API int32_t zemImapMove(int32_t channel, uint32_t uid, const char *mailbox);

/** IDLE (RFC 2177) on the selected mailbox until the server reports news (EXISTS, EXPUNGE,
 * a flag change: 1) or `timeoutMs` passes (0; 0 or less waits without a limit); the IDLE is
 * sent anew before 29 minutes. Like every operation it runs under zemPollInfo/zemPoll with
 * auto-call off: step the channel when zemPollInfo's time has passed. */
ZEM_API int32_t zemImapIdle(int32_t channel, int32_t timeoutMs);

/** APPEND of `message` (`length` bytes, -1: up to its NUL; a whole RFC 5322 message with
 * CR LF line ends) to `mailbox` (UTF-8) with `flags` (flag names as zemImapStore takes them,
 * NULL or "" for none), as a synchronizing literal or, with LITERAL+ / LITERAL-, a
 * non-synchronizing one. The UID the server gave it ([APPENDUID], RFC 4315), 0 when it names
 * none, or a negative code. With auto-call off the message must stay until the end. */
ZEM_API int32_t zemImapAppend(int32_t channel, const char *mailbox, const char *flags, const char *message,
                              int32_t length);

/** UID FETCH of BODY.PEEK[HEADER] of message `uid` into `buffer` (`size` bytes, NUL-terminated,
 * as much as fits): the header's whole length as snprintf gives it, ZEM_NO_SUCH_MESSAGE
 * for a UID the mailbox does not hold, or a negative code. */
ZEM_API int32_t zemImapFetchHeader(int32_t channel, uint32_t uid, char *buffer, int32_t size);

/** UID FETCH of RFC822.SIZE, FLAGS and INTERNALDATE of message `uid`, written into `buffer`
 * (`size` bytes, NUL-terminated, as much as fits) as one line `size (flags) "date"`, for
 * example `143210 (\\Seen \\Flagged) "04-Jan-2027 10:51:35 +0000"`: the size in bytes, the
 * flags blank-separated as the server names them ("()" for none), the internal date as the
 * server wrote it (RFC 3501 date-time). The line's whole length as snprintf gives it,
 * ZEM_NO_SUCH_MESSAGE for a UID the mailbox does not hold, or a negative code. */
ZEM_API int32_t zemImapFetchInfo(int32_t channel, uint32_t uid, char *buffer, int32_t size);

#define ZEM_IMAP_PORT 90             /**< IMAP port; 0 (default): 143, or 993 with ZEM_TLS_IMPLICIT */

#define ZEM_IMAP_REFUSED (-90)       /**< the IMAP server answered NO (its response code and text in zemErrorText) */
#define ZEM_IMAP_BAD_COMMAND (-91)   /**< the IMAP server answered BAD: it did not take the command */
#define ZEM_IMAP_BYE (-92)           /**< the IMAP server said BYE where no log-out was asked: the connection is closed */
#define ZEM_IMAP_SYNTAX (-93)        /**< the IMAP server sent a response that breaks the formal syntax */
#define ZEM_IMAP_BAD_ARGUMENT (-94)  /**< an argument holds CR, LF or NUL: nothing was sent */
#define ZEM_IMAP_BAD_NAME (-95)      /**< a mailbox name that is no valid UTF-8 */
#define ZEM_IMAP_LIMIT (-96)         /**< beyond a bound of the library (a command line, nesting, a literal's size) */
#define ZEM_IMAP_NO_LOGIN (-97)      /**< no log-in the server offers is allowed (LOGINDISABLED, no mechanism, clear text) */
#define ZEM_IMAP_ONLY (-98)          /**< not an IMAP channel (zemImapConnect did not connect it) */
#define ZEM_IMAP_NO_BODY (-99)       /**< the server answered a fetch without the whole message */
#define ZEM_IMAP_NOT_OFFERED (-106)  /**< the server lacks what the command needs (UIDPLUS, MOVE): nothing was sent */

#ifdef __cplusplus
}
#endif

#endif /* ZEM_H */
