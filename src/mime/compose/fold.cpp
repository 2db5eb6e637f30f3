// Folding header fields at their blanks (RFC 5322 section 2.2.3).
#include "mime/compose/fold.h"

#include "mime/compose/address.h"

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
    // The list's own walk: a separator inside a quoted display name or a comment is no
    // place to fold at. Unstructured text has no separator.
    AddressListWalk walk(text, style == FoldStyle::kAddresses ? separator : '\0');
    ListChar previous = ListChar::kText;  // the kind of the character before `i`
    int32_t i = 0;
    while (!EndsField(text[i])) {
        const char ch = text[i];
        const ListChar kind = walk.Next();
        // A quoted string may be folded at its blanks (RFC 5322 section 3.2.4: FWS), so a
        // long quoted parameter value can be; an address list folds only between entries.
        if (i > 0 && !OnlyBlanksFollow(text + i)) {
            FoldPoint here{-1, false};
            if (style == FoldStyle::kText) {
                if (IsBlank(ch) && !IsBlank(text[i - 1])) here = {i, false};
            } else if (previous == ListChar::kSeparator) {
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
        if (beyond.length > 0) break;
        previous = kind;
        i = static_cast<int32_t>(walk.position() - text);
    }
    if (EndsField(text[i]) && column + i <= kFoldColumn) return {i, false};
    if (fitting.length > 0) return fitting;
    if (beyond.length > 0) return beyond;
    return {i, false};
}

}  // namespace zem
