// What the exports share: the entry steps of the POP3 exports (the channel check first)
// and the start of the operation an export has armed. Only api/ includes this.
#pragma once

#include <cstdint>

#include "engine/driver.h"

namespace zem {

struct Channel;

// Runs the armed driver when the channel calls it itself (auto-call on: wake-up time and
// deadline cleared, the loop's last value); 0 (armed) otherwise.
int32_t StartOperation(Channel &channel);

// The common first steps of a POP3 export other than zemPop3Connect: the channel checks,
// the export's log line and the 'P' test. The channel, or null with the code in `rc`.
Channel *EnterPop3Export(int32_t channel, const char *logText, int32_t *rc);

// Arms the driver at `entryState` (wake-up time and deadline cleared, the first step as
// `first` says, CloseDownloadFiles for the error exit). With auto-call off returns 0 at
// once; otherwise runs the driver to its end and returns its last value.
int32_t RunPop3Request(Channel &channel, int32_t entryState, FirstStep first);

// A request on the connection the channel already holds: ZEM_NOT_CONNECTED when it has
// none that accepts data; else the first step waits until the socket is writable and the
// result is that of RunPop3Request.
int32_t StartPop3Request(Channel &channel, int32_t entryState);

// StartPop3Request for a request that answers with a counter of the channel: a negative
// code, 0 with auto-call off, else `result` once the driver has finished.
int32_t RunPop3Query(Channel &channel, int32_t entryState, const int32_t &result);

}  // namespace zem
