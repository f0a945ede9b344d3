// Fuzz target of Kal21MeetingNoticeToKvt on notices built from the fuzzed bytes, through the
// exported entry point and the real platform.
//
// The bytes are edits of a notice. The first byte picks the start: one of the example notices or
// an empty note. Each edit then names an item that the conversion reads, and an action: remove
// it, or write it as a text, text list, number, time, time list, note reference list, attached
// file or a value of any data type, with values taken from the bytes (texts partly from a
// dictionary of names and codes the conversion knows, so that edits reach its decisions).
//
// What must hold: the result is 2, 3 or 4; the recipient list handed over is non-empty when
// something was converted; "mail.box" holds nothing after result 2, and after 3 or 4 only
// mail whose attached KVT text the reader reads back; no temporary file is left.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_host.h"
#include "kvt_format/kvt_reader.h"
#include "module/entry_points.h"
#include "platform/item_values.h"
#include "platform/json/note_json.h"

namespace kvt::fuzz {
namespace {

constexpr uint32_t kSendAsMail = 2;
constexpr int32_t kEveryStep = 3;

// Items that the conversion reads.
constexpr std::array<std::string_view, 42> kItemNames{
    "$FILE",
    "$REF",
    "APPTUNID",
    "Chair",
    "DELEGEE",
    "EndDateTime",
    "Form",
    "From",
    "ItemType",
    "KalRepeat",
    "KalState",
    "KalStatus",
    "NewDate",
    "NewTimeRange",
    "NoticeType",
    "OptionalAttendees",
    "Principal",
    "Reason",
    "Recipients",
    "RepeatAdjust",
    "RepeatDates",
    "RepeatFor",
    "RepeatForUnit",
    "RepeatHow",
    "RepeatInterval",
    "RepeatStartDate",
    "RepeatUnit",
    "RepeatWeekends",
    "RequiredAttendees",
    "RequiredResources",
    "Room",
    "SequenceNum",
    "StartDateTime",
    "Subject",
    "Topic",
    "StartDate",
    "Body",
    "Broadcast",
    "AppointmentType",
    "OrgConfidential",
    "Categories",
    "Location",
};

// Texts worth more than random bytes: names of the address book, notice codes, identifiers.
constexpr std::array<std::string_view, 16> kDictionary{
    "CN=Anna Berg/OU=Sales/O=Acme",
    "Mira Okafor/Research/Acme",
    "CN=Lena Hofmann/OU=Sales/O=Acme",
    "Tomas Reyes/Sales/Acme",
    "CN=Room Fjord/OU=Facilities/O=Acme",
    "Projector 1/Facilities/Acme",
    "Notice",
    "00258EC0002EB6FC00258ECE00317040",
    "I",
    "U",
    "C",
    "L",
    "S",
    "D",
    "T",
    "5",
};

// Texts with a length byte of 0xF0 or more come from the dictionary.
std::string TextFrom(ByteReader& bytes) {
  constexpr uint8_t kFromDictionary = 0xF0;
  ByteReader peek = bytes;
  if (peek.Byte() >= kFromDictionary) {
    return std::string(kDictionary[bytes.Byte() % kDictionary.size()]);
  }
  return bytes.Text();
}

platform::Timestamp TimeFrom(ByteReader& bytes) {
  const uint32_t low = bytes.Long();
  return platform::Timestamp{low, bytes.Long()};
}

enum class Edit : uint8_t {
  kRemove,
  kText,
  kTextList,
  kNumber,
  kTime,
  kTimeList,
  kNoteRefs,
  kFile,
  kAnyType,
  kCount
};

void WriteValue(platform::NoteHandle note, std::string_view name, uint16_t dataType,
                const std::optional<platform::Bytes>& value) {
  // The platform refuses a value that is not laid out as its data type says; that is no fault.
  if (value) platform::WriteItem(note, 0, name, dataType, *value);
}

void ApplyEdit(platform::NoteHandle note, platform::DbHandle database, ByteReader& bytes) {
  const std::string_view name = kItemNames[bytes.Byte() % kItemNames.size()];
  const auto edit = static_cast<Edit>(bytes.Byte() % static_cast<uint8_t>(Edit::kCount));
  switch (edit) {
    case Edit::kRemove:
      platform::DeleteItem(note, name);
      break;
    case Edit::kText:
      platform::WriteTextItem(note, name, TextFrom(bytes));
      break;
    case Edit::kTextList: {
      platform::DeleteItem(note, name);
      for (int n = bytes.Byte() % 5; n > 0; --n) {
        platform::AppendTextEntry(note, name, TextFrom(bytes), 1);
      }
      break;
    }
    case Edit::kNumber:
      platform::WriteNumberItem(note, name, bytes.Double());
      break;
    case Edit::kTime:
      platform::WriteTimeItem(note, name, TimeFrom(bytes));
      break;
    case Edit::kTimeList: {
      platform::TimeList list;
      for (int n = bytes.Byte() % 4; n > 0; --n) list.times.push_back(TimeFrom(bytes));
      for (int n = bytes.Byte() % 3; n > 0; --n) {
        const platform::Timestamp start = TimeFrom(bytes);
        list.ranges.push_back({start, TimeFrom(bytes)});
      }
      WriteValue(note, name, platform::kTypeTimeList, platform::EncodeTimeList(list));
      break;
    }
    case Edit::kNoteRefs: {
      std::vector<platform::UniversalId> ids(bytes.Byte() % 3);
      for (auto& id : ids) {
        for (auto& word : id.words) word = bytes.Long();
      }
      WriteValue(note, name, platform::kTypeNoteRefList, platform::EncodeNoteRefs(ids));
      break;
    }
    case Edit::kFile: {
      const std::string contents = bytes.Text();
      uint32_t objectId = bytes.Long();
      if (objectId % 2 == 0) {
        platform::StoreObject(database, std::as_bytes(std::span(contents)), objectId);
      }
      const auto file = platform::EncodeFile({objectId, bytes.Long(), TextFrom(bytes)});
      if (file) platform::AppendItem(note, 0, name, platform::kTypeFile, *file);
      break;
    }
    case Edit::kAnyType: {
      const uint16_t dataType = bytes.Word();
      const std::string value = bytes.Text();
      platform::AppendItem(note, 0, name, dataType, std::as_bytes(std::span(value)));
      break;
    }
    case Edit::kCount:
      break;
  }
}

std::vector<nlohmann::json> ExampleNotices() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples / "notices")) {
    if (entry.path().extension() == ".json") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<nlohmann::json> notices;
  for (const auto& path : paths) notices.push_back(nlohmann::json::parse(ReadFileBytes(path)));
  return notices;
}

