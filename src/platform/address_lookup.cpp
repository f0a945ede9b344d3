// The address book and its lookups.
//
// A lookup result is a block owned by the caller:
//   u16 count of name records (always 1: one name is looked up at a time)
//   name record:  u16 count of matches, u32 length of the record (its 6-byte header included),
//                 then the matches
//   match record: u16 count of requested items, u32 length of the record (header included),
//                 then per item, in the order requested, a u16 count of values and per value a
//                 u16 length and the bytes
// Every read through an address checks it against the block that holds it.

#include <atomic>
#include <limits>

#include "platform/item_values.h"
#include "platform/name_match.h"
#include "platform/platform_registry.h"

namespace platform {
namespace {

constexpr std::string_view kUsersView = "$Users";
constexpr std::size_t kRecordHeader = 6;
constexpr std::size_t kMaxValue = std::numeric_limits<uint16_t>::max();

// canonical is room for the entry name's canonical form.
bool NameMatches(std::string_view wanted, const std::optional<std::string>& wantedCanonical,
                 std::string_view entryName, std::string& canonical) {
  if (wantedCanonical && detail::CanonicalFormInto(entryName, canonical) &&
      detail::EqualsIgnoringCase(canonical, *wantedCanonical)) {
    return true;
  }
  if (wanted.find('/') == std::string_view::npos) {
    const auto common = detail::CommonName(entryName);
    if (common && detail::EqualsIgnoringCase(*common, wanted)) return true;
  }
  return false;
}

}  // namespace

bool detail::EntryMatches(const AddressBookEntry& entry, std::string_view name,
                          const std::optional<std::string>& canonical) {
  if (name.empty()) return false;
  std::string entryCanonical;
  for (const auto& entryName : entry.names) {
    if (NameMatches(name, canonical, entryName, entryCanonical)) return true;
  }
  return false;
}

namespace {

void Append(Bytes& out, std::span<const std::byte> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendU16(Bytes& out, uint16_t value) {
  std::byte field[2];
  StoreU16(field, 0, value);
  Append(out, field);
}

void PatchRecordHeader(Bytes& out, std::size_t start, std::size_t count) {
  StoreU16(out, start, static_cast<uint16_t>(count));
  StoreU32(out, start + 2, static_cast<uint32_t>(out.size() - start));
}

// Appends the match record of entry: for each item asked for, in that order, its values.
void AppendMatchRecord(Bytes& out, const AddressBookEntry& entry,
                       std::span<const std::string_view> itemNames) {
  const std::size_t start = out.size();
  out.resize(start + kRecordHeader);
  for (const std::string_view itemName : itemNames) {
    const std::size_t countAt = out.size();
    out.resize(countAt + 2);
    std::size_t values = 0;
    for (const auto& [name, value] : entry.items) {
      if (values == kMaxValue) break;  // a count holds no more
      if (itemName.empty() || !detail::EqualsIgnoringCase(name, itemName)) continue;
      const std::string_view text = detail::CutUtf8(value, kMaxValue);
      AppendU16(out, static_cast<uint16_t>(text.size()));
      Append(out, AsBytes(text));
      ++values;
    }
    StoreU16(out, countAt, static_cast<uint16_t>(values));
  }
  PatchRecordHeader(out, start, itemNames.size());
}

// The record at address within the block, whole, or none.
std::optional<std::span<const std::byte>> RecordAt(const std::byte* address) {
  std::span<const std::byte> rest;
  if (detail::BlockHolding(address, rest) == 0 || rest.size() < kRecordHeader) return std::nullopt;
  const uint32_t length = LoadU32(rest, 2);
  if (length < kRecordHeader || length > rest.size()) return std::nullopt;
  return rest.first(length);
}

// The record after previous (or the first, at first) that still lies within container.
const std::byte* NextRecord(std::span<const std::byte> container, const std::byte* first,
                            const std::byte* previous) {
  const auto begin = reinterpret_cast<std::uintptr_t>(container.data());
  const auto end = begin + container.size();
  std::uintptr_t next = reinterpret_cast<std::uintptr_t>(first);
  if (previous != nullptr) {
    const auto record = RecordAt(previous);
    const auto at = reinterpret_cast<std::uintptr_t>(previous);
    if (!record || at < next || at >= end) return nullptr;
    next = at + record->size();
  }
  if (next < begin || next + kRecordHeader > end) return nullptr;
  const auto* address = container.data() + (next - begin);
  const auto record = RecordAt(address);
  if (!record || next + record->size() > end) return nullptr;
  return address;
}

}  // namespace

namespace {
std::atomic<uint64_t> addressBookGeneration{0};
}  // namespace

void SetAddressBook(std::vector<AddressBookEntry> entries) {
  detail::AddressIndex index(entries);
  auto& state = detail::State();
  state.addressBook = std::move(entries);
  state.addressIndex = std::move(index);
  ++addressBookGeneration;
}

void AddressBookReplaced() { ++addressBookGeneration; }

uint64_t AddressBookGeneration() { return addressBookGeneration.load(); }

const std::vector<AddressBookEntry>& AddressBook() { return detail::State().addressBook; }

Status LookupNames(std::string_view view, std::string_view name, std::string_view itemName,
                   MemHandle& result) {
  return LookupNames(view, name, std::span<const std::string_view>(&itemName, 1), result);
}

Status LookupNames(std::string_view view, std::string_view name,
                   std::span<const std::string_view> itemNames, MemHandle& result) {
  return detail::GuardedStatus("LookupNames", [&]() -> Status {
    if (view != kUsersView) return kBadArgument;
    if (itemNames.empty() || itemNames.size() > kMaxValue) return kBadArgument;
    Bytes bytes(2 + kRecordHeader);
    bytes.reserve(256);  // room for a usual match, so that it is not grown step by step
    std::size_t matches = 0;
    const auto& state = detail::State();
    const auto canonical = detail::CanonicalForm(name);
    // The index narrows the book to a few candidates; the rules above decide.
    for (const uint32_t candidate : state.addressIndex.Candidates(name, canonical)) {
      const AddressBookEntry& entry = state.addressBook[candidate];
      if (matches == kMaxValue) break;
      if (!detail::EntryMatches(entry, name, canonical)) continue;
      AppendMatchRecord(bytes, entry, itemNames);
      ++matches;
    }
    StoreU16(bytes, 0, 1);
    PatchRecordHeader(bytes, 2, matches);
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return kNoMemory;
    result = detail::NewBlock(bytes, 0);
    return kOk;
  });
}

const std::byte* NextLookupName(const std::byte* result, const std::byte* previous,
                                uint16_t& matches) {
  return detail::Guarded("NextLookupName", static_cast<const std::byte*>(nullptr),
                         [&]() -> const std::byte* {
                           std::span<const std::byte> rest;
                           if (detail::BlockHolding(result, rest) == 0 || rest.size() < 2) {
                             return nullptr;
                           }
                           const std::byte* record = NextRecord(rest, result + 2, previous);
                           if (record != nullptr) matches = LoadU16(*RecordAt(record), 0);
                           return record;
                         });
}

const std::byte* NextLookupMatch(const std::byte* result, const std::byte* nameRecord,
                                 const std::byte* previous) {
  return detail::Guarded("NextLookupMatch", static_cast<const std::byte*>(nullptr),
                         [&]() -> const std::byte* {
                           std::span<const std::byte> rest;
                           if (detail::BlockHolding(result, rest) == 0) return nullptr;
                           const auto record = RecordAt(nameRecord);
                           if (!record) return nullptr;
                           return NextRecord(*record, nameRecord + kRecordHeader, previous);
                         });
}

std::string ReadLookupText(const std::byte* match, uint16_t item, uint16_t value, uint16_t size) {
  return detail::Guarded("ReadLookupText", std::string{}, [&]() -> std::string {
    const auto record = RecordAt(match);
    if (!record) return {};
    const std::span<const std::byte> bytes = *record;
    std::size_t offset = kRecordHeader;
    const uint16_t items = LoadU16(bytes, 0);
    for (uint16_t i = 0; i < items; ++i) {
      if (offset + 2 > bytes.size()) return {};
      const uint16_t values = LoadU16(bytes, offset);
      offset += 2;
      for (uint16_t v = 0; v < values; ++v) {
        if (offset + 2 > bytes.size()) return {};
        const std::size_t length = LoadU16(bytes, offset);
        offset += 2;
        if (length > bytes.size() - offset) return {};
        if (i == item && v == value) {
          return std::string(detail::CutUtf8(AsText(bytes.subspan(offset, length)), size));
        }
        offset += length;
      }
    }
    return {};
  });
}

}  // namespace platform
