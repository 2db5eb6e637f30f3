// The error table: the fixed English text of every library code and of the common
// socket error numbers (negated), and the copy of a code's text that zemErrorText hands to
// the application, with what the protocols' handler records add to it.
#include "engine/errors.h"

#include <initializer_list>

#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/handler.h"
#include "zem.h"

namespace zem {

namespace {

// Turns a numeric result into text in two stages: a scan of a constant table gives the fixed
// sentence, then details are added behind it in the caller's buffer. The additions form a chain in
// which each one takes the length so far and the same limit and hands back the new length, so
// their order in the code is the order of the words. The details are read from the channel as it
// stands at the time of the call. The channel is not changed, and a code missing from the table
// ends the work before a detail is looked for.
struct ErrorRow {
    int32_t code;
    // A string literal, which lives as long as the program, so callers keep the pointer without
    // freeing it. Null only in the end row.
    const char *text;
};

// The row with code kEndCode ends the table.
constexpr int32_t kEndCode = 999;

// The order of the rows matters in two ways only: the first row with a matching code wins, and the
// end row must stay last because a row behind it would not be reached. A text that a path follows,
// such as "Attachment file not saved:", is worded to lead into it.
constexpr ErrorRow kErrorTable[] = {
    {ZEM_CANNOT_COMPLY, "Cannot comply"},
    {ZEM_LINK_CLOSED, "wLink has been closed."},
    {ZEM_WINSOCK_BLOCKING, "WINSOCK is currently blocking."},
    {ZEM_BAD_STATUS_FLAG, "Bad status flag passed to zemStatus."},
    {ZEM_INVALID_SOCKET, "Invalid socket."},
    {ZEM_TIMED_OUT, "wLink timed out."},
    {ZEM_NO_SOCKADDR, "No available sockaddr structures."},
    {ZEM_NO_HOST_NAME, "No host name."},
    {ZEM_CANNOT_CREATE_SOCKET, "Cannot create socket."},
    {ZEM_RESPONSE_OVERFLOW, "Response buffer has overflowed."},
    {ZEM_BAD_ADDRESS_CHAR, "Bad character in email address."},
    {ZEM_NO_WINSOCK, "Cannot access WINSOCK"},
    {ZEM_CANNOT_OPEN_FILE, "Cannot open file."},
    {ZEM_CONNECT_ERROR, "Error attempting to connect."},
    {ZEM_EMPTY_ADDRESS, "EMPTY email address."},
    {ZEM_NULL_FROM, "FromPtr is NULL."},
    {ZEM_MISSING_AT, "Missing '@' character in email address."},
    {ZEM_MISSING_FROM, "Missing FROM email address."},
    {ZEM_MISSING_LT, "Missing '<' delimiter in email address."},
    {ZEM_MISSING_GT, "Missing '>' terminating email address."},
    {ZEM_NOT_CONNECTED, "Not connected to server"},
    {ZEM_NO_RECIPIENT, "Must have at least one recipient."},
    {ZEM_SERVER_NOT_FOUND, "Cannot find SMTP/POP3 server."},
    {ZEM_NULL_POINTER, "Unexpected NULL pointer."},
    {ZEM_NULL_TO, "ToPtr is NULL."},
    {ZEM_SMTP_ERROR, "SMTP returned error."},
    {ZEM_NO_SERVER, "SMTP/POP3 server not specified."},
    {ZEM_READ_ERROR, "wLink read error."},
    {ZEM_WRITE_ERROR, "wLink write error."},
    {ZEM_TOO_MANY_AT, "Too many '@' symbols in email address."},
    {ZEM_UNEXPECTED_GT, "Found unexpected '>' character in email address."},
    {ZEM_NO_MEMORY, "Cannot allocate memory."},
    {ZEM_BAD_SERVER_NAME, "Illegal chars in server name."},
    {ZEM_NO_APOP_TIMESTAMP, "APOP timestamp missing."},
    {ZEM_SMTP_ONLY, "SMTP function ONLY."},
    {ZEM_POP3_ONLY, "POP3 function ONLY."},
    {ZEM_NO_USER, "USER name not specified."},
    {ZEM_NO_PASSWORD, "PASSWORD not specified."},
    {ZEM_POP3_ERROR, "POP3 returned error."},
    {ZEM_NO_SUCH_MESSAGE, "No such message number."},
    {ZEM_NO_FILENAME, "Missing filename."},
    {ZEM_NO_EMAIL_PATH, "Missing email path."},
    {ZEM_CANNOT_CREATE_FILE, "Cannot create file."},
    {ZEM_ATTACHMENT_NOT_SAVED, "Attachment file not saved:"},
    {ZEM_DISK_FULL, "No space left on the device."},
    {ZEM_FILE_NOT_WRITTEN, "The message file could not be written."},
    {ZEM_OUT_OF_STEP, "The server sent a reply before the command."},
    {ZEM_LINE_TOO_LONG, "A line of the message is longer than 998 characters."},
    {ZEM_NUL_IN_MESSAGE, "The message holds a NUL byte, which mail cannot carry."},
    {ZEM_IMAP_REFUSED, "The IMAP server refused the command."},
    {ZEM_IMAP_BAD_COMMAND, "The IMAP server did not take the command (BAD)."},
    {ZEM_IMAP_BYE, "The IMAP server closed the connection (BYE)."},
    {ZEM_IMAP_SYNTAX, "The IMAP server sent a response that breaks the syntax."},
    {ZEM_IMAP_BAD_ARGUMENT, "An IMAP argument holds CR, LF or NUL: nothing was sent."},
    {ZEM_IMAP_BAD_NAME, "The mailbox name is no valid UTF-8."},
    {ZEM_IMAP_LIMIT, "An IMAP command or response is beyond the library's bounds."},
    {ZEM_IMAP_NO_LOGIN, "No log-in the IMAP server offers is allowed."},
    {ZEM_IMAP_ONLY, "IMAP function ONLY."},
    {ZEM_IMAP_NO_BODY, "The IMAP server answered the fetch without the whole message."},
    {ZEM_IMAP_NOT_OFFERED, "The IMAP server does not offer what the command needs."},
    {ZEM_BAD_DSN_PARAMETER, "The delivery notification parameter is not one RFC 3461 allows."},
    {ZEM_NULL_BUFFER, "Buffer is NULL."},
    {ZEM_BUFFER_TOO_SMALL, "Buffer size < 128."},
    {ZEM_NO_ATTACH_PATH, "Missing path for attachments."},
    {ZEM_NOT_ATTACHED, "Must call zemAttach first."},
    {ZEM_ALREADY_ATTACHED, "Already attached."},
    {ZEM_BAD_CHANNEL, "Channel out of range."},
    {ZEM_TLS_NOT_OFFERED, "Server does not offer TLS."},
    {ZEM_TLS_HANDSHAKE, "TLS handshake failed."},
    {ZEM_TLS_UNTRUSTED, "Server certificate is not trusted."},
    {ZEM_TLS_NAME_MISMATCH, "Server certificate does not match the server name."},
    {ZEM_TLS_INJECTION, "Data received before the TLS handshake."},
    {ZEM_MESSAGE_TOO_LARGE, "Message larger than the server accepts."},
    {ZEM_NO_8BITMIME, "8-bit text, and the server does not offer 8BITMIME."},
    {ZEM_ABORTED, "Operation stopped by zemAbort."},
    {ZEM_CHANNEL_BUSY, "Another thread runs an operation: nothing released."},
    {ZEM_TLS_KEY_EXPOSED, "The client key file is readable by other users."},
    {ZEM_TLS_CLIENT_CERT, "The client certificate or key cannot be read."},
    {ZEM_TLS_KEY_MISMATCH, "The client key does not belong to the certificate."},
    {ZEM_EINTR, "Interrupted system call."},
    {ZEM_EBADF, "Bad file number."},
    {ZEM_EACCES, "Access denied."},
    {ZEM_EFAULT, "Bad address."},
    {ZEM_EINVAL, "Invalid argument."},
    {ZEM_EMFILE, "Too many open files."},
    {ZEM_EWOULDBLOCK, "Would block socket in non-blocking mode."},
    {ZEM_EINPROGRESS, "Blocking call already in progress."},
    {ZEM_EALREADY, "Operation already completed."},
    {ZEM_ENOTSOCK, "Not a valid socket"},
    {ZEM_EDESTADDRREQ, "Destination address required."},
    {ZEM_EMSGSIZE, "Message too big for buffer."},
    {ZEM_EPROTOTYPE, "Protocol mismatch."},
    {ZEM_ENOPROTOOPT, "Protocol option invalid."},
    {ZEM_EPROTONOSUPPORT, "Protocol not supported."},
    {ZEM_ESOCKTNOSUPPORT, "wLink type not supported."},
    {ZEM_EOPNOTSUPP, "wLink operation not supported."},
    {ZEM_EAFNOSUPPORT, "wLink address family not supported."},
    {ZEM_EADDRINUSE, "wLink address already in use."},
    {ZEM_EADDRNOTAVAIL, "wLink address not available."},
    {ZEM_ENETDOWN, "Network error."},
    {ZEM_ENETUNREACH, "Cannot reach network."},
    {ZEM_ENETRESET, "Connection dropped."},
    {ZEM_ECONNABORTED, "Connection timed-out or aborted."},
    {ZEM_ECONNRESET, "Connection reset by remote host."},
    {ZEM_ENOBUFS, "Out of buffer space."},
    {ZEM_EISCONN, "wLink already connected."},
    {ZEM_ENOTCONN, "wLink not connected."},
    {ZEM_ESHUTDOWN, "wLink functionality shut down."},
    {ZEM_ETIMEDOUT, "Timed-out attempting to connect."},
    {ZEM_ECONNREFUSED, "Connection refused by remote host."},
    {ZEM_EHOSTDOWN, "Host is down"},
    {ZEM_EHOSTUNREACH, "No route to host"},
    {ZEM_SYSNOTREADY, "Network not yet ready."},
    {ZEM_VERNOTSUPPORTED, "WINSOCK doesn't support requested version."},
    {ZEM_NOTINITIALISED, "wLinks not initialized. Call WSAStartup."},
    {ZEM_HOST_NOT_FOUND, "Host does not exist."},
    {ZEM_TRY_AGAIN, "Host not found. Try again."},
    {ZEM_NO_RECOVERY, "Non-recoverable error has occurred."},
    {ZEM_NO_DATA, "No data is available."},
    {ZEM_PROXY_FAILED, "The proxy closed the connection or broke its protocol."},
    {ZEM_PROXY_AUTH, "The proxy refused the log-in."},
    {ZEM_PROXY_REFUSED, "The proxy did not connect to the server."},
    {ZEM_BAD_PROXY, "The proxy URL is not socks5://[user:password@]host:port or http://host:port."},
    {ZEM_PATH_TOO_LONG, "The path is longer than the system allows (4,095 bytes, 255 bytes a name)."},
    {ZEM_FILE_TOO_LARGE, "A file of the download is larger than ZEM_MAX_FILE_BYTES."},
    {kEndCode, nullptr},
};

// The codes whose text is followed by the reply lines of the last driver step: a failed
// connect, and the refusal of every protocol.
bool CarriesReply(int32_t code) {
    if (code == ZEM_CONNECT_ERROR) return true;
    // The refusal codes come from the handler records, so a new protocol gets its reply into the
    // text by its record alone, without a change here.
    for (int32_t i = 0; i < kProtocolHandlerCount; ++i)
        if (kProtocolHandlers[i]->refusalCode == code) return true;
    return false;
}

// What every protocol knows of `code`, by the appender of each handler that `which` names.
int32_t AppendProtocolDetails(const Channel &record, int32_t code, char *buffer, int32_t length, int32_t room,
                              DetailAppender ProtocolHandler::*which) {
    // Each handler is asked, whichever protocol the channel speaks; the appender decides from the
    // code and the record whether it has something to add.
    for (int32_t i = 0; i < kProtocolHandlerCount; ++i) {
        // The member pointer picks one of the record's two appender fields, so the same loop
        // serves the words before the reply and those after it.
        const DetailAppender append = kProtocolHandlers[i]->*which;
        // The result replaces the length, so an appender with nothing to add must return the
        // length it was given; returning 0 would make the next one write over the text from its
        // start.
        if (append != nullptr) length = append(record, code, buffer, length, room);
    }
    return length;
}

}  // namespace

// `room` counts characters without the terminating NUL, so the buffer must hold room + 1 bytes.
// With length 28, room 40 and a text of 20 characters, the blank makes 29 and the first 11
// characters of the text fill the rest.
int32_t AppendWithBlank(char *buffer, int32_t length, int32_t room, const char *text) {
    if (length >= room) return length;
    // The blank takes the place of the old terminating NUL. The string is whole again only after
    // the copy below, which may have 0 characters left to place.
    buffer[length++] = ' ';
    return length + CopyString(buffer + length, text, room - length);
}

const char *ErrorTextOf(int32_t code) {
    // The end row is tested before its code is compared, so asking for kEndCode itself also finds
    // nothing.
    for (const ErrorRow *row = kErrorTable; row->code != kEndCode; ++row) {
        if (row->code == code) return row->text;
    }
    return nullptr;
}

int32_t CopyErrorText(const Channel &record, int32_t code, char *buffer, int32_t size) {
    // Nothing can be written without a buffer of at least one byte.
    if (buffer == nullptr || size < 1) return 0;
    const char *text = ErrorTextOf(code);
    // A code without text still leaves a valid empty string, so the caller never reads old buffer
    // contents, and the protocols are not asked about it.
    if (text == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    // One byte is kept back for the terminating NUL. A size of 1 gives room 0: the result is then
    // an empty string even for a known code.
    int32_t room = size - 1;
    int32_t length = CopyString(buffer, text, room);
    length = AppendProtocolDetails(record, code, buffer, length, room, &ProtocolHandler::detailBeforeReply);
    // With a size of 32, room is 31. "Error attempting to connect." takes 28 characters, so if no
    // protocol added words before the reply, the blank makes 29, two characters of the reply fit,
    // and the NUL goes into buffer[31], the last byte.
    if (CarriesReply(code) && length < room) {
        buffer[length++] = ' ';
        // The index is checked against kLineChars before the response is read at it, so the copy
        // stops there even if no NUL came earlier. An empty response adds nothing after the blank.
        for (int32_t i = 0; length < room && i < kLineChars && record.conn.response[i] != '\0'; ++i) {
            buffer[length++] = record.conn.response[i];
        }
        // The loop copies single characters and ends no string, so the NUL is set here; length is
        // at most room, which is still inside the buffer.
        buffer[length] = '\0';
    }
    // Runs whether or not a reply was added, since a protocol may have words on a code that
    // carries none.
    length = AppendProtocolDetails(record, code, buffer, length, room, &ProtocolHandler::detailAfterReply);
    // What the proxy said follows the text of a proxy's failure.
    if (code == ZEM_PROXY_FAILED || code == ZEM_PROXY_AUTH || code == ZEM_PROXY_REFUSED)
        length = AppendWithBlank(buffer, length, room, record.driver.proxyDetail);
    // The file that could not be saved follows its code's text.
    if (code == ZEM_ATTACHMENT_NOT_SAVED) length = AppendWithBlank(buffer, length, room, record.download.attachPath);
    // Both codes name the file through failedPath, while an attachment that was not saved uses
    // attachPath. A path longer than the space left is cut at room.
    if (code == ZEM_DISK_FULL || code == ZEM_FILE_NOT_WRITTEN)
        length = AppendWithBlank(buffer, length, room, record.download.failedPath);
    // The length counts the blanks and details but not the NUL, and it tells how much was written,
    // not how long the uncut text would have been.
    return length;
}

}  // namespace zem
