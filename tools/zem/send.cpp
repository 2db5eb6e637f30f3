// `zem send` and `zem sendmail`: one message through an SMTP server, composed by the library
// from the options, or prepared by the user (RFC 5322) and sent as it is.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "zem.h"

namespace zemcli {
namespace {

// Paths may contain ','; the attachment list is joined with the unit separator instead.
constexpr char kListSeparator = '\x1f';
constexpr size_t kReadBlockBytes = 65536;

const char kSendCommandName[] = "zem send";
const char kSendmailCommandName[] = "zem sendmail";

const char kSendUsage[] =
    "Usage: zem send [OPTION]...\n"
    "Send one message through an SMTP server.\n\n"
    "  -s, --server HOST[:PORT]   SMTP server (port 25 by default)\n"
    "  -f, --from ADDRESS         sender, e.g. 'Ann <ann@example.org>' or ann@example.org\n"
    "      --reply-to ADDRESS     Reply-To address\n"
    "  -t, --to ADDRESS           recipient (repeatable; 'A <a@x>, \"Smith, B\" <b@x>' gives two)\n"
    "  -c, --cc ADDRESS           copy recipient (repeatable)\n"
    "  -b, --bcc ADDRESS          blind copy recipient (repeatable)\n"
    "  -S, --subject TEXT         subject line\n"
    "  -m, --text TEXT            message text\n"
    "      --text-file FILE       message text from a file ('-' or no text: standard input;\n"
    "                             on a terminal, end it with Ctrl-D at the start of a line)\n"
    "      --html FILE            HTML text (body format 2)\n"
    "      --alt-text FILE        plain alternative of the HTML or quoted-printable text\n"
    "  -a, --attach FILE[|NAME]   attachment, optionally announced under NAME (repeatable)\n"
    "  -i, --inline-image FILE    image sent inline (.png, .jpg, .jpeg, .gif, .webp, .svg);\n"
    "                             the HTML shows the Nth one as <img src=\"cid:message-root.N\">\n"
    "                             (repeatable; attachments with such names then go inline too)\n"
    "      --body-format N        0 plain, 1 quoted-printable, 2 HTML, 3 enriched, 4 latin-1\n"
    "      --message FILE         send the prepared message FILE ('-': standard input) as it is\n"
    "      --read-recipients      with --message: the envelope from its From, To, Cc and Bcc\n"
    "                             (the Bcc line is removed before sending)\n"
    "      --ehlo                 greet with EHLO (the default; kept for scripts)\n"
    "      --pipelining           send MAIL, RCPT and DATA in one write when the server\n"
    "                             offers PIPELINING (the default; kept for scripts)\n"
    "  -u, --user NAME            log in (AUTH CRAM-MD5, LOGIN or PLAIN) as NAME; implies --ehlo\n";
const char kSendExitStatus[] =
    "Exit status: 0 sent, 64 usage, 65 bad address or message or a recipient refused for\n"
    "good, 66 missing input file, 69 unknown host or message refused, 73 cannot create a\n"
    "file, 75 temporary failure (connection refused, time-out, 4xx reply), 76 protocol\n"
    "error, 77 log-in or certificate refused.\n";
// What `zem send -t` without an address means to a sendmail user.
const char kSendmailHint[] =
    "-t takes a recipient here; to take the recipients from a prepared message, use 'zem sendmail -t'";
// The implicit-TLS port of message submission (RFC 8314 section 7.3).
constexpr int32_t kSubmissionImplicitTlsPort = 465;

const char kSendmailUsage[] =
    "Usage: zem sendmail [-t] [-i] [-oi] [-f FROM] [-F NAME] [--account NAME] [RECIPIENT]...\n"
    "Send the prepared message on standard input as it is, as sendmail does: the server and\n"
    "credentials come from the account (the default one unless --account is given).\n\n"
    "  -t                         recipients from the message's To, Cc and Bcc (Bcc removed)\n"
    "  -f FROM                    envelope sender (else the account's 'from', else From:)\n"
    "  -F NAME                    accepted for sendmail's callers; no header is added\n"
    "  -i, -oi                    a line with a single '.' does not end the message\n"
    "                             (it never does: the message ends at end of input)\n"
    "Every byte of the message goes as it came but for its line ends (CR LF) and, with -t,\n"
    "its Bcc field. A line over 998 characters or 8-bit bytes for a server without 8BITMIME\n"
    "refuse the message before anything is sent (65).\n"
    "      --config FILE, --account NAME, -v, --log FILE, --timeout SECONDS as for zem send\n"
    "  -h, --help                 show this help\n";

// Input bytes of one RFC 2047 encoded word: 45 bytes are 60 base64 characters, and with
// "=?UTF-8?B?" and "?=" the word stays within 75 characters (RFC 2047 section 2).
constexpr size_t kEncodedWordBytes = 45;

bool IsPlainAscii(const std::string &text) {
    for (unsigned char ch : text)
        if (ch < 0x20 || ch > 0x7e) return false;
    return true;
}

// Text as RFC 2047 encoded words, each cut at a UTF-8 character boundary.
std::string EncodedWords(const std::string &text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = std::min(text.size(), at + kEncodedWordBytes);
        // Never split a UTF-8 sequence: back up over continuation bytes.
        while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
        std::string chunk = text.substr(at, end - at);
        std::vector<char> encoded(chunk.size() * 2 + 8);
        int32_t n = zemEncodeBuffer(chunk.data(), encoded.data(), static_cast<int32_t>(chunk.size()));
        std::string word(encoded.data(), n > 0 ? static_cast<size_t>(n) : 0);
        while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
        if (!out.empty()) out += ' ';
        out += "=?UTF-8?B?" + word + "?=";
        at = end;
    }
    return out;
}

// A display name that the library can carry: a quoted name with a comma (which the
// library would take as a list separator) or, with UTF-8, with a quote or a backslash
// (which the library's encoded words would drop) becomes encoded words of its own; another
// one with UTF-8 is unquoted, and the library (ZEM_UTF8) encodes it.
std::string DisplayName(std::string name) {
    bool comma = name.find(',') != std::string::npos;
    if (!comma && IsPlainAscii(name)) return name;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string inner;
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            inner += name[i];
        }
        name = inner;
    }
    bool specials = name.find_first_of("\"\\") != std::string::npos;
    return comma || specials ? EncodedWords(name) : name;
}

