#include "ical_bridge/carrier_context.h"

#include <strings.h>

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
  if (auto native = BookForm(id.chair, context)) id.chair = ValueText(*native);
  FieldValue value = std::move(id);
  return FormatKvtValue(ValueKind::UniqueId, value);
}

bool ResolveUid(std::string_view uid, const CarrierContext& context,
                std::optional<EventUniqueId>& id, std::string& error) {
  id = UniqueIdOfUid(uid, context.codePage);
  if (id || context.store == nullptr) return true;
  std::optional<std::string> paired;
  if (!context.store->UniqueIdFor(uid, paired, error)) return false;
  if (!paired) return true;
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
  for (const auto& given : *context.warnings) {
    if (given.starts_with(warning) &&
        (given.size() == warning.size() || given.compare(warning.size(), 2, " (") == 0)) {
      return;
    }
  }
  std::string where(property);
  if (line > 0) where += (where.empty() ? "line " : ", line ") + std::to_string(line);
  if (!where.empty()) warning += " (" + where + ")";
  context.warnings->push_back(std::move(warning));
}

namespace {

// Calls visit with each property of an iCalendar text, its folded lines joined, and the line
// on which it starts, until visit returns true. Returns that line, 0 when none.
template <typename Visit>
int FirstLineWhere(std::string_view text, Visit visit) {
  int line = 1;
  for (std::size_t at = 0; at < text.size();) {
    const int first = line;
    std::string row;
    bool head = true;
    do {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(at, end - at);
      if (part.ends_with('\r')) part.remove_suffix(1);
      row.append(head ? part : part.substr(1));
      head = false;
      at = end + 1;
      ++line;
    } while (at < text.size() && (text[at] == ' ' || text[at] == '\t'));
    if (visit(std::string_view(row))) return first;
  }
  return 0;
}

}  // namespace

int LineOf(std::string_view text, std::string_view name, std::string_view fragment) {
  return FirstLineWhere(text, [&](std::string_view row) {
    return row.size() > name.size() && strncasecmp(row.data(), name.data(), name.size()) == 0 &&
           (row[name.size()] == ':' || row[name.size()] == ';') &&
           row.find(fragment) != std::string_view::npos;
  });
}

int LineHolding(std::string_view text, std::string_view fragment, bool whole, std::string& name) {
  return FirstLineWhere(text, [&](std::string_view row) {
    if (whole ? row != fragment : row.find(fragment) == std::string_view::npos) return false;
    const std::size_t end = row.find_first_of(";:");
    name = end == std::string_view::npos ? std::string_view() : row.substr(0, end);
    return true;
  });
}

std::string OccurrenceKey(std::string_view uid, std::string_view originalStart) {
  return std::string(uid) + '\x1f' + std::string(originalStart);
}

std::string_view UidOfKey(std::string_view key) {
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
  Warn(context, "messages about single occurrences of this meeting will not find its UID: " + error);
}

bool RemembersAllDay(std::string_view uid, const CarrierContext& context) {
  if (context.store == nullptr || uid.empty()) return false;
  std::optional<std::string> found;
  std::string error;
  return context.store->UniqueIdFor(OccurrenceKey(uid, kAllDayMark), found, error) && found;
}

bool MeetingUidOf(const EventUniqueId& occurrence, const CarrierContext& context,
                  std::optional<std::string>& uid, std::string& error) {
  uid.reset();
  UidPairing& store = *context.store;
  const auto key = MeetingKeyOf(occurrence, context);
  std::optional<std::string> found;
  if (!key) return true;
  if (!store.UidFor(*key, found, error)) return false;
  if (found) uid = std::string(UidOfKey(*found));
  return true;
}

}  // namespace kvt::ical
