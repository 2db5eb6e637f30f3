// The send job of an SMTP channel: the mail transaction (RFC 5321 section 3.3) and what
// its states keep between steps.
#pragma once

#include <cstdint>

#include "config/limits.h"
#include "wire/sasl_scram.h"

namespace zem {

// One entry of the attachment list, parsed once by zemSendEmail (ParseAttachments).
struct AttachmentEntry {
    const char *path;       // the file that is read: the entry up to its alias separator
    const char *name;       // the name its part announces: after the path, or the alias
    const char *imageType;  // the type of an inline image, sent with a Content-ID; or null
};

// The message being sent: its envelope, its parts, the readers of its text and
// attachment files and the line being sent; and the AUTH exchange of the connect.
// Owner: smtp/ (the export copies the request in before the first step).
struct SendJob {
    int32_t rcptCount;                       // recipients accepted for this message
    char *rcptCursor;                        // next entry of the list being walked
    char *toList;                            // slot 1 or null
    char *ccList;                            // slot 2 or null
    char *bccList;                           // slot 3 or null
    char *subject;                           // slot 4 or null
    const char *textCursor;                  // slot 5, or a constant empty string
    AttachmentEntry *attachments;            // the attachment list's entries (slot 6), or null
    int32_t attachCount;                     // entries in `attachments`, 0 none
    int32_t attachIndex;                     // the entry being sent
    char *rcptSeparatorPos;                  // separator replaced by NUL, or null
    char *currentRecipient;                  // the entry being offered (RCPT TO, VRFY)
    char lastRecipient[kLastRecipientChars + 4];  // last recipient the server accepted
    int32_t ccDone;                          // CC list walked or absent
    int32_t bccDone;                         // BCC list walked or absent
    int32_t verified;                        // last VRFY answered 250
    uint8_t resetDue;                        // a transaction no recipient accepted is open: RSET first
    char readBuffer[kLineChars + 2];         // block buffer of the outgoing text reader
    int32_t readPos;                         // next unread position in readBuffer
    int32_t readLimit;                       // valid bytes in readBuffer
    int32_t readEof;                         // the text source is exhausted
    int32_t textFromMemory;                  // text reader reads textCursor (1) or file (0)
    char pendingChar;                        // look-ahead held by the line assembler
    int32_t fileHandle;                      // open text or attachment file, 0 none
    char *sendBlock;                         // block of the attachment file being sent, or null
    int32_t inlineImageCount;                // inline images numbered in this message
    uint8_t partIsInline;                    // the attachment being sent is an inline image
    uint8_t textForm;                        // how the message text goes (smtp/message.h kForm*)
    uint8_t textFlowed;                      // the plain text is wrapped: format=flowed
    uint8_t altQuoted;                       // the alternate text goes quoted-printable
    uint8_t streamQuoted;                    // the lines being assembled are quoted-printable
    uint8_t streamExact;                     // ... and must decode to the source's exact bytes
    char errorDetail[kPathChars + 2];        // what zemErrorText adds to the send's failure
    uint8_t attachPass;                      // the entries sent now: 0 all, 1 inline images, 2 others
    uint8_t relatedInMixed;                  // HTML nesting (smtp/message.h kHtml*)
    uint8_t closeRelated;                    // the related part's close delimiter is due
    uint8_t lineEndTaken;                    // the last line assembled ended at a line end of its source
    uint8_t afterText;                       // the message text is the last part sent
    uint8_t prepared;                        // the message is a prepared one (zemSendMessage)
    const char *preparedText;                // its memory text (slot 5), or null: textCursor's "@path"
    int64_t preparedSize;                    // its octets with CR LF line ends (RFC 1870 section 3)
    int64_t preparedLines;                   // lines read so far by the scan or the send
    int64_t longLine;                        // the first line over 998 octets (1 the first), 0 none
    uint8_t preparedEightBit;                // a byte above 127: BODY=8BITMIME (RFC 6152)
    uint8_t preparedNul;                     // a NUL byte, which no mail may carry (RFC 5322 2.3)
    uint8_t afterCr;                         // the last line ended in a CR: an LF next is its own
    char *chunk;                             // the BDAT chunk being filled (kChunkBytes), or null
    int32_t chunkLength;                     // its bytes so far
    char authWork[kWorkChars + 2];           // AUTH exchange: the challenge, the response
    ScramExchange scram;                     // AUTH SCRAM's exchange; cleared once it ends
    ScramMechanism scramMechanism;           // its mechanism
    unsigned char scramBinding[kTlsExporterBytes];  // the tls-exporter bytes of a -PLUS log-in
    int32_t scramBindingLength;              // bytes in scramBinding, 0 without channel binding
    char lineOut[kLineChars + 2];            // the text or attachment line being sent
};

}  // namespace zem
