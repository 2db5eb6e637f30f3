// The IMAP fetch (RFC 3501 section 6.4.5 and 7.4.2, RFC 9051 section 6.4.5): UID FETCH of
// BODY.PEEK[] (the message is not marked \Seen) with its UID, size, flags and internal
// date; the literal's bytes go into the message file as they come, raw or through the same
// decoder as a POP3 download, never held whole. The fetch succeeds only once the literal's
// last byte has come, the FETCH response and the command's completion are read, and the
// files are closed.
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "imap/imap_codes.h"
#include "imap/imap_states.h"
#include "log/log.h"
#include "mime/decode/attachments.h"
#include "mime/decode/download.h"
#include "mime/decode/file_sink.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/raw_sink.h"
#include "mime/decode/mime_decoder.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

constexpr char kWholeSection[] = "BODY[]";
constexpr char kHeaderSection[] = "BODY[HEADER]";

// The section the request asks for: the whole message, or its header.
const char *AskedSection(const ImapRequest &request) {
    return request.collecting == kCollectHeader ? kHeaderSection : kWholeSection;
}

// The section is the one asked for of the UID asked for (a FETCH without its UID yet is
// taken for it: a server sends the UID of a UID FETCH, RFC 3501 section 6.4.8).
bool IsAskedMessage(const FetchData &fetch, const ImapRequest &request) {
    if (fetch.hasUid && fetch.uid != request.uid) return false;
    return CompareNoCase(fetch.section, AskedSection(request), kImapSectionChars) == 1;
}

// The header's bytes into the caller's buffer as far as it holds them (NUL-terminated),
// all of them counted.
void TakeHeaderBytes(ImapRequest &request, const char *bytes, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        if (request.userLength + 1 < request.userBufferSize) request.userBuffer[request.userLength] = bytes[i];
        ++request.userLength;
    }
    if (request.userBufferSize > 0) {
        const int64_t end = request.userLength < request.userBufferSize ? request.userLength : request.userBufferSize - 1;
        request.userBuffer[end] = '\0';
    }
}

// The decoder's entry points as a POP3 download uses them: one line (or a piece of one)
// at a time, what it wrote counted; at the end the header line it may hold. (The one
// place the fetch meets the decoder.)
int32_t DecodeInto(Channel &channel, const char *line, int32_t length, bool finish) {
    DecodeCounts counts{};
    int32_t rc = finish ? FinishDownloadDecoding(channel.download, channel.log, channel.options, counts)
                        : DecodeDownloadLine(channel.download, channel.log, channel.options, line, length, counts);
    CountBytesRead(channel, counts.textBytes);
    CountAttachBytesRead(channel, counts.attachBytes);
    if (rc < 0) return rc;
    return FileWriteFailure(channel.download);
}

// Hands the gathered line to the decoder.
int32_t DecodePiece(Channel &channel) {
    ImapRequest &request = *channel.imapRequest;
    if (request.pieceLength == 0) return 0;
    request.piece[request.pieceLength] = '\0';
    const int32_t length = request.pieceLength;
    request.pieceLength = 0;
    return DecodeInto(channel, request.piece, length, false);
}

// The bytes of the message split into lines for the decoder: a line ends with its LF, or
// after kImapPieceChars bytes of a longer one.
int32_t DecodeBytes(Channel &channel, const char *bytes, int32_t length) {
    ImapRequest &request = *channel.imapRequest;
    for (int32_t i = 0; i < length; ++i) {
        request.piece[request.pieceLength++] = bytes[i];
        if (bytes[i] != '\n' && request.pieceLength < kImapPieceChars) continue;
        if (int32_t rc = DecodePiece(channel); rc < 0) return rc;
    }
    return 0;
}

