#pragma once

// Runs the bridge in the test's process: a fresh platform in Europe/Berlin, a store of pairs in
// memory, and helpers for both directions and the KVT side.

#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ical_bridge/bridge.h"
#include "ical_bridge/ical_to_kvt.h"
#include "ical_bridge/kvt_to_ical.h"
#include "ical_bridge/memory_uid_pairing.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"
#include "support/source_paths.h"

namespace kvt::ical::testing {

using MemoryPairs = MemoryUidPairing;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatform();
    platform::SetServerTimeZone("Europe/Berlin");
    settings_.timeZone = "Europe/Berlin";
  }

  // KVT text to iCalendar; fails the test when refused (the warnings are kept).
  std::string ToIcs(std::string_view kvtText) {
    Failure failure;
    MessagePtr message = ReadKvtText(kvtText, &failure);
    EXPECT_TRUE(message) << failure.reason;
    if (!message) return {};
    auto outcome = KvtToIcs(*message, settings_, pairs_);
    ReleaseDecomposedMessage(message);
    toIcsWarnings_ = outcome.warnings;
    EXPECT_TRUE(outcome.text) << outcome.failure.reason;
    return outcome.text.value_or("");
  }

  // iCalendar to KVT text; none when refused (the outcome's failure and warnings are kept).
  std::optional<std::string> FromIcs(std::string_view ics,
                                     const std::optional<std::string>& uid = std::nullopt) {
    last_ = IcsToKvt(ics, settings_, pairs_, uid);
    if (!last_.message) return std::nullopt;
    auto text = KvtComposeKvt(*last_.message);
    ReleaseDecomposedMessage(last_.message);
    return text;
  }

  // iCalendar to KVT text, decomposed again (the caller releases it); none, the test failed,
  // when refused.
  MessagePtr Read(const std::string& ics) {
    auto text = FromIcs(ics);
    EXPECT_TRUE(text) << last_.failure.reason;
    return text ? KvtDecomposeKvt(*text) : nullptr;
  }

  // An address book of the given entries: each name with its items ("InternetAddress", ...);
  // addresses are found whatever their letter case.
  void UseBook(std::map<std::string, std::map<std::string, std::string>> entries) {
    auto book = std::make_shared<decltype(entries)>(std::move(entries));
    settings_.directory.itemOf = [book](std::string_view name,
                                        std::string_view item) -> std::optional<std::string> {
      auto entry = book->find(std::string(name));
      if (entry == book->end()) return std::nullopt;
      auto value = entry->second.find(std::string(item));
      if (value == entry->second.end()) return std::nullopt;
      return value->second;
    };
    settings_.directory.addressOf = [itemOf = settings_.directory.itemOf](std::string_view name) {
      return itemOf(name, "InternetAddress");
    };
    settings_.directory.nameOf = [book](std::string_view address) -> std::optional<std::string> {
      for (const auto& [name, items] : *book) {
        auto value = items.find("InternetAddress");
        if (value != items.end() && value->second.size() == address.size() &&
            strncasecmp(value->second.data(), address.data(), address.size()) == 0) {
          return name;
        }
      }
      return std::nullopt;
    };
  }

  BridgeSettings settings_;
  MemoryPairs pairs_;
  KvtOutcome last_;
  std::vector<std::string> toIcsWarnings_;  // of the last ToIcs
};

// The values of one keyword in the first item of a message.
template <typename T>
std::vector<T> FieldValues(const DecomposedMessage& message, int32_t keyword) {
  std::vector<T> values;
  for (const auto& field : message.items.front()->fields) {
    if (field.keyword == keyword) values.push_back(std::get<T>(field.value));
  }
  return values;
}

// A file of the project read whole; a test fails on a missing or empty one.
inline std::string ProjectFile(const std::filesystem::path& relative) {
  std::ifstream in(std::filesystem::path(KVT_SOURCE_DIR) / relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << relative;
  return bytes.str();
}

// A file of iCalendar that a real client or RFC 5546 wrote (the shared ical-samples/, with
// SOURCES.md), read whole; a test fails on a missing or empty one.
inline std::string Sample(std::string_view name) {
  const std::filesystem::path path = std::filesystem::path(KVT_SHARED_DIR) / "ical-samples" / name;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << path;
  return bytes.str();
}

// A KVT text of examples/kvt/.
inline std::string ExampleKvt(std::string_view name) {
  return ProjectFile(std::filesystem::path("examples") / "kvt" / name);
}

// The message type of a KVT text; -1 when it cannot be read.
inline int32_t TypeOf(std::string_view kvtText) {
  MessagePtr message = KvtDecomposeKvt(kvtText);
  const int32_t type = message ? message->type : -1;
  ReleaseDecomposedMessage(message);
  return type;
}

// Server local date and time, to the minute.
inline DateTimeParts At(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi) {
  DateTimeParts parts;
  parts.year = y;
  parts.month = mo;
  parts.day = d;
  parts.hour = h;
  parts.minute = mi;
  return parts;
}

// An iCalendar text with its folded lines joined.
inline std::string Unfolded(std::string text) {
  for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
  return text;
}

// A VCALENDAR around VEVENT lines, CR LF, as a calendar client writes it.
inline std::string Calendar(std::string_view method, std::string_view body) {
  std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//EN\n";
  if (!method.empty()) text += "METHOD:" + std::string(method) + "\n";
  text += std::string(body) + "END:VCALENDAR\n";
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace kvt::ical::testing
