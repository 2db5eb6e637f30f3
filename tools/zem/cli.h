// The pieces of the `zem` tool shared by its commands: exit codes, the common options and
// their one parser, accounts, the library session and the output helpers.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zemcli {

// Exit codes of sysexits.h, as other mail programs use them.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;        // the command was used wrongly
constexpr int kExitDataErr = 65;      // bad input data: an address, a message
constexpr int kExitNoInput = 66;      // an input file or directory is missing or unreadable
constexpr int kExitUnavailable = 69;  // the server cannot be reached or refused for good
constexpr int kExitSoftware = 70;     // a library failure the tool did not expect
constexpr int kExitCantCreate = 73;   // an output file or directory cannot be written
constexpr int kExitTempFail = 75;     // a time-out, a dropped connection, a 4xx reply
constexpr int kExitProtocol = 76;     // the server spoke something unexpected
constexpr int kExitNoPerm = 77;       // log-in refused, certificate not trusted
constexpr int kExitSignalBase = 128;  // stopped by signal N (SIGINT, SIGTERM, SIGHUP): 128 + N

constexpr int32_t kChannel = 0;
// A reply line as zemDebug gives it (ZEM_DEBUG_LAST_REPLY).
constexpr size_t kReplyLineBytes = 1100;
constexpr int32_t kDefaultSmtpPort = 25;
constexpr int32_t kDefaultPop3Port = 110;
constexpr int32_t kDefaultImapPort = 143;

// What several commands share: server, credentials, TLS, output.
struct Common {
    std::string server;            // host name or address, without the port
    int32_t port = 0;              // 0: the protocol's default
    std::string user;
    std::string passwordFile;
    std::string passwordEnv;
    std::string passwordCommand;   // from an account
    std::string password;          // from an account or ~/.netrc
    std::string oauthTokenFile;    // --oauth-token-file or an account's oauth-token-file
    std::string oauthTokenCommand; // --oauth-token-command or an account's oauth-token-command
    std::string from;              // an account's sender
    std::string logFile;           // "-" and "/dev/stderr": standard error
    int32_t timeoutMs = 0;         // 0: the library's defaults
    bool quiet = false;
    bool verbose = false;
    int32_t tlsMode = 0;
    bool tlsGiven = false;
    std::string caFile;
    std::string clientCert;        // --client-cert or an account's client-cert
    std::string clientKey;         // --client-key or an account's client-key
    std::string dsnNotify;         // --dsn-notify or an account's dsn-notify
    std::string dsnRet;            // --dsn-ret or an account's dsn-ret
    std::string config;            // --config FILE
    std::string account;           // --account NAME
    bool pop3 = false;             // which host and port of an account to use
    bool imap = false;             // imap-host and imap-port of an account
    std::string dir;               // an account's dir: where fetch saves messages
    std::string attachDir;         // an account's attach-dir
    int keep = -1;                 // an account's keep: 1 on, 0 off (fetch deletes), -1 not given
    std::string proxy;             // --proxy URL or an account's proxy: socks5://... or http://...
};

// ---- options.cpp: the one parser of the common options ----------------------------------

// What a command's own option handler returns to go on with the next option.
constexpr int kNextOption = -1;
// Parses the command line: the common options into `c`, the command's own (`ownShorts`
// after any '+', `ownLongs`) through `own`, which returns kNextOption or an exit code.
// kNextOption when every option was read (optind is at the first argument), else the exit
// code (a usage error already reported, or 0 after --help).
int ParseOptions(int argc, char **argv, const char *ownShorts, const std::vector<option> &ownLongs,
                 Common &c, const char *command, const std::function<int(int opt, const char *arg)> &own);
// After parsing: the account and ~/.netrc filled in, HOST:PORT split, the password sources
// checked. 0 or an exit code (reported).
int FinishCommon(Common &c, const char *command, bool needUser);
// The help lines of the common options, for a protocol whose implicit-TLS port is
// `implicitTlsPort`.
void PrintCommonHelp(FILE *to, int32_t implicitTlsPort);
// Reports a usage problem and where help is; kExitUsage.
int Usage(const char *command, const char *problem);
bool ParseNumber(const char *text, int32_t &value);
// Seconds with an optional fraction ("2.5") as milliseconds; false when not a positive
// number of at most a day.
bool ParseSeconds(const char *text, int32_t &ms);
// Milliseconds as seconds the way --timeout takes them ("1.5").
std::string SecondsText(int32_t ms);
// The version line of --version.
std::string VersionText();

