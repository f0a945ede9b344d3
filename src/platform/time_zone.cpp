#include "platform/time_zone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>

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

// TZ set to a zone while it lives; the previous setting back afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const std::string& zone) {
    if (const char* current = std::getenv("TZ")) previous_ = current;
    if (previous_ != zone) {
      setenv("TZ", zone.c_str(), 1);
      tzset();
      changed_ = true;
    }
  }
  ~ZoneScope() {
    if (!changed_) return;
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> previous_;
  bool changed_ = false;
};

// Must run inside a ZoneScope.
std::optional<LocalTime> LocalAt(int64_t utcSeconds) {
  const auto t = static_cast<time_t>(utcSeconds);
  std::tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return std::nullopt;
  LocalTime local;
  local.offset = fields.tm_gmtoff;
  local.daylight = fields.tm_isdst > 0;
  local.weekday = fields.tm_wday;
  local.localSeconds = utcSeconds + fields.tm_gmtoff;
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
  // Zone files do not come and go while the server runs: a zone found once is known.
  static std::set<std::string, std::less<>> known;
  if (known.contains(zone)) return true;
  if (!IsSafeZoneName(zone)) return false;
  const std::string path = ZoneDirectory() + "/" + std::string(zone);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  if (!file.read(magic, sizeof magic) || std::string_view(magic, 4) != "TZif") return false;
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
  ZoneScope scope(zone);
  return LocalAt(utcSeconds);
}

std::optional<int64_t> ToUtc(const std::string& zone, int64_t localSeconds) {
  if (!IsKnownZone(zone)) return std::nullopt;
  ZoneScope scope(zone);
  // The offsets a day before and a day after bound every candidate instant.
  const auto before = LocalAt(localSeconds - kSecondsPerDay);
  const auto after = LocalAt(localSeconds + kSecondsPerDay);
  if (!before || !after) return std::nullopt;
  std::optional<int64_t> found;
  for (const long offset : {before->offset, after->offset}) {
    const int64_t candidate = localSeconds - offset;
    const auto check = LocalAt(candidate);
    if (check && check->offset == offset && (!found || candidate < *found)) found = candidate;
  }
  if (found) return found;
  return localSeconds - before->offset;  // in the skipped hour
}

bool ObservesDaylight(const std::string& zone) {
  if (!IsKnownZone(zone)) return false;
  const time_t now = std::time(nullptr);
  std::tm today{};
  gmtime_r(&now, &today);
  const int64_t january = DaysFromCivil(today.tm_year + 1900, 1, 1) * kSecondsPerDay;
  ZoneScope scope(zone);
  for (int month = 0; month < 12; ++month) {
    const auto local = LocalAt(january + month * 31 * kSecondsPerDay);
    if (local && local->daylight) return true;
  }
  return false;
}

}  // namespace platform::detail
