// The incoming MIME decoder (RFC 2045, RFC 2046): follows a downloaded message line by
// line and decides what reaches the message file and what goes into attachment files.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// Decoder states (Channel::decoderState).
constexpr int32_t DS_PASS = 0;         // not decoding: every line is written
constexpr int32_t DS_RAW = 1;          // raw download; the decoder is not called
constexpr int32_t DS_HEADER = 2;       // top-level header, before MIME-Version
constexpr int32_t DS_MIME_HEADER = 3;  // top-level header after "MIME-Version: 1.0"
constexpr int32_t DS_PREAMBLE = 4;     // boundary known, before the first boundary line
constexpr int32_t DS_PART_HEADER = 5;  // a part's header
constexpr int32_t DS_PART_BODY = 6;    // a part's body (or an encoded single-part body)
constexpr int32_t DS_LAST = 9;         // the highest state the download hands over

// Handles the line in `response`: nonzero when the caller writes it into the message
// file (quoted-printable decoded when mimeEncoding is 3), 0 when the decoder dealt with it,
// negative (the write's result) when a decoded part could not be written.
int32_t DecodeIncomingLine(Channel &channel);

// 1 when `response` begins with the boundary or the inner boundary (a new part), else 0.
int32_t MatchBoundary(Channel &channel);

// Header-line handlers: 1 when the line was of their kind.
int32_t TakeBoundary(Channel &channel);
int32_t TakeAltBoundary(Channel &channel);
int32_t TakeEncoding(Channel &channel);
int32_t TakeDisposition(Channel &channel);

}  // namespace zem
