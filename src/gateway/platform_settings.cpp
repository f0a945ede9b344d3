// The process-wide platform as the gateway's settings describe it.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "gateway/gateway_lock.h"
#include "gateway/route.h"
#include "json_directory/json_directory.h"
#include "platform/charset_library.h"
#include "platform/json/address_book_json.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt::gateway {
namespace {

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
  if (path.empty()) {
    platform::SetAddressBook({});
    return true;
  }
  std::string bytes;
  if (!ReadFile(path, bytes, error)) return false;
  try {
    platform::SetAddressBook(platform::json::AddressBookFromJsonText(bytes));
  } catch (const std::exception& e) {
    error = "address book " + path + ": " + e.what();
    return false;
  }
  return true;
}

}  // namespace

std::mutex& GatewayLock() {
  static std::mutex lock;
  return lock;
}

bool ApplyPlatformSettings(const GatewaySettings& settings, std::string& error) {
  const std::lock_guard hold(GatewayLock());
  if (!platform::CodePageEncoding(settings.nativeCodePage) ||
      settings.nativeCodePage == platform::kIntermediateCharset) {
    error = "unknown code page: " + std::to_string(settings.nativeCodePage);
    return false;
  }
  std::string zone = settings.timeZone;
  if (zone.empty()) {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && *tz != '\0') zone = tz[0] == ':' ? tz + 1 : tz;
  }
  if (!zone.empty() && !platform::IsKnownTimeZone(zone)) {
    error = "unknown time zone: " + zone;
    return false;
  }
  if (!LoadAddressBook(settings.addressBookPath, error)) return false;
  platform::SetNativeCodePage(settings.nativeCodePage);
  if (!zone.empty()) platform::SetServerTimeZone(zone);
  return true;
}

void UseAddressBook(const JsonDirectory& book) {
  const std::lock_guard hold(GatewayLock());
  platform::SetAddressBook(book.Book());
}

}  // namespace kvt::gateway
