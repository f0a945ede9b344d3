#include "ical_bridge/kvt_to_ical.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "ical_bridge/carrier_context.h"
#include "ical_bridge/generic_field_property.h"
#include "ical_bridge/ical_handles.h"
#include "ical_bridge/ical_text.h"
#include "ical_bridge/ical_time.h"
#include "ical_bridge/mapping_tables.h"
#include "ical_bridge/meeting_summary_of.h"
#include "ical_bridge/person_properties.h"
#include "ical_bridge/server_zone_component.h"
#include "ical_bridge/repeat_rule_property.h"
#include "ical_bridge/stage_property.h"
#include "ical_bridge/text_properties.h"
#include "ical_bridge/time_properties.h"
#include "ical_bridge/x_kvt_values.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/message_types.h"
#include "kvt_format/value_codec.h"
#include "platform/support_library.h"

namespace kvt::ical {
namespace {

constexpr const char* kProductId = "-//Kalvero//kvtconv//EN";

IcsOutcome Refuse(std::string reason) {
  IcsOutcome outcome;
  Fail(outcome.failure, reason);
  return outcome;
}

// A deterministic UID for a message whose unique id cannot be spelled out (or that has none):
// a 64-bit FNV-1a hash of its first event's field texts.
std::string HashedUid(const DecomposedItem& item) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](std::string_view text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  };
  for (const auto& field : item.fields) {
    mix(std::to_string(field.keyword));
    FieldValue copy = field.value;
    const ValueKind kind = KeywordKind(field.keyword);
    if (kind == ValueKind::Text) {
      mix(std::get<ValueText>(copy));
    } else if (auto text = FormatKvtValue(kind, copy)) {
      mix(*text);
    }
  }
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "kvt-h-%016llx",
                static_cast<unsigned long long>(hash));
  return buffer.data();
}

template <typename T>
const T* FirstField(const std::vector<DecomposedField>& fields, int32_t keyword) {
  for (const auto& field : fields) {
    if (field.keyword == keyword) return std::get_if<T>(&field.value);
  }
  return nullptr;
}

// KVT has no all-day event: one from midnight lasting whole days is one, written with DATE
// values, unless its rule ends other than at a midnight or one of its listed dates does not start
// at midnight and last as long as the event (listed dates are then DATE values too).
bool Midnight(const DateTimeParts& p) {
  return p.last == 0 && p.hour == 0 && p.minute == 0 && p.second == 0;
}

// The event itself starts at midnight and lasts whole days.
bool WholeDaysFromMidnight(const DecomposedItem& item, const std::optional<DateTimeParts>& start) {
  constexpr uint16_t kMinutesPerDay = 1440;
  const auto minutes = FirstField<uint16_t>(item.fields, KVT_EVENTDURATION);
  return start && Midnight(*start) && minutes && *minutes != 0 && *minutes % kMinutesPerDay == 0;
}

bool IsAllDay(const DecomposedItem& item, const std::optional<DateTimeParts>& start) {
  if (!WholeDaysFromMidnight(item, start)) return false;
  const auto minutes = FirstField<uint16_t>(item.fields, KVT_EVENTDURATION);
  if (const auto dates = FirstField<CustomDates>(item.fields, KVT_REPEATCUSTOM)) {
    if (dates->starts.size() != dates->ends.size()) return false;
    for (std::size_t i = 0; i < dates->starts.size(); ++i) {
      DateTimeParts end = dates->starts[i];
      if (!Midnight(dates->starts[i]) || !IsCalendarTime(dates->starts[i]) ||
          !platform::AddToDateTimeParts(end, *minutes) || !(end == dates->ends[i])) {
        return false;
      }
    }
  }
  const auto rule = FirstField<RepeatRule>(item.fields, KVT_REPEATALGORITHM);
  return !rule || Midnight(rule->until);
}

bool Repeats(const DecomposedItem& item) {
  return FirstField<RepeatRule>(item.fields, KVT_REPEATALGORITHM) != nullptr ||
         FirstField<CustomDates>(item.fields, KVT_REPEATCUSTOM) != nullptr;
}

