// The per-channel record, the process-wide settings block and the channel table.
// Every subsystem works on a Channel; nothing else holds per-connection state.
#pragma once

#include <cstdint>

namespace zem {

// Bounds of the fixed text arrays: the number of characters stored at most. Each array is
// two bytes longer, so that a bounded copy that fills it still ends in a NUL.
constexpr int32_t kMaxChannels = 128;
constexpr int32_t kLineChars = 2048;      // logLine, lineBuffer, response, readBuffer
constexpr int32_t kReplyRoom = 1024;      // the part of `response` the reply readers use
constexpr int32_t kBoundaryChars = 128;   // "--" + 126 characters of boundary text
constexpr int32_t kLastReplyChars = 128;
constexpr int32_t kServerChars = 128;
constexpr int32_t kAddressChars = 128;    // fromAddress, replyTo
constexpr int32_t kUserChars = 64;        // user, passwords
constexpr int32_t kFileNameChars = 128;   // emailFileName, emailDir, attachDir, filename
constexpr int32_t kPathChars = kFileNameChars + 1 + kFileNameChars;  // dir + '/' + name
constexpr int32_t kSavedNamesChars = 1026;
constexpr int32_t kCommandChars = 32;
constexpr int32_t kWorkChars = 128;
constexpr int32_t kLastRecipientChars = 32;
constexpr int32_t kTlsPathChars = 255;    // tlsCaFile, tlsCaDir

struct FileWrites;  // receive/file_writes.h

struct Channel {
    // Identity and work buffers
    int32_t channelIndex;                    // the channel's own index
    char logLine[kLineChars + 2];            // scratch: every log line is formatted here
    char lineBuffer[kLineChars + 2];         // the protocol line being built for sending
    char response[kLineChars + 2];           // reply lines received (readers use 1024 bytes)
    char readBuffer[kLineChars + 2];         // block buffer of the outgoing text reader
    char boundary[kBoundaryChars + 2];       // "--" + main boundary of a download
    char altBoundary[kBoundaryChars + 2];    // "--" + inner multipart boundary of a download
    char lastReply[kLastReplyChars + 2];     // copy of the last reply line, line end included

    // Connection and request strings
    char server[kServerChars + 2];           // server name or dotted IPv4 address
    char fromAddress[kAddressChars + 2];     // sender given to zemSmtpConnect
    char replyTo[kAddressChars + 2];         // Reply-To address
    char user[kUserChars + 2];               // SMTP AUTH user and POP3 USER
    char pop3Password[kUserChars + 2];       // POP3 password
    char emailFileName[kFileNameChars + 2];  // file name of a downloaded message
    char emailDir[kFileNameChars + 2];       // directory of a downloaded message
    char attachDir[kFileNameChars + 2];      // directory for saved attachments
    char filename[kFileNameChars + 2];       // name of the attachment being saved
    char emailPath[kPathChars + 2];          // emailDir + '/' + emailFileName
    char attachPath[kPathChars + 2];         // attachDir + '/' + attachment name
    char savedNames[kSavedNamesChars + 2];   // names saved by this download, separated
    char commandText[kCommandChars + 2];     // text given to zemCommand
    char smtpPassword[kUserChars + 2];       // SMTP AUTH password
    char workBuffer[kWorkChars + 2];         // auth work text, APOP timestamp
    char lastRecipient[kLastRecipientChars + 4];  // last recipient the server accepted

    // Send request (pointers into the channel's string slots)
    int32_t rcptCount;                       // recipients accepted for this message
    char *rcptCursor;                        // next entry of the list being walked
    char *toList;                            // slot 1 or null
    char *ccList;                            // slot 2 or null
    char *bccList;                           // slot 3 or null
    char *subject;                           // slot 4 or null
    char *extraHeaders;                      // slot 7 or null
    const char *textCursor;                  // slot 5, or a constant empty string
    char *attachList;                        // slot 6 or null; the current entry
    char *attachRest;                        // rest of the attachment list
    char *rcptSeparatorPos;                  // separator replaced by NUL, or null
    char *altText;                           // slot 9 or null

