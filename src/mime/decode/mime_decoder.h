// The incoming MIME decoder (RFC 2045, RFC 2046): follows a downloaded message line by
// line, as its caller hands the lines over, and reports what it finds (header lines, a
// part's start with its header, its decoded body, its end, the text of the message file)
// to a sink (sink.h). It never reads the connection and never opens a file: a header field
// is held until the line after it shows whether it is folded.
#pragma once

#include <cstdint>

#include "codec/base64.h"
#include "config/limits.h"
#include "config/options.h"
#include "log/log.h"
#include "mime/decode/sink.h"
#include "platform/platform.h"

namespace zem {

// The line being handled: a received line, or a header field with its continuation
// lines unfolded onto it.
constexpr int32_t kDecodeLineChars = kLineChars;
// A header field as received, its folded lines kept, for writing it unchanged. A longer
// one is cut, its line end kept so that the next field stays a field of its own.
constexpr int32_t kRawFieldChars = 64 * 1024;
// Bounds of a message's structure (as Dovecot's defaults): nested multiparts, and parts.
constexpr int32_t kMaxMimeDepth = 100;
constexpr int32_t kMaxMimeParts = 10000;

// Decoder states (MimeDecoder::decoderState).
constexpr int32_t DS_PASS = 0;         // not decoding: every line is written
constexpr int32_t DS_RAW = 1;          // raw download; the decoder is not called
constexpr int32_t DS_HEADER = 2;       // top-level header, before MIME-Version
constexpr int32_t DS_MIME_HEADER = 3;  // top-level header after "MIME-Version: 1.0"
constexpr int32_t DS_PREAMBLE = 4;     // a multipart's preamble or epilogue: skipped
constexpr int32_t DS_PART_HEADER = 5;  // a part's header
constexpr int32_t DS_PART_BODY = 6;    // a part's body (or an encoded single-part body)
constexpr int32_t DS_LAST = 9;         // the highest state the download hands over

// What becomes of a part's body lines.
enum BodyMode : uint8_t {
    kBodyText,                               // message text, as received
    kBodyDecoded,                            // decoded into the sink's part and/or the message text
    kBodyForward,                            // a message/rfc822 part handed over whole
};

// One open multipart's boundary: "--" + the boundary.
struct BoundaryEntry {
    char text[kBoundaryRoom + 2];
    uint8_t digest;                          // a multipart/digest: its parts are message/rfc822 by default
};

// The decoder's state for one message. Owner: mime/decode/ (mime_decoder.cpp).
struct MimeDecoder {
    int32_t decoderState;                    // DS_*
    int32_t boundaryCount;                   // delimiter lines seen
    MimeEncoding mimeEncoding;               // the transfer encoding of the part being read
    uint8_t inlineFlag;                      // the part's decoded text is message text too
    uint8_t partKept;                        // the sink keeps the part's body
    uint8_t headerBlankWritten;              // blank line after the top-level header written
    uint8_t holding;                         // a header field waits for the line after it

    // The structure: the boundaries of the open multiparts, newest last, in a block that
    // grows as multiparts nest (up to kMaxMimeDepth).
    BoundaryEntry *boundaries;               // the block, or null before the first multipart
    int32_t boundaryRoom;                    // entries the block holds
    int32_t depth;                           // boundaries in use
    PartHeader header;                       // the header being read
    uint8_t bodyMode;                        // BodyMode of the part being read
    uint8_t lineEndHeld;                     // a body line's CR LF (2), LF (1) or lone CR (3) waits: it may belong to a delimiter
    uint8_t lineOpen;                        // the last piece handed over did not end its line
    uint8_t epilogue;                        // lines after a close delimiter, up to the parent's next
    uint8_t forwardedHeader;                 // a message/rfc822 part's own header is being read
    Base64Stream base64;                     // the part's base64 stream
    uint8_t uuStage;                         // a uuencoded body: 0 before its begin line, 1 in it, 2 after end
    TextConverter text;                      // ZEM_UTF8: the text of the part being written, into UTF-8

    char line[kDecodeLineChars + 2];         // the line being handled; a held field is unfolded here
    char raw[kRawFieldChars + 4];            // the held field as received (room for a kept CR LF)
    int32_t rawLength;                       // bytes in raw
    uint8_t rawCut;                          // the held field was longer than kRawFieldChars
    uint8_t lineCut;                         // the held field unfolded was longer than line
    char decoded[kDecodeLineChars * 2 + 8];  // a decoded line, header field or name
};

// The bytes a decoder call took in, for the caller's counters (zemStatistics).
struct DecodeCounts {
    int32_t textBytes;                       // bytes of the lines written into the message file
    int32_t attachBytes;                     // bytes of the lines decoded into a part
};

// What the decoder works on: its state, the sink it reports to, and the log and options
// of its channel.
struct DecodeContext {
    MimeDecoder &decoder;
    DecodeSink &sink;
    LogSink &log;
    const Options &options;
    DecodeCounts counts;                     // what the calls took in, for the caller to count
};

// Readies the decoder for a new message: DS_RAW when `mode` (the channel's
// ZEM_DECODER_STATE option) asks for a raw download, else DS_HEADER; nothing of the
// previous message is kept (the boundary block stays for reuse).
void StartDecoding(MimeDecoder &decoder, int32_t mode);

// Frees the decoder's boundary block.
void ReleaseDecoder(MimeDecoder &decoder);

// Takes the next line of the message (dot-stuffing undone; `length` bytes, a NUL after
// them; a line longer than the line store comes in pieces, only the last ending in LF):
// decodes it and reports it to the sink, or holds a header field until the next line or
// FinishDecoding. 0, or the sink's negative failure. Adds what it took in to
// `context.counts`.
int32_t DecodeLine(DecodeContext &context, const char *line, int32_t length);

// The message has ended (or its download stops): handles a header field still held and
// ends the part being decoded (its last base64 bytes, its last line end, PartEnd at the
// message's end). 0 or the failure, as DecodeLine. Calling it again does nothing.
int32_t FinishDecoding(DecodeContext &context);

}  // namespace zem
