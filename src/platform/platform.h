// The thin layer over the operating system: tick counter, sleeps, locks, zero-filled
// blocks, file handles, bounded formatting, local time and the memory-check report.
// Everything above this layer is free of system headers.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

namespace zem {

// ---- Time ---------------------------------------------------------------------------

// Milliseconds from CLOCK_MONOTONIC, cut to 32 bits: it wraps after about 49.7 days.
uint32_t TickCount();

// True when tick `a` lies before tick `b`, also across the wrap of the counter
// (the signed difference decides, so the two must lie within 24.8 days of each other).
inline bool TickBefore(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

// Sleeps `ms` milliseconds; 0 yields the processor.
void SleepMs(int32_t ms);

// ---- Unique names -------------------------------------------------------------------

// The parts of a name no other process makes: the wall-clock time in microseconds, the
// process id and 32 random bits (from the kernel, or from the clock when it has none).
struct UniqueStamp {
    int64_t microseconds;
    int32_t processId;
    uint32_t random;
};
UniqueStamp TakeUniqueStamp();

// ---- Locks --------------------------------------------------------------------------

struct Lock;                  // opaque; a std::mutex inside
Lock *CreateLock();
void DestroyLock(Lock *lock);
void EnterLock(Lock *lock);
void LeaveLock(Lock *lock);

// ---- Memory -------------------------------------------------------------------------

// A zero-filled block of `size` bytes, or null. Freed with FreeBlock.
void *AllocZeroed(int32_t size);
void FreeBlock(void *block);

// ---- Files --------------------------------------------------------------------------
// Handles are descriptors of 3 or more, close-on-exec; 0 means "none" to the callers,
// so the layer never hands out 0, 1 or 2, and refuses them (and any handle below 3)
// with a negative result. Failures return a negative value (the errno negated).

// Creates the file anew (emptied if it exists), mode 0600, refusing a symbolic link.
int32_t FileCreate(const char *path);
// Opens an existing file for reading.
int32_t FileOpenRead(const char *path);
// The size of the regular file at `path` (symbolic links followed); negative when there
// is none there, or it is a directory or another kind of file.
int64_t RegularFileSize(const char *path);
// Opens the regular file at `path` for reading without ever waiting (a FIFO or a device
// under the name is refused, not opened to block); with `ownerOnly` a file its group or
// others may read is refused with kFileNotPrivate. The handle, or negative.
constexpr int32_t kFileNotPrivate = -100000;
int32_t FileOpenRegular(const char *path, bool ownerOnly);
// Reads up to `count` bytes; the number read, 0 at the end, negative on failure.
int32_t FileRead(int32_t handle, void *buffer, int32_t count);
// Puts the handle's file position back at the file's start; 0, or negative (a pipe).
int32_t FileRewind(int32_t handle);
// Writes `count` bytes (all of them, retrying short writes); `count`, or negative.
int32_t FileWrite(int32_t handle, const void *buffer, int32_t count);
// A failed file call's result says the device (or the user's quota) is full.
bool IsDiskFull(int32_t result);
// Closes the handle; 0, or negative.
int32_t FileClose(int32_t handle);
// Creates a new file from `path`, whose last six characters are "XXXXXX" and are replaced
// by a unique text (mode 0600); the handle, or negative.
int32_t FileCreateUnique(char *path);
// Renames `from` to `to`, replacing a file of that name; 0, or negative.
int32_t FileRename(const char *from, const char *to);
// Removes the file; 0, or negative.
int32_t FileRemove(const char *path);
// Creates a new file at `path` (mode 0600) that did not exist: nothing that stands there
// is opened, replaced or followed (a file, a symbolic link, a FIFO, a device). The handle,
// or negative; a name that is taken gives a result IsNameTaken knows.
int32_t FileCreateNew(const char *path);
// Creates the file anew (emptied if it is a regular file), mode 0600, refusing a symbolic
// link, and refusing without blocking a FIFO, a socket or a block device; a character
// device named by the caller (/dev/null) is written as it is. The handle, or negative.
int32_t FileReplace(const char *path);
// Renames `from` to `to` only when nothing stands at `to`; 0, or negative (IsNameTaken
// when `to` is taken).
int32_t FileRenameNew(const char *from, const char *to);
// A failed create or rename's result says the name is taken.
bool IsNameTaken(int32_t result);
// Calls `visit` with the name of every entry of the directory `dir` ("." when empty)
// but "." and "..". 0, or negative when the directory cannot be read.
int32_t VisitDirectory(const char *dir, void (*visit)(const char *name, void *context), void *context);

// ---- Character sets -----------------------------------------------------------------

// Converts `length` bytes in the character set `charset` (a name iconv knows, such as
// "ISO-8859-2" or "KOI8-R") into UTF-8 in `out` (room `room` bytes, no terminator
// added): the bytes written, or -1 for an unknown charset, an invalid input or no room.
int32_t ConvertToUtf8(const char *charset, const char *in, int32_t length, char *out, int32_t room);

// A text in one charset converted into UTF-8 as it streams in pieces: a character split
// between two pieces is held until the next, a byte that does not convert becomes U+FFFD.
// Owner: whoever opened it (OpenTextConverter, CloseTextConverter).
constexpr int32_t kCarryChars = 16;      // the longest character held between two pieces (MB_LEN_MAX)
constexpr int32_t kConvertRoomMin = 8 * kCarryChars;  // the least room ConvertText writes into
struct TextConverter {
    void *handle;                        // the iconv descriptor, or null when closed
    char carry[kCarryChars];             // the start of a character the last piece cut
    int32_t carried;                     // bytes in carry
    int32_t replaced;                    // bytes written as U+FFFD since the converter opened
};
// Opens `converter` from `charset` (a name iconv knows) into UTF-8. False when iconv does
// not know the charset (the converter stays closed).
bool OpenTextConverter(TextConverter &converter, const char *charset);
// Converts bytes of `in` (`length`) into `out` (room `room`, at least kConvertRoomMin): the bytes
// written; `*used` is set to the input bytes taken, all of them unless `out` filled up.
int32_t ConvertText(TextConverter &converter, const char *in, int32_t length, int32_t *used, char *out,
                    int32_t room);
// Ends the text: a character still held incomplete is written as U+FFFD into `out` (room at
// least kConvertRoomMin), and the stateful charset's shift back. The bytes written.
int32_t FinishText(TextConverter &converter, char *out, int32_t room);
// Closes the converter (a closed one is left as it is).
void CloseTextConverter(TextConverter &converter);

// ---- Formatting ---------------------------------------------------------------------

// The formatted-line limit of the library: no formatted line is longer than this.
constexpr int32_t kFormatLimit = 1023;

// Formats into `buffer` (room `size` bytes), at most min(size - 1, 1023) characters;
// returns the number of characters written. Always terminates when size >= 1.
int32_t FormatLine(char *buffer, int32_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t FormatLineV(char *buffer, int32_t size, const char *format, va_list args);

// ---- Local time ---------------------------------------------------------------------

struct LocalTime {
    int32_t year, month, day;        // month 1..12, day 1..31
    int32_t hour, minute, second;
    int32_t weekday;                 // 0 Sunday .. 6 Saturday
    int32_t offsetMinutes;           // local time minus UTC, daylight saving included
};
LocalTime GetLocalTime();

// ---- Reports ------------------------------------------------------------------------

// Shows a warning report (the memory check): written to standard error; returns only
// after the text has been written.
void ShowReport(const char *caption, const char *text);

}  // namespace zem