// One address as the library wants it: "Name <local@domain>" or "<local@domain>".
struct Address {
    std::string entry;    // for the library's lists
    std::string mailbox;  // local@domain
};

// Splits a list at commas outside quotes and angle brackets (RFC 5322 section 3.4).
std::vector<std::string> SplitAddressList(const std::string &text) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false, escaped = false;
    int angle = 0;
    for (char ch : text) {
        if (escaped) {
            escaped = false;
        } else if (quoted && ch == '\\') {
            escaped = true;
        } else if (ch == '"') {
            quoted = !quoted;
        } else if (!quoted && ch == '<') {
            ++angle;
        } else if (!quoted && ch == '>' && angle > 0) {
            --angle;
        } else if (!quoted && angle == 0 && ch == ',') {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += ch;
    }
    parts.push_back(current);
    std::vector<std::string> trimmed;
    for (std::string &p : parts) {
        size_t first = p.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        size_t last = p.find_last_not_of(" \t\r\n");
        trimmed.push_back(p.substr(first, last - first + 1));
    }
    return trimmed;
}

// Checks one address and brings it into the library's form; false with a reason.
bool ParseAddress(const std::string &text, Address &out, std::string &why) {
    for (char ch : text) {
        if (ch == '\r' || ch == '\n' || ch == '\0' || ch == kListSeparator) {
            why = "control character";
            return false;
        }
    }
    size_t lt = text.rfind('<');
    std::string name, mailbox;
    if (lt == std::string::npos) {
        mailbox = text;
    } else {
        size_t gt = text.find('>', lt);
        if (gt == std::string::npos || text.find_first_not_of(" \t", gt + 1) != std::string::npos) {
            why = "no '>' at the end";
            return false;
        }
        mailbox = text.substr(lt + 1, gt - lt - 1);
        name = text.substr(0, lt);
        size_t last = name.find_last_not_of(" \t");
        name = last == std::string::npos ? "" : name.substr(0, last + 1);
    }
    size_t at = mailbox.rfind('@');
    if (at == std::string::npos) {
        why = "no '@'";
    } else if (at == 0) {
        why = "nothing before the '@'";
    } else if (at + 1 == mailbox.size()) {
        why = "nothing after the '@'";
    } else if (mailbox.find_first_of(" \t<>,") != std::string::npos ||
               (mailbox.find('@') != at && mailbox[0] != '"')) {
        why = "not a mailbox";
    } else {
        out.mailbox = mailbox;
        out.entry = name.empty() ? "<" + mailbox + ">" : DisplayName(name) + " <" + mailbox + ">";
        return true;
    }
    return false;
}

