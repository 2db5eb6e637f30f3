// Runs the judges of tests/judges/ and reads what they print.
#include "support/mail_judges.h"

#include <cctype>
#include <sstream>

#include "support/smtp_server.h"

namespace zemtest {

namespace {

// Runs outside mail readers on a message file and turns their line-based output into values a test
// can compare. JudgeView builds a MailView from key and field records, CheckWireRules a list of
// faults, and ReformimeTree a nested tree rebuilt from a flat section list. CompareViews then
// reports the first difference between two views. Trouble in a judge's run shows up in the result,
// as a defect, a fault or an empty tree.
constexpr const char *kPython = "/usr/bin/python3";
constexpr int kJudgeTimeoutMs = 60000;

std::string PythonJudge() { return std::string(ZEM_TEST_SOURCE_DIR) + "/tests/judges/mail_judge.py"; }

// Turns two hex digits at a time into one byte, so "416e6e" gives "Ann"; an empty string gives an
// empty one, and an odd last digit is dropped.
std::string Unhex(const std::string &hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string Shown(const std::string &bytes) {
    constexpr size_t kShown = 80;
    std::string shown = bytes.substr(0, kShown);
    for (char &ch : shown) {
        // The cast matters where char is signed: UTF-8 bytes above 127 would count as negative and
        // turn into dots.
        if (static_cast<unsigned char>(ch) < 32) ch = '.';
    }
    // The size is that of the full value, so a cut text still shows how long it was.
    return "\"" + shown + (bytes.size() > kShown ? "...\"" : "\"") + " (" +
           std::to_string(bytes.size()) + " bytes)";
}

}  // namespace

namespace {

struct Section {
    std::string id;    // "1", "1.2", "1.2.1", ...
    std::string type;  // lower case
};

// The tree below sections[*at] (its id a prefix of theirs), depth first as listed.
std::string SectionTree(const std::vector<Section> &sections, size_t *at) {
    // Takes one section, moves *at past it, then recurses while the next id extends its own. Ids
    // 1, 1.1 and 1.2 with types multipart/mixed, text/plain and image/png give
    // "multipart/mixed[text/plain,image/png]".
    const Section &self = sections[*at];
    std::string out = self.type;
    ++*at;
    std::string children;
    // The added dot keeps "1.1" from claiming "1.10" as a child.
    while (*at < sections.size() && sections[*at].id.rfind(self.id + ".", 0) == 0) {
        children += std::string(children.empty() ? "" : ",") + SectionTree(sections, at);
    }
    // A multipart without children keeps its brackets, "multipart/mixed[]", and so differs from a
    // leaf.
    return children.empty() && self.type.rfind("multipart/", 0) != 0 ? out : out + "[" + children + "]";
}

}  // namespace

std::string ReformimeTree(const std::string &path) {
    std::string output;
    // The path arrives as the shell's $0 and is expanded inside quotes, so spaces or quotes in it
    // are not parsed as shell code.
    if (RunProgram({"/bin/sh", "-c", "exec /usr/bin/reformime -i < \"$0\"", path}, &output, kJudgeTimeoutMs) != 0)
        return "";
    std::vector<Section> sections;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // A section line opens an entry, and the content-type line after it fills in the type.
        if (line.rfind("section: ", 0) == 0) sections.push_back({line.substr(9), ""});
        if (line.rfind("content-type: ", 0) == 0 && !sections.empty()) {
            std::string type = line.substr(14);
            for (char &ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            sections.back().type = type;
        }
    }
    if (sections.empty()) return "";
    size_t at = 0;
    return SectionTree(sections, &at);
}

const char *JudgeName(Judge judge) { return judge == Judge::kPython ? "Python email" : "GMime"; }

MailView JudgeView(Judge judge, const std::string &path) {
    std::vector<std::string> argv =
        judge == Judge::kPython ? std::vector<std::string>{kPython, PythonJudge(), "view", path}
                                : std::vector<std::string>{ZEM_GMIME_JUDGE, path};
    MailView view;
    int status = RunProgram(argv, &view.output, kJudgeTimeoutMs);
    std::istringstream lines(view.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Fields are split at white space, which is why free text comes as hex. A missing last
        // field leaves its string empty, and Unhex then yields "".
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "tree") {
            fields >> view.tree;
            view.ran = true;
        } else if (key == "subject") {
            std::string hex;
            fields >> hex;
            view.subject = Unhex(hex);
        } else if (key == "text") {
            std::string type, hex;
            fields >> type >> hex;
            view.texts.emplace_back(type, Unhex(hex));
        } else if (key == "attachment") {
            JudgedPart part;
            std::string name, hex;
            fields >> part.type >> name >> hex;
            // A lone dash means no name; it cannot be mistaken for hex.
            part.named = name != "-";
            part.name = part.named ? Unhex(name) : "";
            part.bytes = Unhex(hex);
            view.attachments.push_back(part);
        } else if (key == "address") {
            std::string field, name, address;
            fields >> field >> name >> address;
            view.addresses.push_back(field + ": " + (name == "-" ? "" : Unhex(name)) + " <" + Unhex(address) + ">");
        } else if (key == "defect") {
            view.defects.push_back(line.substr(7));
        } else if (!line.empty()) {
            // An unknown line is kept as a defect, so unexpected output does not vanish.
            view.defects.push_back("judge said: " + line);
        }
    }
    // A bad exit status is added even when a tree was printed, so ran alone does not mean a good
    // run.
    if (status != 0) view.defects.push_back("judge exit status " + std::to_string(status));
    return view;
}

std::vector<std::string> CheckWireRules(const std::string &path) {
    std::string output;
    int status = RunProgram({kPython, PythonJudge(), "check", path}, &output, kJudgeTimeoutMs);
    std::vector<std::string> faults;
    bool checked = false;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("fault ")) faults.push_back(line.substr(6));
        else if (line.starts_with("checked ")) checked = true;
        else if (!line.empty()) faults.push_back("checker said: " + line);
    }
    // An empty list means no faults, so a run that broke off early must add an entry: both exit
    // status 0 and a "checked " line are required.
    if (status != 0 || !checked) faults.push_back("the checker did not finish: " + output);
    return faults;
}

