// The server's CAPA listing (RFC 2449 section 5): one capability per line, its name first
// and its parameters after blanks, names and SASL mechanisms in any case.
#pragma once

#include <cstdint>

#include "pop3/records.h"

namespace zem {

// Forgets what a listing offered (a new connection, or STLS: RFC 2595 section 4).
void ClearPop3Capabilities(Pop3Capabilities &capabilities);

// Takes in one piece of a listing's line, as the reply reader hands it (a line longer than
// its room comes in several pieces). Only a piece that begins its line names a
// capability; when the piece does not end its line either, a word that runs to its end
// may go on in the next piece and is not taken ("PLAIN" cut from "PLAINX").
void ReadCapabilityPiece(Pop3Capabilities &capabilities, const char *piece, int32_t length, bool atLineStart,
                         bool endsLine);

}  // namespace zem
