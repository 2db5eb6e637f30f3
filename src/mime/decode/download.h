// A message being downloaded: its files, the incoming decoder's state and its own line
// buffers. The decoder is handed this part (with the log and the options it reads) and
// never the channel record.
#pragma once

#include <cstdint>

#include "codec/base64.h"
#include "config/limits.h"
#include "config/options.h"
#include "log/log.h"

namespace zem {

struct FileWrites;  // mime/decode/file_writes.h

// The line being handled: a received line, or a header field with its continuation
// lines unfolded onto it.
constexpr int32_t kDecodeLineChars = kLineChars;
// A header field as received, its folded lines kept, for writing it unchanged.
constexpr int32_t kRawFieldChars = 2 * kLineChars;
// An attachment file name: Linux takes 255 bytes; a " (N)" of a duplicate fits within.
constexpr int32_t kAttachNameChars = 255;
// A file name as decoded from a header field, before it is cut to kAttachNameChars: a
// field's worth of ISO-8859-1 read as UTF-8.
constexpr int32_t kNameWorkChars = 2 * kLineChars;
// The path of an attachment file: the directory, '/', the name.
constexpr int32_t kAttachPathChars = kFileNameChars + 1 + kAttachNameChars;
// The note line written into the message file for a saved attachment.
constexpr int32_t kNoteChars = kAttachPathChars + 32;
// Bounds of a message's structure (as Dovecot's defaults): nested multiparts, and parts.
constexpr int32_t kMaxMimeDepth = 100;
constexpr int32_t kMaxMimeParts = 10000;
// RFC 2046 5.1.1: a boundary has at most 70 characters; longer ones are taken up to this.
constexpr int32_t kBoundaryTextChars = kBoundaryChars - 2;

// What a part's header says, gathered field by field until its blank line.
struct PartHeader {
    uint8_t multipart;                       // Content-Type multipart/* with a boundary
    uint8_t message;                         // Content-Type message/rfc822
    uint8_t text;                            // no Content-Type, or text/*
    uint8_t inlineDisposition;               // Content-Disposition: inline without parameters
    uint8_t nameRank;                        // where `name` came from (NameRank), 0 none
    uint8_t mimeVersion;                     // a MIME-Version field was seen (top level)
    int32_t encoding;                        // 0 none, 1 7bit, 2 base64, 3 quoted-printable
    char boundary[kBoundaryChars + 2];       // "--" + the boundary of a multipart
    int32_t boundaryLength;
    char name[kAttachNameChars + 2];         // the file name, decoded into UTF-8
};

// What becomes of a part's body lines.
enum BodyMode : uint8_t {
    kBodyText,                               // written into the message file as received
    kBodyDecoded,                            // decoded into a file and/or the message file
    kBodyForward,                            // a message/rfc822 part copied into its .eml file
};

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
    char filename[kAttachNameChars + 2];     // name of the attachment being saved
    char emailPath[kPathChars + 2];          // emailDir + '/' + emailFileName
    char failedPath[kPathChars + 2];         // the file whose write failed (zemErrorText)
    int32_t failedSystemCode;                // and the system's code of that failure (log)
    char attachPath[kAttachPathChars + 2];   // attachDir + '/' + attachment name
    char savedNames[kSavedNamesChars + 2];   // names saved by this download, separated
    int32_t downloadHandle;                  // file of a downloaded message, 0 none
    int32_t attachHandle;                    // attachment file being written, 0 none
    FileWrites *fileWrites;                  // write buffer of a download's files, or null
    char *createdNames;                      // names this download created, NUL-separated, or null
    int32_t createdUsed;                     // bytes of createdNames in use
    int32_t createdCapacity;                 // bytes of the createdNames block
    int32_t decoderState;                    // incoming MIME decoder state (DS_*)
    char boundary[kBoundaryChars + 2];       // "--" + main boundary of a download
    int32_t boundaryLength;                  // length of boundary
    int32_t boundaryCount;                   // boundary lines seen
    int32_t mimeEncoding;                    // 0 none, 1 7bit, 2 base64, 3 quoted-printable
    int32_t attachmentsSaved;                // attachment files saved by this download
    int32_t attachmentCounter;               // attachment files saved since creation
    int32_t attachmentSerial;                // > 0: attachments named "%d.att", counting up
    uint8_t inlineFlag;                      // current incoming part goes to the message file
    uint8_t headerBlankWritten;              // blank line after incoming headers written

    // The structure: the boundaries of the open multiparts, newest last.
    char boundaries[kMaxMimeDepth][kBoundaryChars + 2];  // "--" + each boundary
    int32_t depth;                           // boundaries in use
    PartHeader header;                       // the header being read
    uint8_t bodyMode;                        // BodyMode of the part being read
    uint8_t lineEndHeld;                     // a body line's CR LF (2), LF (1) or lone CR (3) waits: it may belong to a delimiter
    uint8_t lineOpen;                        // the last piece handed over did not end its line
    uint8_t epilogue;                        // lines after a close delimiter, up to the parent's next
    Base64Stream base64;                     // the part's base64 stream
    // A forwarded message: its file is created under a unique name and renamed once its
    // own header has shown its Subject.
    uint8_t forwardHeader;                   // the forwarded message's header is being read
    uint8_t forwardNamed;                    // the part gave the file its name
    char forwardPath[kAttachPathChars + 2];  // the file's present path
    char forwardSubject[kLineChars + 2];     // the forwarded message's Subject, as received

    // The decoder's own buffers.
    char line[kDecodeLineChars + 2];         // the line being handled; a held field is unfolded here
    char raw[kRawFieldChars + 2];            // the held field as received
    int32_t rawLength;                       // bytes in raw
    char decoded[kDecodeLineChars * 2 + 8];  // a decoded line, header field or name
    char attachName[kAttachNameChars + 2];   // the attachment file name under construction
    char note[kNoteChars + 2];               // the "[Attachment saved to ...]" line
    uint8_t holding;                         // a header field waits for the line after it
};

// What the decoder works on: the download, and the log and options of its channel.
struct DecodeContext {
    Download &download;
    LogSink &log;
    const Options &options;
    DecodeCounts counts;                     // what the calls took in, for the caller to count
};

}  // namespace zem
