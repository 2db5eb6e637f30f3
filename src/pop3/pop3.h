// Pieces shared by the POP3 exports (RFC 1939) and their states: the common entry steps,
// the connection test, arming and running a request, and the download's file cleanup.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// The common first steps of a POP3 export other than zemPop3Connect: the channel checks,
// the export's log line and the 'P' test. The channel, or null with the code in `rc`.
Channel *EnterPop3Export(int32_t channel, const char *logText, int32_t *rc);

// Arms the driver at `entryState` (wake-up time and deadline cleared). With auto-call off
// returns 0 at once; otherwise runs the driver to its end and returns its last value.
int32_t RunPop3Request(Channel &channel, int32_t entryState);

// A request on the connection the channel already holds: ZEM_NOT_CONNECTED when it has
// none that accepts data; else the first step waits until the socket is writable and the
// result is that of RunPop3Request.
int32_t StartPop3Request(Channel &channel, int32_t entryState);

// StartPop3Request for a request that answers with a counter of the channel: a negative
// code, 0 with auto-call off, else `result` once the driver has finished.
int32_t RunPop3Query(Channel &channel, int32_t entryState, const int32_t &result);

// Closes the message file and an attachment file of a download, without notes (a header
// line the decoder still holds is handled first), and the file a send was reading.
void CloseDownloadFiles(Channel &channel);

// Ends a download that its connection's close cuts short: the held header line, the
// attachment file with its note, the message file.
void FinishDownloadFiles(Channel &channel);

}  // namespace zem
