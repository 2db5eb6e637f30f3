// The client of one case: a POP3 session (login, STAT, LIST, UIDL, TOP, RETR, DELE,
// QUIT) or an SMTP session (greeting, login, one message with an attachment, QUIT),
// with auto-call on or stepped through zemDriver.
#include "mutate/mutate_client.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "mutate/mutate_server.h"
#include "zem.h"

namespace zemmut {

namespace {

constexpr int32_t kChannel = 0;
constexpr int32_t kBufferSize = 4096;

int gEvents = -1;
bool gAutoCall = true;

void Emit(const std::string &line) {
    const std::string text = line + "\n";
    // Event lines are short: one write of a pipe keeps them whole.
    if (write(gEvents, text.data(), text.size()) < 0) _exit(3);
}

// The descriptors open now, without the event pipe and the standard three.
std::string Descriptors(int *count) {
    std::string list;
    *count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return list;
    const int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own || fd <= 2 || fd == gEvents) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) std::strcpy(target, "?");
        ++*count;
        list += std::string(list.empty() ? "" : ",") + entry->d_name + "=" + target;
    }
    closedir(dir);
    return list;
}

void ReportDescriptors(const char *phase) {
    int count = 0;
    const std::string list = Descriptors(&count);
    Emit(std::string("D ") + phase + " " + std::to_string(count) + " " + (list.empty() ? "-" : list));
}

// Runs the armed operation to its end with auto-call off: 0 or a negative code.
int32_t Drive() {
    int32_t rc;
    while ((rc = zemDriver(kChannel)) > 0) {
        timespec pause{0, 100000};  // 0.1 ms: the library paces itself
        nanosleep(&pause, nullptr);
    }
    return rc;
}

// Whether the `length` bytes stored in `buffer` (not terminated when full) hold `text`.
bool Holds(const char *buffer, int32_t length, const char *text) {
    return length > 0 && std::string_view(buffer, static_cast<size_t>(length)).find(text) != std::string_view::npos;
}

// One call of the session: `start` makes the export call, `statistic` (or -1) names the
// item that holds its result when the driver ran it, `check` judges the buffer from the
// length stored, and `refused` tells a refusal the call hands back as its text (reported
// as the ZEM_POP3_ERROR it stands for).
int32_t Call(const char *name, const std::function<int32_t()> &start, int32_t statistic,
             const std::function<bool(int32_t)> &check = nullptr, const std::function<bool()> &refused = nullptr) {
    Emit(std::string("S ") + std::to_string(NowUs()) + " " + name);
    const int32_t rc = start();
    int32_t value = rc;
    if (!gAutoCall && rc == 0) {
        value = Drive();
        if (value == 0 && statistic >= 0) value = zemStatistics(kChannel, statistic);
    }
    if (value >= 0 && refused && refused()) value = ZEM_POP3_ERROR;
    const bool ok = check == nullptr || (value >= 0 && check(value));
    Emit(std::string("E ") + std::to_string(NowUs()) + " " + name + " " + std::to_string(rc) + " " +
         std::to_string(value) + " " + (ok ? "1" : "0"));
    return value;
}