// Whether the unique id names the meeting the UID stands for, not one of its occurrences.
bool NamesWholeMeeting(const std::string& uid, const EventUniqueId& id,
                       const CarrierContext& context) {
  std::optional<EventUniqueId> meeting;
  std::string error;
  return ResolveUid(uid, context, meeting, error) && meeting == id;
}

struct MessageFacts {
  int32_t type = 0;
  ItipKind kind{ICAL_METHOD_PUBLISH, ICAL_PARTSTAT_NONE};
  std::string uid;
  std::string replier;  // the sender of a reply: the attendee who answers
  std::optional<PersonValue> sender;
  std::string delegatedTo;  // a delegation's delegate, as a calendar address
  std::optional<std::string> comment;
  bool allDayMeeting = false;  // the UID's meeting is remembered as an all-day one
};

class EventWriter {
 public:
  EventWriter(const CarrierContext& context, const MessageFacts& facts)
      : context_(context), facts_(facts) {}

  // The VEVENT of an item; none (with reason) when a field can be carried by nothing.
  Component Write(const DecomposedItem& item, std::string& reason) {
    Component event(icalcomponent_new(ICAL_VEVENT_COMPONENT));
    std::optional<DateTimeParts> start;
    if (auto parts = FirstField<DateTimeParts>(item.fields, KVT_EVENTDATETIME);
        parts && IsCalendarTime(*parts)) {
      start = *parts;
    }
    allDay_ = IsAllDay(item, start);
    if (!allDay_ && WholeDaysFromMidnight(item, start) && Repeats(item)) {
      // iCalendar's occurrences are all dates or all times: one moved to a time of day makes
      // the whole series go out with times.
      Warn(context_,
           "the meeting lasts whole days from midnight, but an occurrence or the end of its "
           "repeat rule is at a time of day: written with times, not as an all-day meeting",
           "DTSTART");
    }
    // libical holds no year after 3000: such a start would be written as 00000000T000000.
    if (auto parts = FirstField<DateTimeParts>(item.fields, KVT_EVENTDATETIME);
        parts && parts->last == 0 && parts->year > 3000) {
      reason = "the event's start (year " + std::to_string(parts->year) +
               ") is no date iCalendar can carry (years 1 to 3000)";
      return nullptr;
    }
    std::string tokens;
    std::array<bool, kKeywordCount> carried{};
    bool uidWritten = false;
    replierWritten_ = false;
    for (const auto& field : item.fields) {
      std::vector<Property> properties;
      if (!carried[field.keyword]) properties = Standard(field, start, uidWritten);
      if (!tokens.empty()) tokens += ",";
      if (!properties.empty()) {
        // Every attendee has its ATTENDEE; other properties carry the first field only.
        carried[field.keyword] = field.keyword != KVT_EVENTATTENDEE;
        for (auto& property : properties) Add(event.get(), std::move(property));
        tokens += std::to_string(field.keyword);
        continue;
      }
      auto generic = WriteGenericField(field, context_);
      if (!generic) {
        reason = "the value of keyword " + std::to_string(field.keyword) +
                 " cannot be written as iCalendar text";
        return nullptr;
      }
      Add(event.get(), std::move(*generic));
      tokens += "x";
    }
    if (!uidWritten) Add(event.get(), Property(icalproperty_new_uid(facts_.uid.c_str())));
    // A reply names the attendee who answers: the sender, when the event does not list them.
    if (facts_.kind.method == ICAL_METHOD_REPLY && !replierWritten_ && facts_.sender) {
      if (auto attendee = WritePerson(ICAL_ATTENDEE_PROPERTY, *facts_.sender, facts_.kind.partstat,
                                      facts_.delegatedTo, context_)) {
        Add(event.get(), std::move(attendee));
      }
    }
    if (facts_.kind.method == ICAL_METHOD_CANCEL) {
      Add(event.get(), Property(icalproperty_new_status(ICAL_STATUS_CANCELLED)));
    }
    Add(event.get(), Property(icalproperty_new_dtstamp(icaltime_from_timet_with_zone(
                         static_cast<time_t>(Now(context_.clock)), 0,
                         icaltimezone_get_utc_timezone()))));
    // The organizer is the unique id's chair, its address and name only; a meeting that came
    // without one has none.
    if (auto id = FirstField<EventUniqueId>(item.fields, KVT_EVENTUNIQUEID);
        id && !id->chair.empty()) {
      if (auto organizer = WritePersonAddress(ICAL_ORGANIZER_PROPERTY, id->chair, context_)) {
        Add(event.get(), std::move(organizer));
      }
    }
    if (facts_.comment) {
      if (auto comment = WriteText(ICAL_COMMENT_PROPERTY, *facts_.comment, context_.codePage)) {
        Add(event.get(), std::move(comment));
      }
    }
    Add(event.get(), MakeXProperty("X-KVT-FIELDS", tokens.empty() ? "-" : tokens));
    if (item.itemType != 1) {
      Add(event.get(), MakeXProperty("X-KVT-ITEM-TYPE", std::to_string(item.itemType)));
    }
    return event;
  }

