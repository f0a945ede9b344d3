// The process-wide platform as the gateway's settings describe it.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "gateway/route.h"
#include "platform/charset_library.h"
#include "platform/json/address_book_json.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt::gateway {
namespace {

// An empty file yields empty bytes and true; only a failed open or a stream error reports the
// path.
bool ReadFile(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

// The book is parsed whole before it replaces the one in use.
bool LoadAddressBook(const std::string& path, std::string& error) {
  // With no path, the book in use is cleared.
  if (path.empty()) {
    platform::SetAddressBook({});
    return true;
  }
  std::string bytes;
  if (!ReadFile(path, bytes, error)) return false;
  // A parse failure throws before SetAddressBook runs, so the book in use stays.
  try {
    platform::SetAddressBook(platform::json::AddressBookFromJsonText(bytes));
  } catch (const std::exception& e) {
    error = "address book " + path + ": " + e.what();
    return false;
  }
  return true;
}

// The settings' zone comes first, then TZ with a leading ':' dropped, so ":UTC" gives "UTC". The
// result is empty when neither is set.
std::string ZoneNamed(const GatewaySettings& settings) {
  if (!settings.timeZone.empty()) return settings.timeZone;
  const char* tz = std::getenv("TZ");
  if (tz != nullptr && *tz != '\0') return tz[0] == ':' ? tz + 1 : tz;
  return {};
}

}  // namespace

bool ApplyPlatformSettings(const GatewaySettings& settings, std::string& error) {
  // The intermediate charset is refused as a native code page even though it has an encoding.
  if (!platform::CodePageEncoding(settings.nativeCodePage) ||
      settings.nativeCodePage == platform::kIntermediateCharset) {
    error = "unknown code page: " + std::to_string(settings.nativeCodePage);
    return false;
  }
  const std::string zone = ZoneNamed(settings);
  if (!zone.empty() && !platform::IsKnownTimeZone(zone)) {
    error = "unknown time zone: " + zone;
    return false;
  }
  // The checks and the book load all come before the code page and zone are set, so a failure
  // leaves those as they were.
  if (!LoadAddressBook(settings.addressBookPath, error)) return false;
  platform::SetNativeCodePage(settings.nativeCodePage);
  if (!zone.empty()) platform::SetServerTimeZone(zone);
  return true;
}

// With no zone named, the platform's current server zone is returned.
std::string ServerZone(const GatewaySettings& settings) {
  std::string zone = ZoneNamed(settings);
  return zone.empty() ? platform::ServerTimeZone() : zone;
}

}  // namespace kvt::gateway