// Parses each option value as an address list into `out`; 0 or kExitDataErr (reported).
int ParseAddresses(const std::vector<std::string> &values, const char *what, std::vector<Address> &out) {
    for (const std::string &value : values) {
        std::vector<std::string> parts = SplitAddressList(value);
        if (parts.empty()) {
            fprintf(stderr, "zem: empty %s address\n", what);
            return kExitDataErr;
        }
        for (const std::string &part : parts) {
            Address a;
            std::string why;
            if (!ParseAddress(part, a, why)) {
                fprintf(stderr, "zem: bad %s address '%s': %s\n", what, part.c_str(), why.c_str());
                return kExitDataErr;
            }
            out.push_back(a);
        }
    }
    return 0;
}

std::string JoinEntries(const std::vector<Address> &list) {
    std::string joined;
    for (const Address &a : list) {
        if (!joined.empty()) joined += ',';
        joined += a.entry;
    }
    return joined;
}

// Reads standard input to its end; on a terminal says how to end it. One Ctrl-D at the
// start of a line ends it: read(2) returns 0 once and the tool stops there.
bool ReadStandardInput(std::string &out) {
    if (isatty(0)) fputs("zem: type the message; end it with Ctrl-D at the start of a line\n", stderr);
    char block[kReadBlockBytes];
    for (;;) {
        ssize_t n = read(0, block, sizeof block);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(block, static_cast<size_t>(n));
    }
}

// A message text held in memory. The library reads a text that begins with '@' as the path
// of a file, so such a text is written to a private temporary file and sent from there.
class MessageText {
public:
    ~MessageText() {
        if (!tempPath_.empty()) unlink(tempPath_.c_str());
    }
    // The argument for zemSendEmail; "" when the temporary file could not be written.
    std::string Argument(const std::string &text) {
        if (text.empty() || text[0] != '@') return text;
        const char *dir = getenv("TMPDIR");
        std::string pattern = std::string(dir && dir[0] ? dir : "/tmp") + "/zem-text-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) return "";
        tempPath_ = name.data();
        RemoveOnSignal(tempPath_);
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = close(fd) == 0 && ok;
        return ok ? "@" + tempPath_ : "";
    }

private:
    std::string tempPath_;
};

// An image the library sends inline (with ZEM_GUESS_TYPES, as the tool sets it): its name
// ends in one of these.
bool IsImageName(const std::string &name) {
    static const char *const kSuffixes[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg"};
    for (const char *suffix : kSuffixes) {
        size_t n = strlen(suffix);
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0) return true;
    }
    return false;
}

int64_t FileSize(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    return size < 0 ? 0 : size;
}

// What `bytes` of a file become in base64 lines of 76 characters and CR LF: 57 bytes a line.
int64_t Base64Size(int64_t bytes) { return bytes * 78 / 57; }

int64_t BytesSent() { return zemStatistics(kChannel, ZEM_STAT_TOTAL_SENT); }

// The header fields of a prepared message (unfolded, RFC 5322 section 2.2.3) and where its
// header ends.
struct PreparedMessage {
    std::string text;  // with CR LF line ends
    std::vector<std::pair<std::string, std::string>> fields;
    size_t headerEnd = 0;  // offset of the empty line
};