 private:
  // The standard properties that carry a field, or none when it needs an X-KVT-FIELD.
  std::vector<Property> Standard(const DecomposedField& field,
                                 const std::optional<DateTimeParts>& start, bool& uidWritten) {
    std::vector<Property> out;
    auto one = [&](Property property) {
      if (property) out.push_back(std::move(property));
    };
    switch (field.keyword) {
      case KVT_BODY:
        one(WriteText(ICAL_SUMMARY_PROPERTY, std::get<ValueText>(field.value), context_.codePage));
        break;
      case KVT_EVENTDATETIME:
        if (start && *start == std::get<DateTimeParts>(field.value)) {
          one(allDay_ ? WriteDate(ICAL_DTSTART_PROPERTY, *start)
                      : WriteTime(ICAL_DTSTART_PROPERTY, *start, context_));
        }
        break;
      case KVT_EVENTDURATION:
        if (start) {
          const uint16_t minutes = std::get<uint16_t>(field.value);
          DateTimeParts end = *start;
          if (platform::AddToDateTimeParts(end, minutes) &&
              WallClockMinutes(*start, end) == int64_t{minutes}) {
            one(allDay_ ? WriteDate(ICAL_DTEND_PROPERTY, end)
                        : WriteTime(ICAL_DTEND_PROPERTY, end, context_));
          }
        }
        break;
      case KVT_EVENTUNIQUEID: {
        std::optional<EventUniqueId> meeting;
        std::string error;
        const auto& id = std::get<EventUniqueId>(field.value);
        if (!ResolveUid(facts_.uid, context_, meeting, error) || !meeting) break;
        if (*meeting == id) {
          one(Property(icalproperty_new_uid(facts_.uid.c_str())));
          uidWritten = !out.empty();
        } else if (meeting->chair == id.chair && meeting->created == id.created) {
          // One occurrence of the meeting, named by its original start.
          // An occurrence of an all-day meeting is named by its date.
          const bool byDate = facts_.allDayMeeting && id.firstStart.hour == 0 &&
                              id.firstStart.minute == 0 && id.firstStart.second == 0;
          if (Property original =
                  byDate ? WriteDate(ICAL_RECURRENCEID_PROPERTY, id.firstStart)
                         : WriteTime(ICAL_RECURRENCEID_PROPERTY, id.firstStart, context_)) {
            one(Property(icalproperty_new_uid(facts_.uid.c_str())));
            one(std::move(original));
            uidWritten = true;
          }
        }
        break;
      }
      case KVT_MSGSTAGE:
        one(WriteStage(facts_.type, std::get<uint16_t>(field.value)));
        break;
      case KVT_REPEATALGORITHM:
        one(WriteRule(std::get<RepeatRule>(field.value), start, context_, allDay_));
        break;
      case KVT_REPEATCUSTOM: {
        const auto& dates = std::get<CustomDates>(field.value);
        out = WriteCustomDates(dates, context_, allDay_);
        // DTSTART is always an occurrence to a calendar client: a list without it (its first
        // occurrence cancelled) says so with an EXDATE.
        if (!out.empty() && start &&
            std::find(dates.starts.begin(), dates.starts.end(), *start) == dates.starts.end()) {
          one(allDay_ ? WriteDate(ICAL_EXDATE_PROPERTY, *start)
                      : WriteTime(ICAL_EXDATE_PROPERTY, *start, context_));
        }
        break;
      }
      case KVT_EVENTATTENDEE: {
        const auto& person = std::get<PersonValue>(field.value);
        if (person.personKind == kTrackingKind) break;
        const bool replies = facts_.kind.partstat != ICAL_PARTSTAT_NONE &&
                             !facts_.replier.empty() &&
                             std::string_view(person.name) == facts_.replier;
        // A reply names exactly the attendee who answers; the others travel in X-KVT-FIELDs.
        if (facts_.kind.method == ICAL_METHOD_REPLY && !replies) break;
        std::optional<icalparameter_partstat> status;
        if (replies) status = facts_.kind.partstat;
        one(WritePerson(ICAL_ATTENDEE_PROPERTY, person, status,
                        replies ? facts_.delegatedTo : std::string(), context_));
        replierWritten_ = replierWritten_ || (replies && !out.empty());
        // A request asks every attendee who has not answered yet for an answer.
        if (!out.empty() && facts_.kind.method == ICAL_METHOD_REQUEST &&
            kAttendeeStatuses.ToIcal(person.personKind) == ICAL_PARTSTAT_NEEDSACTION) {
          icalproperty_add_parameter(out.back().get(), icalparameter_new_rsvp(ICAL_RSVP_TRUE));
        }
        break;
      }
      default:
        break;
    }
    return out;
  }

