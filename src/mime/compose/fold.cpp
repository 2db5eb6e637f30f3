// Folding header fields at their blanks (RFC 5322 section 2.2.3).
#include "mime/compose/fold.h"

namespace zem {

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool EndsField(char ch) { return ch == '\0' || ch == '\r' || ch == '\n'; }

// Only blanks are left from `text` on: a line of them alone must not be made.
bool OnlyBlanksFollow(const char *text) {
    while (IsBlank(*text)) ++text;
    return EndsField(*text);
}

}  // namespace

FoldPoint NextFold(const char *text, int32_t column, FoldStyle style, char separator) {
    FoldPoint fitting{-1, false};  // the last place within kFoldColumn
    FoldPoint beyond{-1, false};   // else the first place after it
    bool quoted = false;
    bool escaped = false;
    int32_t i = 0;
    for (; !EndsField(text[i]); ++i) {
        const char ch = text[i];
        // A quoted string may be folded at its blanks (RFC 5322 section 3.2.4: FWS), so a
        // long quoted parameter value can be; an address list folds only between entries.
        if (i > 0 && (!quoted || style == FoldStyle::kText) && !OnlyBlanksFollow(text + i)) {
            FoldPoint here{-1, false};
            if (style == FoldStyle::kText) {
                if (IsBlank(ch) && !IsBlank(text[i - 1])) here = {i, false};
            } else if (text[i - 1] == separator) {
                here = {i, !IsBlank(ch)};
            }
            if (here.length > 0) {
                if (column + here.length <= kFoldColumn) {
                    fitting = here;
                } else if (beyond.length < 0) {
                    beyond = here;
                }
            }
        }
        // A separator or blank inside a quoted display name is no place to fold at.
        if (escaped) {
            escaped = false;
        } else if (quoted && ch == '\\') {
            escaped = true;
        } else if (ch == '"') {
            quoted = !quoted;
        }
        if (beyond.length > 0) break;
    }
    if (EndsField(text[i]) && column + i <= kFoldColumn) return {i, false};
    if (fitting.length > 0) return fitting;
    if (beyond.length > 0) return beyond;
    return {i, false};
}

}  // namespace zem
