// Header text that must stay 7-bit: RFC 2047 encoded words for a Subject or a display
// name, RFC 2231 extended parameters for a file name. The application's bytes are taken
// as ISO-8859-1 or as UTF-8; a UTF-8 sequence is never split between two words or two
// parameter sections.
#pragma once

#include <cstdint>

#include "mime/compose/fold.h"

namespace zem {

enum class HeaderCharset : uint8_t {
    kLatin1,  // "iso-8859-1": every byte is one character
    kUtf8,    // "utf-8"; a text that is no valid UTF-8 goes as Latin-1 bytes (Utf8ModeCharset)
};

// An encoded word is at most 75 characters long, and a header line that holds one at most
// 76 (RFC 2047 section 2).
constexpr int32_t kEncodedWordChars = 75;
constexpr int32_t kEncodedLineChars = 76;
// A plain display name longer than this goes as encoded words too, which fold between
// them: standing on a line of its own after the field name, it could not otherwise be kept
// within kMaxLineOctets (a plain name is never folded inside, fold.h).
constexpr int32_t kLongestPlainName = kMaxLineOctets - kFoldColumn;
// The longest value section of an extended parameter, so that a section with its name
// and number stays within a 78-character line.
constexpr int32_t kParameterSectionChars = 48;

// True when the text holds a byte that may not stand in a header as it is: a control
// character (a tab excepted) or a byte above 126.
bool NeedsEncoding(const char *text, int32_t length);

// The `length` bytes of `text` as RFC 2047 encoded words, separated by single blanks
// (where a header may be folded: each word fits a continuation line); decoders join
// adjacent words without the blanks (RFC 2047 section 6.2), so the text comes back whole.
// Q words, or B words where they are the shorter (a UTF-8 text of many multi-byte
// characters). A word ends between characters, never inside a UTF-8 sequence, and after
// a blank of the text where it holds one. The first word is shortened to fit behind the
// `firstColumn` characters of its line. Terminated; the characters written, or -1 when
// `room` (bytes, the NUL included) is too small.
int32_t EncodeWords(const char *text, int32_t length, HeaderCharset charset, int32_t firstColumn,
                    char *out, int32_t room);

// How a printable ASCII value too long for one section goes (FormatParameter).
enum class LongValue : uint8_t {
    kQuoted,    // one quoted string, which folds at its blanks
    kSections,  // RFC 2231 continuations, like a value that needs encoding
};

// The parameter `name` with `value` (RFC 2045 section 5.1): name="value" as a quoted
// string when the value is printable ASCII (and, with kSections, fits one section), else
// RFC 2231 sections "name*0*=charset''..", "name*1*=..", separated by "; " and
// percent-encoded. Terminated; the characters written, or -1 when `room` is too small.
int32_t FormatParameter(const char *name, const char *value, HeaderCharset charset, char *out,
                        int32_t room, LongValue longValue = LongValue::kQuoted);

// The address list with every display name that needs encoding (a phrase before '<' of
// its entry, quoted or not, with a byte NeedsEncoding finds or longer than
// kLongestPlainName) replaced by encoded words (RFC 2047 section 5(3)); entries
// are separated by `separator`, which inside a quoted name separates nothing
// (NextAddressEntry). The list stands behind `firstColumn` characters of its line (the
// field name). The other entries and the addresses are copied as they are. Terminated;
// the characters written, or -1 when `room` is too small.
int32_t EncodeDisplayNames(const char *list, char separator, HeaderCharset charset, int32_t firstColumn,
                           char *out, int32_t room);

}  // namespace zem