  const CarrierContext& context_;
  bool allDay_ = false;
  const MessageFacts& facts_;
  bool replierWritten_ = false;  // in the event being written
};

// A component's text as libical writes it (BEGIN, each property's text, each component's, END),
// appended one property at a time: libical builds a component's whole text in a buffer of its
// own that doubles as it grows, nearly three times the text beside the copy made of it.
// Whether a property's text is lines as RFC 5545 section 3.1 has them: each ended by CR LF, none
// longer than 75 octets, a fold (CR LF and a blank) between whole UTF-8 characters.
bool IsFoldedWell(std::string_view text) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
    if (text[i] != '\n') continue;
    if (i == 0 || text[i - 1] != '\r' || i - 1 - lineStart > 75) return false;
    lineStart = i + 1;
    if (lineStart < text.size() &&
        (text[lineStart] != ' ' || lineStart + 1 >= text.size() ||
         (static_cast<unsigned char>(text[lineStart + 1]) & 0xC0) == 0x80)) {
      return false;
    }
  }
  return lineStart == text.size() && !text.empty();
}

// A property's text folded anew: libical may fold between the CR and the LF that end a line
// (a value ending in a CR byte it counts as text). None when the value holds a raw line break.
std::optional<std::string> Refolded(std::string_view text) {
  std::string unfolded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "\r\n ") {
      i += 2;
      continue;
    }
    unfolded += text[i];
  }
  if (!unfolded.ends_with("\r\n")) return std::nullopt;
  unfolded.resize(unfolded.size() - 2);
  if (unfolded.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  std::string folded;
  std::size_t room = 75;  // octets on the first line; a continuation line's blank takes one
  for (std::size_t at = 0; at < unfolded.size();) {
    std::size_t take = std::min(room, unfolded.size() - at);
    // Never between the bytes of one character.
    while (take > 0 && at + take < unfolded.size() &&
           (static_cast<unsigned char>(unfolded[at + take]) & 0xC0) == 0x80) {
      --take;
    }
    if (take == 0) take = std::min(room, unfolded.size() - at);  // no UTF-8 there to keep whole
    if (!folded.empty()) folded += "\r\n ";
    folded.append(unfolded, at, take);
    at += take;
    room = 74;
  }
  return folded + "\r\n";
}