// Brings a message to CR LF line ends and reads its header.
bool ParsePrepared(const std::string &input, PreparedMessage &m) {
    m.text.clear();
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\n' && (i == 0 || input[i - 1] != '\r')) m.text += '\r';
        m.text += input[i];
    }
    size_t at = 0;
    while (at < m.text.size()) {
        size_t end = m.text.find("\r\n", at);
        if (end == std::string::npos) end = m.text.size();
        if (end == at) {
            m.headerEnd = at;
            return true;
        }
        std::string line = m.text.substr(at, end - at);
        if ((line[0] == ' ' || line[0] == '\t') && !m.fields.empty()) {
            m.fields.back().second += line;
        } else {
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0) return false;
            m.fields.push_back({line.substr(0, colon), line.substr(colon + 1)});
        }
        at = end + 2;
    }
    m.headerEnd = m.text.size();
    return !m.fields.empty();
}

std::vector<std::string> FieldValues(const PreparedMessage &m, const char *name) {
    std::vector<std::string> values;
    for (const auto &f : m.fields)
        if (strcasecmp(f.first.c_str(), name) == 0) values.push_back(f.second);
    return values;
}

// The message without its Bcc field (RFC 5322 section 3.6.3): blind copies stay blind.
std::string WithoutBcc(const std::string &text, size_t headerEnd) {
    std::string out;
    size_t at = 0;
    bool dropping = false;
    while (at < headerEnd) {
        size_t end = text.find("\r\n", at) + 2;
        bool continuation = text[at] == ' ' || text[at] == '\t';
        if (!continuation) dropping = strncasecmp(text.c_str() + at, "bcc:", 4) == 0;
        if (!dropping) out.append(text, at, end - at);
        at = end;
    }
    out.append(text, headerEnd, std::string::npos);
    return out;
}

// The log-in the server is given: the user with the password or the OAuth 2.0 token
// (both wiped here once the library holds them).
void SetLogin(const Common &c, std::string &password, std::string &token) {
    if (!c.user.empty()) zemStringParam(kChannel, ZEM_USER_NAME, c.user.c_str());
    if (!password.empty()) zemStringParam(kChannel, ZEM_SMTP_PASSWORD, password.c_str());
    if (!token.empty()) zemStringParam(kChannel, ZEM_OAUTH_TOKEN, token.c_str());
    Wipe(password);
    Wipe(token);
}

int NameRefusedRecipient(const std::vector<Address> &all, int status);

// Sends a prepared message as it is (zemSendMessage) from the envelope sender `from` to
// `recipients`; the exit code (failures reported).
int SendPrepared(const Common &c, const std::string &from, const std::vector<Address> &recipients,
                 const std::string &message) {
    // The library takes the message as a C string; mail cannot carry a NUL anyway.
    if (message.find('\0') != std::string::npos) {
        fputs("zem: the message holds a NUL byte, which mail cannot carry\n", stderr);
        return kExitDataErr;
    }
    int32_t rc = Drive(zemSmtpConnect(kChannel, c.server.c_str(), from.c_str(), nullptr));
    if (rc < 0) return Fail(rc, c, "connect to");
    const std::string list = JoinEntries(recipients);
    Progress progress("sending", static_cast<int64_t>(message.size()), !c.quiet);
    rc = Drive(zemSendMessage(kChannel, list.c_str(), message.c_str()), &progress, BytesSent);
    if (rc == ZEM_LINE_TOO_LONG || rc == ZEM_NO_8BITMIME || rc == ZEM_NUL_IN_MESSAGE) {
        fprintf(stderr, "zem: the message cannot be sent as it is: %s\n", ErrorText(rc).c_str());
        return kExitDataErr;
    }
    if (rc < 0) {
        int status = Fail(rc, c, "send");
        return rc == ZEM_SMTP_ERROR ? NameRefusedRecipient(recipients, status) : status;
    }
    return 0;
}

