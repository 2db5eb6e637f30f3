// The per-channel record: the parts a channel's operations work on, each with one owner
// (the folder that writes it, named at the part), and the channel table.
#pragma once

#include <cstdint>

#include "config/limits.h"
#include "config/options.h"
#include "config/settings.h"
#include "engine/driver.h"
#include "log/log.h"
#include "mime/decode/download.h"
#include "net/socket.h"
#include "wire/connection.h"

namespace zem {

struct Pop3Session;  // pop3/records.h
struct Request;      // pop3/records.h
struct SendJob;      // smtp/send_job.h
struct ImapSession;  // imap/records.h
struct ImapRequest;  // imap/records.h

// Room for what a proxy said when it failed a connect (its reply code or status line).
constexpr int32_t kProxyDetailChars = 128;

// Where the state machine stands. Owner: engine/.
struct DriverState {
    uint32_t wakeTime;                       // tick before which a step does nothing
    uint32_t stepTick;                       // the clock reading of the last step
    uint32_t deadline;                       // tick after which the driver fails (0 none)
    int32_t stepCount;                       // driver steps executed
    int32_t prevState;                       // state executed by the previous step
    int32_t thisState;                       // state being executed; -1 between steps
    int32_t nextState;                       // state of the next step; 0 finished
    int32_t afterConnectState;               // state entered once TCP is up
    int32_t tlsResumeState;                  // state after the implicit handshake
    int32_t sockCode;                        // socket-layer code of the last failure
    uint8_t waitWritable;                    // next step waits until the socket is writable
    AddressList serverAddresses;             // the server's addresses, resolved once per connect
    int32_t addressIndex;                    // the one the connect tries now
    uint32_t writableSince;                  // tick the writable wait began, 0 before its first look
    ResolveJob *resolveJob;                  // the look-up of a non-blocking connect, or null
    int32_t stayedState;                     // the state the last step ran and stayed in, 0 none
    int32_t stayedMode;                      // what its socket lacked then: WL_READABLE, WL_WRITABLE, 0
    OperationCleanup cleanup;                // what the error exit releases, or null
    uint32_t replyDeadline;                  // the deadline of the reply awaited, from its command
    char proxyDetail[kProxyDetailChars + 1]; // what the proxy said when it failed the connect, "" none
};

// The byte counters of the operation running (zemStatistics). Owner: engine/.
struct Counters {
    int32_t bytesRead;                       // text bytes read / message bytes received
    int32_t attachBytesRead;                 // attachment bytes read / decoded
    int32_t textBytesSent;                   // text line bytes sent / raw bytes written
    int32_t attachBytesSent;                 // encoded attachment bytes sent
};

struct Channel {
    int32_t channelIndex;                    // the channel's own index
    LogSink log;                             // owner: log/
    Options options;                         // owner: api/
    Connection conn;                         // owner: wire/
    DriverState driver;                      // owner: engine/
    Counters counters;                       // owner: engine/
    Request *request;                        // owner: pop3/; placed behind the send job
    Pop3Session *pop3;                       // owner: pop3/; placed behind the request
    char commandText[kCommandChars + 2];     // owner: api/: the text given to zemCommand
    SendJob *send;                           // owner: smtp/; zemAttach places it behind the record
    Download download;                       // owner: mime/decode/
    ImapSession *imap;                       // owner: imap/; placed behind the POP3 session
    ImapRequest *imapRequest;                // owner: imap/; placed behind the IMAP session
};

// Channel table access. ChannelCount() is 0 while the library is not attached.
int32_t ChannelCount();
Channel *ChannelAt(int32_t channel);

// The engine's and the connection's starting values of a fresh record (zeroed before).
void InitChannel(Channel &channel, int32_t index);

// The channel checks every export with a channel argument begins with:
// ZEM_NOT_ATTACHED (-71), ZEM_BAD_CHANNEL (-73), or 0 when the channel is valid.
int32_t CheckChannel(int32_t channel);

// The table itself, written only by zemAttach and zemRelease under the library lock.
extern Channel *gChannelTable[kMaxChannels];
extern uint16_t gChannelCount;

}  // namespace zem
