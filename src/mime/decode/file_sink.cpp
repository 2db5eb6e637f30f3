// The file sink: the decoder's findings written into the message file and the attachment
// files, and the record of a download in progress.
#include "mime/decode/file_sink.h"

#include "codec/strings.h"
#include "mime/decode/attachments.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/lines.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// The name of an unnamed part of a multipart (ZEM_SAVE_UNNAMED); a single-part message's
// body is "noname" (attachments.cpp).
constexpr const char kUnnamedPart[] = "incoming.mai";

}  // namespace

// The bound is charged before the write, so text that would take the message file past it is never
// handed to the buffer.
int32_t FileSink::MessageText(const char *text, int32_t length) {
    if (int32_t rc = CheckFileBound(download, &log, false, length); rc < 0) return rc;
    return WriteMessageText(download, text, length);
}

int32_t FileSink::HeaderLine(HeaderOf header, const char *text, int32_t length) {
    // A forwarded message's file is named by its own Subject.
    return header == HeaderOf::kForwarded ? TakeForwardLine(*this, text, length) : 0;
}

// Returns 1 when a file is open for the part's body, 0 when the body goes nowhere, or a negative
// failure.
int32_t FileSink::PartStart(const struct PartStart &part) {
    FileSinkWork &files = download.work->files;
    // The bound applies to each attachment file by itself, while messageBytes runs on through the
    // whole message.
    files.attachBytes = 0;
    if (part.forwarded) return CreateForwardFile(*this, part.header);
    const bool named = part.header.nameRank != 0;
    // Set before any file is created, because CreateAttachment builds the path from it. An unnamed
    // part leaves it empty in a single-part message and "incoming.mai" in a multipart.
    CopyString(files.filename, named ? part.header.name : part.singlePart ? "" : kUnnamedPart, kAttachNameChars);
    int32_t rc = 0;
    if (named) rc = CreateAttachment(*this);
    else if (!part.inlineText) rc = SaveUnnamedPart(*this, part.header.encoding);
    if (rc < 0) return rc;
    // The handle decides, not rc: unnamed inline text reaches this point with rc 0 and no file
    // created.
    return download.attachHandle != 0 ? 1 : 0;
}

int32_t FileSink::PartBody(const char *bytes, int32_t count) {
    // Without an open attachment file the bytes are dropped before they are counted against the
    // bound.
    if (count <= 0 || download.attachHandle == 0) return 0;
    if (int32_t rc = CheckFileBound(download, &log, true, count); rc < 0) return rc;
    int32_t written = BufferedFileWrite(download, download.attachHandle, bytes, count);
    // Success may only mean that the bytes are held in the buffer; a disk failure can then surface
    // at a later write or at the flush.
    if (written >= 0) return 0;
    LogFormat(log, "[Cannot write '%s': %d]\r\n", download.attachPath, download.failedSystemCode);
    return written;
}

int32_t FileSink::PartEnd(bool atDelimiter) {
    // Naming comes before finishing, since the saved name is taken from attachPath.
    if (int32_t rc = NameForwardFile(*this); rc < 0) return rc;
    // At the message's end the file stays open: the download's end finishes it.
    if (atDelimiter) FinishAttachment(download, log);
    return 0;
}

int32_t FileSink::StoreHandle() const { return download.attachHandle; }

int32_t CheckFileBound(Download &download, LogSink *log, bool attachment, int32_t count) {
    if (download.maxFileBytes <= 0 || download.work == nullptr) return 0;
    FileSinkWork &files = download.work->files;
    int64_t &taken = attachment ? files.attachBytes : files.messageBytes;
    // Added before the comparison, in 64 bits so that the sum does not wrap. With a bound of 1000,
    // 990 + 10 passes and one byte more gives 1001 and fails. Refused bytes stay counted, so later
    // calls for that file fail too.
    taken += count;
    if (taken <= download.maxFileBytes) return 0;
    if (log != nullptr) {
        LogFormat(*log, "[File larger than ZEM_MAX_FILE_BYTES (%d bytes): '", download.maxFileBytes);
        LogText(*log, attachment ? download.attachPath : download.emailPath);
        LogText(*log, "'; the download's attachment files are removed]\r\n");
    }
    // Passing the bound on the message file also removes the attachments.
    RemoveCreatedFiles(download, log);
    return ZEM_FILE_TOO_LARGE;
}

int32_t BeginDownload(Download &download, int32_t mode) {
    download.raw = mode == DS_RAW ? 1 : 0;
    download.savedNames[0] = '\0';
    download.attachmentsSaved = 0;
    // Only a new record comes zeroed; a reused one keeps its old contents, hence the resets below.
    if (download.work == nullptr) {
        download.work = static_cast<DownloadWork *>(AllocZeroed(static_cast<int32_t>(sizeof(DownloadWork))));
        if (download.work == nullptr) return ZEM_NO_MEMORY;
    }
    download.emailPath = download.work->emailPath;
    FileSinkWork &files = download.work->files;
    files.filename[0] = '\0';
    files.forwardHeader = 0;
    files.forwardPath[0] = '\0';
    // Only the length is reset: a createdNames block from before is kept and filled again.
    files.createdUsed = 0;
    files.numbersScanned = 0;
    files.messageBytes = 0;
    files.attachBytes = 0;
    StartDecoding(download.work->decoder, mode);
    return 0;
}

int32_t BeginFileDownload(Download &download, int32_t mode, const char *fileName, const char *emailDir,
                          const char *attachDir) {
    // Must run first: the names are copied into the record it provides.
    if (BeginDownload(download, mode) < 0) return ZEM_NO_MEMORY;
    DownloadWork &work = *download.work;
    CopyString(work.emailFileName, fileName, kFileNameChars);
    CopyString(work.emailDir, emailDir, kFileNameChars);
    CopyString(work.attachDir, attachDir, kFileNameChars);
    return 0;
}

void EndDownload(Download &download) {
    if (download.work == nullptr) return;
    // What the record points to is released before the record itself, which holds the only
    // pointers used here.
    ReleaseDecoder(download.work->decoder);
    if (download.work->files.createdNames != nullptr) FreeBlock(download.work->files.createdNames);
    FreeBlock(download.work);
    // With work null, a second call returns at once and the decoding calls below do nothing.
    // emailPath pointed into the freed record, so it is cleared too.
    download.work = nullptr;
    download.emailPath = nullptr;
}

int32_t DecodeDownloadLine(Download &download, LogSink &log, const Options &options, const char *line,
                           int32_t length, DecodeCounts &counts) {
    if (download.work == nullptr) return 0;
    FileSink sink(download, log, options);
    DecodeContext context{download.work->decoder, sink, log, options, {}};
    int32_t rc = DecodeLine(context, line, length);
    // Assigned, not added: the context starts with empty counts, so the caller gets this line's
    // alone and must sum them for a total. Without a download, counts is left untouched.
    counts = context.counts;
    return rc;
}

int32_t FinishDownloadDecoding(Download &download, LogSink &log, const Options &options, DecodeCounts &counts) {
    if (download.work == nullptr) return 0;
    FileSink sink(download, log, options);
    DecodeContext context{download.work->decoder, sink, log, options, {}};
    // The record outlives this call; EndDownload frees it later.
    int32_t rc = FinishDecoding(context);
    counts = context.counts;
    return rc;
}

}  // namespace zem