std::string CompareViews(const MailView &a, const MailView &b) {
    // Addresses, defects and ran take no part in the comparison. Two views whose judges printed
    // nothing therefore compare equal, and a caller has to look at ran itself.
    if (a.tree != b.tree) return "tree " + a.tree + " / " + b.tree;
    if (a.subject != b.subject) return "subject " + Shown(a.subject) + " / " + Shown(b.subject);
    // Equal counts are settled first, so the loop below can index both lists.
    if (a.texts.size() != b.texts.size()) {
        return std::to_string(a.texts.size()) + " / " + std::to_string(b.texts.size()) + " texts";
    }
    for (size_t i = 0; i < a.texts.size(); ++i) {
        // The pair holds type and text, so a different type counts as well.
        if (a.texts[i] != b.texts[i]) {
            return "text " + std::to_string(i) + " " + Shown(a.texts[i].second) + " / " +
                   Shown(b.texts[i].second);
        }
    }
    if (a.attachments.size() != b.attachments.size()) {
        return std::to_string(a.attachments.size()) + " / " +
               std::to_string(b.attachments.size()) + " attachments";
    }
    for (size_t i = 0; i < a.attachments.size(); ++i) {
        const JudgedPart &x = a.attachments[i];
        const JudgedPart &y = b.attachments[i];
        std::string at = "attachment " + std::to_string(i) + " ";
        if (x.type != y.type) return at + "type " + x.type + " / " + y.type;
        // An absent name and an empty one both have name "", and named tells them apart.
        if (x.named != y.named || x.name != y.name) return at + "name " + Shown(x.name) + " / " + Shown(y.name);
        if (x.bytes != y.bytes) return at + "bytes " + Shown(x.bytes) + " / " + Shown(y.bytes);
    }
    return "";
}

std::string JoinLines(const std::vector<std::string> &lines) {
    std::string joined;
    for (const std::string &line : lines) joined += line + "\n";
    return joined;
}

}  // namespace zemtest
