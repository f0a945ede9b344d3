#include "module/kvt_to_notice_driver.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <span>
#include <string_view>

#include "module/module_state.h"
#include "host_access/scoped_handles.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_to_notice/notice_writer.h"
#include "kvt_to_notice/repeat_to_notice.h"
#include "platform/item_values.h"

namespace kvt {
namespace {

constexpr uint32_t kConverted = 0;
constexpr uint32_t kSendAsMail = 2;
constexpr std::size_t kObjectIdOffset = 4;
// A rule repeats at most as often as its 16-bit count can say; a RepeatFor beyond that did not
// come from a rule.
constexpr double kMaxRepeatFor = 0xFFFF;

// The object id in the attachment item's value: its bytes 4 to 7, little-endian, after the data
// type word and a further word. None when the block cannot be locked or is too short.
bool AttachmentObjectId(platform::MemHandle valueBlock, uint16_t valueOffset, uint32_t& objectId) {
  const LockedBlock locked(valueBlock);
  if (locked.address() == nullptr) return false;
  const std::span<const std::byte> block(locked.address(), platform::MemorySize(valueBlock));
  const std::size_t at = std::size_t{valueOffset} + kObjectIdOffset;
  if (at + 4 > block.size()) return false;
  objectId = platform::LoadU32(block, at);
  return true;
}

// One further REPEATIDS entry for each repetition that a repeat rule counts in RepeatFor.
// Failures here leave the conversion as it stands.
void AddRepeatIds(platform::NoteHandle note, platform::DbHandle database) {
  platform::ItemInfo info;
  if (platform::FindItem(note, "KalRepeat", info) != platform::kOk) return;
  double repeatFor = 0;
  if (!platform::ReadNumberItem(note, "RepeatFor", repeatFor)) repeatFor = 0;
  // Counted as the number it is: 2.5 repetitions take three ids.
  if (!(repeatFor > 0)) return;
  const double count = std::ceil(std::min(repeatFor, kMaxRepeatFor));
  AppendNewRepeatIds(note, database, static_cast<std::size_t>(count));
}

// Reads the attachment and writes the notice; false when the message is to go as mail.
bool Convert(platform::MemHandle valueBlock, uint16_t valueOffset, platform::NoteHandle note,
             platform::DbHandle database) {
  uint32_t objectId = 0;
  if (!AttachmentObjectId(valueBlock, valueOffset, objectId)) return false;
  // The object's block is the call's: unlocked and freed on every path.
  ScopedBlock text;
  // The object is read whole: the block's size is the object's, and the reader stops at the
  // first NUL byte.
  if (platform::VDBDbReadObject(database, objectId, 0, 0xFFFFFFFF, text.out()) != platform::kOk) {
    ServerLog("error from velto function call VDBDbReadObject", kLogDetail);
    return false;
  }
  const LockedBlock locked(text.get());
  if (locked.address() == nullptr) return false;
  MessagePtr message = KvtDecomposeKvt(std::string_view(
      reinterpret_cast<const char*>(locked.address()), platform::MemorySize(text.get())));
  if (!message) {
    ServerLog("error detected in KvtDecomposeKvt", kLogDetail);
    return false;
  }
  // Without an item there is no meeting: no time, no chair, no attendee.
  if (message->items.empty()) {
    ServerLog("error detected in KvtDecomposeKvt: the message has no item", kLogDetail);
    ReleaseDecomposedMessage(message);
    return false;
  }
  const bool written = KvtDecomposedToNoticeWorker(database, *message, note, State().settings);
  ReleaseDecomposedMessage(message);
  if (!written) {
    ServerLog("error detected in KvtDecomposedToNoticeWorker", kLogDetail);
    return false;
  }
  AddRepeatIds(note, database);
  return true;
}

}  // namespace

uint32_t KvtToMeetingNotice(platform::MemHandle valueBlock, uint16_t valueOffset,
                            platform::NoteHandle note, platform::DbHandle database,
                            int32_t logLevel) {
  SetLogLevel(logLevel);
  bool converted = false;
  try {
    if (!State().setupDone) ModuleSetup();
    converted = Convert(valueBlock, valueOffset, note, database);
  } catch (const std::bad_alloc&) {
    converted = false;
  }
  if (converted) {
    ServerLog("successfully converted scheduling message to a meeting notice", kLogProgress);
    return kConverted;
  }
  ServerLog("identifying scheduling message to be sent as an email message", kLogProgress);
  return kSendAsMail;
}

}  // namespace kvt
