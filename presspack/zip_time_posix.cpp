// A zip entry's time on POSIX: the machine's time zone through localtime_r. Where
// time_t is 32 bits (linux32) it ends in 2038; a later instant is read in a year of
// the same calendar before then (the same weekday on 1 January, the same leap day)
// and moved back by the whole days between: the zone's rule for a year that far out
// is the one it has now.
#include <time.h>

#include "zip_time.h"

namespace {

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t WeekdayOfNewYear(int64_t year) {
  const int64_t weekday = (DaysFromCivil(year, 1, 1) + 4) % 7;  // 1970-01-01, a Thursday
  return weekday < 0 ? weekday + 7 : weekday;
}

bool LocalCivilTimeOfTimeT(time_t when, CivilTime& local) {
  struct tm fields;
  if (localtime_r(&when, &fields) == nullptr) return false;
  local.year = fields.tm_year + 1900LL;
  local.month = fields.tm_mon + 1;
  local.day = fields.tm_mday;
  local.hour = fields.tm_hour;
  local.minute = fields.tm_min;
  local.second = fields.tm_sec;
  return true;
}

}  // namespace

// localtime_r reads the zone once in the process; tzset reads it again.
void ReadTimeZone(TimeZone& zone) {
  tzset();
  zone.read = true;
}

bool LocalCivilTime(const TimeZone&, int64_t utc, CivilTime& local) {
  const auto when = static_cast<time_t>(utc);
  if (static_cast<int64_t>(when) == utc) return LocalCivilTimeOfTimeT(when, local);
  // 28 years hold every weekday of 1 January for leap years and for the others.
  const int64_t year = CivilFromWallSeconds(utc).year;
  for (int64_t same = 2037; same > 2037 - 28; --same) {
    if (IsLeap(same) != IsLeap(year) || WeekdayOfNewYear(same) != WeekdayOfNewYear(year)) {
      continue;
    }
    const int64_t shift = (DaysFromCivil(year, 1, 1) - DaysFromCivil(same, 1, 1)) * 86400;
    if (!LocalCivilTimeOfTimeT(static_cast<time_t>(utc - shift), local)) return false;
    local = CivilFromWallSeconds(WallSeconds(local) + shift);
    return true;
  }
  return false;
}

int64_t UtcNow() { return static_cast<int64_t>(time(nullptr)); }
