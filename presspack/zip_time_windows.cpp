// A zip entry's time on Windows: the machine's time zone from GetTimeZoneInformation,
// applied by SystemTimeToTzSpecificLocalTime (both Windows 2000 on), on FILETIMEs,
// which run from 1601 to 30828 on every target.
#include "global_memory.h"  // windows.h
#include "zip_time.h"

namespace {

constexpr int64_t kFileTimeUnits = 10000000;          // 100 ns in a second
constexpr int64_t kUnixEpochInFileTime = 11644473600;  // seconds, 1601-01-01 to 1970-01-01

}  // namespace

void ReadTimeZone(TimeZone& zone) {
  zone.read = GetTimeZoneInformation(&zone.information) != TIME_ZONE_ID_INVALID;
}

bool LocalCivilTime(const TimeZone& zone, int64_t utc, CivilTime& local) {
  if (utc < -kUnixEpochInFileTime || utc > 900000000000) return false;
  const auto units = static_cast<uint64_t>(utc + kUnixEpochInFileTime) * kFileTimeUnits;
  FILETIME file;
  file.dwLowDateTime = static_cast<DWORD>(units);
  file.dwHighDateTime = static_cast<DWORD>(units >> 32);
  SYSTEMTIME universal, wall;
  if (!FileTimeToSystemTime(&file, &universal) ||
      !SystemTimeToTzSpecificLocalTime(zone.read ? &zone.information : nullptr, &universal,
                                       &wall)) {
    return false;
  }
  local.year = wall.wYear;
  local.month = wall.wMonth;
  local.day = wall.wDay;
  local.hour = wall.wHour;
  local.minute = wall.wMinute;
  local.second = wall.wSecond;
  return true;
}

int64_t UtcNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t units = static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  return static_cast<int64_t>(units / kFileTimeUnits) - kUnixEpochInFileTime;
}
