// The whole scan listing of LIST or the unique-id listing of UIDL, one command for every
// message (RFC 1939 sections 5 and 7), into the caller's buffer: the lines unstuffed and
// ended by CR LF, without the status line and the end line; the length of the whole
// listing is counted as snprintf counts, so a buffer too small still reads every line
// and the connection stays in step.
#include <cstring>

#include "engine/channel.h"
#include "engine/driver.h"
#include "pop3/pop3.h"
#include "wire/replies.h"
#include "zem.h"

namespace zem {

namespace {

// Adds `count` bytes to the listing: what fits in the buffer (its last byte kept for the
// NUL) is stored, and every byte is counted.
void AddToListing(Request &request, const char *bytes, int32_t count) {
    const int32_t room = request.userBufferSize - 1 - request.userBufferLength;
    const int32_t stored = count < room ? count : (room > 0 ? room : 0);
    if (stored > 0) {
        std::memcpy(request.userBuffer + request.userBufferLength, bytes, static_cast<size_t>(stored));
        request.userBufferLength += stored;
    }
    if (request.userBufferSize > 0) request.userBuffer[request.userBufferLength] = '\0';
    request.listingLength = CappedSum(request.listingLength, count);
}

// One piece of a listed line. The line end, CR LF or a bare LF, is stored as CR LF; a CR
// that ends a piece waits for the next one, where it may turn out to begin the line end.
void AddListedPiece(Request &request, const char *piece, int32_t length) {
    int32_t text = length;
    if (request.lineComplete != 0) {
        --text;
        const bool crInPiece = text > 0 && piece[text - 1] == '\r';
        if (crInPiece) --text;
        // The held CR was the line end's own when nothing but the LF followed it.
        if (!crInPiece && text == 0) request.heldCr = 0;
    }
    if (request.heldCr != 0) AddToListing(request, "\r", 1);
    request.heldCr = 0;
    if (request.lineComplete == 0 && text > 0 && piece[text - 1] == '\r') {
        --text;
        request.heldCr = 1;
    }
    AddToListing(request, piece, text);
    if (request.lineComplete != 0) AddToListing(request, "\r\n", 2);
}

// The status line: a positive one opens the listing; "-ERR" refuses it as a query's
// refusal is refused (the connection stays, replyCode 500, the line in zemErrorText), as
// does a line of no kind. 1 to go on, else the exit's code.
int32_t TakeListingStatus(Channel &channel, int32_t length) {
    Request &request = *channel.request;
    // A status line longer than one piece: what it said is not known.
    if (request.lineComplete == 0 && length >= kReplyRoom - 1) return ErrorExit(channel, 0, ZEM_RESPONSE_OVERFLOW);
    if (!IsPositiveStatus(channel.conn.response, length)) {
        RecordRefusal(channel.conn);
        return RefusalExit(channel, ZEM_POP3_ERROR);
    }
    request.statusSeen = 1;
    return 1;
}

}  // namespace

int32_t StListing(Channel &channel, uint32_t now) {
    Request &request = *channel.request;
    const bool ids = request.listingKind == ZEM_LIST_UIDS;
    if (ids && channel.pop3->capabilities.known && !channel.pop3->capabilities.uidl)
        return RefuseUnoffered(channel, "UIDL");
    request.lineComplete = 1;
    request.statusSeen = request.heldCr = 0;
    request.userBufferLength = request.listingLength = 0;
    if (request.userBufferSize > 0) request.userBuffer[0] = '\0';
    return SendPop3Command(channel, now, Pace::kCommand, ST_LISTING_LINES, false, ZEM_WRITE_ERROR, "%s",
                           ids ? "UIDL" : "LIST");
}

// One line of the listing per step (or a piece of at most 1023 characters of a longer
// one); the listing is complete only with its end line, and the whole of it comes within
// the reply time-out from the command.
int32_t StListingLines(Channel &channel, uint32_t) {
    int32_t length = ReadMultiLinePiece(channel);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    if (channel.request->statusSeen == 0) {
        const int32_t rc = TakeListingStatus(channel, length);
        return rc < 0 ? rc : 0;
    }
    if (IsEndLine(channel)) {
        SetState(channel, ST_FINISHED);
        return 0;
    }
    const char *piece = channel.conn.response;
    // Dot-stuffing (RFC 1939 section 3): only a line's first piece carries it.
    if (channel.request->pieceAtLineStart != 0 && piece[0] == '.') {
        ++piece;
        --length;
    }
    AddListedPiece(*channel.request, piece, length);
    return 0;
}

}  // namespace zem
