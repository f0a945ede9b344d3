#include "platform/time_zone.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/platform_registry.h"
#include "platform/timestamp_math.h"

namespace platform::detail {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

std::string ZoneDirectory() {
  const char* dir = std::getenv("TZDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
}

bool IsSafeZoneName(std::string_view zone) {
  if (zone.empty() || zone.front() == '/' || zone.back() == '/') return false;
  if (zone.find("//") != std::string_view::npos || zone.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : zone) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' || c == '/';
    if (!allowed) return false;
  }
  return true;
}

// The zone's rules, read from the tz database the first time a zone is used and kept by the
// zone library for the life of the process. The library reads the rule at the end of each zone
// file too, so that years after the file's last listed change (2037) keep their summer time.
std::optional<absl::TimeZone> RulesOf(const std::string& zone) {
  absl::TimeZone rules;
  if (!absl::LoadTimeZone(zone, &rules)) return std::nullopt;
  return rules;
}

int WeekdayOf(int64_t localSeconds) {
  // 1970-01-01 was a Thursday.
  const int64_t days = localSeconds >= 0 ? localSeconds / kSecondsPerDay
                                         : -((-localSeconds - 1) / kSecondsPerDay) - 1;
  return static_cast<int>(((days % 7) + 11) % 7);
}

LocalTime LocalAt(const absl::TimeZone& rules, int64_t utcSeconds) {
  const absl::TimeZone::CivilInfo info = rules.At(absl::FromUnixSeconds(utcSeconds));
  LocalTime local;
  local.offset = static_cast<long>(info.offset);
  local.daylight = info.is_dst;
  local.localSeconds = utcSeconds + local.offset;
  local.weekday = WeekdayOf(local.localSeconds);
  return local;
}

// The path a name of a zone file stands for inside the zone directory ("Europe/Berlin"), when
// it is one: symbolic links resolved, so that /etc/localtime names its zone too.
std::optional<std::string> NameInsideZoneDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  char directory[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr ||
      realpath(ZoneDirectory().c_str(), directory) == nullptr) {
    return std::nullopt;
  }
  const std::string_view file = resolved;
  const std::string prefix = std::string(directory) + "/";
  if (!file.starts_with(prefix)) return std::nullopt;
  return std::string(file.substr(prefix.size()));
}

std::string MachineZoneNow() {
  std::string why;
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    if (auto zone = UsableZone(tz, why)) return *zone;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) {
    if (auto zone = UsableZone(line, why)) return *zone;
  }
  if (auto zone = UsableZone("/etc/localtime", why)) return *zone;
  return "UTC";
}

}  // namespace

bool IsKnownZone(std::string_view zone) {
  // Zone files do not come and go while the server runs: a zone found once is known. Shared by
  // every thread that converts times, hence the lock.
  static std::mutex guard;
  static std::set<std::string, std::less<>> known;
  {
    const std::lock_guard lock(guard);
    if (known.contains(zone)) return true;
  }
  if (!IsSafeZoneName(zone)) return false;
  const std::string path = ZoneDirectory() + "/" + std::string(zone);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  if (!file.read(magic, sizeof magic) || std::string_view(magic, 4) != "TZif") return false;
  const std::lock_guard lock(guard);
  known.emplace(zone);
  return true;
}

std::optional<std::string> UsableZone(std::string_view name, std::string& why) {
  std::string zone(name);
  if (zone.starts_with(':')) zone.erase(0, 1);  // TZ's mark of a zone file
  if (zone.starts_with('/')) {
    auto inside = NameInsideZoneDirectory(zone);
    if (!inside) {
      why = "no zone file of the time-zone database (" + ZoneDirectory() + ")";
      return std::nullopt;
    }
    zone = *inside;
  }
  // The database's posix/ files are its plain zones under a second name.
  constexpr std::string_view kPosix = "posix/";
  if (zone.starts_with(kPosix)) zone.erase(0, kPosix.size());
  if (zone.starts_with("right/")) {
    why = "its clock counts leap seconds, which no calendar time does";
    return std::nullopt;
  }
  if (zone == "Factory") {
    why = "it is no place's time";
    return std::nullopt;
  }
  if (!IsKnownZone(zone)) {
    why = "no time zone of the time-zone database";
    return std::nullopt;
  }
  return zone;
}

const std::string& MachineZone() {
  static const std::string zone = MachineZoneNow();
  return zone;
}

std::string EffectiveZone(std::string_view zone) {
  if (!zone.empty()) return std::string(zone);
  const std::string& server = State().serverZone;
  return server.empty() ? MachineZone() : server;
}

std::optional<LocalTime> ToLocal(const std::string& zone, int64_t utcSeconds) {
  if (!IsKnownZone(zone)) return std::nullopt;
  const auto rules = RulesOf(zone);
  if (!rules) return std::nullopt;
  return LocalAt(*rules, utcSeconds);
}

std::optional<int64_t> ToUtc(const std::string& zone, int64_t localSeconds) {
  if (!IsKnownZone(zone)) return std::nullopt;
  const auto rules = RulesOf(zone);
  if (!rules) return std::nullopt;
  // The instant by the offset before the change: for a local time that occurs twice, its first
  // occurrence; for one skipped, that far after the change.
  const absl::CivilSecond civil = absl::CivilSecond(1970, 1, 1) + localSeconds;
  return absl::ToUnixSeconds(rules->At(civil).pre);
}

bool ObservesDaylight(const std::string& zone) {
  if (!IsKnownZone(zone)) return false;
  const time_t now = std::time(nullptr);
  std::tm today{};
  gmtime_r(&now, &today);
  const int year = today.tm_year + 1900;
  // Asked with every time a notice reads: the answer is kept per zone and year, and looked up
  // before the zone's rules, whose lookup costs more than the rest of a time's conversion.
  static std::mutex guard;
  static std::map<std::pair<std::string, int>, bool> answers;
  {
    const std::lock_guard lock(guard);
    if (auto found = answers.find({zone, year}); found != answers.end()) return found->second;
  }
  const auto rules = RulesOf(zone);
  if (!rules) return false;
  const int64_t january = DaysFromCivil(year, 1, 1) * kSecondsPerDay;
  bool daylight = false;
  for (int month = 0; month < 12 && !daylight; ++month) {
    daylight = LocalAt(*rules, january + month * 31 * kSecondsPerDay).daylight;
  }
  const std::lock_guard lock(guard);
  answers.emplace(std::pair{zone, year}, daylight);
  return daylight;
}

}  // namespace platform::detail