void Pop3Session(const CasePlan &plan, const CaseDirs &dirs) {
    static char uids[kBufferSize];
    static char lines[kBufferSize];
    zemIntegerParam(kChannel, ZEM_USE_APOP, plan.apop ? 1 : 0);
    zemIntegerParam(kChannel, ZEM_DECODER_STATE, plan.rawDownload ? 1 : 0);
    int left = plan.pop3Calls;
    Call("zemPop3Connect", [] { return zemPop3Connect(kChannel, "127.0.0.1", "mutant", "secret"); }, -1);
    if (--left == 0) return;
    Call("zemGetEmailCount", [] { return zemGetEmailCount(kChannel); }, ZEM_STAT_MESSAGE_COUNT);
    if (--left == 0) return;
    Call("zemGetEmailSize", [] { return zemGetEmailSize(kChannel, 1); }, ZEM_STAT_MESSAGE_SIZE);
    if (--left == 0) return;
    // A refused UIDL comes back as its "-ERR" line in the buffer, with reply code 500.
    Call("zemGetEmailUID", [] { return zemGetEmailUID(kChannel, -1, uids, kBufferSize); },
         ZEM_STAT_BUFFER_LENGTH, [](int32_t length) { return Holds(uids, length, kFirstUid); },
         [] { return std::strncmp(uids, "-ERR", 4) == 0 && zemStatistics(kChannel, ZEM_STAT_REPLY_CODE) == 500; });
    if (--left == 0) return;
    Call("zemGetEmailLines", [] { return zemGetEmailLines(kChannel, 1, 3, lines, kBufferSize); },
         ZEM_STAT_BUFFER_LENGTH, [&plan](int32_t length) {
             return plan.mutation == Mutation::kHostileMime || Holds(lines, length, kSubjectMarker);
         });
    if (--left == 0) return;
    const std::string mail = dirs.mail() + "/";
    const std::string att = dirs.att();
    Call("zemGetEmailFile", [&] { return zemGetEmailFile(kChannel, 1, kMessageFile, mail.c_str(), att.c_str()); }, -1);
    if (--left == 0) return;
    Call("zemDeleteEmail", [] { return zemDeleteEmail(kChannel, 1); }, -1);
}

void SmtpSession(const CasePlan &plan, const CaseDirs &dirs) {
    zemIntegerParam(kChannel, ZEM_USE_EHLO, plan.ehlo ? 1 : 0);
    zemStringParam(kChannel, ZEM_USER_NAME, "mutant");
    zemStringParam(kChannel, ZEM_SMTP_PASSWORD, "secret");
    Call("zemSmtpConnect", [] { return zemSmtpConnect(kChannel, "127.0.0.1", "<from@mutate.test>", nullptr); }, -1);
    const std::string attachment = dirs.sendFile();
    Call("zemSendEmail", [&] {
        return zemSendEmail(kChannel, "<rcpt@mutate.test>", "Copy <cc@mutate.test>", nullptr, "Mutated",
                            "Hello\r\n.a line with a dot\r\nBye", attachment.c_str());
    }, -1);
}

}  // namespace

void RunClient(const CasePlan &plan, int port, const std::string &caFile, const CaseDirs &dirs, bool log,
               int eventFd) {
    gEvents = eventFd;
    gAutoCall = plan.autoCall;
    if (chdir(dirs.cwd().c_str()) != 0) _exit(4);
    ReportDescriptors("start");
    if (zemAttach(1) != 1) _exit(5);
    zemIntegerParam(kChannel, ZEM_DELAY_TIME, 0);
    zemIntegerParam(kChannel, ZEM_RESPONSE_WAIT, kResponseWaitMs);
    zemIntegerParam(kChannel, ZEM_CONNECT_WAIT, kConnectWaitMs);
    zemIntegerParam(kChannel, ZEM_SLEEP_TIME, 1);
    zemIntegerParam(kChannel, ZEM_AUTO_CALL, plan.autoCall ? 1 : 0);
    zemIntegerParam(kChannel, plan.protocol == Protocol::kPop3 ? ZEM_POP3_PORT : ZEM_SMTP_PORT, port);
    if (log) zemStringParam(kChannel, ZEM_LOG_FILE, dirs.log().c_str());
    zemTlsMode(kChannel, plan.tls == TlsMode::kOff ? ZEM_TLS_OFF
                         : plan.tls == TlsMode::kStartTls ? ZEM_TLS_STARTTLS : ZEM_TLS_IMPLICIT);
    zemTlsParam(kChannel, ZEM_TLS_CA_FILE, caFile.c_str());
    ReportDescriptors("attached");
    if (plan.protocol == Protocol::kPop3) {
        Pop3Session(plan, dirs);
    } else {
        SmtpSession(plan, dirs);
    }
    Call("zemClose", [] { return zemClose(kChannel); }, -1);
    ReportDescriptors("closed");
    zemRelease();
    ReportDescriptors("released");
    std::exit(0);  // through exit, so the leak checker runs
}

}  // namespace zemmut
