// A prepared message (zemSendMessage): a whole RFC 5322 message sent as it is, but for its
// line ends, which become CR LF (a bare LF or a bare CR ends a line, RFC 5322 section 2.3),
// and the dot rule of RFC 5321 section 4.5.2. It is read twice, in the same blocks: once
// before MAIL FROM to size it and to check its lines and bytes, then after DATA to send it.
#pragma once

#include <cstdint>

#include "smtp/state_numbers.h"

namespace zem {

struct Channel;

// RFC 5322 section 2.1.1: a line holds at most 998 characters, its CR LF not counted.
constexpr int32_t kMessageLineChars = 998;

// The checks of a prepared message before MAIL FROM, from what the scan found and what the
// server offers: 0, or the code of the refusal (the connection stays, as nothing was sent).
int32_t CheckPreparedMessage(Channel &channel);
// The parameters MAIL FROM carries for a prepared message: " SIZE=n" where the server
// offers SIZE (RFC 1870 section 6), " BODY=8BITMIME" for 8-bit data (RFC 6152 section 3),
// into `text` (`room` bytes).
void PreparedMailParameters(const Channel &channel, char *text, int32_t room);

// The prepared message goes in BDAT chunks instead of after DATA (RFC 3030): the
// application asked for it (ZEM_CHUNKING) and the server offers CHUNKING.
bool ChunkingInUse(const Channel &channel);

// States 280 to 284.
int32_t StPreparedOpen(Channel &channel, uint32_t now);
int32_t StPreparedScan(Channel &channel, uint32_t now);
int32_t StPreparedLines(Channel &channel, uint32_t now);
int32_t StBdatChunk(Channel &channel, uint32_t now);
int32_t StBdatReply(Channel &channel, uint32_t now);

}  // namespace zem