// The size, flags and internal date of the message asked for as one line in the caller's
// buffer, snprintf-style: `size (flags) "date"`, the date as the server wrote it (RFC 3501
// section 9: date-time). A FETCH that lacks one of them is not the answer.
void TakeFetchInfo(ImapRequest &request, const FetchData &fetch) {
    if (!fetch.hasSize || !fetch.hasFlags || !fetch.hasDate) return;
    // The whole line always fits the format limit: 20 digits, the flags and the date.
    static_assert(20 + kImapFlagsChars + kImapDateChars + 6 <= kFormatLimit);
    char line[kFormatLimit + 1];
    const int32_t length = FormatLine(line, sizeof line, "%llu (%s) \"%s\"",
                                      static_cast<unsigned long long>(fetch.size), fetch.flags, fetch.internalDate);
    if (request.userBufferSize > 0) CopyString(request.userBuffer, line, request.userBufferSize - 1);
    request.userLength = length;
    request.bodySeen = 1;
}

// A fetch whose answer goes into the caller's buffer: UID FETCH of `items`, the buffer
// emptied, `collect` saying what the FETCH response gives it.
int32_t SendBufferFetch(Channel &channel, uint32_t now, ImapCollect collect, const char *items, int32_t next) {
    ImapRequest &request = *channel.imapRequest;
    request.bodyBytes = 0;
    request.bodySeen = 0;
    request.userLength = 0;
    if (request.userBufferSize > 0) request.userBuffer[0] = '\0';
    request.collecting = collect;
    char command[kImapLineChars];
    FormatLine(command, sizeof command, "UID FETCH %u (%s)", static_cast<unsigned>(request.uid), items);
    return SendImapCommand(channel, now, command, next);
}

// Its completion: the buffer's whole length, or ZEM_NO_SUCH_MESSAGE when no FETCH of the
// UID came (RFC 3501 section 6.4.8); the connection stays.
int32_t FinishBufferFetch(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    ImapRequest &request = *channel.imapRequest;
    request.collecting = kCollectNothing;
    if (request.bodySeen == 0)
        return FailImap(channel, ZEM_NO_SUCH_MESSAGE, "The mailbox holds no message of this UID.", true);
    request.result = request.userLength > INT32_MAX ? INT32_MAX : static_cast<int32_t>(request.userLength);
    SetState(channel, ST_FINISHED);
    return 0;
}

}  // namespace

int32_t TakeBodyBytes(void *context, const ImapInterpreter &interpreter, const char *bytes, int32_t length) {
    Channel &channel = *static_cast<Channel *>(context);
    ImapRequest &request = *channel.imapRequest;
    if (request.collecting == kCollectNothing || request.collecting == kCollectList ||
        !IsAskedMessage(interpreter.fetch, request)) {
        return 0;
    }
    request.bodyBytes += static_cast<uint64_t>(length);
    if (request.collecting == kCollectHeader) {
        TakeHeaderBytes(request, bytes, length);
        return 0;
    }
    // The file is made only once the message comes: a UID that is not there makes none.
    if (request.fileOpened == 0) {
        if (OpenMessageFile(channel.download, channel.log) == 0) return ZEM_CANNOT_CREATE_FILE;
        request.fileOpened = 1;
    }
    if (channel.download.raw == 0) return DecodeBytes(channel, bytes, length);
    // Raw: the literal is the message as the server stores it (RFC 5322), written as it is.
    CountBytesRead(channel, length);
    const int32_t written = RawSink(channel.download).MessageText(bytes, length);
    if (written < 0) return written;
    CountTextBytesSent(channel, written);
    return 0;
}

int32_t TakeFetchData(Channel &channel, const ImapInterpreter &interpreter) {
    ImapRequest &request = *channel.imapRequest;
    const FetchData &fetch = interpreter.fetch;
    if (!fetch.hasUid || fetch.uid != request.uid) return 0;
    if (request.collecting == kCollectInfo) {
        TakeFetchInfo(request, fetch);
        return 0;
    }
    if (!IsAskedMessage(fetch, request)) return 0;
    const bool inFiles = request.collecting == kCollectHeader || request.fileOpened != 0;
    if (!fetch.bodyNil && inFiles && request.bodyBytes == fetch.bodySize) request.bodySeen = 1;
    return 0;
}

