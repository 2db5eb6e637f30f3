// The outgoing message inside the compose subsystem: the text reader and line assembler,
// and the states that the header writer and the streaming hand over to each other.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// The most characters AssembleLine puts into a line before its dot and soft break: a
// line of body format 2 that is longer goes out in pieces of this size, each with its
// own CR LF, so that the line buffer never overflows.
constexpr int32_t kAssembledChars = 2040;

// The next byte of the message source (textCursor or fileHandle) as 1..255, or 0 when it
// is exhausted; with reset set, empties the reader and returns 0.
int32_t GetMsgChar(Channel &channel, int32_t reset);
// The next protocol line, without its line end, into `line` (kLineChars + 2 bytes): its
// length, or -1 when the source was exhausted before any character.
int32_t AssembleLine(Channel &channel, char *line);
// Moves the `length` characters of `line` one place right behind a new '.'.
void DotStuffLine(char *line, int32_t length);

// The text part's lines are quoted-printable (body formats 1, 3, 4 and 9).
bool UsesQuotedPrintable(const Channel &channel);
// An alternate text goes out with this message.
bool HasAltText(const Channel &channel);

// The end of the message text: closes the alternative part when there is one and names
// the next state (260 or 251). 0, or the error exit's code.
int32_t EndOfText(Channel &channel);

// Streaming states, 238-267.
int32_t StTextStart(Channel &channel, uint32_t now);
int32_t StTextMemory(Channel &channel, uint32_t now);
int32_t StTextMemoryLine(Channel &channel, uint32_t now);
int32_t StTextFileOpen(Channel &channel, uint32_t now);
int32_t StTextFileLine(Channel &channel, uint32_t now);
int32_t StAttachOpen(Channel &channel, uint32_t now);
int32_t StAttachBase64Line(Channel &channel, uint32_t now);
int32_t StAttachTextLine(Channel &channel, uint32_t now);

}  // namespace zem
