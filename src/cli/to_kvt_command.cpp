// kvtconv to-kvt: a meeting notice through Kal21MeetingNoticeToKvt, called exactly as the host
// calls it; shows the host's recipient list, the mail deposited in "mail.box" and the log.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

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

constexpr std::string_view kUsageHead =
    "Usage: kvtconv to-kvt [OPTIONS] NOTICE.json\n"
    "\n"
    "Converts a meeting notice (NOTE JSON) to the scheduling mail for its Kalvero recipients and\n"
    "prints {\"result\", \"recipients\", \"mail\", \"log\"} as JSON. NOTICE.json omitted or '-'\n"
    "reads standard input.\n"
    "\n"
    "Options:\n"
    "  --kvt-out FILE           also write the KVT text attached as \"c:kalbook.kvt\" to FILE,\n"
    "                           before the JSON is printed; when FILE cannot be written, nothing\n"
    "                           is printed and the status is 2. FILE may not be an input.\n";
constexpr std::string_view kUsageTail =
    "\n"
    "Exit status: 0 converted (result 3 or 4), 1 not converted (result 2; the reason on standard\n"
    "error), 2 usage error or unreadable file.\n";

std::string Usage() {
  return std::string(kUsageHead) + std::string(kConversionOptionsHelp) + std::string(kUsageTail);
}

constexpr std::string_view kKvtAttachment = "c:kalbook.kvt";
constexpr uint32_t kNotConverted = 2;

// The entries of the list the entry point handed over, as the platform holds them.
std::vector<std::string> ListEntries(platform::MemHandle list) {
  std::vector<std::string> entries;
  const std::byte* address = platform::LockMemory(list);
  if (address == nullptr) return entries;
  const uint16_t count = platform::CountNameListEntries(address);
  for (uint16_t i = 0; i < count; ++i) {
    std::string_view text;
    if (platform::ReadNameListEntry(address, i, text) == platform::kOk) entries.emplace_back(text);
  }
  platform::UnlockMemory(list);
  return entries;
}

// The bytes of the KVT attachment of a deposited mail; none when it has none.
std::optional<std::string> KvtAttachment(platform::NoteHandle message) {
  platform::ItemInfo info;
  for (auto status = platform::FindItem(message, "$FILE", info); status == platform::kOk;
       status = platform::FindNextItem(message, "$FILE", info.item, info)) {
    const std::byte* value = platform::LockMemory(info.value);
    if (value == nullptr) continue;
    const auto typed = platform::SplitDataType({value, info.valueLength});
    const auto file = typed ? platform::DecodeFile(typed->value) : std::nullopt;
    platform::UnlockMemory(info.value);
    if (!file || file->name != kKvtAttachment) continue;
    platform::MemHandle block = 0;
    if (platform::VDBDbReadObject(platform::NoteDatabase(message), file->objectId, 0, 0xFFFFFFFF,
                                  block) != platform::kOk) {
      return std::nullopt;
    }
    const std::byte* bytes = platform::LockMemory(block);
    std::string text(platform::AsText({bytes, platform::MemorySize(block)}));
    platform::UnlockMemory(block);
    platform::FreeMemory(block);
    return text;
  }
  return std::nullopt;
}

int ConvertNotice(const ConversionOptions& options, const std::string& bytes) {
  std::string error;
  // The KVT file replaces what it names: never a file this run reads.
  for (const std::string& read : {options.input, options.addressBook}) {
    if (!options.extra.empty() && !read.empty() && read != "-" && SameFile(options.extra, read)) {
      return UsageError("to-kvt", "--kvt-out names " + read + ", which this run reads");
    }
  }

  platform::DbHandle database = 0;
  if (platform::CreateDatabase(database) != platform::kOk) {
    return Fail(kExitRefused, "cannot create the notice's database");
  }
  platform::NoteHandle notice = 0;
  try {
    notice = platform::json::NoteFromJson(platform::json::ParseBoundedJson<nlohmann::json>(bytes), database);
  } catch (const std::exception& e) {
    return Fail(kExitRefused,
                "notice " + (options.input.empty() ? "-" : options.input) + ": " + e.what());
  }

  uint32_t recipientList = 0;
  const uint32_t result = Kal21MeetingNoticeToKvt(notice, &recipientList, options.logLevel);
  const std::vector<std::string> recipients =
      recipientList != 0 ? ListEntries(recipientList) : std::vector<std::string>{};
  const std::vector<std::string> log = ServerLogForJson();
  nlohmann::json mail = nlohmann::json::array();
  std::optional<std::string> kvtText;
  for (platform::NoteHandle message : platform::MailBoxMessages()) {
    mail.push_back(platform::json::NoteToJson(message));
    if (!kvtText) kvtText = KvtAttachment(message);
  }
  // The KVT file first: a run that could not write it has not done its job, and prints no
  // result that would say it had.
  if (!options.extra.empty() && kvtText && !WriteFile(options.extra, *kvtText, error)) {
    return Fail(kExitUsage, error + " (nothing else was written)");
  }
  // In the order the contract gives: result, recipients, mail, log.
  nlohmann::ordered_json output;
  output["result"] = result;
  output["recipients"] = recipients;
  output["mail"] = mail;
  output["log"] = log;
  PrintJson(output);
  if (result == kNotConverted) return Fail(kExitRefused, ModuleFailureText());
  return kExitDone;
}

}  // namespace

int RunToKvt(const Arguments& args) {
  return RunConversionCommand(args, "to-kvt", "--kvt-out", Usage(), ConvertNotice);
}

}  // namespace kvtconv