void ReleaseImapRequest(Channel &channel) {
    ImapRequest &request = *channel.imapRequest;
    channel.imap->exchange.interpreter.uids = nullptr;
    request.collecting = kCollectNothing;
    if (channel.download.downloadHandle == 0) return;
    // A failure here is the fetch's end anyway: the files close as far as written.
    DecodeInto(channel, nullptr, 0, true);
    // The message file this fetch made holds no whole message: it goes (before its close
    // frees the download's record, which holds its path).
    if (request.fileOpened != 0 && channel.download.emailPath != nullptr) FileRemove(channel.download.emailPath);
    CloseMessageFiles(channel.download, channel.log);
    request.fileOpened = 0;
}

int32_t StImapFetch(Channel &channel, uint32_t now) {
    ImapRequest &request = *channel.imapRequest;
    request.bodyBytes = 0;
    request.bodySeen = 0;
    request.fileOpened = 0;
    request.pieceLength = 0;
    request.collecting = kCollectFetch;
    char command[kImapLineChars];
    FormatLine(command, sizeof command, "UID FETCH %u (UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[])",
               static_cast<unsigned>(request.uid));
    return SendImapCommand(channel, now, command, ST_IMAP_FETCH_REPLY);
}

// An OK without the whole message is no fetch: a UID that is not (or no longer) in the
// mailbox gets none (RFC 3501 section 6.4.8), and the connection stays.
int32_t StImapFetchReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    const ImapRequest &request = *channel.imapRequest;
    if (request.bodySeen == 0) {
        if (request.fileOpened == 0)
            return FailImap(channel, ZEM_NO_SUCH_MESSAGE, "The mailbox holds no message of this UID.", true);
        return FailImap(channel, ZEM_IMAP_NO_BODY, nullptr, true);
    }
    SetState(channel, ST_IMAP_FETCH_END);
    return 0;
}

// Success only once every byte is in the files and the message file is closed.
int32_t StImapFetchEnd(Channel &channel, uint32_t) {
    ImapRequest &request = *channel.imapRequest;
    if (channel.download.raw == 0) {
        if (int32_t rc = DecodePiece(channel); rc < 0) return ErrorExit(channel, 0, rc);
        if (int32_t rc = DecodeInto(channel, nullptr, 0, true); rc < 0) return ErrorExit(channel, 0, rc);
    }
    LogText(channel.log, "[CLOSE]\r\n");
    FinishAttachment(channel.download, channel.log);
    if (int32_t rc = FlushFileWrites(channel.download); rc < 0) return ErrorExit(channel, 0, rc);
    if (int32_t rc = CloseMessageFiles(channel.download, channel.log); rc < 0) return ErrorExit(channel, 0, rc);
    request.fileOpened = 0;
    request.collecting = kCollectNothing;
    request.result = request.bodyBytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(request.bodyBytes);
    SetState(channel, ST_FINISHED);
    return 0;
}

int32_t StImapFetchHeader(Channel &channel, uint32_t now) {
    return SendBufferFetch(channel, now, kCollectHeader, "UID BODY.PEEK[HEADER]", ST_IMAP_FETCH_HEADER_REPLY);
}

int32_t StImapFetchHeaderReply(Channel &channel, uint32_t now) { return FinishBufferFetch(channel, now); }

int32_t StImapFetchInfo(Channel &channel, uint32_t now) {
    return SendBufferFetch(channel, now, kCollectInfo, "UID RFC822.SIZE FLAGS INTERNALDATE", ST_IMAP_FETCH_INFO_REPLY);
}

int32_t StImapFetchInfoReply(Channel &channel, uint32_t now) { return FinishBufferFetch(channel, now); }

}  // namespace zem
