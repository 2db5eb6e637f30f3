// zem: the command-line front end of the library. `zem send` sends one message through an
// SMTP server, `zem pop3` counts, lists, reads, downloads and deletes mail on a POP3 server.
// It uses only the public interface of zem.h, driving the channel step by step so that a
// progress bar can be drawn for long transfers.
#include <getopt.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zem.h"

namespace {

// The one channel that Setup attaches and that the library calls below name. Settings, reply
// codes, statistics and the socket code are all kept there, so a value read after an operation
// must be used before the next operation replaces it.
constexpr int32_t kChannel = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Socket error numbers reach the application negated, from -10000 down.
constexpr int32_t kFirstSocketError = -10000;
// Paths may contain ','; the attachment list is joined with the unit separator instead.
constexpr char kAttachSeparator = '\x1f';
// What zemGetEmailUID and zemGetEmailLines may place in the tool's buffer.
constexpr size_t kReplyBufferBytes = 1 << 20;
// zemDebug's list of the attachment names saved by a download.
constexpr size_t kSavedNamesBytes = 1100;
// A reply line as zemDebug gives it.
constexpr size_t kReplyLineBytes = 1100;
// The most characters the library keeps of a user name or a password.
constexpr size_t kMaxPasswordChars = 64;
// The reply code the library records for a POP3 "+OK".
constexpr int32_t kPop3Positive = 100;

// The command names as Usage prints them in its "Try '... --help'" hint.
const char kSendCommand[] = "zem send";
const char kPop3Command[] = "zem pop3";

// Printed by --help. A new option needs a line here, an entry in the longs table of Send, a case
// in its switch and, when it has a letter, a place in the short option string.
const char kSendUsage[] =
    "Usage: zem send [OPTION]...\n"
    "Send one message through an SMTP server.\n\n"
    "  -s, --server HOST[:PORT]   SMTP server (port 25 by default)\n"
    "  -f, --from ADDRESS         sender, e.g. 'Ann <ann@example.org>'\n"
    "      --reply-to ADDRESS     Reply-To address\n"
    "  -t, --to ADDRESS           recipient (repeatable)\n"
    "  -c, --cc ADDRESS           copy recipient (repeatable)\n"
    "  -b, --bcc ADDRESS          blind copy recipient (repeatable)\n"
    "  -S, --subject TEXT         subject line\n"
    "  -m, --text TEXT            message text\n"
    "      --text-file FILE       message text from a file ('-' or no text: standard input)\n"
    "      --html FILE            HTML text (body format 2)\n"
    "      --alt-text FILE        plain alternative of the HTML or quoted-printable text\n"
    "  -a, --attach FILE[|NAME]   attachment, optionally announced under NAME (repeatable)\n"
    "  -i, --inline-image FILE    .gif/.jpg/.bmp/.tif image sent inline; the HTML shows the\n"
    "                             Nth one as <img src=\"cid:message-root.N\"> (repeatable;\n"
    "                             attachments with such names then go inline too)\n"
    "      --body-format N        0 plain, 1 quoted-printable, 2 HTML, 3 enriched, 4 latin-1\n"
    "      --ehlo                 greet with EHLO instead of HELO\n"
    "  -u, --user NAME            log in (AUTH CRAM-MD5, LOGIN or PLAIN) as NAME; implies --ehlo\n"
    "      --password-file FILE   read the password from FILE (first line)\n"
    "      --password-env VAR     read the password from environment variable VAR\n"
    "                             (without either, the password is asked on the terminal)\n"
    "      --tls MODE             encrypt: starttls (upgrade the plain connection, or fail)\n"
    "                             or implicit (TLS from the first byte: give HOST:465);\n"
    "                             the server's certificate and name are verified\n"
    "      --ca-file FILE         trust the CAs in FILE (PEM) instead of the system's\n"
    "      --log FILE             write the diagnostic log to FILE\n"
    "      --timeout MS           connect and reply time-out in milliseconds\n"
    "  -q, --quiet                no progress bar\n"
    "  -h, --help                 show this help\n\n"
    "Exit status: 0 sent, 1 failed (the library's error code and text on standard error),\n"
    "2 usage error.\n";

// The POP3 counterpart of kSendUsage, to be kept in step with the option table and switch of Pop3
// in the same way.
const char kPop3Usage[] =
    "Usage: zem pop3 [OPTION]... COMMAND [ARGUMENT]...\n"
    "Work with the mailbox on a POP3 server.\n\n"
    "Commands:\n"
    "  count                      number of messages\n"
    "  list                       number and size of every message\n"
    "  uid [N]                    unique id of message N, or of every message\n"
    "  top N LINES                header and the first LINES body lines of message N\n"
    "  fetch N --dir DIR --attach-dir DIR [--raw] [--name FILE]\n"
    "                             download message N into DIR/FILE (N.eml by default),\n"
    "                             its attachments into the attachment directory\n"
    "  delete N                   delete message N\n\n"
    "Options:\n"
    "  -s, --server HOST[:PORT]   POP3 server (port 110 by default)\n"
    "  -u, --user NAME            user name\n"
    "      --password-file FILE   read the password from FILE (first line)\n"
    "      --password-env VAR     read the password from environment variable VAR\n"
    "                             (without either, the password is asked on the terminal)\n"
    "      --apop                 log in with APOP instead of USER/PASS\n"
    "      --tls MODE             encrypt: starttls (STLS: upgrade the plain connection, or fail)\n"
    "                             or implicit (TLS from the first byte: give HOST:995);\n"
    "                             the server's certificate and name are verified\n"
    "      --ca-file FILE         trust the CAs in FILE (PEM) instead of the system's\n"
    "      --log FILE             write the diagnostic log to FILE\n"
    "      --timeout MS           connect and reply time-out in milliseconds\n"
    "  -q, --quiet                no progress bar\n"
    "  -h, --help                 show this help\n\n"
    "Exit status: 0 done, 1 failed (the library's error code and text on standard error),\n"
    "2 usage error.\n";

// The options that both commands accept. An empty string or a 0 means "not given", and Setup then
// leaves the library's own setting alone. SplitServer later moves the port out of server into
// port.
struct Common {
    std::string server;
    int32_t port = 0;
    std::string user;
    std::string passwordFile;
    std::string passwordEnv;
    std::string logFile;
    int32_t timeout = 0;
    bool quiet = false;
    int32_t tlsMode = ZEM_TLS_OFF;
    std::string caFile;
};

// The value of --tls: false for an unknown mode.
bool ParseTlsMode(const char *text, int32_t &mode) {
    // The comparison is exact, case included, and mode keeps its value when the text is unknown.
    if (strcmp(text, "starttls") == 0) {
        mode = ZEM_TLS_STARTTLS;
    } else if (strcmp(text, "implicit") == 0) {
        mode = ZEM_TLS_IMPLICIT;
    } else {
        return false;
    }
    return true;
}

void Wipe(std::string &secret) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeros as dead
    // stores. The loop has to run before clear(), which sets the size to 0 and would leave nothing
    // to overwrite.
    volatile char *p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

// The library's text for `code`, without the trailing blanks and line ends some texts end in.
std::string ErrorText(int32_t code) {
    char text[512] = "";
    zemErrorText(kChannel, code, text, static_cast<int32_t>(sizeof text));
    // Trimming runs from the end, so "Refused \r\n" becomes "Refused" while blanks inside the text
    // stay. A text that is empty after trimming gets the placeholder below.
    size_t n = strlen(text);
    while (n > 0 && strchr(" \r\n", text[n - 1])) text[--n] = '\0';
    return text[0] ? text : "(no text)";
}

// Reports a library failure; a failed connect also names the system's reason (refused,
// unreachable), which the library keeps as the channel's socket code.
int Fail(int32_t code) {
    // The exit status is returned so that a caller can report and leave in one statement.
    fprintf(stderr, "zem: error %d: %s\n", code, ErrorText(code).c_str());
    // The socket code is looked at only for a failed connect, and only from -10000 down; a value
    // above that is not a socket error number.
    int32_t sockCode = zemStatistics(kChannel, ZEM_STAT_SOCK_CODE);
    if (code == ZEM_CONNECT_ERROR && sockCode <= kFirstSocketError)
        fprintf(stderr, "zem: socket error %d: %s\n", sockCode, ErrorText(sockCode).c_str());
    return kExitFailure;
}

// A file the library is going to read, checked before any server is contacted so that a
// typing error sends nothing and names the file.
bool CheckReadable(const std::string &path) {
    // Opening for reading is the whole test; nothing is read, and the library opens the file again
    // by itself later.
    FILE *f = fopen(path.c_str(), "rb");
    if (f) {
        fclose(f);
        return true;
    }
    fprintf(stderr, "zem: error %d: %s %s: %s\n", ZEM_CANNOT_OPEN_FILE,
            ErrorText(ZEM_CANNOT_OPEN_FILE).c_str(), path.c_str(), strerror(errno));
    return false;
}

// A usage error: the problem (getopt has already named a bad option) and where help is.
int Usage(const char *command, const char *problem) {
    // A null problem means that getopt_long has already printed its own message, so only the hint
    // follows.
    if (problem) fprintf(stderr, "zem: %s\n", problem);
    fprintf(stderr, "Try '%s --help' for more information.\n", command);
    return kExitUsage;
}

// Appends the whole file to out, which the callers pass in empty. The name "-" stands for standard
// input, for a password file as well as for the message text. On a read error the part read so far
// stays in out and the result is false.
bool ReadFile(const std::string &path, std::string &out) {
    FILE *f = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!f) return false;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and
    // must be asked before the stream is closed.
    bool ok = !ferror(f);
    if (f != stdin) fclose(f);
    return ok;
}

