#pragma once

// What a conversion may depend on, passed in with every call: the native code page, the
// server's time zone, a clock, a log sink, the directory and the pairing store. Nothing of it is
// process-wide: two conversions with two contexts run side by side on two threads.
//
// The module's entry points build one from the host's platform (host_access); kvtconv and
// kvtgate build one from their settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "conversion_context/directory.h"
#include "conversion_context/pairing_store.h"

namespace kvt {

// The code page number of UTF-8, what a KVT text declares when the native one cannot hold it.
inline constexpr uint32_t kUtf8CodePage = 65001;

// Seconds since 1970 (UTC).
using Clock = std::function<std::int64_t()>;
std::int64_t Now(const Clock& clock);  // the system's clock when clock is empty

// Where a conversion's log lines go: level 1 outcomes, level 3 every step.
using LogSink = std::function<void(int level, std::string_view line)>;

struct ConversionContext {
  uint32_t nativeCodePage = 1252;
  std::string timeZone;  // the server's zone, an IANA name
  Clock clock;           // empty: the system's clock
  LogSink log;           // empty: lines are dropped
  int logLevel = 1;      // lines above this level are not made at all
  // Shared, so that a directory replaced while conversions run (the book reloaded) lives on
  // for the conversions that hold it.
  std::shared_ptr<const Directory> directory;
  // Lent for the call; null: pairs are kept for the one call only.
  PairingStore* pairs = nullptr;
};

}  // namespace kvt
