// Fuzz target of the KVT reader: any input is read without a fault, and a message that was read
// is written, read and written again into the same text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"

namespace {

[[noreturn]] void Mismatch(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- text written from the first reading ---\n%.*s\n", what.c_str(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

// The writer writes no line for an empty text of a splittable keyword.
bool WritesALine(const kvt::DecomposedField& field) {
  const auto* text = std::get_if<kvt::ValueText>(&field.value);
  return !(text && text->empty() && kvt::HasFlag(field.keyword, kvt::kSplittable));
}

// Whether the reader takes back what the writer makes of a message that was read. Two kinds of
// message read but cannot come back: one with an item that had no "KVT_ITEMTYPE" line (item
// type 0, which the reader refuses when it is written), and one whose message-level fields all
// go unwritten (the reader takes "KVT_BODYEND" only after a message-level field).
bool ComesBack(const kvt::DecomposedMessage& message) {
  return std::any_of(message.fields.begin(), message.fields.end(), WritesALine) &&
         std::none_of(message.items.begin(), message.items.end(),
                      [](const kvt::ItemRef& item) { return item->itemType == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kvt::MessagePtr first = kvt::KvtDecomposeKvt(input);
  if (!first) return 0;
  // A message read may hold what no writer writes (a field of kind 0, a date-time of three
  // digits): then there is no text.
  auto written = kvt::KvtComposeKvt(*first);
  const bool comesBack = ComesBack(*first);
  kvt::ReleaseDecomposedMessage(first);
  if (!written) return 0;

  kvt::Failure failure;
  kvt::MessagePtr second = kvt::KvtDecomposeKvt(*written, &failure);
  if (!second) {
    if (!comesBack) return 0;
    Mismatch("the written text was refused: line " + std::to_string(failure.line) + ": " +
                 failure.reason,
             *written);
  }
  auto rewritten = kvt::KvtComposeKvt(*second);
  kvt::ReleaseDecomposedMessage(second);
  if (!rewritten) Mismatch("the second reading could not be written", *written);
  if (*rewritten != *written) Mismatch("writing the second reading gave another text", *written);
  return 0;
}
