// A connect as a race of attempts to a server's addresses (RFC 8305 section 5): each
// attempt a non-blocking connect on a socket of its own, the first to complete moved onto
// the slot's descriptor. While they run, that descriptor is the waiter, an epoll instance
// over their sockets and a timer, so an event loop that watches it wakes when an attempt
// ends or the next is due; the descriptor number stays the slot's throughout.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "codec/strings.h"
#include "net/platform_errors.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "net/transport.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// The lowest descriptor the layer hands out: 0, 1 and 2 mean "free", "claimed" and
// standard error to the layers above.
constexpr int kLowestHandle = 3;
constexpr int32_t kMsPerSecond = 1000;
constexpr long kNsPerMs = 1000000L;

int32_t Failure() { return -WinsockNumber(errno); }

// `fd` as a handle of 3 or more (moved up when the system gave a lower one), or < 0.
int32_t AboveStandard(int fd) {
    if (fd < 0 || fd >= kLowestHandle) return fd < 0 ? Failure() : fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLowestHandle);
    int32_t result = moved < 0 ? Failure() : moved;
    ::close(fd);
    return result;
}

// connect(2): an attempt that ended shows writable, its pending error telling how. A reset
// follows only a connection the server accepted (a refused one reports ECONNREFUSED), so
// that attempt completed: the conversation's first read meets the close, with the code of
// a reset at any later moment. One whose reset was taken already shows hung up and clear.
bool AttemptCompleted(int32_t bits, int32_t error) {
    if (error == -WinsockNumber(ECONNRESET)) return true;
    return error == 0 && (bits & (kCanWrite | kHungUp)) != 0 && (bits & kFailed) == 0;
}

// Records the failure as the race's last and returns it.
int32_t Failed(ConnectRace &race, int32_t code) {
    race.lastError = code;
    return code;
}

// The slot's descriptor becomes the waiter: a new epoll instance in its place (dup3
// closes the socket that was there). The layers above keep the descriptor number.
int32_t RaiseWaiter(SocketSlot &entry) {
    if (entry.race.waiterUp) return 0;
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return Failure();
    int32_t rc = dup3(fd, entry.socketHandle, O_CLOEXEC) < 0 ? Failure() : 0;
    ::close(fd);
    if (rc == 0) entry.race.waiterUp = 1;
    return rc;
}

int32_t Watch(const SocketSlot &entry, int32_t handle, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = handle;
    return epoll_ctl(entry.socketHandle, EPOLL_CTL_ADD, handle, &event) == 0 ? 0 : Failure();
}

// The next attempt falls due `ms` from now (0: none). The timer only wakes an event loop
// that watches the waiter; the clock decides. Setting a timerfd also clears an expiry
// not yet read (timerfd_settime(2)), so the waiter never shows a stale one.
void PlanNextAttempt(SocketSlot &entry, int32_t ms) {
    ConnectRace &race = entry.race;
    race.nextArmed = ms > 0 ? 1 : 0;
    race.nextDue = TickCount() + static_cast<uint32_t>(ms > 0 ? ms : 0);
    if (ms > 0 && race.timerHandle == 0) {
        int32_t handle = AboveStandard(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (handle < 0) return;  // without a timer the step's own clock still decides
        race.timerHandle = handle;
        if (Watch(entry, handle, EPOLLIN) < 0) return;
    }
    if (race.timerHandle == 0) return;
    itimerspec when{};
    when.it_value.tv_sec = ms / kMsPerSecond;
    when.it_value.tv_nsec = static_cast<long>(ms % kMsPerSecond) * kNsPerMs;
    timerfd_settime(race.timerHandle, 0, &when, nullptr);
}

// The next attempt is due: once per start, by the clock.
bool NextAttemptDue(ConnectRace &race) {
    if (!race.nextArmed || TickBefore(TickCount(), race.nextDue)) return false;
    race.nextArmed = 0;
    return true;
}

// Takes attempt `index` out of the list, keeping the others in the order they started.
ConnectAttempt TakeAttempt(ConnectRace &race, int32_t index) {
    ConnectAttempt taken = race.attempts[index];
    for (int32_t i = index + 1; i < race.count; ++i) race.attempts[i - 1] = race.attempts[i];
    --race.count;
    race.attempts[race.count] = ConnectAttempt{};
    return taken;
}

// The winner goes onto the slot's descriptor in place of the waiter (whose watch list
// goes with it); the other attempts and the timer are closed. WL_OK, or the failure.
int32_t MoveWinner(SocketSlot &entry, int32_t index) {
    ConnectAttempt winner = TakeAttempt(entry.race, index);
    int32_t rc = dup3(winner.handle, entry.socketHandle, O_CLOEXEC) < 0 ? Failure() : 0;
    ::close(winner.handle);
    EndConnectRace(entry);
    if (rc < 0) return rc;
    entry.remoteAddress = winner.address;
    MarkFreshSocket(entry, winner.address.family);
    entry.connectStarted = 1;
    // The attempt's socket was non-blocking; the connection runs in the slot's mode.
    entry.transport->setBlocking(entry.socketHandle, entry.nonBlocking && entry.modeSwitchEnabled ? 0 : 1);
    return WL_OK;
}

}  // namespace