// The envelope of a prepared message and its sending, for --message and sendmail.
int SendPreparedInput(Common &c, const std::string &source, bool readRecipients,
                      std::vector<Address> recipients, std::string from) {
    std::string input;
    bool read = source == "-" ? ReadStandardInput(input) : ReadFile(source, input);
    if (!read) {
        fprintf(stderr, "zem: cannot read the message %s: %s\n", source == "-" ? "from standard input" : source.c_str(),
                strerror(errno));
        return kExitNoInput;
    }
    PreparedMessage m;
    if (!ParsePrepared(input, m)) {
        fputs("zem: the message does not begin with header fields (Name: value)\n", stderr);
        return kExitDataErr;
    }
    if (readRecipients) {
        for (const char *field : {"To", "Cc", "Bcc"})
            if (int status = ParseAddresses(FieldValues(m, field), field, recipients)) return status;
    }
    if (from.empty()) {
        std::vector<std::string> fromField = FieldValues(m, "From");
        std::vector<Address> parsed;
        if (fromField.empty()) {
            fputs("zem: no sender: give --from or a From: field\n", stderr);
            return kExitDataErr;
        }
        if (int status = ParseAddresses({fromField[0]}, "From", parsed)) return status;
        from = "<" + parsed[0].mailbox + ">";
    }
    if (recipients.empty()) {
        fputs("zem: no recipient\n", stderr);
        return kExitUsage;
    }
    std::string message = WithoutBcc(m.text, m.headerEnd);
    std::string password, token;
    if (!c.user.empty())
        if (int status = ObtainCredentials(c, password, token)) return status;
    if (int status = OpenSession(c, ZEM_SMTP_PORT)) return status;
    if (!c.user.empty()) zemIntegerParam(kChannel, ZEM_USE_EHLO, 1);
    SetLogin(c, password, token);
    int status = SendPrepared(c, from, recipients, message);
    CloseSession();
    return status;
}

// Says which recipient the server refused: the recipients are offered in the order To,
// Cc, Bcc, and the first refusal ends the send, so it is the one after those accepted.
// A recipient refused for good is bad data (65); else `status` stays.
int NameRefusedRecipient(const std::vector<Address> &all, int status) {
    int32_t accepted = zemStatistics(kChannel, ZEM_STAT_RCPT_COUNT);
    if (accepted < 0 || static_cast<size_t>(accepted) >= all.size()) return status;
    fprintf(stderr, "zem: the server refused the recipient %s\n", all[static_cast<size_t>(accepted)].mailbox.c_str());
    return status == kExitUnavailable ? kExitDataErr : status;
}


// What `zem send` was asked on its command line.
struct SendOptions {
    std::vector<std::string> to, cc, bcc, attachments, images;
    std::string from, replyTo, subject, text, textFile, html, altFile, messageFile;
    bool haveText = false, ehlo = false, readRecipients = false, pipelining = false;
    int32_t bodyFormat = -1;  // -1: the library's default, or HTML with --html
};

// The addresses of a send, checked.
struct SendEnvelope {
    std::vector<Address> from, to, cc, bcc, reply;
    // Every recipient in the order the library offers them: To, Cc, Bcc.
    std::vector<Address> Recipients() const {
        std::vector<Address> all = to;
        all.insert(all.end(), cc.begin(), cc.end());
        all.insert(all.end(), bcc.begin(), bcc.end());
        return all;
    }
};

void PrintSendHelp() {
    fputs(kSendUsage, stdout);
    PrintCommonHelp(stdout, kSubmissionImplicitTlsPort);
    fputs("\n", stdout);
    fputs(kSendExitStatus, stdout);
}

