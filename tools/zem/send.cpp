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
    "  -i, --inline-image FILE    .gif/.jpg/.bmp/.tif image sent inline; the HTML shows the\n"
    "                             Nth one as <img src=\"cid:message-root.N\"> (repeatable;\n"
    "                             attachments with such names then go inline too)\n"
    "      --body-format N        0 plain, 1 quoted-printable, 2 HTML, 3 enriched, 4 latin-1\n"
    "      --message FILE         send the prepared message FILE ('-': standard input) as it is\n"
    "      --read-recipients      with --message: the envelope from its From, To, Cc and Bcc\n"
    "                             (the Bcc line is removed before sending)\n"
    "      --ehlo                 greet with EHLO instead of HELO\n"
    "  -u, --user NAME            log in (AUTH CRAM-MD5, LOGIN or PLAIN) as NAME; implies --ehlo\n"
    "      --password-file FILE   read the password from FILE (first line)\n"
    "      --password-env VAR     read the password from environment variable VAR\n"
    "                             (else an account's, ~/.netrc's, or asked on the terminal)\n"
    "      --oauth-token-file FILE\n"
    "                             log in with the OAuth 2.0 token in FILE (first line):\n"
    "                             AUTH OAUTHBEARER or XOAUTH2, no password\n"
    "      --oauth-token-command CMD\n"
    "                             the token is the first line CMD prints\n"
    "      --pipelining           send MAIL, RCPT and DATA in one write when the server\n"
    "                             offers PIPELINING\n"
    "      --tls MODE             off, starttls (upgrade the plain connection, or fail)\n"
    "                             or implicit (TLS from the first byte: give HOST:465);\n"
    "                             the server's certificate and name are verified\n"
    "      --ca-file FILE         trust the CAs in FILE (PEM) instead of the system's\n"
    "      --config FILE          accounts file (default ~/.config/zem/config)\n"
    "      --account NAME         take server, user, sender and password from account NAME\n"
    "      --log FILE             write the diagnostic log to FILE ('-': standard error)\n"
    "      --timeout SECONDS      connect and reply time-out, e.g. 30 or 2.5\n"
    "  -v, --verbose              show the conversation on standard error (passwords masked)\n"
    "  -q, --quiet                no progress bar\n"
    "  -h, --help                 show this help\n\n"
    "Exit status: 0 sent, 64 usage, 65 bad address or message or a recipient refused for\n"
    "good, 66 missing input file, 69 unknown host or message refused, 73 cannot create a\n"
    "file, 75 temporary failure (connection refused, time-out, 4xx reply), 76 protocol\n"
    "error, 77 log-in or certificate refused.\n";

const char kSendmailUsage[] =
    "Usage: zem sendmail [-t] [-i] [-f FROM] [--account NAME] [RECIPIENT]...\n"
    "Send the prepared message on standard input as it is, as sendmail does: the server and\n"
    "credentials come from the account (the default one unless --account is given).\n\n"
    "  -t                         recipients from the message's To, Cc and Bcc (Bcc removed)\n"
    "  -f FROM                    envelope sender (else the account's 'from', else From:)\n"
    "  -i, -oi                    a line with a single '.' does not end the message\n"
    "                             (it never does: the message ends at end of input)\n"
    "      --config FILE, --account NAME, -v, --log FILE, --timeout SECONDS as for zem send\n"
    "  -h, --help                 show this help\n";

// Input bytes of one RFC 2047 encoded word: 45 bytes are 60 base64 characters, and with
// "=?UTF-8?B?" and "?=" the word stays within 75 characters (RFC 2047 section 2).
constexpr size_t kEncodedWordBytes = 45;
// The body format whose text part carries the Content-Type line of ZEM_TEXT_CONTENT_TYPE.
constexpr int32_t kCustomTextFormat = 9;

bool IsPlainAscii(const std::string &text) {
    for (unsigned char ch : text)
        if (ch < 0x20 || ch > 0x7e) return false;
    return true;
}

