// The client side of one case, run in a child process: the library, through zem.h only,
// connects to the case's server and makes the calls of a whole session, each reported to
// the runner as it starts and ends (with its result), then the descriptors it holds.
#pragma once

#include <string>

#include "mutate/mutate_case.h"

namespace zemmut {

// Response wait of the library in the cases (ms): a silent server costs this long.
constexpr int kResponseWaitMs = 400;
constexpr int kConnectWaitMs = 1000;

// The layout of a case directory: cwd/ (the child's working directory, must stay empty),
// mail/, att/, send.bin (the SMTP attachment), log.txt (channel log, replays only),
// stderr.txt (sanitizer reports).
struct CaseDirs {
    explicit CaseDirs(const std::string &root) : root(root) {}
    std::string root;
    std::string cwd() const { return root + "/cwd"; }
    std::string mail() const { return root + "/mail"; }
    std::string att() const { return root + "/att"; }
    std::string sendFile() const { return root + "/send.bin"; }
    std::string log() const { return root + "/log.txt"; }
    std::string errors() const { return root + "/stderr.txt"; }
};
constexpr const char *kMessageFile = "message.txt";

// The event lines the child writes:
//   S <ms> <call>                    a call starts
//   E <ms> <call> <rc> <value> <ok>  it ended: the export's return, the result (for
//                                    auto-call off the driver's end, or the statistic),
//                                    and 1 when the buffer holds what it must
//   D <phase> <count> <descriptors>  descriptors open after the close / after release
// Runs the session and exits the process (0 when it ran to its end).
[[noreturn]] void RunClient(const CasePlan &plan, int port, const std::string &caFile,
                            const CaseDirs &dirs, bool log, int eventFd);

}  // namespace zemmut
