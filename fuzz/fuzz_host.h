#pragma once

// What the fuzz targets of the entry points share: a server in a known state for every input (a
// fixed zone, the example address book with Kalvero and other users, a temporary directory of
// the run's own), the checks that must hold after a call, and a reader of the fuzzed bytes.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/address_book.h"
#include "platform/json/address_book_json.h"
#include "platform/velto_api.h"

namespace kvt::fuzz {

inline const std::filesystem::path kExamples = std::filesystem::path(KVT_SOURCE_DIR) / "examples";

// A broken promise: the input is kept by the fuzzer as a finding.
[[noreturn]] inline void Violation(const std::string& what) {
  std::fprintf(stderr, "violated: %s\n", what.c_str());
  std::abort();
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The run's temporary directory, made once and set as TMPDIR: every temporary file that a call
// makes lands here, where the checks look for leftovers. Removed when the program ends.
class RunDirectory {
 public:
  RunDirectory() {
    path_ = (std::filesystem::temp_directory_path() / "kvt-fuzz-XXXXXX").string();
    if (mkdtemp(path_.data()) == nullptr) Violation("cannot make a temporary directory");
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~RunDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline const std::string& TemporaryDirectory() {
  static const RunDirectory directory;
  return directory.path();
}

inline void ExpectNoTemporaryFile() {
  if (!std::filesystem::is_empty(TemporaryDirectory())) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryDirectory())) {
      names.append(" ").append(entry.path().filename().string());
      std::filesystem::remove_all(entry.path());
    }
    Violation("a temporary file was left:" + names);
  }
}

// The platform as at start, with the server's zone and the example address book.
inline void StartCall() {
  static const std::vector<platform::AddressBookEntry> book = platform::json::AddressBookFromJsonText(
      ReadFileBytes(kExamples / "address-book.json"));
  TemporaryDirectory();
  platform::ResetPlatform();
  platform::SetServerTimeZone("Europe/Berlin");
  platform::SetAddressBook(book);
}

// Reads the fuzzed bytes front to back; past the end every read gives zeros.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool empty() const { return at_ >= bytes_.size(); }
  uint8_t Byte() { return empty() ? 0 : bytes_[at_++]; }
  uint16_t Word() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t Long() {
    const uint16_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  double Double() {
    const uint32_t low = Long();
    const uint64_t bits = low | static_cast<uint64_t>(Long()) << 32;
    double number = 0;
    std::memcpy(&number, &bits, sizeof number);
    return number;
  }
  // At most max bytes, as many as the next byte says.
  std::string Text(std::size_t max = 255) {
    const std::size_t length = std::min<std::size_t>(Byte(), max);
    const std::size_t available = std::min(length, bytes_.size() - std::min(at_, bytes_.size()));
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), available);
    at_ += available;
    return text;
  }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace kvt::fuzz
