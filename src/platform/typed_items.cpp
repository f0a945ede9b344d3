// Typed reads and writes of items: texts, text lists, numbers and times. A text value never
// holds a NUL: a text is taken up to its first NUL, as a C string would be.

#include "platform/item_values.h"
#include "platform/platform_registry.h"

namespace platform {

using detail::FindNote;
using detail::Guarded;
using detail::GuardedStatus;

namespace {

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The value of the first item of that name, if the note and the item exist.
std::optional<TypedValue> FirstValue(NoteHandle handle, std::string_view name) {
  const detail::Note* note = FindNote(handle);
  if (note == nullptr || name.empty()) return std::nullopt;
  const detail::Item* item = detail::FirstItem(*note, name);
  if (item == nullptr) return std::nullopt;
  return detail::ValueOf(*item);
}

// The entries of a text (one) or a text list; none for other data types.
std::optional<std::vector<std::string_view>> TextEntries(const TypedValue& value) {
  if (value.dataType == kTypeText) return std::vector<std::string_view>{AsText(value.value)};
  if (value.dataType == kTypeTextList) return DecodeTextList(value.value);
  return std::nullopt;
}

std::string ReadEntry(NoteHandle note, std::string_view name, uint16_t index, uint16_t size) {
  const auto value = FirstValue(note, name);
  if (!value) return {};
  const auto entries = TextEntries(*value);
  if (!entries || index >= entries->size()) return {};
  return std::string(detail::CutUtf8(UpToNul((*entries)[index]), size));
}

}  // namespace

std::string ReadTextItem(NoteHandle note, std::string_view name, uint16_t size) {
  return Guarded("ReadTextItem", std::string{}, [&] { return ReadEntry(note, name, 0, size); });
}

std::string ReadTextEntry(NoteHandle note, std::string_view name, uint16_t index,
                          uint16_t size) {
  return Guarded("ReadTextEntry", std::string{},
                 [&] { return ReadEntry(note, name, index, size); });
}

uint16_t CountTextEntries(NoteHandle note, std::string_view name) {
  return Guarded("CountTextEntries", uint16_t{0}, [&]() -> uint16_t {
    const auto value = FirstValue(note, name);
    if (!value) return 0;
    const auto entries = TextEntries(*value);
    return entries ? static_cast<uint16_t>(entries->size()) : 0;
  });
}

bool ReadTimeItem(NoteHandle note, std::string_view name, Timestamp& time) {
  return Guarded("ReadTimeItem", false, [&] {
    const auto value = FirstValue(note, name);
    if (!value) return false;
    if (value->dataType == kTypeTime) {
      time = *DecodeTime(value->value);
      return true;
    }
    // A time list reads as its first single timestamp.
    if (value->dataType == kTypeTimeList) {
      const auto list = DecodeTimeList(value->value);
      if (!list || list->times.empty()) return false;
      time = list->times.front();
      return true;
    }
    return false;
  });
}

bool ReadNumberItem(NoteHandle note, std::string_view name, double& number) {
  return Guarded("ReadNumberItem", false, [&] {
    const auto value = FirstValue(note, name);
    if (!value || value->dataType != kTypeNumber) return false;
    number = *DecodeNumber(value->value);
    return true;
  });
}

Status WriteTextItem(NoteHandle note, std::string_view name, std::string_view text) {
  return GuardedStatus("WriteTextItem", [&] {
    return detail::PutItem(note, kItemSummary, name, kTypeText, AsBytes(UpToNul(text)), false);
  });
}

Status WriteTimeItem(NoteHandle note, std::string_view name, const Timestamp& time) {
  return GuardedStatus("WriteTimeItem", [&] {
    return detail::PutItem(note, kItemSummary, name, kTypeTime, EncodeTime(time), false);
  });
}

Status WriteNumberItem(NoteHandle note, std::string_view name, double number) {
  return GuardedStatus("WriteNumberItem", [&] {
    return detail::PutItem(note, kItemSummary, name, kTypeNumber, EncodeNumber(number), false);
  });
}

Status AppendTextEntry(NoteHandle handle, std::string_view name, std::string_view text,
                       uint16_t /*flags*/) {
  return GuardedStatus("AppendTextEntry", [&]() -> Status {
    const detail::Note* note = FindNote(handle);
    if (note == nullptr) return kInvalidHandle;
    if (name.empty()) return kBadArgument;
    std::vector<std::string> texts;
    uint16_t itemFlags = kItemSummary;
    if (const detail::Item* item = detail::FirstItem(*note, name)) {
      const auto entries = TextEntries(detail::ValueOf(*item));
      if (!entries) return kWrongDataType;
      texts.assign(entries->begin(), entries->end());
      itemFlags = item->flags;
    }
    texts.emplace_back(UpToNul(text));
    const auto list = EncodeTextList(texts);
    if (!list) return kBadArgument;
    return detail::PutItem(handle, itemFlags, name, kTypeTextList, *list, false);
  });
}

}  // namespace platform
