// kvtconv to-notice: a KVT text, as the attachment of an incoming scheduling mail, through
// Kal21KvtToMeetingNotice, called exactly as the host calls it.

#include <span>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/conversion_options.h"
#include "module/entry_points.h"
#include "platform/item_values.h"
#include "platform/json/bounded_parse.h"
#include "platform/json/note_json.h"
#include "platform/velto_api.h"

namespace kvtconv {
namespace {

// Joined with the shared conversion-options help and the tail by Usage.
constexpr std::string_view kUsageHead =
    "Usage: kvtconv to-notice [OPTIONS] [FILE]\n"
    "\n"
    "Converts a KVT scheduling text, as a Kalvero client attaches it to a mail, to a meeting\n"
    "notice and prints {\"result\", \"note\", \"log\"} as JSON. FILE omitted or '-' reads\n"
    "standard input.\n"
    "\n"
    "Options:\n"
    "  --note MAIL.json         the mail note to start from (NOTE JSON); default an empty note\n";
constexpr std::string_view kUsageTail =
    "\n"
    "Exit status: 0 converted, 1 not converted (the reason on standard error), 2 usage error.\n";

std::string Usage() {
  return std::string(kUsageHead) + std::string(kConversionOptionsHelp) + std::string(kUsageTail);
}

// The file name the attachment carries inside the mail note.
constexpr std::string_view kAttachmentName = "kalbook.kvt";

// The mail note: the given one, or an empty note. Returns an exit status.
int MakeMailNote(const std::string& notePath, platform::DbHandle database,
                 platform::NoteHandle& note, std::string& error) {
  // With no --note, an empty note is created in the same database. Create and parse failures give
  // kExitRefused, while read failures keep ReadInput's status.
  if (notePath.empty()) {
    if (platform::CreateNote(database, note) == platform::kOk) return kExitDone;
    error = "cannot create the mail note";
    return kExitRefused;
  }
  std::string bytes;
  if (int status = ReadInput(notePath, bytes, error); status != kExitDone) return status;
  try {
    note = platform::json::NoteFromJson(platform::json::ParseBoundedJson<nlohmann::json>(bytes), database);
    return kExitDone;
  } catch (const std::exception& e) {
    error = "mail note " + notePath + ": " + e.what();
    return kExitRefused;
  }
}

// The last "$FILE" item of the note: the attachment added to it.
bool LastFileItem(platform::NoteHandle note, platform::ItemInfo& info) {
  if (platform::FindItem(note, "$FILE", info) != platform::kOk) return false;
  platform::ItemInfo next;
  while (platform::FindNextItem(note, "$FILE", info.item, next) == platform::kOk) info = next;
  return true;
}

// Stores the KVT text as a database object, attaches it to the mail note as a "$FILE" item, and
// hands that item's value to the entry point. It prints result, note and log, and returns 0 only
// when the result is 0.
int ConvertKvtText(const ConversionOptions& options, const std::string& kvtText) {
  platform::DbHandle database = 0;
  uint32_t objectId = 0;
  // Because of the short-circuit, StoreObject runs only once the database has been created.
  if (platform::CreateDatabase(database) != platform::kOk ||
      platform::StoreObject(database, std::as_bytes(std::span(kvtText)), objectId) !=
          platform::kOk) {
    return Fail(kExitRefused, "cannot store the KVT text in the database");
  }
  platform::NoteHandle note = 0;
  std::string error;
  if (int status = MakeMailNote(options.extra, database, note, error); status != kExitDone) {
    return Fail(status, error);
  }
  platform::ItemInfo attachment;
  // The file item records the stored object's id, the text's byte length and the attachment name.
  const auto file = platform::EncodeFile(
      {objectId, static_cast<uint32_t>(kvtText.size()), std::string(kAttachmentName)});
  if (!file || platform::AppendItem(note, 0, "$FILE", platform::kTypeFile, *file) != platform::kOk ||
      !LastFileItem(note, attachment)) {
    return Fail(kExitRefused, "cannot attach the KVT text to the mail note");
  }

  const uint32_t result =
      Kal21KvtToMeetingNotice(0, 0, attachment.value, 0, note, database, options.logLevel);
  // In the order the contract gives: result, note, log.
  nlohmann::ordered_json output;
  output["result"] = result;
  output["note"] = platform::json::NoteToJson(note);
  output["log"] = ServerLogForJson();
  PrintJson(output);
  // On any nonzero result the JSON has already been printed, and the failure text follows on
  // standard error.
  if (result == 0) return kExitDone;
  return Fail(kExitRefused, ModuleFailureText());
}

}  // namespace

int RunToNotice(const Arguments& args) {
  // The --note value arrives as options.extra, which MakeMailNote reads.
  return RunConversionCommand(args, "to-notice", "--note", Usage(), ConvertKvtText);
}

}  // namespace kvtconv
