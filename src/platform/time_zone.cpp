#include "platform/time_zone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <date/tz.h>

#include <chrono>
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
// zone library for the life of the process; lookups need no lock and change nothing shared.
const date::time_zone* RulesOf(const std::string& zone) {
  try {
    return date::locate_zone(zone);
  } catch (const std::exception&) {  // the library's database does not list it
    return nullptr;
  }
}

int WeekdayOf(int64_t localSeconds) {
  // 1970-01-01 was a Thursday.
  const int64_t days = localSeconds >= 0 ? localSeconds / kSecondsPerDay
                                         : -((-localSeconds - 1) / kSecondsPerDay) - 1;
  return static_cast<int>(((days % 7) + 11) % 7);
}

LocalTime LocalAt(const date::time_zone& rules, int64_t utcSeconds) {
  const date::sys_info info = rules.get_info(date::sys_seconds{std::chrono::seconds{utcSeconds}});
  LocalTime local;
  local.offset = static_cast<long>(info.offset.count());
  local.daylight = info.save != std::chrono::minutes{0};
  local.localSeconds = utcSeconds + local.offset;
  local.weekday = WeekdayOf(local.localSeconds);
  return local;
}

std::string MachineZoneNow() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name = tz;
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (IsKnownZone(name)) return std::string(name);
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && IsKnownZone(line)) return line;
  char target[4096];
  const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    const std::string_view path(target, static_cast<std::size_t>(length));
    constexpr std::string_view kMarker = "zoneinfo/";
    if (const auto at = path.find(kMarker); at != std::string_view::npos) {
      const std::string_view name = path.substr(at + kMarker.size());
      if (IsKnownZone(name)) return std::string(name);
    }
  }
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
  const date::time_zone* rules = RulesOf(zone);
  if (rules == nullptr) return std::nullopt;
  return LocalAt(*rules, utcSeconds);
}

std::optional<int64_t> ToUtc(const std::string& zone, int64_t localSeconds) {
  if (!IsKnownZone(zone)) return std::nullopt;
  const date::time_zone* rules = RulesOf(zone);
  if (rules == nullptr) return std::nullopt;
  // For a local time that occurs twice, the first of the two offsets is that of its first
  // occurrence; for one skipped, it is the offset before the change.
  const date::local_info info =
      rules->get_info(date::local_seconds{std::chrono::seconds{localSeconds}});
  return localSeconds - info.first.offset.count();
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
  const date::time_zone* rules = RulesOf(zone);
  if (rules == nullptr) return false;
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
