// The Date header line (RFC 5322 section 3.3): the day without a leading zero (1*2DIGIT),
// hour, minutes and seconds with two digits each (2DIGIT), the zone as a signed
// four-digit offset.
#include "mime/compose/date.h"

#include "platform/platform.h"

namespace zem {

namespace {

constexpr const char *kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Two decimal digits of `value` (0..99) and a NUL.
void TwoDigits(int32_t value, char *out) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
    out[2] = '\0';
}

// Keeps a table index inside its table whatever the clock reports.
int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

}  // namespace

void FormatZoneOffset(int32_t minutes, char *buffer) {
    buffer[0] = minutes >= 0 ? '+' : '-';
    // Widened before negating, so that the most negative value cannot overflow.
    int64_t magnitude = minutes >= 0 ? minutes : -static_cast<int64_t>(minutes);
    TwoDigits(static_cast<int32_t>(magnitude / 60 % 100), buffer + 1);
    TwoDigits(static_cast<int32_t>(magnitude % 60), buffer + 3);
}

int32_t FormatDateHeader(char *buffer, int32_t size) {
    LocalTime now = GetLocalTime();
    char hours[3];
    char minutes[3];
    char seconds[3];
    char zone[kZoneOffsetChars + 1];
    TwoDigits(now.hour, hours);
    TwoDigits(now.minute, minutes);
    TwoDigits(now.second, seconds);
    FormatZoneOffset(now.offsetMinutes, zone);
    return FormatLine(buffer, size, "Date: %s, %1d %s %d %s:%s:%s %s",
                      kDayNames[Clamp(now.weekday, 0, 6)], now.day,
                      kMonthNames[Clamp(now.month, 1, 12) - 1], now.year, hours, minutes,
                      seconds, zone);
}

}  // namespace zem
