/*
 * Converts between the message's code page and the address book's, supplies the clock, resolves
 * UIDs to KVT unique ids, and collects warnings and source lines. It also builds the store keys
 * that pair repeating meetings and their occurrences with UIDs. Store texts hold a unique id's
 * chair in the native code page where it fits, and ResolveUid turns it back into the message's
 * page, so that runs in different code pages share the same pairs.
 */
#include "ical_bridge/carrier_context.h"

#include <algorithm>
#include <ctime>

#include "ical_bridge/ical_text.h"
#include "kvt_format/value_codec.h"

namespace kvt::ical {

std::optional<std::string> BookForm(std::string_view text, const CarrierContext& context) {
  return Recode(text, 0, context.codePage);
}

std::optional<std::string> MessageForm(std::string_view native, const CarrierContext& context) {
  return Recode(native, context.codePage, 0);
}

std::int64_t Now(const Clock& clock) {
  if (clock) return clock();
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::optional<std::string> StoreText(EventUniqueId id, const CarrierContext& context) {
  // A chair the native page cannot hold is kept in the message's form.
  if (auto native = BookForm(id.chair, context)) id.chair = ValueText(*native);
  FieldValue value = std::move(id);
  return FormatKvtValue(ValueKind::UniqueId, value);
}

bool ResolveUid(std::string_view uid, const CarrierContext& context,
                std::optional<EventUniqueId>& id, std::string& error) {
  id = UniqueIdOfUid(uid, context.codePage);
  // A UID that is itself a KVT unique id needs no store. Without a store, an unknown UID resolves
  // to none and still returns true.
  if (id || context.store == nullptr) return true;
  std::optional<std::string> paired;
  if (!context.store->UniqueIdFor(uid, paired, error)) return false;
  if (!paired) return true;
  // A fresh message of code page 0 is the context for parsing the store's text, whose chair is
  // native wherever it could be.
  auto message = NewDecomposedMessage(0);
  auto value = ParseKvtValue(*message, ValueKind::UniqueId, *paired);
  if (!value) {
    error = "the store's unique id for UID " + std::string(uid) + " cannot be read";
    return false;
  }
  id = std::get<EventUniqueId>(*value);
  if (auto chair = MessageForm(id->chair, context)) id->chair = ValueText(*chair);
  return true;
}

void Warn(const CarrierContext& context, std::string warning, std::string_view property, int line) {
  if (context.warnings == nullptr) return;
  context.warnings->Add({std::move(warning), std::string(property), line});
}

void WarnAbout(const CarrierContext& context, std::string_view kindText, std::string_view person,
               std::string_view property, int line) {
  if (context.warnings == nullptr) return;
  context.warnings->AddAbout(kindText, person, std::string(property), line);
}

int SourceLine(const CarrierContext& context, const icalproperty* property) {
  return context.lines != nullptr && property != nullptr ? context.lines->Of(property) : 0;
}

std::string OccurrenceKey(std::string_view uid, std::string_view originalStart) {
  // Example: UID "abc" and original start text T give "abc", 0x1F, T. The meeting as a whole is
  // "abc" and 0x1F with nothing after it, or with "DATE" after it for an all-day meeting.
  return std::string(uid) + '\x1f' + std::string(originalStart);
}

std::string_view UidOfKey(std::string_view key) {
  // A key without 0x1F comes back whole, because find returns npos and substr then takes
  // everything.
  return key.substr(0, key.find('\x1f'));
}

namespace {

// The unique id with no first start (day, month and year 0, which no meeting has), as text.
std::optional<std::string> MeetingKeyOf(EventUniqueId id, const CarrierContext& context) {
  id.firstStart = DateTimeParts{};
  return StoreText(std::move(id), context);
}

}  // namespace

void RememberMeeting(std::string_view uid, const EventUniqueId& id, const CarrierContext& context,
                     bool allDay) {
  // Nothing is remembered without a store, without a UID, or with a store that does not record. A
  // unique id that cannot be turned into store text is skipped without a warning.
  if (context.store == nullptr || uid.empty() || !context.store->RecordsPairs()) return;
  UidPairing& store = *context.store;
  const auto key = MeetingKeyOf(id, context);
  if (!key) return;
  std::optional<std::string> taken;
  std::string error, ignored;
  // A meeting keeps the UID it was first remembered with; another run may have remembered it
  // since the lookup.
  if (store.UidFor(*key, taken, error) &&
      (taken || store.Record(OccurrenceKey(uid, allDay ? kAllDayMark : ""), *key, error) ||
       (store.UidFor(*key, taken, ignored) && taken))) {
    return;
  }
  // Reached when the first lookup fails, or when Record fails and no UID has appeared in the store
  // since. error then holds the store's reason.
  Warn(context, "messages about single occurrences of this meeting will not find its UID: " + error);
}

bool RemembersAllDay(std::string_view uid, const CarrierContext& context) {
  if (context.store == nullptr || uid.empty()) return false;
  std::optional<std::string> found;
  std::string error;
  // A store failure reads as not all-day.
  return context.store->UniqueIdFor(OccurrenceKey(uid, kAllDayMark), found, error) && found;
}

bool MeetingUidOf(const EventUniqueId& occurrence, const CarrierContext& context,
                  std::optional<std::string>& uid, std::string& error) {
  uid.reset();
  // Needs context.store to be set.
  UidPairing& store = *context.store;
  const auto key = MeetingKeyOf(occurrence, context);
  std::optional<std::string> found;
  if (!key) return true;
  if (!store.UidFor(*key, found, error)) return false;
  // The found key is the one RememberMeeting recorded, so its UID part is the meeting's UID, with
  // any all-day mark dropped.
  if (found) uid = std::string(UidOfKey(*found));
  return true;
}

}  // namespace kvt::ical