// Header text as 7-bit: UTF-8 text becomes RFC 2047 encoded words, each cut at a character
// boundary. Until the library encodes headers itself (ZEM_UTF8) the tool does it.
std::string EncodeHeaderText(const std::string &text, bool force = false) {
#ifdef ZEM_UTF8
    if (!force) return text;
#endif
    if (!force && IsPlainAscii(text)) return text;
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

// A plain text with UTF-8 goes out quoted-printable with its charset declared: body
// format 9 with the tool's Content-Type line (RFC 2045 section 5, RFC 2046 section 4.1.2).
// Until the library declares the charset itself (ZEM_UTF8); the format is left alone then.
void DeclareUtf8Text(const std::string &text, int32_t &bodyFormat) {
#ifndef ZEM_UTF8
    for (unsigned char ch : text) {
        if (ch < 0x80) continue;
        bodyFormat = kCustomTextFormat;
        zemStringParam(kChannel, ZEM_TEXT_CONTENT_TYPE, "Content-Type: text/plain; charset=UTF-8");
        return;
    }
#else
    (void)text, (void)bodyFormat;
#endif
}

// A display name that the library can carry: a quoted name with a comma (which the
// library would take as a list separator) or with UTF-8 becomes encoded words.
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
    return EncodeHeaderText(name, comma);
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

bool IsImageName(const std::string &name) {
    static const char *const kSuffixes[] = {".gif", ".bmp", ".tif", ".jpg"};
    if (name.size() <= 4) return false;
    for (const char *suffix : kSuffixes)
        if (strcasecmp(name.c_str() + name.size() - 4, suffix) == 0) return true;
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

// Sends a prepared message unchanged: refused until the library can send one as it is.
int SendPrepared(const Common &, const std::string &, const std::vector<Address> &,
                 const std::string &) {
    // The library composes every message it sends; it has no way yet to send one as it is.
    fputs("zem: this libzem cannot send a prepared message as it is yet\n", stderr);
    return kExitUnavailable;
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

}  // namespace

int SendCommand(int argc, char **argv) {
    Common c;
    std::vector<std::string> toArgs, ccArgs, bccArgs, attachments, images;
    std::string fromArg, replyTo, subject, text, textFile, html, altFile, messageFile;
    bool haveText = false, ehlo = false, readRecipients = false, pipelining = false;
    int32_t bodyFormat = -1;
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
            case 'f': fromArg = optarg; break;
            case kReplyTo: replyTo = optarg; break;
            case 't': toArgs.push_back(optarg); break;
            case 'c': ccArgs.push_back(optarg); break;
            case 'b': bccArgs.push_back(optarg); break;
            case 'S': subject = optarg; break;
            case 'm': text = optarg; haveText = true; break;
            case kTextFile: textFile = optarg; break;
            case kHtml: html = optarg; break;
            case kAlt: altFile = optarg; break;
            case 'a': attachments.push_back(optarg); break;
            case 'i': images.push_back(optarg); break;
            case kBodyFormat:
                if (!ParseNumber(optarg, bodyFormat) || bodyFormat < 0)
                    return Usage(kSendCommandName, "bad --body-format");
                break;
            case kEhlo: ehlo = true; break;
            case kMessage: messageFile = optarg; break;
            case kReadRecipients: readRecipients = true; break;
            case kPipelining: pipelining = true; break;
            case 'h': fputs(kSendUsage, stdout); return kExitOk;
            default: return Usage(kSendCommandName, nullptr);
        }
        return kNextOption;
    });
    if (parsed != kNextOption) return parsed;
    if (optind != argc) return Usage(kSendCommandName, "unexpected argument");
    if (int status = FinishCommon(c, kSendCommandName, false)) return status;
    if (fromArg.empty()) fromArg = c.from;
    std::vector<Address> from, to, cc, bcc, reply;
    if (!fromArg.empty())
        if (int status = ParseAddresses({fromArg}, "--from", from)) return status;
    if (from.size() > 1) return Usage(kSendCommandName, "give one --from address");
    if (int status = ParseAddresses(toArgs, "--to", to)) return status;
    if (int status = ParseAddresses(ccArgs, "--cc", cc)) return status;
    if (int status = ParseAddresses(bccArgs, "--bcc", bcc)) return status;
    if (!replyTo.empty())
        if (int status = ParseAddresses({replyTo}, "--reply-to", reply)) return status;

    if (!messageFile.empty()) {
        if (haveText || !textFile.empty() || !html.empty() || !attachments.empty() || !images.empty() ||
            !subject.empty())
            return Usage(kSendCommandName, "--message sends the file as it is: no text, subject or attachment options");
        std::vector<Address> recipients = to;
        recipients.insert(recipients.end(), cc.begin(), cc.end());
        recipients.insert(recipients.end(), bcc.begin(), bcc.end());
        if (recipients.empty() && !readRecipients)
            return Usage(kSendCommandName, "--message needs --to or --read-recipients");
        return SendPreparedInput(c, messageFile, readRecipients, recipients,
                                 from.empty() ? "" : "<" + from[0].mailbox + ">");
    }
    if (readRecipients) return Usage(kSendCommandName, "--read-recipients goes with --message");
    if (from.empty() || to.empty()) return Usage(kSendCommandName, "--server, --from and --to are required");
    if (!html.empty() && (haveText || !textFile.empty()))
        return Usage(kSendCommandName, "--html takes its plain alternative from --alt-text");
    if (haveText && !textFile.empty()) return Usage(kSendCommandName, "--text and --text-file exclude each other");
    for (const std::string &image : images)
        if (!IsImageName(image)) return Usage(kSendCommandName, "--inline-image takes a .gif, .jpg, .bmp or .tif file");
    std::vector<std::string> parts = images;
    parts.insert(parts.end(), attachments.begin(), attachments.end());
    for (const std::string &part : parts)
        if (part.find(kListSeparator) != std::string::npos)
            return Usage(kSendCommandName, "bad character in an attachment");
    if (!c.user.empty()) ehlo = true;

    // Every input is checked before any server is contacted: a typing error sends nothing.
    int status = 0;
    if (!html.empty() && !CheckInputFile(html, "HTML file", status)) return status;
    if (!textFile.empty() && textFile != "-" && !CheckInputFile(textFile, "text file", status)) return status;
    if (!altFile.empty() && !CheckInputFile(altFile, "alternative text file", status)) return status;
    for (const std::string &part : parts)
        if (!CheckInputFile(part.substr(0, part.find('|')), "attachment", status)) return status;

    MessageText memoryText;
    std::string message;
    if (!html.empty()) {
        message = "@" + html;
        if (bodyFormat < 0) bodyFormat = 2;
    } else if (!textFile.empty() && textFile != "-") {
        message = "@" + textFile;
        if (bodyFormat < 0 && !ReadFile(textFile, text)) {
            fprintf(stderr, "zem: cannot read the text file %s: %s\n", textFile.c_str(), strerror(errno));
            return kExitNoInput;
        }
    } else {
        if (!haveText && !ReadStandardInput(text)) {
            fprintf(stderr, "zem: cannot read the message text from standard input\n");
            return kExitNoInput;
        }
        message = memoryText.Argument(text);
        if (message.empty() && !text.empty()) {
            fprintf(stderr, "zem: cannot write a temporary file for the message text\n");
            return kExitCantCreate;
        }
    }
    std::string altText;
    if (!altFile.empty() && !ReadFile(altFile, altText)) {
        fprintf(stderr, "zem: cannot read the alternative text file %s: %s\n", altFile.c_str(), strerror(errno));
        return kExitNoInput;
    }

    std::string password, token;
    if (!c.user.empty())
        if (int rc = ObtainCredentials(c, password, token)) return rc;
    if (int rc = OpenSession(c, ZEM_SMTP_PORT)) return rc;
    if (bodyFormat < 0 && html.empty()) DeclareUtf8Text(text, bodyFormat);
    if (bodyFormat >= 0) zemIntegerParam(kChannel, ZEM_BODY_FORMAT, bodyFormat);
    zemIntegerParam(kChannel, ZEM_INLINE_IMAGES, images.empty() ? 0 : 1);
    zemIntegerParam(kChannel, ZEM_ATTACH_SEPARATOR, kListSeparator);
    if (ehlo) zemIntegerParam(kChannel, ZEM_USE_EHLO, 1);
    if (pipelining) zemIntegerParam(kChannel, ZEM_PIPELINING, 1);
    SetLogin(c, password, token);
    if (!altText.empty()) zemStringParam(kChannel, ZEM_ALT_TEXT, altText.c_str());

    std::string attachList;
    int64_t total = message[0] == '@' ? FileSize(message.substr(1)) : static_cast<int64_t>(message.size());
    for (const std::string &p : parts) {
        if (!attachList.empty()) attachList += kListSeparator;
        attachList += p;
        total += Base64Size(FileSize(p.substr(0, p.find('|'))));
    }

    std::string fromEntry = from[0].entry;
    std::string replyEntry = reply.empty() ? "" : reply[0].entry;
    int32_t rc = Drive(zemSmtpConnect(kChannel, c.server.c_str(), fromEntry.c_str(),
                                      replyEntry.empty() ? nullptr : replyEntry.c_str()));
    if (rc < 0) {
        status = Fail(rc, c, "connect to");
        CloseSession();
        return status;
    }
    std::string toList = JoinEntries(to), ccList = JoinEntries(cc), bccList = JoinEntries(bcc);
    Progress progress("sending", total, !c.quiet);
    rc = Drive(zemSendEmail(kChannel, toList.c_str(), ccList.c_str(), bccList.c_str(), EncodeHeaderText(subject).c_str(),
                            message.c_str(), attachList.c_str()),
               &progress, BytesSent);
    if (rc < 0) {
        std::vector<Address> all = to;
        all.insert(all.end(), cc.begin(), cc.end());
        all.insert(all.end(), bcc.begin(), bcc.end());
        status = Fail(rc, c, "send");
        if (rc == ZEM_SMTP_ERROR) status = NameRefusedRecipient(all, status);
    } else if (zemStatistics(kChannel, ZEM_STAT_RCPT_COUNT) == 0) {
        fprintf(stderr, "zem: every recipient was refused; nothing was sent\n");
        status = kExitUnavailable;
    }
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