// ---- accounts.cpp: ~/.config/zem/config and ~/.netrc ------------------------------------

// Applies the account named `name` (or the default one when empty) of `path` (or the
// standard config file when empty) to `c`, filling only what the command line left empty.
// 0 or an exit code (reported). A missing standard file is no error.
int ApplyAccount(Common &c, const std::string &path, const std::string &name);
// The login and password for `host` in ~/.netrc ($NETRC when set); false when none.
// Fills `user` only when it is empty and the entry names one. Refuses (with a message and
// `status` set) a file that others can read.
bool NetrcLookup(const std::string &host, std::string &user, std::string &password, int &status);
// The password for the log-in: --password-file, --password-env, an account's
// password-command or password, ~/.netrc, or the terminal with echo off. 0 or an exit code
// (reported); a password longer than the library keeps is refused.
int ObtainPassword(const Common &c, std::string &password);
// True when an OAuth 2.0 token source is given: the log-in then uses the token.
bool UsesOauth(const Common &c);
// What the log-in needs: the OAuth 2.0 token (the first line of --oauth-token-file or of
// what --oauth-token-command prints) when a token source is given, else the password as
// ObtainPassword finds it. 0 or an exit code (reported).
int ObtainCredentials(const Common &c, std::string &password, std::string &token);
// The directory for the tool's state ($XDG_STATE_HOME/zem or ~/.local/state/zem), created.
std::string StateDirectory();

// ---- files.cpp ----------------------------------------------------------------------------

bool ReadFile(const std::string &path, std::string &out);
// A regular file that can be read: true, else reports it with the path and sets `status`.
bool CheckInputFile(const std::string &path, const char *what, int &status);
// An existing directory this process can write into: true, else reports it and sets `status`.
bool CheckOutputDir(const std::string &path, const char *what, int &status);
// Writes `bytes` to `path` through a temporary file of its own (mode 0600) renamed over
// it; false on failure.
bool WriteFileAtomically(const std::string &path, const std::string &bytes);
// Creates `path` for writing, mode 0600, only when nothing is there: the descriptor, or -1
// with errno (EEXIST for a file, a symbolic link or a FIFO under that name).
int CreateExclusive(const std::string &path);
// The longest file name Linux takes (NAME_MAX), in bytes.
constexpr size_t kMaxNameBytes = 255;
// How far " (N)" counts before a name is given up.
constexpr int kMaxNumberedCopies = 9999;
// `name` with " (N)" before its extension for N of 2 and more ("1.eml", "1 (2).eml"),
// cut at a character boundary to stay within kMaxNameBytes.
std::string NumberedName(const std::string &name, int number);
// `name` as the tool names a file: bidirectional control characters left out, and a first
// '.' or '-' (or nothing at all) made '_'.
std::string SafeFileName(const std::string &name);
// Moves `from` into `dir` as `name`, or as `name (2)`, `name (3)` ... when that exists:
// never replaces anything. True with the name used in `used`; false with errno.
bool MoveWithoutReplacing(const std::string &from, const std::string &dir, const std::string &name,
                          std::string &used);
// Removes a file, or a directory with the files in it; what cannot be removed stays.
void RemovePath(const std::string &path);
void Wipe(std::string &secret);

// ---- output.cpp ---------------------------------------------------------------------------

// The library's text for `code`, without trailing blanks and line ends.
std::string ErrorText(int32_t code);
// Reports a failed library operation on `what` (e.g. "connect", "send") naming the server,
// with hints; the exit code it maps to.
int Fail(int32_t code, const Common &c, const char *what);
// The exit code for library code `code` (with the last reply code for server refusals).
int ExitCodeFor(int32_t code);

// Draws "label [#####     ] 42%" on standard error when it is a terminal.
class Progress {
public:
    Progress(const char *label, int64_t total, bool enabled);
    void Show(int64_t done);
    // Ends the bar, full when the transfer succeeded.
    void Done(bool complete);

private:
    const char *label_;
    int64_t total_;
    bool enabled_;
    int last_ = -1;
};