// False, with the property named, when a property's text would not be whole lines.
bool AppendComponentText(icalcomponent* component, std::string& text, std::string& reason) {
  const icalcomponent_kind kind = icalcomponent_isa(component);
  const char* name = icalcomponent_kind_to_string(kind);
  if (kind == ICAL_X_COMPONENT || name == nullptr || *name == '\0') {
    text += TakeText(icalcomponent_as_ical_string_r(component));  // named by its own x-name
    return true;
  }
  text.append("BEGIN:").append(name).append("\r\n");
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY);
       property != nullptr;
       property = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
    std::string line = TakeText(icalproperty_as_ical_string_r(property));
    if (!IsFoldedWell(line)) {
      auto refolded = Refolded(line);
      if (refolded) line = std::move(*refolded);
    }
    if (!IsFoldedWell(line)) {
      const char* written = icalproperty_get_property_name(property);
      reason = std::string(written != nullptr ? written : "a property") +
               " would hold a raw line break, which would split its line";
      return false;
    }
    text += line;
  }
  for (icalcomponent* part = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       part != nullptr; part = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    if (!AppendComponentText(part, text, reason)) return false;
  }
  text.append("END:").append(name).append("\r\n");
  return true;
}

}  // namespace

MessagePtr ReadKvtText(std::string_view text, Failure* failure, uint32_t nativeCodePage) {
  if (MessagePtr message = KvtDecomposeKvt(text, failure, nativeCodePage)) return message;
  const auto declared = DeclaredCodePage(text);
  const uint32_t native = nativeCodePage != 0 ? nativeCodePage : platform::NativeCodePage();
  if (!declared || *declared == 0 || *declared == native) return nullptr;
  return KvtDecomposeKvt(text, nullptr, *declared);
}

