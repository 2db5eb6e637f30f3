// What the incoming decoder reports as it reads a message, and the interface of whatever
// stores it. The decoder (mime_decoder.h) parses and never opens a file; a sink decides
// what becomes of each finding: the file sink (file_sink.h) writes the message file and the
// attachment files, the raw sink (raw_sink.h) keeps the message as received.
#pragma once

#include <cstdint>

#include "config/limits.h"

namespace zem {

// An attachment file name: Linux takes 255 bytes; a " (N)" of a duplicate fits within.
constexpr int32_t kAttachNameChars = 255;
// The longest boundary taken (RFC 2046 5.1.1 allows 70, real mail writes longer ones): its
// delimiter line, "--" boundary "--" CR LF, still fits in the 1,023 bytes of one piece the
// reader hands over, so that it can be recognised. A longer one leaves its body as text.
constexpr int32_t kBoundaryTextChars = kReplyRoom - 1 - 6;
// "--" + a boundary.
constexpr int32_t kBoundaryRoom = kBoundaryTextChars + 2;

// A charset name as a Content-Type gives it (IANA names are far shorter).
constexpr int32_t kCharsetNameChars = 64;

// A part's transfer encoding (Content-Transfer-Encoding, RFC 2045 section 6); the numbers
// are the ones the log shows.
enum class MimeEncoding : int32_t {
    kNone = 0,
    k7bit = 1,
    kBase64 = 2,
    kQuoted = 3,             // quoted-printable
    kUu = 4,                 // x-uuencode and its aliases: a begin ... end block
};

// What a part's header says, gathered field by field until its blank line.
struct PartHeader {
    uint8_t multipart;                       // Content-Type multipart/* with a boundary
    uint8_t message;                         // Content-Type message/rfc822
    uint8_t text;                            // no Content-Type, or text/*
    uint8_t inlineDisposition;               // Content-Disposition: inline without parameters
    uint8_t nameRank;                        // where `name` came from (the decoder's NameRank), 0 none
    uint8_t mimeVersion;                     // a MIME-Version field was seen (top level)
    uint8_t digest;                          // Content-Type multipart/digest
    uint8_t attachmentDisposition;           // Content-Disposition: attachment
    uint8_t fieldSeen;                       // the part's header has a field
    MimeEncoding encoding;                   // the part's transfer encoding
    char boundary[kBoundaryRoom + 2];        // "--" + the boundary of a multipart
    int32_t boundaryLength;
    char name[kAttachNameChars + 2];         // the file name, decoded into UTF-8
    char charset[kCharsetNameChars + 2];     // Content-Type's charset parameter, "" none
};

// Whose header a header line belongs to.
enum class HeaderOf : uint8_t {
    kMessage,                                // the message's own header
    kPart,                                   // a part's header
    kForwarded,                              // the header of a message/rfc822 part's message
};

// What a leaf part is, as its body begins.
struct PartStart {
    const PartHeader &header;                // its header
    bool forwarded;                          // a message/rfc822 part, kept whole
    bool singlePart;                         // the message's only part (no multipart)
    bool inlineText;                         // its decoded text goes into the message file too
};

class DecodeSink {
public:
    virtual ~DecodeSink() = default;
    // Text for the message file: header fields, text parts, the notes. The bytes taken
    // (0 for a text left out), or a negative failure.
    virtual int32_t MessageText(const char *text, int32_t length) = 0;
    // A line of a header as it came (the first piece of a line: a field, a continuation
    // or the blank line that ends it).
    virtual int32_t HeaderLine(HeaderOf header, const char *text, int32_t length) = 0;
    // A leaf part's body begins: 1 when the sink keeps its body (it takes PartBody), 0 when
    // not (its lines are then message text), or a negative failure.
    virtual int32_t PartStart(const PartStart &part) = 0;
    // Decoded bytes of the part's body. 0 or a negative failure.
    virtual int32_t PartBody(const char *bytes, int32_t count) = 0;
    // The part's body has ended: at a delimiter (`atDelimiter`, another part follows) or
    // at the message's end (the download's end closes what is still open). 0 or a failure.
    virtual int32_t PartEnd(bool atDelimiter) = 0;
    // The descriptor the part's body goes into (0 none), for the decoder's trail in the log.
    virtual int32_t StoreHandle() const = 0;
};

}  // namespace zem
