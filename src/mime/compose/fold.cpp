// Folding header fields at their blanks (RFC 5322 section 2.2.3).
#include "mime/compose/fold.h"

#include "mime/compose/address.h"

namespace zem {

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool EndsField(char ch) { return ch == '\0' || ch == '\r' || ch == '\n'; }

// A blank at text[i] of an address list entry where a line may end: between two encoded
// words of a display name, or before its angle address. Inside a plain display name no
// fold is made: GMime keeps such a fold as a line break in the name it reads.
bool FoldsInsideEntry(const char *text, int32_t i) {
    const bool afterWord = i >= 2 && text[i - 2] == '?' && text[i - 1] == '=';
    const bool beforeWord = text[i + 1] == '=' && text[i + 2] == '?';
    return (afterWord && beforeWord) || text[i + 1] == '<';
}

// Only blanks are left from `text` on: a line of them alone must not be made.
bool OnlyBlanksFollow(const char *text) {
    while (IsBlank(*text)) ++text;
    return EndsField(*text);
}

}  // namespace

FoldPoint NextFold(const char *text, int32_t column, FoldStyle style, char separator) {
    // The last place within kFoldColumn of each rank (an address list folds between its
    // entries first, else at a blank inside one), else the first place after it.
    FoldPoint fitting[2] = {{-1, false}, {-1, false}};
    FoldPoint beyond{-1, false};
    // The list's own walk: a separator or blank inside a quoted display name or a comment
    // is no place to fold at. Unstructured text has no separator.
    AddressListWalk walk(text, style == FoldStyle::kAddresses ? separator : '\0');
    ListChar previous = ListChar::kText;  // the kind of the character before `i`
    int32_t i = 0;
    while (!EndsField(text[i])) {
        const char ch = text[i];
        const ListChar kind = walk.Next();
        // A quoted string may be folded at its blanks (RFC 5322 section 3.2.4: FWS), so a
        // long quoted parameter value can be; an address list folds between entries, and
        // inside one at the blanks FoldsInsideEntry allows.
        if (i > 0 && !OnlyBlanksFollow(text + i)) {
            FoldPoint here{-1, false};
            int32_t rank = 1;
            const bool blank = IsBlank(ch) && !IsBlank(text[i - 1]);
            if (style == FoldStyle::kText) {
                if (blank) here = {i, false};
            } else if (previous == ListChar::kSeparator) {
                here = {i, !IsBlank(ch)};
                rank = 0;
            } else if (blank && kind == ListChar::kText && FoldsInsideEntry(text, i)) {
                here = {i, false};
            }
            if (here.length > 0) {
                if (column + here.length <= kFoldColumn) {
                    fitting[rank] = here;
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
    if (fitting[0].length > 0) return fitting[0];
    if (fitting[1].length > 0) return fitting[1];
    if (beyond.length > 0) return beyond;
    return {i, false};
}

}  // namespace zem