namespace {

// The conversion; a message given as owned is released once the calendar holds what it said,
// so that the message and the calendar's text never stand in memory together.
IcsOutcome Convert(const DecomposedMessage& message, const BridgeSettings& settings,
                   UidPairing& store, MessagePtr* owned) {
  if (message.items.empty()) return Refuse("the KVT text holds no event item");
  IcsOutcome outcome;
  CarrierContext context;
  context.serverZoneName = settings.timeZone;
  context.serverZone = BuiltinZone(settings.timeZone);
  context.directory = &settings.directory;
  context.clock = settings.clock;
  context.forOutsideRecipients = settings.forOutsideRecipients;
  WarningList warnings;
  context.warnings = &warnings;
  // The texts are in the code page the message was read into (a KVT text in a code page the
  // native one cannot hold is read in its own, ReadKvtText), or made in.
  context.codePage = message.nativeCodePage != 0 ? message.nativeCodePage : message.codePage;
  if (context.serverZone == nullptr) {
    warnings.Add({"time zone " + settings.timeZone +
                      " unknown to libical: times are written as floating local times",
                  {}, 0});
  }
  context.store = &store;

  // Items in text order: the reader keeps the last one at the head.
  std::vector<const DecomposedItem*> items;
  for (auto it = message.items.rbegin(); it != message.items.rend(); ++it)
    items.push_back(it->get());

  MessageFacts facts;
  facts.type = message.type;
  if (auto kind = kMessageTypes.ToIcal(message.type)) facts.kind = *kind;
  if (const auto* id = FirstField<EventUniqueId>(items.front()->fields, KVT_EVENTUNIQUEID)) {
    const auto text = StoreText(*id, context);
    std::optional<std::string> paired;
    std::string error;
    if (text && !store.UidFor(*text, paired, error)) return Refuse(error);
    std::optional<std::string> meeting;
    if (!paired && !MeetingUidOf(*id, context, meeting, error)) return Refuse(error);
    if (paired) {
      facts.uid = UidOfKey(*paired);
    } else if (meeting) {
      // One occurrence of a repeating meeting written before: the meeting's UID, and the
      // occurrence's RECURRENCE-ID (EventWriter).
      facts.uid = *meeting;
    } else if (auto uid = UidOfUniqueId(*id, context.codePage);
               uid && UniqueIdOfUid(*uid, context.codePage) == *id) {
      facts.uid = *uid;
    }
    // A repeating meeting as a whole is remembered, for later messages about one occurrence.
    if (!facts.uid.empty() && Repeats(*items.front()) && NamesWholeMeeting(facts.uid, *id, context)) {
      const auto* start = FirstField<DateTimeParts>(items.front()->fields, KVT_EVENTDATETIME);
      RememberMeeting(facts.uid, *id, context,
                      IsAllDay(*items.front(),
                               start && IsCalendarTime(*start) ? std::optional(*start)
                                                               : std::nullopt));
    }
    facts.allDayMeeting = !facts.uid.empty() && RemembersAllDay(facts.uid, context);
  }
  if (facts.uid.empty()) facts.uid = HashedUid(*items.front());
  if (facts.kind.method == ICAL_METHOD_REPLY) {
    if (const auto* sender = FirstField<PersonValue>(message.fields, KVT_SENDER)) {
      facts.replier = sender->name;
      facts.sender = *sender;
    }
  }
  const auto* response = FirstField<ValueText>(message.fields, KVT_RESPONSE);
  const auto* response2 = FirstField<ValueText>(message.fields, KVT_RESPONSE2);
  if (message.type == kDelegationType) {
    if (response) facts.delegatedTo = AddressOfName(*response, context).value_or("");
    if (response2) facts.comment = *response2;
  } else if (response) {
    facts.comment = *response;
  }

  Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  Add(calendar.get(), Property(icalproperty_new_version("2.0")));
  Add(calendar.get(), Property(icalproperty_new_prodid(kProductId)));
  Add(calendar.get(), Property(icalproperty_new_method(facts.kind.method)));
  Add(calendar.get(), MakeXProperty("X-KVT-TYPE", std::to_string(message.type)));
  for (const auto& field : message.fields) {
    auto generic = WriteGenericField(field, context);
    if (!generic) {
      return Refuse("the value of keyword " + std::to_string(field.keyword) +
                    " cannot be written as iCalendar text");
    }
    Add(calendar.get(), std::move(*generic));
  }
  if (context.serverZone != nullptr && context.serverZone != icaltimezone_get_utc_timezone()) {
    // Only the transitions from the year before the earliest event on.
    std::optional<int> fromYear;
    for (const DecomposedItem* item : items) {
      if (auto start = FirstField<DateTimeParts>(item->fields, KVT_EVENTDATETIME);
          start && IsCalendarTime(*start) && (!fromYear || start->year - 1 < *fromYear)) {
        fromYear = start->year - 1;
      }
    }
    if (Component zone = ServerZoneComponent(context.serverZone, settings.timeZone, fromYear)) {
      Add(calendar.get(), std::move(zone));
    }
  }
  EventWriter writer(context, facts);
  for (const DecomposedItem* item : items) {
    std::string reason;
    Component event = writer.Write(*item, reason);
    if (!event) return Refuse(reason);
    Add(calendar.get(), std::move(event));
  }
  if (owned != nullptr) ReleaseDecomposedMessage(*owned);
  outcome.summary = SummaryOf(calendar.get());
  std::string text, reason;
  if (!AppendComponentText(calendar.get(), text, reason)) return Refuse(reason);
  outcome.text = std::move(text);
  outcome.warnings = warnings.Lines();
  return outcome;
}

}  // namespace

IcsOutcome KvtToIcs(const DecomposedMessage& message, const BridgeSettings& settings,
                    UidPairing& store) {
  return Convert(message, settings, store, nullptr);
}

IcsOutcome KvtToIcs(MessagePtr message, const BridgeSettings& settings, UidPairing& store) {
  if (!message) return Refuse("no message");
  const DecomposedMessage& read = *message;
  IcsOutcome outcome = Convert(read, settings, store, &message);
  ReleaseDecomposedMessage(message);  // still held when the conversion refused it
  return outcome;
}

}  // namespace kvt::ical
