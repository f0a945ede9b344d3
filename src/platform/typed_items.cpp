// Typed reads and writes of items: texts, text lists, numbers and times. A text value never
// holds a NUL: a text is taken up to its first NUL, as a C string would be.

#include <algorithm>
#include <memory>

#include "platform/item_values.h"
#include "platform/platform_registry.h"

namespace platform {

using detail::FindNote;
using detail::Guarded;
using detail::GuardedStatus;

namespace {

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

const detail::Item* FirstNamed(NoteHandle handle, std::string_view name) {
  const detail::Note* note = FindNote(handle);
  if (note == nullptr || name.empty()) return nullptr;
  return detail::FirstItem(*note, name);
}

// The value of the first item of that name, if the note and the item exist.
std::optional<TypedValue> FirstValue(NoteHandle handle, std::string_view name) {
  const detail::Item* item = FirstNamed(handle, name);
  if (item == nullptr) return std::nullopt;
  return detail::ValueOf(*item);
}

constexpr std::size_t kMaxEntries = 65535;  // a text list counts its entries and lengths in 16 bits

void AddToDraft(detail::TextListDraft& draft, std::string_view entry) {
  draft.texts.append(entry);
  draft.ends.push_back(static_cast<uint32_t>(draft.texts.size()));
}

// A draft of a text list's value; none when the value is malformed.
std::unique_ptr<detail::TextListDraft> DraftOfList(std::span<const std::byte> value) {
  const auto entries = DecodeTextList(value);
  if (!entries) return nullptr;
  auto draft = std::make_unique<detail::TextListDraft>();
  draft->ends.reserve(entries->size());
  for (const auto entry : *entries) AddToDraft(*draft, entry);
  return draft;
}

// A text's or a text list's entries: a text is one entry; a list is read through its draft,
// made at the first read and kept with the item, so that reading a list entry by entry costs
// one entry each time.
class TextEntries {
 public:
  static std::optional<TextEntries> Of(const detail::Item& item) {
    TextEntries entries;
    if (item.draft) {
      entries.list_ = item.draft.get();
      return entries;
    }
    const TypedValue value = detail::ValueOf(item);
    if (value.dataType == kTypeText) {
      entries.text_ = AsText(value.value);
      return entries;
    }
    if (value.dataType != kTypeTextList) return std::nullopt;
    item.draft = DraftOfList(value.value);
    if (!item.draft) return std::nullopt;
    entries.list_ = item.draft.get();
    return entries;
  }

  std::size_t Count() const { return list_ != nullptr ? list_->Count() : 1; }
  std::string_view Entry(std::size_t index) const {
    return list_ != nullptr ? list_->Entry(index) : text_;
  }

 private:
  const detail::TextListDraft* list_ = nullptr;
  std::string_view text_;
};

std::string ReadEntry(NoteHandle note, std::string_view name, uint16_t index, uint16_t size) {
  const detail::Item* item = FirstNamed(note, name);
  if (item == nullptr) return {};
  const auto entries = TextEntries::Of(*item);
  if (!entries || index >= entries->Count()) return {};
  return std::string(detail::CutUtf8(UpToNul(entries->Entry(index)), size));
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
    const detail::Item* item = FirstNamed(note, name);
    if (item == nullptr) return 0;
    const auto entries = TextEntries::Of(*item);
    return entries ? static_cast<uint16_t>(entries->Count()) : 0;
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
    detail::Note* note = FindNote(handle);
    if (note == nullptr) return kInvalidHandle;
    if (name.empty()) return kBadArgument;
    const std::string_view entry = UpToNul(text);
    auto item = std::find_if(note->items.begin(), note->items.end(),
                             [&](const detail::Item& each) { return each.name == name; });
    if (item == note->items.end()) {
      const std::string entries[] = {std::string(entry)};
      const auto list = EncodeTextList(entries);
      if (!list) return kBadArgument;
      return detail::PutItem(handle, kItemSummary, name, kTypeTextList, *list, false);
    }
    // The first append decodes the list once; later ones add only their entry. A text becomes
    // a list of one.
    std::unique_ptr<detail::TextListDraft> fresh;
    detail::TextListDraft* draft = item->draft.get();
    if (draft == nullptr) {
      const TypedValue value = detail::ValueOf(*item);
      if (value.dataType == kTypeText) {
        fresh = std::make_unique<detail::TextListDraft>();
        AddToDraft(*fresh, AsText(value.value));
      } else if (value.dataType == kTypeTextList) {
        fresh = DraftOfList(value.value);
      }
      if (!fresh) return kWrongDataType;
      draft = fresh.get();
    }
    if (draft->Count() >= kMaxEntries || entry.size() > kMaxEntries) return kBadArgument;
    // Room made first, doubling, so that adding the entry cannot half fail.
    if (draft->ends.size() == draft->ends.capacity()) draft->ends.reserve(2 * draft->Count() + 8);
    AddToDraft(*draft, entry);
    draft->settled = false;
    if (fresh) item->draft = std::move(fresh);
    return kOk;
  });
}

}  // namespace platform