platform::NoteHandle BuildNotice(platform::DbHandle database, ByteReader& bytes) {
  static const std::vector<nlohmann::json> examples = ExampleNotices();
  const std::size_t start = bytes.Byte() % (examples.size() + 1);
  platform::NoteHandle note = 0;
  if (start < examples.size()) {
    note = platform::json::NoteFromJson(examples[start], database);
  } else if (platform::CreateNote(database, note) != platform::kOk) {
    Violation("cannot make a note");
  }
  while (!bytes.empty()) ApplyEdit(note, database, bytes);
  return note;
}

std::vector<std::string> ListEntries(platform::MemHandle list) {
  std::vector<std::string> entries;
  const std::byte* address = platform::LockMemory(list);
  if (address == nullptr) Violation("the recipient list cannot be locked");
  const uint16_t count = platform::CountNameListEntries(address);
  for (uint16_t i = 0; i < count; ++i) {
    std::string_view text;
    if (platform::ReadNameListEntry(address, i, text) != platform::kOk) {
      Violation("a recipient cannot be read");
    }
    entries.emplace_back(text);
  }
  platform::UnlockMemory(list);
  return entries;
}

// The KVT text attached to a deposited mail, which the reader must read.
void CheckDepositedMail(platform::NoteHandle message) {
  platform::ItemInfo info;
  int kvtTexts = 0;
  for (auto status = platform::FindItem(message, "$FILE", info); status == platform::kOk;
       status = platform::FindNextItem(message, "$FILE", info.item, info)) {
    const std::byte* value = platform::LockMemory(info.value);
    const auto typed = platform::SplitDataType({value, info.valueLength});
    const auto file = typed ? platform::DecodeFile(typed->value) : std::nullopt;
    platform::UnlockMemory(info.value);
    if (!file || file->name != "c:kalbook.kvt") continue;
    ++kvtTexts;
    platform::MemHandle block = 0;
    if (platform::VDBDbReadObject(platform::NoteDatabase(message), file->objectId, 0, 0xFFFFFFFF,
                                  block) != platform::kOk) {
      Violation("the attached KVT text cannot be read");
    }
    const std::byte* bytes = platform::LockMemory(block);
    const std::string text(platform::AsText({bytes, platform::MemorySize(block)}));
    platform::UnlockMemory(block);
    platform::FreeMemory(block);
    Failure failure;
    if (!KvtDecomposeKvt(text, &failure)) {
      Violation("the mail's KVT text is refused: line " + std::to_string(failure.line) + ": " +
                failure.reason + "\n" + text);
    }
  }
  if (kvtTexts != 1) Violation(std::to_string(kvtTexts) + " KVT texts attached to one mail");
}

void CheckNoticeToKvt(std::span<const uint8_t> data) {
  StartCall();
  platform::DbHandle database = 0;
  if (platform::CreateDatabase(database) != platform::kOk) Violation("cannot make a database");
  ByteReader bytes(data);
  const platform::NoteHandle notice = BuildNotice(database, bytes);

  uint32_t recipientList = 0;
  const uint32_t result = Kal21MeetingNoticeToKvt(notice, &recipientList, kEveryStep);

  if (result < 2 || result > 4) Violation("result " + std::to_string(result));
  const auto mail = platform::MailBoxMessages();
  const std::vector<std::string> recipients =
      recipientList != 0 ? ListEntries(recipientList) : std::vector<std::string>{};
  if (result == kSendAsMail) {
    if (!mail.empty()) Violation("mail.box holds mail of a notice that was not converted");
  } else {
    if (recipients.empty()) Violation("converted with no recipient handed over");
    if (mail.empty()) Violation("converted with no mail deposited");
    for (platform::NoteHandle message : mail) CheckDepositedMail(message);
  }
  if (recipientList != 0) platform::FreeMemory(recipientList);
  ExpectNoTemporaryFile();
}

}  // namespace
}  // namespace kvt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvt::fuzz::CheckNoticeToKvt(std::span(data, size));
  return 0;
}
