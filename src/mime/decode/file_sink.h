// The file sink: what the decoder reports becomes the message file and the attachment
// files (attachments.h: their names, bounds and notes); and the download's record, made
// when a download starts and freed when it ends.
#pragma once

#include <cstdint>

#include "config/options.h"
#include "log/log.h"
#include "mime/decode/download.h"
#include "mime/decode/mime_decoder.h"
#include "mime/decode/sink.h"

namespace zem {

// The sink over a download's files. It holds no state of its own: everything lives in the
// download and its record, so one is made for each call into the decoder.
class FileSink final : public DecodeSink {
public:
    FileSink(Download &download, LogSink &log, const Options &options)
        : download(download), log(log), options(options) {}

    int32_t MessageText(const char *text, int32_t length) override;
    int32_t HeaderLine(HeaderOf header, const char *text, int32_t length) override;
    int32_t PartStart(const struct PartStart &part) override;
    int32_t PartBody(const char *bytes, int32_t count) override;
    int32_t PartEnd(bool atDelimiter) override;
    int32_t StoreHandle() const override;

    Download &download;
    LogSink &log;
    const Options &options;
};

// Makes the download's record for a new message (a record left by an earlier download is
// reused) and starts its decoder in `mode` (the channel's ZEM_DECODER_STATE option; DS_RAW
// keeps the message as received and leaves the decoder unused). 0, or ZEM_NO_MEMORY.
int32_t BeginDownload(Download &download, int32_t mode);

// BeginDownload for a message that goes into files: the caller's names (the message file
// `fileName` in `emailDir`, attachments in `attachDir`, each checked by CheckDownloadPaths
// first) kept in the new record. 0, or ZEM_NO_MEMORY.
int32_t BeginFileDownload(Download &download, int32_t mode, const char *fileName, const char *emailDir,
                          const char *attachDir);

// Frees the download's record (the decoder's blocks, the names created). Called by
// CloseMessageFiles once the files are closed.
void EndDownload(Download &download);

// Hands a line of the message to the decoder with the download's file sink (DecodeLine);
// 0 when no download is in progress. Adds what was taken in to `counts`.
int32_t DecodeDownloadLine(Download &download, LogSink &log, const Options &options, const char *line,
                           int32_t length, DecodeCounts &counts);

// Counts `count` more bytes of the message file (`attachment` false) or of the attachment
// being written against ZEM_MAX_FILE_BYTES. 0, or ZEM_FILE_TOO_LARGE once a file would pass
// it: the attachment file being written and every other one this download created are
// then removed, the log naming the file.
int32_t CheckFileBound(Download &download, LogSink *log, bool attachment, int32_t count);

// FinishDecoding for the download in progress; 0 when there is none.
int32_t FinishDownloadDecoding(Download &download, LogSink &log, const Options &options, DecodeCounts &counts);

}  // namespace zem
