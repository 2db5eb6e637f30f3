// The options every `zem` command shares, parsed in one place: server, credentials, TLS,
// log, time-out, verbosity and accounts.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "zem.h"

namespace zemcli {
namespace {

// Codes of the long-only common options; commands number theirs from 256.
enum CommonOption {
    kOptPasswordFile = 1000,
    kOptPasswordEnv,
    kOptTls,
    kOptCaFile,
    kOptLog,
    kOptTimeout,
    kOptConfig,
    kOptAccount,
    kOptOauthTokenFile,
    kOptOauthTokenCommand,
    kOptClientCert,
    kOptClientKey,
    kOptProxy,
    kOptDsnNotify,
    kOptDsnRet,
};

// The longest time-out the tool accepts: a day, in seconds.
constexpr double kMaxTimeoutSeconds = 86400;

bool ParseTlsMode(const char *text, int32_t &mode) {
    if (strcmp(text, "off") == 0) {
        mode = ZEM_TLS_OFF;
    } else if (strcmp(text, "starttls") == 0) {
        mode = ZEM_TLS_STARTTLS;
    } else if (strcmp(text, "implicit") == 0) {
        mode = ZEM_TLS_IMPLICIT;
    } else {
        return false;
    }
    return true;
}

// A port number 1 to 65535 into `port`; false for anything else.
bool ParsePort(const char *text, int32_t &port) {
    int32_t value = 0;
    if (!ParseNumber(text, value) || value < 1 || value > 65535) return false;
    port = value;
    return true;
}

// HOST, HOST:PORT, IPV6, [IPV6] or [IPV6]:PORT (RFC 3986 section 3.2.2) into the server
// and port: null, or what is wrong. A bare address with several colons is all address
// ("::1"): its port is given behind brackets ("[::1]:25").
const char *SplitServer(Common &c) {
    constexpr const char *kBadPort = "bad port in --server";
    constexpr const char *kBadBrackets = "bad --server: brackets hold an IPv6 address, as in [::1]:587";
    std::string &s = c.server;
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos) return kBadBrackets;
        std::string host = s.substr(1, close - 1);
        std::string rest = s.substr(close + 1);
        // The library tells a good IPv6 address from a bad one; a name is never bracketed.
        if (host.find(':') == std::string::npos) return kBadBrackets;
        if (!rest.empty() && rest[0] != ':') return kBadBrackets;
        if (!rest.empty() && !ParsePort(rest.c_str() + 1, c.port)) return kBadPort;
        s = host;
        return nullptr;
    }
    size_t colon = s.find(':');
    if (colon == std::string::npos || s.rfind(':') != colon) return nullptr;
    if (!ParsePort(s.c_str() + colon + 1, c.port)) return kBadPort;
    s.resize(colon);
    return nullptr;
}

const char kCommonShortOptions[] = "s:u:qv";


std::vector<option> CommonLongOptions() {
    return {
        {"server", required_argument, nullptr, 's'},
        {"user", required_argument, nullptr, 'u'},
        {"password-file", required_argument, nullptr, kOptPasswordFile},
        {"password-env", required_argument, nullptr, kOptPasswordEnv},
        {"oauth-token-file", required_argument, nullptr, kOptOauthTokenFile},
        {"oauth-token-command", required_argument, nullptr, kOptOauthTokenCommand},
        {"tls", required_argument, nullptr, kOptTls},
        {"ca-file", required_argument, nullptr, kOptCaFile},
        {"client-cert", required_argument, nullptr, kOptClientCert},
        {"client-key", required_argument, nullptr, kOptClientKey},
        {"dsn-notify", required_argument, nullptr, kOptDsnNotify},
        {"dsn-ret", required_argument, nullptr, kOptDsnRet},
        {"log", required_argument, nullptr, kOptLog},
        {"timeout", required_argument, nullptr, kOptTimeout},
        {"config", required_argument, nullptr, kOptConfig},
        {"account", required_argument, nullptr, kOptAccount},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"proxy", required_argument, nullptr, kOptProxy},
    };
}

// Handles option `opt` with `arg` when it is a common one: 1 handled, 0 not common,
// or an exit code (a usage error already reported).
int HandleCommonOption(int opt, const char *arg, Common &c, const char *command) {
    switch (opt) {
        case 's': c.server = arg; return 1;
        case 'u': c.user = arg; return 1;
        case kOptPasswordFile: c.passwordFile = arg; return 1;
        case kOptPasswordEnv: c.passwordEnv = arg; return 1;
        case kOptOauthTokenFile: c.oauthTokenFile = arg; return 1;
        case kOptOauthTokenCommand: c.oauthTokenCommand = arg; return 1;
        case kOptTls:
            if (!ParseTlsMode(arg, c.tlsMode)) return Usage(command, "bad --tls (off, starttls or implicit)");
            c.tlsGiven = true;
            return 1;
        case kOptCaFile: c.caFile = arg; return 1;
        case kOptClientCert: c.clientCert = arg; return 1;
        case kOptClientKey: c.clientKey = arg; return 1;
        case kOptDsnNotify: c.dsnNotify = arg; return 1;
        case kOptDsnRet: c.dsnRet = arg; return 1;
        case kOptLog: c.logFile = arg; return 1;
        case kOptTimeout:
            if (!ParseSeconds(arg, c.timeoutMs)) return Usage(command, "bad --timeout (seconds, e.g. 30 or 2.5)");
            return 1;
        case kOptConfig: c.config = arg; return 1;
        case kOptAccount: c.account = arg; return 1;
        case 'q': c.quiet = true; return 1;
        case 'v': c.verbose = true; return 1;
        case kOptProxy: c.proxy = arg; return 1;
        default: return 0;
    }
}

}  // namespace

