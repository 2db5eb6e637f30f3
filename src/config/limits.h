// The bounds of the channel's fixed text arrays: the number of characters stored at most.
// Each array is two bytes longer, so that a bounded copy that fills it still ends in a NUL.
#pragma once

#include <cstdint>

namespace zem {

constexpr int32_t kMaxChannels = 128;
constexpr int32_t kLineChars = 2048;      // log line, protocol lines, replies, read blocks
constexpr int32_t kReplyRoom = 1024;      // the part of a reply buffer the reply readers use
constexpr int32_t kBoundaryChars = 128;   // "--" + 126 characters of boundary text
constexpr int32_t kLastReplyChars = 128;
constexpr int32_t kEnhancedCodeChars = 9;  // "5.999.999" (RFC 3463 section 2)
constexpr int32_t kServerChars = 128;
constexpr int32_t kAddressChars = 128;    // fromAddress, replyTo
constexpr int32_t kUserChars = 64;        // user, passwords
// A path as Linux takes it: PATH_MAX is 4,096 bytes with its NUL, and each name in it at
// most NAME_MAX bytes; a download's directories and names are measured against them.
constexpr int32_t kPathChars = 4095;
constexpr int32_t kPathNameChars = 255;
constexpr int32_t kFileNameChars = kPathChars;  // emailFileName, emailDir, attachDir, filename
constexpr int32_t kSavedNamesChars = 1026;
constexpr int32_t kCommandChars = 32;
constexpr int32_t kWorkChars = 128;
constexpr int32_t kLastRecipientChars = 32;
constexpr int32_t kTlsPathChars = 255;    // tlsCaFile, tlsCaDir
constexpr int32_t kOauthTokenChars = 4096;  // oauthToken
constexpr int32_t kPop3DetailChars = 512;   // a POP3 failure's detail: the server's OAuth error
// The longest SASL response line sent (RFC 4954 section 4: an AUTH command line may take
// 12288 octets), enough for the base64 of an OAuth token with its user, host and port.
constexpr int32_t kSaslLineChars = 12288;
// The base64 lines of an attachment one driver step sends at most while the socket takes
// them (78 bytes each with their CR LF, so at most 4,992 bytes): the step's own costs are
// shared by the run, and a large attachment still hands control back after it.
constexpr int32_t kBase64LinesPerStep = 64;
// The pieces (lines, or 1023-byte pieces of longer ones) and bytes of a download that one
// driver step handles at most while they are all there: the step's own costs are shared
// by the run, and one thread's other channels still get their turn.
constexpr int32_t kDownloadPiecesPerStep = 2048;
constexpr int32_t kDownloadBytesPerStep = 256 * 1024;

// The quote character written around names in header lines and notes.
constexpr char kQuoteChar = '"';

// Delivery status notifications (RFC 3461): the raw ENVID is held to the 100 characters
// section 4.4 allows its encoded form; NOTIFY fits "SUCCESS,FAILURE,DELAY"; RET "FULL", "HDRS".
constexpr int32_t kDsnEnvidChars = 100;   // dsnEnvid
constexpr int32_t kDsnNotifyChars = 24;   // dsnNotify
constexpr int32_t kDsnRetChars = 4;       // dsnRet

}  // namespace zem
