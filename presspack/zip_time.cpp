// A zip entry's time: the calendar arithmetic of MS-DOS fields and wall seconds, and
// the rule that turns a local wall-clock time into UTC through the machine's zone.
#include "zip_time.h"

namespace {

constexpr int64_t kDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The first and last times the fields hold, 1980-01-01 00:00:00 and 2107-12-31
// 23:59:58, in wall seconds.
constexpr int64_t kFirstDos = 315532800;
constexpr int64_t kLastDos = 4354819198;

// Local wall seconds minus UTC seconds at `utc`.
bool OffsetAt(const TimeZone& zone, int64_t utc, int64_t& offset) {
  int64_t wall;
  if (!WallSecondsOfUtc(zone, utc, wall)) return false;
  offset = wall - utc;
  return true;
}

}  // namespace

// The days of a date of the proleptic Gregorian calendar, by eras of 400 years.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year += FloorDiv(month - 1, 12);
  month -= FloorDiv(month - 1, 12) * 12;
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468 + day - 1;
}

int64_t WallSeconds(const CivilTime& civil) {
  return DaysFromCivil(civil.year, civil.month, civil.day) * kDay + civil.hour * 3600LL +
         civil.minute * 60LL + civil.second;
}

CivilTime CivilFromWallSeconds(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kDay);
  const int64_t inDay = seconds - days * kDay;
  const int64_t shifted = days + 719468;
  const int64_t era = FloorDiv(shifted, 146097);
  const int64_t dayOfEra = shifted - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
  CivilTime civil;
  civil.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  civil.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  civil.year = yearOfEra + era * 400 + (civil.month <= 2);
  civil.hour = static_cast<int>(inDay / 3600);
  civil.minute = static_cast<int>(inDay / 60 % 60);
  civil.second = static_cast<int>(inDay % 60);
  return civil;
}

int64_t WallSecondsOfDos(DosTime dos) {
  CivilTime civil;
  civil.year = 1980 + (dos.date >> 9);
  civil.month = dos.date >> 5 & 15;
  civil.day = dos.date & 31;
  civil.hour = dos.time >> 11;
  civil.minute = dos.time >> 5 & 63;
  civil.second = (dos.time & 31) * 2;
  return WallSeconds(civil);
}

DosTime DosOfWallSeconds(int64_t seconds) {
  if (seconds < kFirstDos) seconds = kFirstDos;
  if (seconds > kLastDos) seconds = kLastDos;
  const CivilTime civil = CivilFromWallSeconds(seconds);
  DosTime dos;
  dos.date = static_cast<uint16_t>((civil.year - 1980) << 9 | civil.month << 5 | civil.day);
  dos.time = static_cast<uint16_t>(civil.hour << 11 | civil.minute << 5 | civil.second / 2);
  return dos;
}

bool WallSecondsOfUtc(const TimeZone& zone, int64_t utc, int64_t& wall) {
  CivilTime local;
  if (!LocalCivilTime(zone, utc, local)) return false;
  wall = WallSeconds(local);
  return true;
}

// The zone's offsets a day before and a day after give the candidates; a candidate
// holds when its own offset is the one it was made with.
bool UtcOfWallSeconds(const TimeZone& zone, int64_t wall, int64_t& utc) {
  int64_t before, after;
  if (!OffsetAt(zone, wall - kDay, before) || !OffsetAt(zone, wall + kDay, after)) return false;
  const int64_t early = wall - before, late = wall - after;
  int64_t offset;
  const bool earlyHolds = OffsetAt(zone, early, offset) && offset == before;
  const bool lateHolds = OffsetAt(zone, late, offset) && offset == after;
  if (earlyHolds && lateHolds) {
    utc = early > late ? early : late;
  } else if (lateHolds) {
    utc = late;
  } else {
    utc = early;  // held, or the gap: the clock as before the change
  }
  return true;
}

bool DosOfUtc(const TimeZone& zone, int64_t utc, DosTime& dos) {
  int64_t wall = utc;
  if (utc > kFirstDos - 2 * kDay && utc < kLastDos + 2 * kDay &&
      !WallSecondsOfUtc(zone, utc, wall)) {
    return false;
  }
  dos = DosOfWallSeconds(wall);
  return true;
}
