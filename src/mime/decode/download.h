// A message being downloaded: what the channel keeps between downloads (the names, the
// last download's results, the counters that run on), and the download record made when a
// download starts and freed when it ends (the decoder's state and the file sink's work).
// The decoder is handed the record's decoder and a sink, never the channel record.
#pragma once

#include <cstdint>

#include "config/limits.h"
#include "mime/decode/mime_decoder.h"
#include "mime/decode/sink.h"

namespace zem {

struct FileWrites;  // mime/decode/file_writes.h

// A file name as decoded from a header field, before it is cut to kAttachNameChars: a
// field's worth of ISO-8859-1 read as UTF-8.
constexpr int32_t kNameWorkChars = 2 * kLineChars;
// The path of an attachment file: the directory, '/', the name. The directory a download
// takes leaves room for a whole name within kPathChars; the array holds any join.
constexpr int32_t kAttachPathChars = kFileNameChars + 1 + kAttachNameChars;
// The longest attachment directory: a name of kAttachNameChars still fits after it.
constexpr int32_t kAttachDirChars = kPathChars - 1 - kAttachNameChars;
// The note line written into the message file for a saved attachment.
constexpr int32_t kNoteChars = kAttachPathChars + 32;

// The file sink's work on one download: the names it builds, the forwarded message being
// named, the names it created. Owner: mime/decode/ (attachments.cpp, file_sink.cpp).
struct FileSinkWork {
    char filename[kAttachNameChars + 2];     // name of the attachment being saved
    char attachName[kAttachNameChars + 2];   // the attachment file name under construction
    char baseName[kAttachNameChars + 2];     // attachName before a " (N)" was added
    int32_t nameNumber;                      // the N of attachName, 1 none
    uint8_t numbersScanned;                  // serial and numbered names continue after the directory's
    int64_t messageBytes;                    // bytes the message file has taken (ZEM_MAX_FILE_BYTES)
    int64_t attachBytes;                     // bytes the attachment file being written has taken
    char *createdNames;                      // names this download created, NUL-separated, or null
    int32_t createdUsed;                     // bytes of createdNames in use
    int32_t createdCapacity;                 // bytes of the createdNames block
    // A forwarded message: its file is created under a unique name and renamed once its
    // own header has shown its Subject.
    uint8_t forwardHeader;                   // the forwarded header is read for its Subject
    char forwardPath[kAttachPathChars + 2];  // the file's present path
    char forwardSubject[kLineChars + 2];     // the forwarded message's Subject, as received
    char subjectWork[kLineChars * 2 + 8];    // the Subject decoded into a name
};

// The record of a download in progress, made by BeginDownload and freed by
// CloseMessageFiles. The names the caller gave live here: a download alone needs them.
struct DownloadWork {
    MimeDecoder decoder;
    FileSinkWork files;
    char emailFileName[kFileNameChars + 2];  // file name of the message
    char emailDir[kFileNameChars + 2];       // directory of the message file
    char attachDir[kFileNameChars + 2];      // directory for saved attachments
    char emailPath[kPathChars + 2];          // emailDir + '/' + emailFileName
};

// Owner: mime/decode/ (the download export copies the names in before the first step).
struct Download {
    char *emailPath;                         // the record's emailPath while a download runs, else null
    char failedPath[kPathChars + 2];         // the file whose write failed (zemErrorText)
    int32_t failedSystemCode;                // and the system's code of that failure (log)
    char attachPath[kAttachPathChars + 2];   // attachDir + '/' + attachment name
    char savedNames[kSavedNamesChars + 2];   // names saved by the last download, separated
    int32_t downloadHandle;                  // file of a downloaded message, 0 none
    int32_t attachHandle;                    // attachment file being written, 0 none
    FileWrites *fileWrites;                  // write buffer of a download's files, or null
    uint8_t raw;                             // the download keeps the message as received
    int32_t attachmentsSaved;                // attachment files saved by this download
    int32_t attachmentCounter;               // attachment files saved since creation
    int32_t attachmentSerial;                // > 0: attachments named "%d.att", counting up
    int32_t maxFileBytes;                    // ZEM_MAX_FILE_BYTES: the largest file a download writes, 0 no bound
    DownloadWork *work;                      // the download in progress, or null
};

}  // namespace zem
