// The incoming MIME decoder (RFC 2045, RFC 2046): follows a downloaded message line by
// line, as its caller hands the lines over, and decides what reaches the message file and
// what goes into attachment files. It never reads the connection: a header line that may
// be folded is held until the line after it shows whether it continues.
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
constexpr int32_t DS_PREAMBLE = 4;     // boundary known, before the first boundary line
constexpr int32_t DS_PART_HEADER = 5;  // a part's header
constexpr int32_t DS_PART_BODY = 6;    // a part's body (or an encoded single-part body)
constexpr int32_t DS_LAST = 9;         // the highest state the download hands over

// Readies the download's decoder for a new message: DS_RAW when `mode` (the channel's
// ZEM_DECODER_STATE option) asks for a raw download, else DS_HEADER; nothing of the
// previous message is kept.
void StartDecoding(Download &download, int32_t mode);

// Takes the next line of the message (dot-stuffing undone; `length` bytes, a NUL after
// them): decodes it, writes what belongs into the message file, or holds a header line
// until the next line or FinishDecoding. 0, or negative (the write's result) when a file
// could not be written. Adds what it wrote and decoded to `context.counts`.
int32_t DecodeLine(DecodeContext &context, const char *line, int32_t length);

// The message has ended (or its download stops): handles a header line still held, with
// nothing joined onto it. 0 or the write failure, as DecodeLine.
int32_t FinishDecoding(DecodeContext &context);

// Handles the line in the download's `line` as it stands (its continuations joined):
// nonzero when it belongs into the message file (quoted-printable decoded when
// mimeEncoding is 3), 0 when the decoder dealt with it, negative (the write's result)
// when a decoded part could not be written.
int32_t HandleLine(DecodeContext &context);

// 1 when `line` begins with the boundary or the inner boundary (a new part), else 0.
int32_t MatchBoundary(DecodeContext &context);

// Header-line handlers for the download's `line`: 1 when the line was of their kind.
int32_t TakeBoundary(DecodeContext &context);
int32_t TakeAltBoundary(DecodeContext &context);
int32_t TakeEncoding(DecodeContext &context);
int32_t TakeDisposition(DecodeContext &context);

}  // namespace zem