int ParseOptions(int argc, char **argv, const char *ownShorts, const std::vector<option> &ownLongs,
                 Common &c, const char *command, const std::function<int(int opt, const char *arg)> &own) {
    std::vector<option> longs = CommonLongOptions();
    longs.insert(longs.end(), ownLongs.begin(), ownLongs.end());
    longs.push_back({nullptr, 0, nullptr, 0});
    // A leading '+' stops at the first argument, as sendmail's recipients need.
    bool stopAtArgument = ownShorts[0] == '+';
    std::string shorts = std::string(stopAtArgument ? "+" : "") + kCommonShortOptions + (ownShorts + (stopAtArgument ? 1 : 0));
    int opt;
    while ((opt = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
        int common = HandleCommonOption(opt, optarg, c, command);
        if (common == 1) continue;
        if (common != 0) return common;
        int status = own(opt, optarg);
        if (status != kNextOption) return status;
    }
    return kNextOption;
}

int FinishCommon(Common &c, const char *command, bool needUser) {
    if (!c.passwordFile.empty() && !c.passwordEnv.empty())
        return Usage(command, "give either --password-file or --password-env");
    if (!c.oauthTokenFile.empty() && !c.oauthTokenCommand.empty())
        return Usage(command, "give either --oauth-token-file or --oauth-token-command");
    if (UsesOauth(c) && (!c.passwordFile.empty() || !c.passwordEnv.empty()))
        return Usage(command, "give either a password or an OAuth 2.0 token, not both");
    if (int status = ApplyAccount(c, c.config, c.account)) return status;
    if (c.server.empty()) return Usage(command, "no server: give --server or an account");
    if (const char *problem = SplitServer(c)) return Usage(command, problem);
    bool havePassword = !c.passwordFile.empty() || !c.passwordEnv.empty() ||
                        !c.passwordCommand.empty() || !c.password.empty() || UsesOauth(c);
    if ((needUser || !c.user.empty()) && !havePassword) {
        int status = 0;
        if (!NetrcLookup(c.server, c.user, c.password, status) && status) return status;
    }
    if (needUser && c.user.empty()) return Usage(command, "no user: give --user, an account or a ~/.netrc entry");
    return 0;
}

void PrintCommonHelp(FILE *to, int32_t implicitTlsPort) {
    fprintf(to,
            "      --password-file FILE   read the password from FILE (first line)\n"
            "      --password-env VAR     read the password from environment variable VAR\n"
            "                             (else an account's, ~/.netrc's, or asked on the terminal)\n"
            "      --oauth-token-file FILE\n"
            "                             log in with the OAuth 2.0 token in FILE (first line):\n"
            "                             AUTH OAUTHBEARER or XOAUTH2, no password\n"
            "      --oauth-token-command CMD\n"
            "                             the token is the first line CMD prints\n"
            "      --tls MODE             off, starttls (upgrade the plain connection, or fail)\n"
            "                             or implicit (TLS from the first byte: give HOST:%d);\n"
            "                             the server's certificate and name are verified\n"
            "      --ca-file FILE         trust the CAs in FILE (PEM) instead of the system's\n"
            "      --client-cert FILE     show the server the certificate in FILE (PEM) when it asks\n"
            "      --client-key FILE      its private key (PEM, readable by you only; default: in\n"
            "                             the certificate's FILE)\n"
            "      --dsn-notify WHEN      ask for delivery notices (RFC 3461) where the server\n"
            "                             offers DSN: NEVER, or a list of SUCCESS,FAILURE,DELAY\n"
            "      --dsn-ret WHAT         a notice carries the message FULL or only its HDRS\n"
            "      --config FILE          accounts file (default ~/.config/zem/config)\n"
            "      --account NAME         take the server, user, password and sender from account NAME\n"
            "      --log FILE             write the diagnostic log to FILE ('-': standard error)\n"
            "      --timeout SECONDS      connect and reply time-out, e.g. 30 or 2.5\n"
            "      --proxy URL            connect through socks5://[user:password@]host:port (the proxy\n"
            "                             resolves the server's name) or http://host:port (CONNECT);\n"
            "                             credentials are better kept in an account's proxy key\n"
            "  -v, --verbose              show the conversation on standard error (passwords masked)\n"
            "  -q, --quiet                no progress bar\n"
            "  -h, --help                 show this help\n",
            implicitTlsPort);
}

int Usage(const char *command, const char *problem) {
    if (problem) fprintf(stderr, "zem: %s\n", problem);
    fprintf(stderr, "Try '%s --help' for more information.\n", command);
    return kExitUsage;
}

bool ParseNumber(const char *text, int32_t &value) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool ParseSeconds(const char *text, int32_t &ms) {
    char *end = nullptr;
    errno = 0;
    double seconds = strtod(text, &end);
    if (errno || end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > kMaxTimeoutSeconds)
        return false;
    ms = static_cast<int32_t>(std::lround(seconds * 1000));
    if (ms < 1) ms = 1;
    return true;
}

std::string SecondsText(int32_t ms) {
    char text[32];
    snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

std::string VersionText() {
    // The channel's statistics need an attached library.
    bool attached = zemAttach(1) == 1;
    int32_t word = attached ? zemStatistics(kChannel, ZEM_STAT_VERSION) : 0;
    if (attached) zemRelease();
    char text[128];
    snprintf(text, sizeof text, "zem %s (libzem %d.%d.%d)\n", ZEM_TOOL_VERSION, (word >> 8) & 15,
             (word >> 4) & 15, word & 15);
    return text;
}

}  // namespace zemcli
