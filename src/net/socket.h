// The socket layer: a process-wide table of socket slots over TCP, one for every channel,
// each with an input ring (read in pieces of 16 KiB and more) and a buffer for held
// output while it is claimed; readiness tests that never wait, polling
// waits, buffered line input and complete sends. Results are the layer's own codes (WL_OK, WL_*), -1 for a
// connection that is gone, or a platform error negated in the Winsock numbering.
#pragma once

#include <cstdint>

namespace zem {

constexpr int32_t WL_OK = 1000;
constexpr int32_t WL_PENDING = 1001;
constexpr int32_t WL_NO_FREE_SLOT = -1002;
constexpr int32_t WL_BAD_SLOT = -1003;
constexpr int32_t WL_BAD_MODE = -1004;
constexpr int32_t WL_SOCKET_FAILED = -1005;
constexpr int32_t WL_BAD_OPTION = -1006;
constexpr int32_t WL_NOT_OPEN = -1007;
constexpr int32_t WL_NAME_TOO_LONG = -1008;
constexpr int32_t WL_HOST_UNKNOWN = -1009;
constexpr int32_t WL_BAD_LENGTH = -1010;
// wlConnectProgress: the attempts still try, and the delay before the next has passed.
constexpr int32_t WL_NEXT_DUE = 1002;

constexpr int32_t WL_OPT_LOG_HANDLE = 1001;
constexpr int32_t WL_OPT_SEND_TIMEOUT = 1002;
constexpr int32_t WL_OPT_VERSION = 1100;
constexpr int32_t WL_OPT_BUILD = 1101;
constexpr int32_t WL_OPT_IS_OPEN = 1102;

constexpr int32_t WL_READABLE = 1;
constexpr int32_t WL_WRITABLE = 2;
constexpr int32_t WL_EXCEPTION = 3;

// One slot for every channel the library can have: no channel waits for another's slot.
constexpr int32_t kSocketSlots = 128;

// ---- Addresses ---------------------------------------------------------------------

constexpr int32_t WL_FAMILY_IPV4 = 4;
constexpr int32_t WL_FAMILY_IPV6 = 6;
constexpr int32_t kAddressBytes = 16;
// The addresses of one look-up that a connect tries, in order.
constexpr int32_t kMaxServerAddresses = 8;
// Room for the text of any address: "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", a
// zone index of up to ten digits behind '%', and the NUL.
constexpr int32_t kAddressTextRoom = 64;
// The smallest buffer an address text is written into (a dotted quad's room).
constexpr int32_t kMinAddressRoom = 17;

// An IPv4 or IPv6 address.
struct NetAddress {
    int32_t family;                  // WL_FAMILY_IPV4 or WL_FAMILY_IPV6; 0 none
    uint8_t bytes[kAddressBytes];    // network byte order: 4 bytes (IPv4) or 16 (IPv6)
    uint32_t zone;                   // the IPv6 zone (interface) index, 0 none (RFC 4007)
};

// The addresses a name resolved to, in the order they are tried.
struct AddressList {
    int32_t count;
    NetAddress entries[kMaxServerAddresses];
};

// The IPv4 address of a host-order number.
NetAddress Ipv4Address(uint32_t address);

// ---- Table and connections --------------------------------------------------------
// Every operation with a slot argument answers WL_BAD_SLOT for an index outside the table.

// Prepares min(count, 32) slots with the given poll pause; closes any socket an earlier
// attach left in a slot. WL_OK.
int32_t wlInit(int32_t count, int32_t sleepTime);
// Deletes the claim lock; the slots are left as they are. WL_OK.
int32_t wlRelease();
// Claims the lowest free slot (its input ring emptied) with a new IPv4 TCP socket in
// blocking mode (a connect to an IPv6 address replaces it): the slot index,
// WL_NO_FREE_SLOT or WL_SOCKET_FAILED.
int32_t wlCreate();
// Test seam: claims the lowest free slot for an already connected stream socket `fd`
// (3 or above), which the slot then owns and wlClose closes: the slot index,
// WL_NO_FREE_SLOT, or WL_SOCKET_FAILED for a descriptor below 3.
int32_t wlAdoptSocket(int fd);
// Resolves a name (or an address) into the slot's remote address, the first the look-up
// gives: WL_OK, WL_NAME_TOO_LONG (128 characters or more) or WL_HOST_UNKNOWN.
int32_t wlSetHost(int32_t slot, const char *name);
// Resolves and starts a connection to the first address; a connect still under way
// (non-blocking) counts as started: WL_OK, a wlSetHost failure, or the connect error
// negated (-10061 refused).
int32_t wlConnect(int32_t slot, const char *name, int32_t port);
// Starts a connection to an address already resolved, with `name` kept for the slot as
// wlSetHost keeps it (cut to 127 characters): WL_OK or as wlConnect. The slot's socket is
// replaced by a new one (the same descriptor, in the slot's blocking mode) when it is of
// the other family or a connect was already started on it: a failed attempt leaves a
// socket that cannot be connected again (POSIX connect()).
int32_t wlConnectAddress(int32_t slot, const char *name, const NetAddress &address, int32_t port);
// A connect to one of a server's addresses as a race of attempts (RFC 8305 section 5):
// each attempt a non-blocking connect on a socket of its own, a later one started while
// the earlier still try, the first to complete moved onto the slot's descriptor. While
// attempts run, the slot's descriptor (wlDescriptor) is a waiter that an event loop can
// watch for POLLIN: it shows input when an attempt ends, and once the delay given with the
// last start has passed. Nothing here waits.
//
// Starts one more attempt, to `address` on `port`, with `name` kept as wlSetHost keeps it;
// `nextAfterMs` (0: no next) is the delay after which wlConnectProgress answers
// WL_NEXT_DUE. WL_OK when the attempt is under way; else the failure negated (a connect
// refused at once, no socket), which is also the race's last failure: the attempts already
// under way go on. WL_BAD_LENGTH when kMaxServerAddresses attempts already run.
int32_t wlConnectAttempt(int32_t slot, const char *name, const NetAddress &address, int32_t port,
                         int32_t nextAfterMs);
// Looks at the attempts once: WL_OK when one has connected (from now on the slot's
// connection, on the slot's descriptor and in the slot's blocking mode; the other
// attempts are closed); WL_NEXT_DUE (once per start) when attempts still try and the
// delay of the last start has passed; WL_PENDING while they try; once none is left, the
// failure of the last one negated (WL_NOT_OPEN when none was started).
int32_t wlConnectProgress(int32_t slot);
// Non-blocking (flag 0) or blocking (non-zero) mode for the slot's socket, kept for a
// socket that replaces it. WL_OK.
int32_t wlSetBlocking(int32_t slot, int32_t flag);
// Closes the socket (lingering for unsent data, without a pause after it) and frees the slot:
// WL_OK, or the close error negated. A slot whose connection already ended (isOpen 0)
// answers WL_NOT_OPEN, and a socket it still holds is closed and the slot freed.
int32_t wlClose(int32_t slot);
// Discards buffered input. WL_OK.
int32_t wlResetInput(int32_t slot);
// The remote / local address as text (as wlFormatAddress writes it): characters
// written, or 0.
int32_t wlRemoteAddress(int32_t slot, char *buffer, int32_t size);
int32_t wlLocalAddress(int32_t slot, char *buffer, int32_t size);
// "a.b.c.d" of a host-order address; 0 (nothing written) when size is below 17.
int32_t wlFormatAddress(uint32_t address, char *buffer, int32_t size);
// An address as text: IPv4 as above, IPv6 in the form of RFC 5952 ("2001:db8::1", the
// IPv4-mapped "::ffff:192.0.2.1") with a zone index behind '%'. 0 (nothing written) when
// size is below 17 or the text and its NUL do not fit: an address is never cut.
int32_t wlFormatAddress(const NetAddress &address, char *buffer, int32_t size);
// Options 1001 (log handle) and 1002 (send wait): WL_OK or WL_BAD_OPTION.
int32_t wlSetOption(int32_t slot, int32_t option, int32_t value);
// Options 1100 (version 0x105), 1101 (build 1), 1102 (isOpen); else WL_BAD_OPTION.
int32_t wlGetOption(int32_t slot, int32_t option);
// The local host's name: 1, ZEM_NO_HOST_NAME (-12) or the system error negated.
int32_t wlLocalHostName(char *buffer, int32_t size);
// The layer's description text, cut to size - 1: characters written.
int32_t wlDescription(char *buffer, int32_t size);

// Resolves a server name to its IPv6 and IPv4 addresses without touching any slot:
// WL_OK (at least one address), WL_NAME_TOO_LONG or WL_HOST_UNKNOWN. A dotted quad is
// the one IPv4 address it names and an IPv6 address ("::1", or "[::1]" in brackets, RFC
// 3986 section 3.2.2) the one IPv6 address, with no look-up; a text in brackets or with
// a colon that is no IPv6 address fails without one. Names under the reserved "invalid"
// domain fail without asking the resolver (RFC 6761 section 6.4). A name's addresses
// keep the resolver's order (RFC 6724), the families taking turns from the first
// address's on (RFC 8305 section 4), at most kMaxServerAddresses, no address twice, no
// unspecified address (0.0.0.0, ::).
int32_t wlResolve(const char *name, AddressList *addresses);

// A look-up that runs beside the caller (the C library's getaddrinfo_a), so that a step
// never waits for the resolver. At most one job per socket slot runs at a time.
struct ResolveJob;
// Starts resolving `name`: WL_OK with *addresses set when no resolver is needed (an
// address) or none could be started (then resolved here, as wlResolve does), WL_PENDING
// with *job set, or a wlResolve failure.
int32_t wlResolveStart(const char *name, AddressList *addresses, ResolveJob **job);
// WL_PENDING while the look-up runs (asking makes no system call); else its result as
// wlResolve gives it, and the job is gone.
int32_t wlResolveTake(ResolveJob *job, AddressList *addresses);
// Abandons a job: the look-up is cancelled, or waited for when it cannot be, and freed.
void wlResolveDrop(ResolveJob *job);

// ---- Input and output ---------------------------------------------------------------
// -1 (ZEM_LINK_CLOSED) means the connection is gone or not usable.

// 1 when the socket is readable (input or the peer's close waiting), writable (connected
// and without error) or in the exception state (a failed connect, an error) now; else 0;
// WL_BAD_MODE for another mode. Never waits.
int32_t wlReady(int32_t slot, int32_t mode);
// Waits until the socket is writable (1) or shows an exception (0, at once), at most the
// time-out (0). A time-out of 0 tests once.
int32_t wlWaitWritable(int32_t slot, int32_t timeout);
// 1 when input is buffered or arrives within the time-out (the wait ends as it does), else 0.
int32_t wlWaitReadable(int32_t slot, int32_t timeout);
// Copies up to min(length, 255) bytes of input without consuming them: the count (0 when
// none is waiting), -1 (not usable or the peer closed), WL_BAD_LENGTH for length < 1.
int32_t wlPeek(int32_t slot, char *buffer, int32_t length);
// Consumes up to `length` bytes: the count, -1, WL_BAD_LENGTH. Traced as "R: " (from the
// ring) and "r: " (received directly).
int32_t wlRead(int32_t slot, char *buffer, int32_t length);
// One piece of a line up to and including its line feed, at most size - 1 bytes and
// NUL-terminated: the count, 0 when nothing is waiting, -1, WL_BAD_LENGTH for size < 2.
int32_t wlReadChunk(int32_t slot, char *buffer, int32_t size);
// A whole line (CR LF kept, NUL-terminated) waiting `firstWait` ms for its start and
// `nextWait` ms for each further piece: its length, 0 when nothing came, -1. A line longer
// than size - 1 comes back in pieces; an incomplete line is returned as far as it came.
int32_t wlReadLine(int32_t slot, char *buffer, int32_t size, int32_t firstWait,
                   int32_t nextWait);
// Sends all `count` bytes: count, -1 (not writable), WL_BAD_LENGTH for count < 1, or the
// send error negated (isOpen cleared). Traced as "S: " and the bytes.
int32_t wlSend(int32_t slot, const char *buffer, int32_t count);
int32_t wlSendText(int32_t slot, const char *text);
// The text and CR LF: text length + 2, or a failure as wlSend.
int32_t wlSendLine(int32_t slot, const char *text);
// Marked forms for lines that carry credentials: sent unchanged, traced as "S: ", the
// command word when a space follows it, asterisks and CR LF.
int32_t wlSendMarked(int32_t slot, const char *buffer, int32_t count);
int32_t wlSendLineMarked(int32_t slot, const char *text);
// Holds sends (hold non-zero) in the slot's output buffer, traced as they are made, so
// that they leave in large writes: as far as the socket takes them whenever the buffer
// runs low on room, before input is looked at, when the hold ends and at the close (whose
// linger waits for them as for any unsent data); while input is awaited, as the socket
// takes them. Only a send that
// does not fit in the room left waits for the socket (as every send without a hold does).
// While held, and until what was held has left, the slot is writable as long as the
// buffer has room, and later sends queue behind the held bytes. A send of held bytes that
// fails is reported by the next send (the same code that send would have given) and by
// the end of the hold. Ending the hold (hold 0) never waits: WL_OK, or the failure.
int32_t wlHoldOutput(int32_t slot, int32_t hold);
// Discards the input waiting now (traced like any read). WL_OK.
int32_t wlFlushInput(int32_t slot);
// Never waits: sends what is held as far as the socket takes it, receives what the
// connection has delivered into the input ring behind what it holds while that is less
// than 1,024 bytes (more than any reader takes in one piece; a fuller ring is parsed
// first, without a system call), and points `*bytes` at all the buffered input: its
// byte count. `*over` is 1 once nothing more can come (the
// peer closed, the connection failed, no socket), else 0. When nothing new came the miss
// is recorded for wlIdleMode (WL_READABLE). WL_BAD_SLOT for an index outside the table.
int32_t wlGather(int32_t slot, const char **bytes, int32_t *over);

// ---- For event loops ------------------------------------------------------------------

// The descriptor the slot's connection is carried on (also under TLS), -1 for none.
int32_t wlDescriptor(int32_t slot);
// Held output still waiting for the socket: 1, else 0 (also for a bad slot).
int32_t wlOutputWaiting(int32_t slot);

// One descriptor of a wait for many: what is waited for and what came (WL_READABLE and
// WL_WRITABLE bits; `ready` also gets WL_EXCEPTION for an error or a hang-up).
struct WaitEntry {
    int32_t fd;
    int32_t wanted;
    int32_t ready;
};
// One wait of up to `timeoutMs` (-1: no limit, 0: a look) until one of the entries shows
// what it waits for, an error or a hang-up; with no entries it sleeps the time (a limit
// of -1 then returns at once). The number of entries that showed something (0 when the
// time ran out or a signal cut the wait short), or the wait's error negated.
int32_t wlWaitMany(WaitEntry *entries, int32_t count, int32_t timeoutMs);

// ---- Idle detection for the auto-call loop -----------------------------------------------

// What the slot's last readiness test, wait or read found missing since wlClearIdle:
// WL_READABLE (no input) or WL_WRITABLE (no room to send); 0 when it found what it
// looked for, when bytes were sent, received or read since, or when nothing was tested.
int32_t wlIdleMode(int32_t slot);
// Forgets what wlIdleMode would answer. WL_OK.
int32_t wlClearIdle(int32_t slot);

}  // namespace zem