int ParseSendOptions(int argc, char **argv, Common &c, SendOptions &o) {
    enum { kReplyTo = 256, kTextFile, kHtml, kAlt, kBodyFormat, kEhlo, kMessage, kReadRecipients, kPipelining };
    const std::vector<option> longs = {
        {"from", required_argument, nullptr, 'f'}, {"reply-to", required_argument, nullptr, kReplyTo},
        {"to", required_argument, nullptr, 't'}, {"cc", required_argument, nullptr, 'c'},
        {"bcc", required_argument, nullptr, 'b'}, {"subject", required_argument, nullptr, 'S'},
        {"text", required_argument, nullptr, 'm'}, {"text-file", required_argument, nullptr, kTextFile},
        {"html", required_argument, nullptr, kHtml}, {"alt-text", required_argument, nullptr, kAlt},
        {"attach", required_argument, nullptr, 'a'}, {"inline-image", required_argument, nullptr, 'i'},
        {"body-format", required_argument, nullptr, kBodyFormat}, {"ehlo", no_argument, nullptr, kEhlo},
        {"message", required_argument, nullptr, kMessage},
        {"read-recipients", no_argument, nullptr, kReadRecipients},
        {"pipelining", no_argument, nullptr, kPipelining},
        {"help", no_argument, nullptr, 'h'}};
    int parsed = ParseOptions(argc, argv, "f:t:c:b:S:m:a:i:h", longs, c, kSendCommandName, [&](int opt, const char *optarg) {
        switch (opt) {
            case 'f': o.from = optarg; break;
            case kReplyTo: o.replyTo = optarg; break;
            case 't':
                // sendmail's -t (recipients from the header) takes no value: "-t -i" is that.
                if (optarg[0] == '-' && !strchr(optarg, '@')) return Usage(kSendCommandName, kSendmailHint);
                o.to.push_back(optarg);
                break;
            case 'c': o.cc.push_back(optarg); break;
            case 'b': o.bcc.push_back(optarg); break;
            case 'S': o.subject = optarg; break;
            case 'm': o.text = optarg; o.haveText = true; break;
            case kTextFile: o.textFile = optarg; break;
            case kHtml: o.html = optarg; break;
            case kAlt: o.altFile = optarg; break;
            case 'a': o.attachments.push_back(optarg); break;
            case 'i': o.images.push_back(optarg); break;
            case kBodyFormat:
                if (!ParseNumber(optarg, o.bodyFormat) || o.bodyFormat < 0)
                    return Usage(kSendCommandName, "bad --body-format");
                break;
            case kEhlo: o.ehlo = true; break;
            case kMessage: o.messageFile = optarg; break;
            case kReadRecipients: o.readRecipients = true; break;
            case kPipelining: o.pipelining = true; break;
            case 'h': PrintSendHelp(); return kExitOk;
            default: return Usage(kSendCommandName, optopt == 't' ? kSendmailHint : nullptr);
        }
        return kNextOption;
    });
    if (parsed != kNextOption) return parsed;
    if (optind != argc) return Usage(kSendCommandName, "unexpected argument");
    return kNextOption;
}

// The addresses of the options (the sender from the account when not given): 0 or an
// exit code (reported).
int ParseEnvelope(const SendOptions &o, const Common &c, SendEnvelope &e) {
    const std::string &from = o.from.empty() ? c.from : o.from;
    if (!from.empty())
        if (int status = ParseAddresses({from}, "--from", e.from)) return status;
    if (e.from.size() > 1) return Usage(kSendCommandName, "give one --from address");
    if (int status = ParseAddresses(o.to, "--to", e.to)) return status;
    if (int status = ParseAddresses(o.cc, "--cc", e.cc)) return status;
    if (int status = ParseAddresses(o.bcc, "--bcc", e.bcc)) return status;
    if (!o.replyTo.empty())
        if (int status = ParseAddresses({o.replyTo}, "--reply-to", e.reply)) return status;
    return 0;
}

// --message: the prepared file with the envelope of the options or of its header.
int SendMessageFile(Common &c, const SendOptions &o, const SendEnvelope &e) {
    if (o.haveText || !o.textFile.empty() || !o.html.empty() || !o.attachments.empty() || !o.images.empty() ||
        !o.subject.empty())
        return Usage(kSendCommandName, "--message sends the file as it is: no text, subject or attachment options");
    std::vector<Address> recipients = e.Recipients();
    if (recipients.empty() && !o.readRecipients)
        return Usage(kSendCommandName, "--message needs --to or --read-recipients");
    return SendPreparedInput(c, o.messageFile, o.readRecipients, recipients,
                             e.from.empty() ? "" : "<" + e.from[0].mailbox + ">");
}