// ---- session.cpp: one channel of the library -----------------------------------------------

// Attaches one channel and applies the common settings (log, port, TLS, time-outs, the text
// defaults). 0 or an exit code (reported).
int OpenSession(const Common &c, int32_t portParam);
// Closes the connection, ends -v output and releases the library.
void CloseSession();
// Obtains the credentials, opens the session (the port in `portParam`), gives the library
// an OAuth 2.0 token, and logs in through `connect` with the password (wiped after). 0, or
// an exit code (reported; the session closed): `refused`, the server's refusal, exits 77.
int LogIn(const Common &c, int32_t portParam, int32_t refused,
          const std::function<int32_t(const std::string &password)> &connect);
// Runs the armed operation to its end, showing `measure` on `progress`; the library's
// result.
int32_t Drive(int32_t armed, Progress *progress = nullptr, int64_t (*measure)() = nullptr);

// SIGINT, SIGTERM and SIGHUP end the tool at once, even while the library waits for a
// server, with kExitSignalBase + the signal's number and without QUIT (so the server commits no deletion); the
// registered files, and directories with the files in them, are removed first.
void RemoveOnSignal(const std::string &path);
void KeepOnSignal(const std::string &path);
// Held while partial files become final ones, so that a signal finds either the partial
// files (and removes them) or the final ones (and keeps them).
class FinalStep {
public:
    FinalStep();
    ~FinalStep();
    FinalStep(const FinalStep &) = delete;
    FinalStep &operator=(const FinalStep &) = delete;
};

// ---- pop3.cpp: the downloads that `zem pop3 fetch` and `zem imap fetch` share ----------------

// What a fetch asks for: where to, which messages, raw or decoded, and what becomes of them.
struct FetchRequest {
    std::string dir, attachDir, name, uid;
    bool raw = false, all = false, fresh = false, deleteAfter = false;
    bool keep = false;  // --keep: no deletion, whatever the account says
};

// The files of one message's download. Until the message is complete they live in private
// directories the tool made, so that no name in the user's directories is touched (a file,
// a symbolic link or a FIFO under N.eml.part is left alone), and they are then moved to
// names that did not exist.
struct Download {
    std::string work;        // DIR/.zem-XXXXXX: the message file while it comes
    std::string message;     // work/message.eml: the message file to publish
    std::string raw;         // work/retr.raw: the library's raw download (--raw)
    std::string tempAttach;  // ATTACHDIR/.zem-XXXXXX: the attachments while they come
    std::string final;       // DIR/NAME or DIR/NAME (N): where the message went
    std::vector<std::string> attachments;  // where its attachments went, in message order
};
// The lines of a reply held in a buffer: CR LF or LF ends, without a "+OK" status line when
// `skipStatus`.
std::vector<std::string> ReplyLines(const std::string &all, bool skipStatus);
// A unique id (or a user or server name) as part of a file name: only letters, digits,
// '-' and '_'.
std::string FileNameOf(const std::string &uid);
// The non-empty lines of a state file; none when it cannot be read.
std::set<std::string> LoadSeen(const std::string &path);
// `dir` without its trailing slashes.
std::string WithoutSlash(std::string dir);
// The bytes the channel has received, for a Progress.
int64_t BytesReceived();
// Makes the private directories of a download in `dir` and `attachDir` (none for the
// attachments of a raw one). 0, or an exit code (reported; nothing left behind).
int PrepareDownload(Download &d, const FetchRequest &f, const std::string &dir, const std::string &attachDir);
// Publishes a complete download (d.message complete): its attachments, then the message
// file under `name` in `dir`, or under "name (2)" ... when that exists. 0, or an exit code
// (reported) with nothing published.
int PublishDownload(Download &d, const FetchRequest &f, const std::string &dir, const std::string &attachDir,
                    const std::string &name);
// Removes the private directories of a download and what is left in them.
void Discard(const Download &d);
// Prints where a published download went ("saved PATH", "attachments: ...").
void ReportDownload(const Download &d, const std::string &attachDir);

// ---- the commands -----------------------------------------------------------------------------

int SendCommand(int argc, char **argv);
int SendmailCommand(int argc, char **argv);
int Pop3Command(int argc, char **argv);
int ImapCommand(int argc, char **argv);

}  // namespace zemcli
