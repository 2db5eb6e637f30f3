// A message being downloaded: its files, the incoming decoder's state and its own line
// buffers. The decoder is handed this part (with the log and the options it reads) and
// never the channel record.
#pragma once

#include <cstdint>

#include "config/limits.h"
#include "config/options.h"
#include "log/log.h"

namespace zem {

struct FileWrites;  // mime/decode/file_writes.h

// The line being handled: a received line, or a header line with the continuations
// joined onto it (bounded by the line store, as the joins always were).
constexpr int32_t kDecodeLineChars = kLineChars;
// An attachment name under construction: a running number, '-' and the file name.
constexpr int32_t kAttachNameChars = kFileNameChars + 16;
// The note line written into the message file for a saved attachment.
constexpr int32_t kNoteChars = kPathChars + 32;

// The bytes a decoder call took in, for the caller's counters (zemStatistics).
struct DecodeCounts {
    int32_t textBytes;                       // bytes of the lines written into the message file
    int32_t attachBytes;                     // bytes of the lines decoded into a file or inline
};

// Owner: mime/decode/ (the download export copies the names in before the first step).
struct Download {
    char emailFileName[kFileNameChars + 2];  // file name of a downloaded message
    char emailDir[kFileNameChars + 2];       // directory of a downloaded message
    char attachDir[kFileNameChars + 2];      // directory for saved attachments
    char filename[kFileNameChars + 2];       // name of the attachment being saved
    char emailPath[kPathChars + 2];          // emailDir + '/' + emailFileName
    char attachPath[kPathChars + 2];         // attachDir + '/' + attachment name
    char savedNames[kSavedNamesChars + 2];   // names saved by this download, separated
    int32_t downloadHandle;                  // file of a downloaded message, 0 none
    int32_t attachHandle;                    // attachment file being written, 0 none
    FileWrites *fileWrites;                  // write buffer of a download's files, or null
    int32_t decoderState;                    // incoming MIME decoder state (DS_*)
    char boundary[kBoundaryChars + 2];       // "--" + main boundary of a download
    char altBoundary[kBoundaryChars + 2];    // "--" + inner multipart boundary of a download
    int32_t boundaryLength;                  // length of boundary
    int32_t boundaryCount;                   // boundary lines seen
    int32_t altBoundaryLength;               // length of altBoundary
    int32_t mimeEncoding;                    // 0 none, 1 7bit, 2 base64, 3 quoted-printable
    int32_t attachmentsSaved;                // attachment files saved by this download
    int32_t attachmentCounter;               // attachment files saved since creation
    int32_t attachmentSerial;                // > 0: attachments named "%d.att", counting up
    uint8_t inlineFlag;                      // current incoming part goes to the message file
    uint8_t headerBlankWritten;              // blank line after incoming headers written
    uint8_t rfc822Pending;                   // a message/rfc822 part header is being read

    // The decoder's own buffers.
    char line[kDecodeLineChars + 2];         // the line being handled; a held header is joined here
    char decoded[kDecodeLineChars + 2];      // a decoded line, encoded word or name parameter
    char attachName[kAttachNameChars + 2];   // the attachment file name under construction
    char note[kNoteChars + 2];               // the "[Attachment saved to ...]" line
    // A header line held until the next line shows whether it continues.
    uint8_t holding;                         // `line` waits for the line after it
    uint8_t joinPlan;                        // the joins its handler makes (JoinPlan)
    uint8_t joinStep;                        // the next of them
    int32_t joinedWordKind;                  // EncodedWordKind of the line before its '='
                                             // continuation was joined, 0 none joined
};

// What the decoder works on: the download, and the log and options of its channel.
struct DecodeContext {
    Download &download;
    LogSink &log;
    const Options &options;
    DecodeCounts counts;                     // what the calls took in, for the caller to count
};

}  // namespace zem
