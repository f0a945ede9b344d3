// Fuzz target of the NOTE JSON reader, as kvtconv reads a notice or a mail note. What must hold:
// bad text or a refused note is an exception of the reader's kinds and leaves no note behind; a
// note that was read is written out as JSON that reads back into the same JSON.

#include <string>
#include <string_view>

#include "fuzz_host.h"
#include "platform/json/bounded_parse.h"
#include "platform/json/note_json.h"

namespace kvt::fuzz {
namespace {

using Json = nlohmann::json;

// A note of a fresh database from the JSON; none when refused, and then nothing was made.
std::optional<Json> ReadNote(const Json& json) {
  platform::DbHandle database = 0;
  if (platform::CreateDatabase(database) != platform::kOk) Violation("cannot make a database");
  try {
    const platform::NoteHandle note = platform::json::NoteFromJson(json, database);
    return platform::json::NoteToJson(note);
  } catch (const platform::json::JsonError&) {
    if (platform::OpenNoteCount(database) != 0) Violation("a refused note was left open");
    return std::nullopt;
  }
}

void CheckNoteJson(std::string_view text) {
  StartCall();
  Json json;
  try {
    json = platform::json::ParseBoundedJson<Json>(text);
  } catch (const nlohmann::json::exception&) {
    return;
  } catch (const platform::json::JsonError&) {
    return;
  }
  const auto written = ReadNote(json);
  if (!written) return;
  const auto again = ReadNote(*written);
  if (!again) Violation("the note written is refused:\n" + written->dump());
  if (*again != *written) {
    Violation("the note written reads back as another:\n" + written->dump() + "\n" + again->dump());
  }
}

}  // namespace
}  // namespace kvt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvt::fuzz::CheckNoteJson(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
