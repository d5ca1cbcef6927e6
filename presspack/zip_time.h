// A zip entry's time: an MS-DOS date and time of the local wall clock, without a time
// zone, 1980-01-01 to 2107-12-31, to the even second. Here as "wall seconds" (seconds
// from 1970-01-01 00:00:00 of that wall clock, counted as if no zone changed it), as
// the host's Date.TotalSeconds (the same from 1904), and as UTC seconds of the file
// system, through the machine's time zone. No time_t on the way, which is 32 bits on
// some targets. The arithmetic and the time-zone rule are zip_time.cpp; what the
// system tells of its zone is zip_time_posix.cpp and zip_time_windows.cpp.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include "global_memory.h"  // windows.h
#endif

// The fields of an MS-DOS date and time.
struct DosTime {
  uint16_t time;  // hour << 11 | minute << 5 | second / 2
  uint16_t date;  // (year - 1980) << 9 | month << 5 | day
};

// A calendar date and a time of day, as numbers.
struct CivilTime {
  int64_t year;
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..59
};

// Days from 1970-01-01 to the date (proleptic Gregorian calendar). A month outside
// 1..12 and a day outside the month count on from the year and month, as mktime
// counts them: month 0 is December of the year before, day 0 the month's eve.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);

// The wall seconds of a civil time (its fields may run over, as for DaysFromCivil),
// and back.
int64_t WallSeconds(const CivilTime& civil);
CivilTime CivilFromWallSeconds(int64_t seconds);

// The stored fields as wall seconds, every field counted as it stands (Go's zero
// date, date 0 time 0, is 1979-11-30 00:00:00, as libzip and bsdtar read it).
int64_t WallSecondsOfDos(DosTime dos);

// Wall seconds as DOS fields: an odd second rounds down to the even one before, and
// a time outside what the fields hold is clamped as CPython's zipfile clamps a
// file's time (ZipInfo.from_file without strict timestamps): before 1980 to
// 1980-01-01 00:00:00, after 2107 to 2107-12-31 23:59:58.
DosTime DosOfWallSeconds(int64_t seconds);

// Seconds from 1904-01-01, where the host's Date.TotalSeconds counts from, to
// 1970-01-01 (on the same wall clock).
constexpr int64_t kHostEpochOffset = 2082844800;

// The machine's time zone, as ReadTimeZone read it at the start of a call: a call
// that converts many times asks the system once.
struct TimeZone {
#if defined(_WIN32)
  bool read;
  TIME_ZONE_INFORMATION information;
#else
  bool read;
#endif
};

// The wall seconds of the local time of `utc`, through the zone; false when the
// system cannot tell.
bool WallSecondsOfUtc(const TimeZone& zone, int64_t utc, int64_t& wall);

// The UTC seconds of the local wall-clock time `wall`, by the machine's time zone.
// A time that the clock showed twice (the hour when summer time ends) is the later
// one; a time it never showed (the hour skipped when summer time begins) is read on
// the clock as it was before the change, so 02:30 in a gap from 02:00 to 03:00 is
// 03:30 summer time. mktime, 7-Zip and bsdtar read both so; unzip reads a time in
// the gap as an hour earlier.
bool UtcOfWallSeconds(const TimeZone& zone, int64_t wall, int64_t& utc);

// The local time of the UTC instant `utc` as DOS fields, clamped as DosOfWallSeconds
// clamps; an instant far outside them is clamped without asking the zone. False when
// the system cannot tell the local time.
bool DosOfUtc(const TimeZone& zone, int64_t utc, DosTime& dos);

// ---- the system's half (zip_time_posix.cpp, zip_time_windows.cpp) ----

// The machine's time zone as it is now (on POSIX as TZ names it, as mktime reads it).
void ReadTimeZone(TimeZone& zone);

// The local wall clock of the UTC instant `utc` (seconds from 1970), by the zone;
// false when the system cannot tell.
bool LocalCivilTime(const TimeZone& zone, int64_t utc, CivilTime& local);

// Now, in UTC seconds from 1970.
int64_t UtcNow();