void EndConnectRace(SocketSlot &entry) {
    ConnectRace &race = entry.race;
    for (int32_t i = 0; i < race.count; ++i) {
        if (race.attempts[i].handle != 0) ::close(race.attempts[i].handle);
    }
    if (race.timerHandle != 0) ::close(race.timerHandle);
    race = ConnectRace{};
}

int32_t wlConnectAttempt(int32_t slot, const char *name, const NetAddress &address, int32_t port,
                         int32_t nextAfterMs) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    if (!SlotHasSocket(*entry)) return WL_NOT_OPEN;
    if (address.family != WL_FAMILY_IPV4 && address.family != WL_FAMILY_IPV6) return WL_NOT_OPEN;
    ConnectRace &race = entry->race;
    if (race.count >= kMaxServerAddresses) return WL_BAD_LENGTH;
    CopyString(entry->hostName, name, kHostNameChars);
    entry->remoteAddress = address;
    entry->remotePort = static_cast<uint16_t>(port);
    int32_t rc = RaiseWaiter(*entry);
    if (rc < 0) return Failed(race, rc);
    int32_t handle = entry->transport->open(address.family);
    if (handle < 0) return Failed(race, handle);
    if (entry->logHandle != 0) LogConnect(*entry, handle);
    rc = entry->transport->setBlocking(handle, 0);
    if (rc == 0) rc = entry->transport->connect(handle, address, entry->remotePort);
    if (rc == 0) rc = Watch(*entry, handle, EPOLLOUT);
    // A loopback connect is often refused within connect() itself, though it reports
    // itself under way: that is a refusal at once (one accepted already stays in the race).
    if (rc == 0) {
        const int32_t bits = entry->transport->poll(handle);
        if (bits & (kFailed | kHungUp)) {
            const int32_t error = entry->transport->takeError(handle);
            if (!AttemptCompleted(bits, error)) rc = error != 0 ? error : ZEM_LINK_CLOSED;
        }
    }
    if (rc < 0) {
        ::close(handle);
        return Failed(race, rc);
    }
    race.attempts[race.count++] = ConnectAttempt{handle, address};
    PlanNextAttempt(*entry, nextAfterMs);
    return WL_OK;
}

int32_t wlConnectProgress(int32_t slot) {
    SocketSlot *entry = SlotAt(slot);
    if (entry == nullptr) return WL_BAD_SLOT;
    ConnectRace &race = entry->race;
    for (int32_t i = 0; i < race.count;) {
        const int32_t handle = race.attempts[i].handle;
        const int32_t bits = entry->transport->poll(handle);
        if (bits == 0) {
            ++i;
            continue;
        }
        const int32_t error = entry->transport->takeError(handle);
        if (AttemptCompleted(bits, error)) return MoveWinner(*entry, i);
        if (error == 0 && !(bits & (kFailed | kHungUp))) {
            ++i;
            continue;
        }
        Failed(race, error != 0 ? error : ZEM_LINK_CLOSED);
        ::close(TakeAttempt(race, i).handle);
    }
    if (race.count == 0) return race.lastError != 0 ? race.lastError : WL_NOT_OPEN;
    // Until an attempt ends the waiter shows nothing: the step waits for input on it.
    entry->missedMode = WL_READABLE;
    return NextAttemptDue(race) ? WL_NEXT_DUE : WL_PENDING;
}

}  // namespace zem