// The options of a composed message that exclude each other or name bad files: 0 or an
// exit code (reported). Every input is checked before any server is contacted: a typing
// error sends nothing.
int CheckComposeOptions(const SendOptions &o, const SendEnvelope &e, const std::vector<std::string> &parts) {
    if (o.readRecipients) return Usage(kSendCommandName, "--read-recipients goes with --message");
    if (e.from.empty() || e.to.empty()) return Usage(kSendCommandName, "--server, --from and --to are required");
    if (!o.html.empty() && (o.haveText || !o.textFile.empty()))
        return Usage(kSendCommandName, "--html takes its plain alternative from --alt-text");
    if (o.haveText && !o.textFile.empty()) return Usage(kSendCommandName, "--text and --text-file exclude each other");
    for (const std::string &image : o.images)
        if (!IsImageName(image))
            return Usage(kSendCommandName, "--inline-image takes a .png, .jpg, .jpeg, .gif, .webp or .svg file");
    for (const std::string &part : parts)
        if (part.find(kListSeparator) != std::string::npos)
            return Usage(kSendCommandName, "bad character in an attachment");
    int status = 0;
    if (!o.html.empty() && !CheckInputFile(o.html, "HTML file", status)) return status;
    if (!o.textFile.empty() && o.textFile != "-" && !CheckInputFile(o.textFile, "text file", status)) return status;
    if (!o.altFile.empty() && !CheckInputFile(o.altFile, "alternative text file", status)) return status;
    for (const std::string &part : parts)
        if (!CheckInputFile(part.substr(0, part.find('|')), "attachment", status)) return status;
    return 0;
}

// The message argument of zemSendEmail: the HTML or text file as "@PATH", or the text of
// --text or standard input. 0 or an exit code (reported).
int MessageArgument(SendOptions &o, MessageText &memoryText, std::string &message) {
    if (!o.html.empty()) {
        message = "@" + o.html;
        if (o.bodyFormat < 0) o.bodyFormat = 2;
        return 0;
    }
    if (!o.textFile.empty() && o.textFile != "-") {
        message = "@" + o.textFile;
        return 0;
    }
    if (!o.haveText && !ReadStandardInput(o.text)) {
        fprintf(stderr, "zem: cannot read the message text from standard input\n");
        return kExitNoInput;
    }
    message = memoryText.Argument(o.text);
    if (message.empty() && !o.text.empty()) {
        fprintf(stderr, "zem: cannot write a temporary file for the message text\n");
        return kExitCantCreate;
    }
    return 0;
}

// The channel's settings of a composed message, the log-in included.
void ConfigureSend(const Common &c, const SendOptions &o, const std::string &altText, std::string &password,
                   std::string &token) {
    if (o.bodyFormat >= 0) zemIntegerParam(kChannel, ZEM_BODY_FORMAT, o.bodyFormat);
    zemIntegerParam(kChannel, ZEM_INLINE_IMAGES, o.images.empty() ? 0 : 1);
    zemIntegerParam(kChannel, ZEM_ATTACH_SEPARATOR, kListSeparator);
    if (o.ehlo || !c.user.empty()) zemIntegerParam(kChannel, ZEM_USE_EHLO, 1);
    if (o.pipelining) zemIntegerParam(kChannel, ZEM_PIPELINING, 1);
    SetLogin(c, password, token);
    if (!altText.empty()) zemStringParam(kChannel, ZEM_ALT_TEXT, altText.c_str());
}

