// Where a header field is folded (RFC 5322 sections 2.1.1 and 2.2.3): a line ends before a
// blank, so that no line is longer than 78 characters where a blank allows it and none is
// ever longer than 998; the field's content is never cut.
#pragma once

#include <cstdint>

namespace zem {

constexpr int32_t kFoldColumn = 78;     // the line length a fold keeps to where it can
constexpr int32_t kMaxLineOctets = 998;  // no line of a message is longer

enum class FoldStyle : uint8_t {
    kText,       // unstructured text (Subject): a line may end before any blank
    kAddresses,  // an address list: a line ends between two entries, else at a blank
                 // between two encoded words of a display name, or before a '<' 
};

struct FoldPoint {
    int32_t length;    // characters of the text that stay on the current line
    bool insertBlank;  // the next line needs a blank of its own (none followed the separator)
};

// The first line of `text` (NUL-terminated, or ended by CR or LF, which the caller folds
// itself) when its line already holds `column` characters. `length` is the whole text when
// it fits; the text left then begins with the blank the fold keeps, unless `insertBlank`.
// Entries of an address list are separated by `separator` (NextAddressEntry's walk). A
// text with no place to fold runs on, past kFoldColumn, up to the next place it has. The blank after a field
// name is no such place: readers would keep it as the first character of the value.
FoldPoint NextFold(const char *text, int32_t column, FoldStyle style, char separator);

}  // namespace zem