    // Driver state
    int32_t socketIndex;                     // socket slot held, or kNoSocket
    uint32_t wakeTime;                       // tick before which a step does nothing
    uint32_t stepTick;                       // the clock reading of the last step
    uint32_t deadline;                       // tick after which the driver fails (0 none)
    int32_t stepCount;                       // driver steps executed
    int32_t bytesRead;                       // text bytes read / message bytes received
    int32_t attachBytesRead;                 // attachment bytes read / decoded
    int32_t textBytesSent;                   // text line bytes sent / raw bytes written
    int32_t attachBytesSent;                 // encoded attachment bytes sent
    int32_t textFromMemory;                  // text reader reads textCursor (1) or file (0)
    int32_t ccDone;                          // CC list walked or absent
    int32_t bccDone;                         // BCC list walked or absent
    uint16_t port;                           // port of the connection being made
    uint16_t smtpPort;                       // SMTP port
    uint16_t pop3Port;                       // POP3 port
    int32_t replyCode;                       // last reply code (POP3: 100 / 500)
    int32_t fileHandle;                      // open text or attachment file, 0 none
    char *sendBlock;                         // block of the attachment file being sent, or null
    int32_t prevState;                       // state executed by the previous step
    int32_t thisState;                       // state being executed; -1 between steps
    int32_t nextState;                       // state of the next step; 0 finished
    int32_t afterConnectState;               // state entered once TCP is up
    int32_t sockCode;                        // socket-layer code of the last failure
    int32_t logHandle;                       // diagnostic log file, 0 none
    int32_t messageCount;                    // count from STAT
    uint8_t protocol;                        // 'S', 'P' or 0
    int32_t messageNumber;                   // message number of the POP3 request
    int32_t messageSize;                     // size from LIST
    int32_t topLines;                        // body lines asked for by TOP
    int32_t downloadHandle;                  // file of a downloaded message, 0 none
    FileWrites *fileWrites;                  // write buffer of a download's files, or null
    char *userBuffer;                        // application buffer for lines or a UID
    int32_t userBufferSize;                  // bytes that may be stored in userBuffer
    int32_t userBufferLength;                // bytes stored in it
    int32_t decoderState;                    // incoming MIME decoder state (DS_*)
    int32_t boundaryLength;                  // length of boundary
    int32_t boundaryCount;                   // boundary lines seen
    int32_t mimeEncoding;                    // 0 none, 1 7bit, 2 base64, 3 quoted-printable
    int32_t altBoundaryLength;               // length of altBoundary
    int32_t verified;                        // last VRFY answered 250
    int32_t attachmentsSaved;                // attachment files saved by this download
    int32_t attachmentCounter;               // attachment files saved since creation
    char *currentRecipient;                  // the entry being offered (RCPT TO, VRFY)
    uint8_t waitWritable;                    // next step waits until the socket is writable
    uint8_t inlineFlag;                      // current incoming part goes to the message file
    uint32_t autoCall;                       // exports run the driver themselves
    uint32_t numberedNames;                  // saved names get a running-number prefix
    uint32_t bodyFormat;                     // 0 plain, 1 QP, 2 HTML, 3 enriched, 4, 9
    char pendingChar;                        // look-ahead held by the line assembler
    uint8_t lineComplete;                    // the download's last piece ended its line
    uint8_t pieceAtLineStart;                // the download piece in `response` begins a line
    uint8_t headerBlankWritten;              // blank line after incoming headers written
    uint8_t inlineImages;                    // image attachments go inline with a Content-ID
    int32_t readPos;                         // next unread position in readBuffer
    int32_t readLimit;                       // valid bytes in readBuffer
    int32_t readEof;                         // the text source is exhausted
    uint32_t saveUnnamed;                    // base64 parts without a name are saved too
    uint32_t nonBlockingConnect;             // connect with a non-blocking socket
    int32_t inlineImageCount;                // inline images numbered in this message
    int32_t attachmentSerial;                // > 0: attachments named "%d.att", counting up
    uint8_t partIsInline;                    // the attachment being sent is an inline image
    uint8_t useEhlo;                         // greet with EHLO and authenticate
    uint8_t useApop;                         // POP3 login with APOP
    uint8_t rfc822Pending;                   // a message/rfc822 part header is being read
    uint8_t textAttachments;                 // attachments are sent as text lines
    uint8_t skipRejected;                    // a refused recipient ends the recipient phase

    // TLS (extension; all zero: plain connections)
    uint8_t tlsMode;                         // ZEM_TLS_OFF, ZEM_TLS_STARTTLS, ZEM_TLS_IMPLICIT
    uint8_t tlsNoVerify;                     // the server's certificate is not checked
    uint8_t tlsActive;                       // the connection runs over TLS
    int32_t tlsResumeState;                  // state after the implicit handshake
    char tlsCaFile[kTlsPathChars + 2];       // trusted CA bundle, "" the system's store
    char tlsCaDir[kTlsPathChars + 2];        // trusted CA directory, "" none
    char tlsVerifyName[kServerChars + 2];    // name to verify, "" the server name
};

// The channel holds no socket slot.
constexpr int32_t kNoSocket = -1;

struct GlobalSettings {
    int32_t commandDelay;      // wake-up delay after a protocol step, ms
    int32_t lineDelay;         // wake-up delay between streamed data lines, ms
    int32_t replyTimeout;      // deadline for a reply or the next step, ms
    int32_t lineTimeout;       // deadline for the next streamed data line, ms
    int32_t readTimeout;       // wait for POP3 replies and downloaded lines, ms
    int32_t connectTimeout;    // deadline for the TCP connection, ms
    int32_t sleepTime;         // pause of polling loops, ms
    int32_t wrapColumn;        // plain lines break at a blank from this column on
    int32_t maxLineLength;     // hard length of plain and quoted-printable lines
    uint8_t pass8Bit;          // plain text passes non-printable characters
    uint8_t omitAttachNote;    // no attachment note in downloaded messages
    uint8_t omitToHeader;      // no To header in sent messages
    char recipientSeparator;   // separator of address list entries
    char attachSeparator;      // separator of attachment list entries
    char aliasSeparator;       // separator of an attachment's path and announced name
};

// Process-wide custom header texts (string parameters 54, 55, 61).
constexpr int32_t kCustomChars = 128;
struct CustomText {
    char text[kCustomChars + 2];
    uint8_t set;               // low 8 bits of the stored length; non-zero when not empty
};

extern GlobalSettings gSettings;
extern CustomText gCustomTextType;
extern CustomText gCustomTextEncoding;
extern CustomText gCustomAttachType;
extern char gMimeBoundary[32];

// The quote character written around names in header lines and notes.
constexpr char kQuoteChar = '"';

// Channel table access. ChannelCount() is 0 while the library is not attached.
int32_t ChannelCount();
Channel *ChannelAt(int32_t channel);

// The channel checks every export with a channel argument begins with:
// ZEM_NOT_ATTACHED (-71), ZEM_BAD_CHANNEL (-73), or 0 when the channel is valid.
int32_t CheckChannel(int32_t channel);

// The table itself, written only by zemAttach and zemRelease under the library lock.
extern Channel *gChannelTable[kMaxChannels];
extern uint16_t gChannelCount;

}  // namespace zem