// Connects and sends the composed message; the exit code (failures reported).
int ConnectAndSend(const Common &c, const SendOptions &o, const SendEnvelope &e, const std::string &message,
                   const std::string &attachList, int64_t total) {
    std::string replyEntry = e.reply.empty() ? "" : e.reply[0].entry;
    int32_t rc = Drive(zemSmtpConnect(kChannel, c.server.c_str(), e.from[0].entry.c_str(),
                                      replyEntry.empty() ? nullptr : replyEntry.c_str()));
    if (rc < 0) return Fail(rc, c, "connect to");
    std::string toList = JoinEntries(e.to), ccList = JoinEntries(e.cc), bccList = JoinEntries(e.bcc);
    Progress progress("sending", total, !c.quiet);
    rc = Drive(zemSendEmail(kChannel, toList.c_str(), ccList.c_str(), bccList.c_str(), o.subject.c_str(),
                            message.c_str(), attachList.c_str()),
               &progress, BytesSent);
    if (rc < 0) {
        int status = Fail(rc, c, "send");
        return rc == ZEM_SMTP_ERROR ? NameRefusedRecipient(e.Recipients(), status) : status;
    }
    if (zemStatistics(kChannel, ZEM_STAT_RCPT_COUNT) == 0) {
        fprintf(stderr, "zem: every recipient was refused; nothing was sent\n");
        return kExitUnavailable;
    }
    return 0;
}

}  // namespace

int SendCommand(int argc, char **argv) {
    Common c;
    SendOptions o;
    int parsed = ParseSendOptions(argc, argv, c, o);
    if (parsed != kNextOption) return parsed;
    if (int status = FinishCommon(c, kSendCommandName, false)) return status;
    SendEnvelope e;
    if (int status = ParseEnvelope(o, c, e)) return status;
    if (!o.messageFile.empty()) return SendMessageFile(c, o, e);
    std::vector<std::string> parts = o.images;
    parts.insert(parts.end(), o.attachments.begin(), o.attachments.end());
    if (int status = CheckComposeOptions(o, e, parts)) return status;

    MessageText memoryText;
    std::string message;
    if (int status = MessageArgument(o, memoryText, message)) return status;
    std::string altText;
    if (!o.altFile.empty() && !ReadFile(o.altFile, altText)) {
        fprintf(stderr, "zem: cannot read the alternative text file %s: %s\n", o.altFile.c_str(), strerror(errno));
        return kExitNoInput;
    }
    std::string attachList;
    int64_t total = message[0] == '@' ? FileSize(message.substr(1)) : static_cast<int64_t>(message.size());
    for (const std::string &p : parts) {
        if (!attachList.empty()) attachList += kListSeparator;
        attachList += p;
        total += Base64Size(FileSize(p.substr(0, p.find('|'))));
    }

    std::string password, token;
    if (!c.user.empty())
        if (int rc = ObtainCredentials(c, password, token)) return rc;
    if (int rc = OpenSession(c, ZEM_SMTP_PORT)) return rc;
    ConfigureSend(c, o, altText, password, token);
    int status = ConnectAndSend(c, o, e, message, attachList, total);
    CloseSession();
    return status;
}

int SendmailCommand(int argc, char **argv) {
    Common c;
    std::string fromArg;
    bool readRecipients = false;
    // sendmail's own letters; -o takes a value (-oi, -oem ...), only -oi means something here.
    const std::vector<option> longs = {{"help", no_argument, nullptr, 'h'}};
    int parsed = ParseOptions(argc, argv, "+tf:F:io:B:N:R:V:h", longs, c, kSendmailCommandName, [&](int opt, const char *optarg) {
        switch (opt) {
            case 't': readRecipients = true; break;
            case 'f': fromArg = optarg; break;
            case 'F': case 'i': case 'o': case 'B': case 'N': case 'R': case 'V': break;
            case 'h': fputs(kSendmailUsage, stdout); return kExitOk;
            default: return Usage(kSendmailCommandName, nullptr);
        }
        return kNextOption;
    });
    if (parsed != kNextOption) return parsed;
    if (int status = FinishCommon(c, kSendmailCommandName, false)) return status;
    std::vector<Address> recipients, from;
    std::vector<std::string> args(argv + optind, argv + argc);
    if (int status = ParseAddresses(args, "recipient", recipients)) return status;
    if (!readRecipients && recipients.empty()) return Usage(kSendmailCommandName, "no recipient (give some or -t)");
    if (fromArg.empty()) fromArg = c.from;
    if (!fromArg.empty())
        if (int status = ParseAddresses({fromArg}, "-f", from)) return status;
    return SendPreparedInput(c, "-", readRecipients, recipients, from.empty() ? "" : "<" + from[0].mailbox + ">");
}

}  // namespace zemcli
