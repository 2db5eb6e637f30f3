// The one table from errno names to Winsock-compatible error numbers.
#include "net/platform_errors.h"

#include <cerrno>

namespace zem {

namespace {

struct ErrnoRow {
    int err;
    int32_t winsock;
};

constexpr int32_t kUnmappedBase = 10000;

// EWOULDBLOCK equals EAGAIN on Linux, so it needs no row of its own. EINPROGRESS is read
// as a started connect by the connect operation; the row serves any other caller.
constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, 10004},          {EBADF, 10009},        {EACCES, 10013},
    {EFAULT, 10014},         {EINVAL, 10022},       {EMFILE, 10024},
    {EAGAIN, 10035},         {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},       {EMSGSIZE, 10040},     {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},     {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},  {ENETDOWN, 10050},     {ENETUNREACH, 10051},
    {ENETRESET, 10052},      {ECONNABORTED, 10053}, {ECONNRESET, 10054},
    {EPIPE, 10054},          {ENOBUFS, 10055},      {EISCONN, 10056},
    {ENOTCONN, 10057},       {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},   {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

}  // namespace

int32_t WinsockNumber(int err) {
    for (const ErrnoRow &row : kErrnoTable) {
        if (row.err == err) return row.winsock;
    }
    return kUnmappedBase + err;
}

}  // namespace zem