// The password never comes from the command line, where every user of the machine could
// read it: a file, an environment variable, or the terminal with echo off. Says why on failure.
bool ReadSecret(const Common &c, std::string &password) {
    // The sources are tried in a fixed order: file, environment variable, terminal. Send and Pop3
    // refuse the first two together, so the order never hides an option that was given.
    if (!c.passwordFile.empty()) {
        if (!ReadFile(c.passwordFile, password)) {
            fprintf(stderr, "zem: cannot read the password file %s: %s\n",
                    c.passwordFile.c_str(), strerror(errno));
            return false;
        }
        // Only the first line counts. A file holding "abc\r\nnote" gives "abc"; one without a line
        // end is taken whole.
        size_t end = password.find_first_of("\r\n");
        if (end != std::string::npos) password.resize(end);
        return true;
    }
    if (!c.passwordEnv.empty()) {
        // A variable that is set but empty is accepted as an empty password; only an unset one is
        // an error.
        const char *value = getenv(c.passwordEnv.c_str());
        if (!value) {
            fprintf(stderr, "zem: the environment variable %s is not set\n", c.passwordEnv.c_str());
            return false;
        }
        password = value;
        return true;
    }
    // The terminal is opened by name because standard input may be a pipe carrying the message
    // text.
    FILE *tty = fopen("/dev/tty", "r+");
    if (!tty) {
        fputs("zem: no password: use --password-file, --password-env or a terminal\n", stderr);
        return false;
    }
    fputs("Password: ", tty);
    // The prompt has no line end, so it could stay in the buffer; C also requires a flush between
    // writing to and reading from the same update stream.
    fflush(tty);
    termios saved{}, quiet{};
    // The old settings are put back only if they could be read; otherwise saved holds nothing but
    // zeros and echo is left as it was.
    bool restore = tcgetattr(fileno(tty), &saved) == 0;
    if (restore) {
        quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away input typed before echo went off, so stray keys do not become
        // part of the password.
        tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    // Room for 255 characters, well above kMaxPasswordChars, so that ReadPassword can still see
    // that an entry is too long.
    char line[256];
    bool ok = fgets(line, sizeof line, tty) != nullptr;
    if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line is ended here.
    fputs("\n", tty);
    fclose(tty);
    if (ok) {
        line[strcspn(line, "\r\n")] = '\0';
        password = line;
    }
    // The typed characters are still on the stack after the copy; the whole array is cleared, on
    // failure too, through volatile for the same reason as in Wipe.
    volatile char *p = line;
    for (size_t i = 0; i < sizeof line; ++i) p[i] = 0;
    return ok;
}

// The secret of ReadSecret, refused when the library would cut it to its bound (a log-in
// with a shortened password would fail with a misleading server refusal).
bool ReadPassword(const Common &c, std::string &password) {
    if (!ReadSecret(c, password)) return false;
    // The limit itself is allowed: 64 characters pass, 65 are refused. The refused secret is wiped
    // because the callers leave without doing so.
    if (password.size() <= kMaxPasswordChars) return true;
    fprintf(stderr, "zem: the password is longer than %zu characters\n", kMaxPasswordChars);
    Wipe(password);
    return false;
}

bool SplitServer(Common &c) {
    // The last colon separates the port: "mail:465" becomes server "mail" and port 465. Without a
    // colon the port stays 0, and Setup then sets none.
    size_t colon = c.server.rfind(':');
    if (colon == std::string::npos) return true;
    char *end = nullptr;
    long port = strtol(c.server.c_str() + colon + 1, &end, 10);
    // Trailing characters are refused ("mail:25x"), and so is an empty port: strtol gives 0 for
    // "mail:", which is below 1. The server string is changed only after this check.
    if (*end != '\0' || port < 1 || port > 65535) return false;
    c.port = static_cast<int32_t>(port);
    c.server.resize(colon);
    return true;
}

// The library wants each address in angle brackets; a bare mailbox gets them.
std::string AddressList(const std::vector<std::string> &entries) {
    // The entries "bob" and "Ann <ann>" become "<bob>,Ann <ann>". The comma is the separator,
    // which is why Send refuses a recipient that contains one. No entries give an empty string.
    std::string list;
    for (const std::string &e : entries) {
        if (!list.empty()) list += ',';
        list += e.find('<') == std::string::npos ? "<" + e + ">" : e;
    }
    return list;
}

// Draws "label [#####     ] 42%" on standard error when it is a terminal.
class Progress {
public:
    // A total of 0 disables the bar, which also keeps Show from dividing by zero. The label
    // pointer is stored as it is, so the text must outlive the object; the callers pass string
    // literals.
    Progress(const char *label, int64_t total, bool enabled)
        : label_(label), total_(total), enabled_(enabled && total > 0 && isatty(2)) {}
    void Show(int64_t done) {
        if (!enabled_) return;
        // The total may be an estimate, so a count beyond it shows as 100 instead of overrunning
        // the 40 cells of the bar.
        int percent = static_cast<int>(done >= total_ ? 100 : done * 100 / total_);
        // Drive calls this after each step; drawing only when the percentage changes limits the
        // output to about a hundred updates.
        if (percent == last_) return;
        last_ = percent;
        char bar[41];
        // Integer division rounds down: 42 percent fills 42 * 40 / 100 = 16 cells, and all 40 are
        // filled only at 100.
        int filled = percent * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : ' ';
        bar[40] = '\0';
        // The carriage return makes each drawing cover the one before, and the fixed width of the
        // number keeps the line length constant.
        fprintf(stderr, "\r%s [%s] %3d%%", label_, bar, percent);
    }
    // Ends the bar, full when the transfer succeeded.
    void Done(bool complete) {
        // A failed transfer leaves the bar where it stopped. The line is ended only if something
        // was drawn, so that an error message starts on a line of its own.
        if (complete) Show(total_);
        if (enabled_ && last_ >= 0) fputs("\n", stderr);
    }

private:
    const char *label_;
    int64_t total_;
    bool enabled_;
    // -1 is no possible percentage, so the first call draws even at 0 percent, and Done can tell
    // whether a bar was ever shown.
    int last_ = -1;
};

// What `bytes` of a file become in base64 lines of 76 characters and CR LF: 57 bytes a line.
int64_t Base64Size(int64_t bytes) { return bytes * 78 / 57; }

// Bytes of a send so far: text and encoded attachments.
int64_t BytesSent() { return zemStatistics(kChannel, ZEM_STAT_TOTAL_SENT); }

// Bytes of a download so far, measured like the message size (the library counts the
// decoded bytes of attachments).
int64_t BytesReceived() {
    return zemStatistics(kChannel, ZEM_STAT_BYTES_READ) +
           Base64Size(zemStatistics(kChannel, ZEM_STAT_ATTACH_BYTES_READ));
}

// Runs the armed operation to its end with zemDriver, showing `measure` on the progress bar.
int32_t Drive(int32_t armed, Progress *progress = nullptr, int64_t (*measure)() = nullptr) {
    // A negative value means that the operation could not be started; it is passed on without
    // stepping, so callers check one result for both kinds of failure.
    if (armed < 0) return armed;
    int32_t rc;
    // A positive result means there is more to do, 0 that the operation is complete, and a
    // negative one is the error code. Whoever passes a progress bar must pass measure too, since
    // it is called without a check.
    while ((rc = zemDriver(kChannel)) > 0) {
        if (progress) progress->Show(measure());
    }
    if (progress) progress->Done(rc == 0);
    return rc;
}

// Used only to estimate the total for the progress bar, so a file that cannot be opened or
// measured counts as 0 instead of being reported.
int64_t FileSize(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    return size < 0 ? 0 : size;
}

// Must succeed before either command connects. It returns 0 or an exit status that the caller
// passes straight on; portParam selects whether the port belongs to SMTP or POP3.
int Setup(Common &c, int32_t portParam) {
    int32_t rc = zemAttach(1);
    // One channel was asked for, so any result other than 1 is treated as an error code.
    if (rc != 1) return Fail(rc);
    if (!c.logFile.empty() && zemStringParam(kChannel, ZEM_LOG_FILE, c.logFile.c_str()) < 0) {
        fprintf(stderr, "zem: cannot create the log file %s\n", c.logFile.c_str());
        return kExitFailure;
    }
    if (c.port) zemIntegerParam(kChannel, portParam, c.port);
    zemTlsMode(kChannel, c.tlsMode);
    if (!c.caFile.empty()) zemTlsParam(kChannel, ZEM_TLS_CA_FILE, c.caFile.c_str());
    if (c.timeout > 0) {
        // The single --timeout value governs both waiting for a reply and connecting.
        zemIntegerParam(kChannel, ZEM_RESPONSE_WAIT, c.timeout);
        zemIntegerParam(kChannel, ZEM_CONNECT_WAIT, c.timeout);
    }
    // The stepping is done by Drive, which calls zemDriver in its own loop, so this is set before
    // the first operation is started.
    zemIntegerParam(kChannel, ZEM_AUTO_CALL, 0);
    return 0;
}

// The server answered the last POP3 command with "-ERR": says so with its reply line.
bool Pop3Refused(const char *request, int32_t message) {
    // A refusal is not an error to Drive, whose result can be 0 or above all the same. The callers
    // therefore check for a negative result first and ask here afterwards.
    if (zemStatistics(kChannel, ZEM_STAT_REPLY_CODE) == kPop3Positive) return false;
    // The buffer starts as zeros and the library is told one byte less than its size, so the last
    // byte stays a terminator.
    char reply[kReplyLineBytes] = "";
    zemDebug(kChannel, ZEM_DEBUG_LAST_REPLY, reply, static_cast<int32_t>(sizeof reply) - 1);
    reply[strcspn(reply, "\r\n")] = '\0';
    fprintf(stderr, "zem: the server refused to %s message %d: %s\n", request, message, reply);
    return true;
}

bool ParseNumber(const char *text, int32_t &value) {
    char *end = nullptr;
    // strtol sets errno only on failure, so an old value has to be cleared for the test below to
    // mean anything.
    errno = 0;
    long v = strtol(text, &end, 10);
    // This refuses an empty text (end == text), trailing characters such as "12x" and values
    // outside the range. The lower bound is -2147483647, so the smallest int32_t is refused. The
    // value is written only on success.
    if (errno || end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// A message text held in memory. The library reads a text that begins with '@' as the path
// of a file, so such a text is written to a private temporary file and sent from there.
class MessageText {
public:
    // The file is removed when the object goes out of scope, so the object has to live until the
    // send is over; in Send it is a local of the whole function.
    ~MessageText() {
        if (!tempPath_.empty()) unlink(tempPath_.c_str());
    }
    // The argument for zemSendEmail; "" when the temporary file could not be written.
    std::string Argument(const std::string &text) {
        // Any other text, the empty one included, is passed on unchanged. An empty result is thus
        // a failure only if the text was not empty, which is what Send tests.
        if (text.empty() || text[0] != '@') return text;
        const char *dir = getenv("TMPDIR");
        std::string pattern = std::string(dir && dir[0] ? dir : "/tmp") + "/zem-text-XXXXXX";
        // mkstemp writes the final name over the X characters, so it needs a writable,
        // null-terminated copy of the pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) return "";
        // The path is recorded before the write, so the destructor removes the file even if
        // writing fails.
        tempPath_ = name.data();
        // A short write counts as a failure, since the message would otherwise be sent cut off.
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // close stands first in the condition so that it runs even when the write has failed; its
        // own failure also makes the result false.
        ok = close(fd) == 0 && ok;
        return ok ? "@" + tempPath_ : "";
    }

private:
    // Empty as long as no temporary file was created; the destructor relies on that.
    std::string tempPath_;
};

bool IsImageName(const std::string &name) {
    static const char *const kSuffixes[] = {".gif", ".bmp", ".tif", ".jpg"};
    // The name needs at least one character before the suffix: "a.gif" passes, ".gif" does not.
    // The check also keeps the subtraction below from going under zero. Case is ignored, and
    // ".jpeg" is not accepted.
    if (name.size() <= 4) return false;
    for (const char *suffix : kSuffixes)
        if (strcasecmp(name.c_str() + name.size() - 4, suffix) == 0) return true;
    return false;
}

// Works in stages whose order matters: options are parsed and checked without side effects, then
// the password is read, the channel set up, the files checked and the settings made, and only then
// is the server contacted. A mistake in the command line or a missing file therefore costs no
// connection.
int Send(int argc, char **argv) {
    Common c;
    std::vector<std::string> to, cc, bcc, attachments, images;
    std::string from, replyTo, subject, text, textFile, html, altFile;
    bool haveText = false, ehlo = false;
    // -1 means that no format was given: an HTML message then gets format 2, and any other message
    // leaves the library's setting alone.
    int32_t bodyFormat = -1;
    // The values start at 256, above any character, so that they cannot collide with the letters
    // getopt_long returns for short options.
    enum { kReplyTo = 256, kTextFile, kHtml, kAlt, kBodyFormat, kEhlo, kPwFile, kPwEnv, kLog,
           kTimeout, kTls, kCaFile };
    static const option longs[] = {
        {"server", required_argument, nullptr, 's'}, {"from", required_argument, nullptr, 'f'},
        {"reply-to", required_argument, nullptr, kReplyTo},
        {"to", required_argument, nullptr, 't'}, {"cc", required_argument, nullptr, 'c'},
        {"bcc", required_argument, nullptr, 'b'}, {"subject", required_argument, nullptr, 'S'},
        {"text", required_argument, nullptr, 'm'},
        {"text-file", required_argument, nullptr, kTextFile},
        {"html", required_argument, nullptr, kHtml}, {"alt-text", required_argument, nullptr, kAlt},
        {"attach", required_argument, nullptr, 'a'},
        {"inline-image", required_argument, nullptr, 'i'},
        {"body-format", required_argument, nullptr, kBodyFormat},
        {"ehlo", no_argument, nullptr, kEhlo}, {"user", required_argument, nullptr, 'u'},
        {"password-file", required_argument, nullptr, kPwFile},
        {"password-env", required_argument, nullptr, kPwEnv},
        {"log", required_argument, nullptr, kLog}, {"timeout", required_argument, nullptr, kTimeout},
        {"tls", required_argument, nullptr, kTls}, {"ca-file", required_argument, nullptr, kCaFile},
        {"quiet", no_argument, nullptr, 'q'}, {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "s:f:t:c:b:S:m:a:i:u:qh", longs, nullptr)) != -1) {
        switch (opt) {
            case 's': c.server = optarg; break;
            case 'f': from = optarg; break;
            case kReplyTo: replyTo = optarg; break;
            case 't': to.push_back(optarg); break;
            case 'c': cc.push_back(optarg); break;
            case 'b': bcc.push_back(optarg); break;
            case 'S': subject = optarg; break;
            // The flag is needed because an empty text is valid: with -m "" an empty message is
            // sent, while without the option standard input is read.
            case 'm': text = optarg; haveText = true; break;
            case kTextFile: textFile = optarg; break;
            case kHtml: html = optarg; break;
            case kAlt: altFile = optarg; break;
            case 'a': attachments.push_back(optarg); break;
            case 'i': images.push_back(optarg); break;
            case kBodyFormat:
                if (!ParseNumber(optarg, bodyFormat) || bodyFormat < 0)
                    return Usage(kSendCommand, "bad --body-format");
                break;
            case kEhlo: ehlo = true; break;
            case 'u': c.user = optarg; break;
            case kPwFile: c.passwordFile = optarg; break;
            case kPwEnv: c.passwordEnv = optarg; break;
            case kLog: c.logFile = optarg; break;
            case kTimeout:
                if (!ParseNumber(optarg, c.timeout) || c.timeout <= 0)
                    return Usage(kSendCommand, "bad --timeout");
                break;
            case kTls:
                if (!ParseTlsMode(optarg, c.tlsMode)) return Usage(kSendCommand, "bad --tls");
                break;
            case kCaFile: c.caFile = optarg; break;
            case 'q': c.quiet = true; break;
            case 'h': fputs(kSendUsage, stdout); return 0;
            default: return Usage(kSendCommand, nullptr);
        }
    }
    if (optind != argc) return Usage(kSendCommand, "unexpected argument");
    if (c.server.empty() || from.empty() || to.empty())
        return Usage(kSendCommand, "--server, --from and --to are required");
    if (!SplitServer(c)) return Usage(kSendCommand, "bad port in --server");
    if (!c.passwordFile.empty() && !c.passwordEnv.empty())
        return Usage(kSendCommand, "give either --password-file or --password-env");
    if (!html.empty() && (haveText || !textFile.empty()))
        return Usage(kSendCommand, "--html takes its plain alternative from --alt-text");
    if (haveText && !textFile.empty()) return Usage(kSendCommand, "--text and --text-file exclude each other");
    // AddressList joins the entries with commas, so one inside an entry would split it into two
    // recipients.
    for (const std::vector<std::string> *list : {&to, &cc, &bcc})
        for (const std::string &entry : *list)
            if (entry.find(',') != std::string::npos)
                return Usage(kSendCommand, "a recipient may not contain ','; give one per option");
    for (const std::string &image : images)
        if (!IsImageName(image))
            return Usage(kSendCommand, "--inline-image takes a .gif, .jpg, .bmp or .tif file");
    // Images go before the other attachments, so the Nth --inline-image keeps number N in its cid
    // even when attachments with image names go inline too.
    std::vector<std::string> parts = images;
    parts.insert(parts.end(), attachments.begin(), attachments.end());
    for (const std::string &part : parts)
        if (part.find(kAttachSeparator) != std::string::npos)
            return Usage(kSendCommand, "bad character in an attachment");
    // A log-in needs EHLO, since AUTH is an SMTP extension and HELO does not announce extensions.
    if (!c.user.empty()) ehlo = true;

    // The password is read only after the usage checks, so a mistyped option does not first make
    // the user answer a prompt. Without a user name no password is read at all.
    std::string password;
    if (!c.user.empty() && !ReadPassword(c, password)) return kExitFailure;
    if (int rc = Setup(c, ZEM_SMTP_PORT)) return rc;

    // The message argument: the text itself, or "@path" for a file the library reads.
    MessageText memoryText;
    std::string message;
    if (!html.empty()) {
        if (!CheckReadable(html)) return kExitFailure;
        message = "@" + html;
        // HTML gets format 2 only if none was given; an explicit --body-format is kept.
        if (bodyFormat < 0) bodyFormat = 2;
    } else if (!textFile.empty() && textFile != "-") {
        if (!CheckReadable(textFile)) return kExitFailure;
        message = "@" + textFile;
    } else {
        // Standard input is read when neither --text nor a real file was given, which covers
        // --text-file - as well.
        if (!haveText && !ReadFile("-", text)) {
            fprintf(stderr, "zem: cannot read the message text from standard input\n");
            return kExitFailure;
        }
        message = memoryText.Argument(text);
        if (message.empty() && !text.empty()) {
            fprintf(stderr, "zem: cannot write a temporary file for the message text\n");
            return kExitFailure;
        }
    }
    std::string altText;
    // Unlike the message file, the alternative text is read into memory here, because the library
    // receives it as a string and not as a path.
    if (!altFile.empty() && (!CheckReadable(altFile) || !ReadFile(altFile, altText)))
        return kExitFailure;
    // For FILE|NAME only the part before '|' is a path. Without a '|', find gives npos and substr
    // returns the whole string.
    for (const std::string &part : parts)
        if (!CheckReadable(part.substr(0, part.find('|')))) return kExitFailure;

    if (bodyFormat >= 0) zemIntegerParam(kChannel, ZEM_BODY_FORMAT, bodyFormat);
    zemIntegerParam(kChannel, ZEM_INLINE_IMAGES, images.empty() ? 0 : 1);
    zemIntegerParam(kChannel, ZEM_ATTACH_SEPARATOR, kAttachSeparator);
    if (ehlo) zemIntegerParam(kChannel, ZEM_USE_EHLO, 1);
    if (!c.user.empty()) zemStringParam(kChannel, ZEM_USER_NAME, c.user.c_str());
    if (!password.empty()) zemStringParam(kChannel, ZEM_SMTP_PASSWORD, password.c_str());
    // Nothing below needs the password, so the tool's copy goes as soon as the setting is made,
    // before the connection is opened.
    Wipe(password);
    if (!altText.empty()) zemStringParam(kChannel, ZEM_ALT_TEXT, altText.c_str());

    std::string attachList;
    // The expected size for the progress bar: the file's size for "@path", otherwise the length of
    // the text. An empty message is harmless here, because message[0] is then the terminating
    // null.
    int64_t total = message[0] == '@' ? FileSize(message.substr(1)) : (int64_t)message.size();
    for (const std::string &p : parts) {
        if (!attachList.empty()) attachList += kAttachSeparator;
        attachList += p;
        // Attachments are counted at their encoded size, because that is what BytesSent measures:
        // a file of 5700 bytes adds 5700 * 78 / 57 = 7800.
        total += Base64Size(FileSize(p.substr(0, p.find('|'))));
    }

    // The connection is driven to its end first, without a bar, because its steps move no message
    // bytes.
    int32_t rc = Drive(zemSmtpConnect(kChannel, c.server.c_str(), from.c_str(),
                                      replyTo.empty() ? nullptr : replyTo.c_str()));
    if (rc < 0) return Fail(rc);
    // The joined lists are kept in named strings, so the pointers taken from them stay valid while
    // Drive steps through the send.
    std::string toList = AddressList(to), ccList = AddressList(cc), bccList = AddressList(bcc);
    Progress progress("sending", total, !c.quiet);
    rc = Drive(zemSendEmail(kChannel, toList.c_str(), ccList.c_str(), bccList.c_str(),
                            subject.c_str(), message.c_str(), attachList.c_str()),
               &progress, BytesSent);
    int status = 0;
    if (rc < 0) {
        // The failure is reported before the channel is closed, because Fail reads the channel's
        // socket code.
        status = Fail(rc);
    } else if (zemStatistics(kChannel, ZEM_STAT_RCPT_COUNT) == 0) {
        fprintf(stderr, "zem: every recipient was refused; nothing was sent\n");
        status = kExitFailure;
    }
    // The session is closed after a failed send too. The result is ignored, so that a problem
    // while closing does not change the status of the message itself.
    Drive(zemClose(kChannel));
    return status;
}

// The text of a POP3 reply held in a buffer, for standard output: without its status line
// ("+OK ..."), a final "." line or the byte-stuffing dot (RFC 1939 section 3), with LF line
// ends. A single-line reply ("+OK 1 uid") keeps what follows the status.
void PrintReplyText(const char *text, size_t length, bool multiline) {
    std::string all(text, length);
    size_t at = 0;
    // A text without a "+OK" status is printed from its first character.
    if (all.compare(0, 3, "+OK") == 0) {
        size_t end = all.find('\n');
        if (!multiline) {
            // For "+OK 1 uid" the search starts behind the status, at index 3, and stops at the
            // "1", so "1 uid" is printed. A bare "+OK" prints nothing.
            at = all.find_first_not_of(' ', 3);
            if (at == std::string::npos) at = all.size();
        } else {
            at = end == std::string::npos ? all.size() : end + 1;
        }
    }
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A last line without a line end is still printed; at then moves to the end of the text
        // and stops the loop.
        at = end == std::string::npos ? all.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The test for the final "." must come before the dot is removed. A stuffed ".." is then
        // printed as "." and does not end the text, and the real end marker is not printed as an
        // empty line.
        if (multiline && line == ".") break;
        if (multiline && line[0] == '.') line.erase(0, 1);
        printf("%s\n", line.c_str());
    }
}

// Follows the same stages as Send: parse, check, read the password, set up, connect. It then runs
// one command and closes the session. The commands leave their result in rc, and a negative one is
// reported in a single place near the end.
int Pop3(int argc, char **argv) {
    Common c;
    std::string dir, attachDir, name;
    bool apop = false, raw = false;
    enum { kPwFile = 256, kPwEnv, kApop, kLog, kTimeout, kDir, kAttachDir, kRaw, kName, kTls,
           kCaFile };
    static const option longs[] = {
        {"server", required_argument, nullptr, 's'}, {"user", required_argument, nullptr, 'u'},
        {"password-file", required_argument, nullptr, kPwFile},
        {"password-env", required_argument, nullptr, kPwEnv},
        {"apop", no_argument, nullptr, kApop}, {"log", required_argument, nullptr, kLog},
        {"timeout", required_argument, nullptr, kTimeout},
        {"dir", required_argument, nullptr, kDir},
        {"attach-dir", required_argument, nullptr, kAttachDir},
        {"raw", no_argument, nullptr, kRaw}, {"name", required_argument, nullptr, kName},
        {"tls", required_argument, nullptr, kTls}, {"ca-file", required_argument, nullptr, kCaFile},
        {"quiet", no_argument, nullptr, 'q'}, {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "s:u:qh", longs, nullptr)) != -1) {
        switch (opt) {
            case 's': c.server = optarg; break;
            case 'u': c.user = optarg; break;
            case kPwFile: c.passwordFile = optarg; break;
            case kPwEnv: c.passwordEnv = optarg; break;
            case kApop: apop = true; break;
            case kLog: c.logFile = optarg; break;
            case kTimeout:
                if (!ParseNumber(optarg, c.timeout) || c.timeout <= 0)
                    return Usage(kPop3Command, "bad --timeout");
                break;
            case kTls:
                if (!ParseTlsMode(optarg, c.tlsMode)) return Usage(kPop3Command, "bad --tls");
                break;
            case kCaFile: c.caFile = optarg; break;
            case kDir: dir = optarg; break;
            case kAttachDir: attachDir = optarg; break;
            case kRaw: raw = true; break;
            case kName: name = optarg; break;
            case 'q': c.quiet = true; break;
            case 'h': fputs(kPop3Usage, stdout); return 0;
            default: return Usage(kPop3Command, nullptr);
        }
    }
    // getopt_long has moved past the options, so what is left is the command and its arguments.
    std::vector<std::string> args(argv + optind, argv + argc);
    if (args.empty()) return Usage(kPop3Command, "no command");
    const std::string command = args[0];
    // A uid command without a number leaves n at -1, which is passed to the library to ask for
    // every message and later marks the reply as multi-line.
    int32_t n = -1, lines = 0;
    // The counts include the command word: "top 3 10" has three, "fetch 3" two, "count" one. For
    // uid the number is optional, so both one and two are accepted.
    size_t wanted = command == "top" ? 3 : (command == "fetch" || command == "delete") ? 2 : 1;
    if (command == "uid" && args.size() == 2) wanted = 2;
    if (command != "count" && command != "list" && command != "uid" && command != "top" &&
        command != "fetch" && command != "delete")
        return Usage(kPop3Command, "unknown command");
    if (args.size() != wanted) return Usage(kPop3Command, "wrong number of arguments");
    // POP3 numbers messages from 1, so 0 and negative numbers are refused here; that also keeps a
    // user from typing the internal -1.
    if (wanted >= 2 && (!ParseNumber(args[1].c_str(), n) || n < 1))
        return Usage(kPop3Command, "bad message number");
    if (wanted == 3 && (!ParseNumber(args[2].c_str(), lines) || lines < 0))
        return Usage(kPop3Command, "bad line count");
    if (command == "fetch" && (dir.empty() || attachDir.empty()))
        return Usage(kPop3Command, "fetch needs --dir and --attach-dir");
    if (c.server.empty() || c.user.empty()) return Usage(kPop3Command, "--server and --user are required");
    if (!SplitServer(c)) return Usage(kPop3Command, "bad port in --server");
    if (!c.passwordFile.empty() && !c.passwordEnv.empty())
        return Usage(kPop3Command, "give either --password-file or --password-env");

    std::string password;
    if (!ReadPassword(c, password)) return kExitFailure;
    if (int rc = Setup(c, ZEM_POP3_PORT)) return rc;
    if (apop) zemIntegerParam(kChannel, ZEM_USE_APOP, 1);
    // The password goes straight to the connect call and is needed while Drive logs in. It is
    // wiped right after that, before the result is examined, so the failure path is covered as
    // well.
    int32_t rc = Drive(zemPop3Connect(kChannel, c.server.c_str(), c.user.c_str(), password.c_str()));
    Wipe(password);
    if (rc < 0) return Fail(rc);

    // The library does not recognise "-ERR" as the answer to TOP or RETR and would wait for
    // message lines until the time-out (after creating the message file): LIST tells first
    // whether the message exists.
    int32_t size = 0;
    if (command == "top" || command == "fetch") {
        rc = Drive(zemGetEmailSize(kChannel, n));
        if (rc < 0) return Fail(rc);
        if (Pop3Refused("list", n)) return kExitFailure;
        // The size is also the total for the progress bar of fetch.
        size = zemStatistics(kChannel, ZEM_STAT_MESSAGE_SIZE);
    }

    int status = 0;
    if (command == "count" || command == "list") {
        // The list command needs the count as well, as the upper end of its loop over the
        // messages.
        rc = Drive(zemGetEmailCount(kChannel));
        int32_t count = zemStatistics(kChannel, ZEM_STAT_MESSAGE_COUNT);
        if (rc >= 0 && command == "count") printf("%d\n", count);
        // rc is part of the condition, so the first failure ends the list; the lines already
        // printed stay, and the error is reported below.
        for (int32_t m = 1; rc >= 0 && command == "list" && m <= count; ++m) {
            rc = Drive(zemGetEmailSize(kChannel, m));
            if (rc >= 0) printf("%d %d\n", m, zemStatistics(kChannel, ZEM_STAT_MESSAGE_SIZE));
        }
    } else if (command == "uid" || command == "top") {
        std::vector<char> buffer(kReplyBufferBytes);
        // One byte less than the buffer holds: the vector starts out filled with zeros, so the
        // last byte remains a terminator for the string functions used on it.
        int32_t bufferSize = static_cast<int32_t>(buffer.size()) - 1;
        rc = Drive(command == "uid" ? zemGetEmailUID(kChannel, n, buffer.data(), bufferSize)
                                    : zemGetEmailLines(kChannel, n, lines, buffer.data(), bufferSize));
        // The length comes from the library and is used only if it lies between 0 and bufferSize.
        int32_t length = zemStatistics(kChannel, ZEM_STAT_BUFFER_LENGTH);
        // The UIDL reply goes into the buffer as it comes, "-ERR" included.
        if (rc >= 0 && length >= 4 && length <= bufferSize && strncmp(buffer.data(), "-ERR", 4) == 0) {
            // Cut at the line end, so that the server's refusal fits into the one-line message.
            buffer[strcspn(buffer.data(), "\r\n")] = '\0';
            fprintf(stderr, "zem: the server refused to give the unique id of message %d: %s\n", n,
                    buffer.data());
            status = kExitFailure;
        } else if (rc >= 0 && length >= 0 && length <= bufferSize) {
            // Only "uid N" has a single-line reply; "top" and "uid" without a number are
            // multi-line and need the status line, dots and end marker handled.
            PrintReplyText(buffer.data(), static_cast<size_t>(length), command == "top" || n < 0);
        }
    } else if (command == "fetch") {
        if (raw) zemIntegerParam(kChannel, ZEM_DECODER_STATE, 1);
        // Without --name, message 7 is saved as "7.eml".
        if (name.empty()) name = std::to_string(n) + ".eml";
        Progress progress("receiving", size, !c.quiet);
        rc = Drive(zemGetEmailFile(kChannel, n, name.c_str(), dir.c_str(), attachDir.c_str()),
                   &progress, BytesReceived);
        if (rc >= 0) {
            char names[kSavedNamesBytes] = "";
            zemDebug(kChannel, ZEM_DEBUG_SAVED_NAMES, names, static_cast<int32_t>(sizeof names) - 1);
            printf("saved %s/%s\n", dir.c_str(), name.c_str());
            // The list stays empty when the message had no attachments to save, and the line is
            // then left out.
            if (names[0]) printf("attachments: %s\n", names);
        }
    } else if (command == "delete") {
        rc = Drive(zemDeleteEmail(kChannel, n));
        // A refused deletion leaves rc without an error, so the reply code has to be checked as
        // well, or the command would report success.
        if (rc >= 0 && Pop3Refused("delete", n)) status = kExitFailure;
    }
    if (rc < 0) status = Fail(rc);
    // By RFC 1939 a server removes messages marked as deleted only when the session ends with
    // QUIT, so the close is driven to its end here instead of just leaving.
    Drive(zemClose(kChannel));
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    const char *usage =
        "Usage: zem send [OPTION]...    send a message (zem send --help)\n"
        "       zem pop3 [OPTION]... COMMAND    work with a POP3 mailbox (zem pop3 --help)\n";
    if (argc < 2) {
        // A missing command is an error, so the text goes to standard error with status 2; when
        // help is asked for, the same text goes to standard output with status 0.
        fputs(usage, stderr);
        return kExitUsage;
    }
    std::string verb = argv[1];
    if (verb == "--help" || verb == "-h") {
        fputs(usage, stdout);
        return 0;
    }
    if (verb != "send" && verb != "pop3") return Usage("zem", "unknown command");
    // getopt names the command in its messages: "zem send: unrecognized option ...".
    char sendName[] = "zem send", pop3Name[] = "zem pop3";
    // argv holds pointers to writable characters, hence the arrays instead of literals; being
    // locals of main they outlive the call below. Passing argc - 1 and argv + 1 makes this entry
    // the program name, and getopt starts with the argument after it.
    argv[1] = verb == "send" ? sendName : pop3Name;
    int status = verb == "send" ? Send(argc - 1, argv + 1) : Pop3(argc - 1, argv + 1);
    // Runs however the command ended, after a usage error as well, so the early returns in Send
    // and Pop3 need no release of their own.
    zemRelease();
    return status;
}
