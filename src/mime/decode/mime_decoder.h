// The incoming MIME decoder (RFC 2045, RFC 2046): follows a downloaded message line by
// line, as its caller hands the lines over, and decides what reaches the message file and
// what goes into attachment files. It never reads the connection: a header field is held
// until the line after it shows whether it is folded.
#pragma once

#include <cstdint>

namespace zem {

struct DecodeContext;
struct Download;

// Decoder states (Download::decoderState).
constexpr int32_t DS_PASS = 0;         // not decoding: every line is written
constexpr int32_t DS_RAW = 1;          // raw download; the decoder is not called
constexpr int32_t DS_HEADER = 2;       // top-level header, before MIME-Version
constexpr int32_t DS_MIME_HEADER = 3;  // top-level header after "MIME-Version: 1.0"
constexpr int32_t DS_PREAMBLE = 4;     // a multipart's preamble or epilogue: skipped
constexpr int32_t DS_PART_HEADER = 5;  // a part's header
constexpr int32_t DS_PART_BODY = 6;    // a part's body (or an encoded single-part body)
constexpr int32_t DS_LAST = 9;         // the highest state the download hands over

// Readies the download's decoder for a new message: DS_RAW when `mode` (the channel's
// ZEM_DECODER_STATE option) asks for a raw download, else DS_HEADER; nothing of the
// previous message is kept.
void StartDecoding(Download &download, int32_t mode);

// Takes the next line of the message (dot-stuffing undone; `length` bytes, a NUL after
// them; a line longer than the line store comes in pieces, only the last ending in LF):
// decodes it, writes what belongs into the message file, or holds a header field until
// the next line or FinishDecoding. 0, or negative when a file could not be created or
// written (ZEM_ATTACHMENT_NOT_SAVED for an attachment file, its path in attachPath).
// Adds what it wrote and decoded to `context.counts`.
int32_t DecodeLine(DecodeContext &context, const char *line, int32_t length);

// The message has ended (or its download stops): handles a header field still held and
// ends the part being decoded (its last base64 bytes, its last line end, a forwarded
// message's file name). The attachment file stays open for FinishAttachment. 0 or the
// failure, as DecodeLine. Calling it again does nothing.
int32_t FinishDecoding(DecodeContext &context);

}  // namespace zem
