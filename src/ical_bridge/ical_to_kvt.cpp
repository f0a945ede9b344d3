#include "ical_bridge/ical_to_kvt.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "ical_bridge/carrier_context.h"
#include "ical_bridge/ical_bounds.h"
#include "ical_bridge/generic_field_property.h"
#include "ical_bridge/ical_handles.h"
#include "ical_bridge/ical_text.h"
#include "ical_bridge/ical_time.h"
#include "ical_bridge/mapping_tables.h"
#include "ical_bridge/meeting_summary_of.h"
#include "ical_bridge/person_properties.h"
#include "ical_bridge/repeat_rule_property.h"
#include "ical_bridge/rule_expansion.h"
#include "ical_bridge/source_lines.h"
#include "ical_bridge/stage_property.h"
#include "ical_bridge/text_properties.h"
#include "ical_bridge/time_properties.h"
#include "ical_bridge/x_kvt_values.h"
#include "kvt_format/escape.h"
#include "kvt_format/message_types.h"
#include "kvt_format/value_codec.h"
#include "platform/support_library.h"

namespace kvt::ical {
namespace {

// A refusal, carried up to IcsToKvt.
struct Refusal {
  Failure failure;
};

constexpr uint32_t kUtf8CodePage = 65001;

[[noreturn]] void Refuse(std::string reason, int line = 0) {
  Refusal refusal;
  Fail(refusal.failure, reason, {}, line);
  throw refusal;
}

// The bounds, and components that pair up, before libical builds anything; the layout of the
// text, for the lines refusals and warnings name.
void CheckShape(std::string_view text, TextLayout& layout) {
  if (auto failure = CheckIcalBounds(text, &layout)) Refuse(failure->reason, failure->line);
}

icalproperty* RecurrenceIdOf(icalcomponent* event) {
  return icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
}

std::string UidOf(icalcomponent* event) {
  const char* uid = icalcomponent_get_uid(event);
  return uid != nullptr ? uid : "";
}

class Reader {
 public:
  Reader(std::string_view text, const BridgeSettings& settings, UidPairing& store,
         WarningList& warnings)
      : text_(text),
        store_(store),
        answeringAddress_(settings.answeringAddress),
        readsBareEvent_(settings.readsBareEvent) {
    context_.serverZoneName = settings.timeZone;
    context_.serverZone = BuiltinZone(settings.timeZone);
    context_.directory = &settings.directory;
    context_.clock = settings.clock;
    context_.forOutsideRecipients = settings.forOutsideRecipients;
    context_.warnings = &warnings;
    context_.store = &store;
  }

  MessagePtr Read(const std::optional<std::string>& uid) {
    CheckShape(text_, layout_);
    const std::string copy(text_);
    Component root(icalparser_parse_string(copy.c_str()));
    if (!root) Refuse("no iCalendar object (BEGIN:VCALENDAR) in the text");
    lines_ = SourceLines(layout_, root.get());
    context_.lines = &lines_;
    WarnOfUnreadableLines(root.get());
    root = OneCalendar(std::move(root));
    icalcomponent* calendar = root.get();
    context_.calendar = calendar;
    summary_ = SummaryOf(calendar, answeringAddress_);
    std::vector<icalcomponent*> events = EventsOf(calendar, uid);
    for (icalcomponent* event : events) CheckZones(event);
    context_.codePage = TextCodePage(calendar, events);

    icalproperty* exactType = ExactType(calendar);
    int32_t type = 0;
    if (exactType != nullptr) {
      auto number =
          UnsignedNumber(icalproperty_get_x(exactType) ? icalproperty_get_x(exactType) : "");
      if (!number || *number > 32)
        Refuse("X-KVT-TYPE is no KVT message type", Line(exactType));
      type = static_cast<int32_t>(*number);
    } else {
      type = ForeignType(calendar, events.front());
    }
    MessagePtr message = NewDecomposedMessage(type);
    if (context_.codePage != 0) message->codePage = context_.codePage;
    if (exactType != nullptr) {
      ReadExactMessageFields(calendar, *message);
    } else {
      ReadForeignMessageFields(events.front(), *message);
    }
    // The reader's order: the item read last stands at the head.
    if (exactType == nullptr) {
      auto item = std::make_shared<DecomposedItem>();
      ReadForeignEvent(events.front(), {events.begin() + 1, events.end()}, *message, *item);
      message->items.push_front(std::move(item));
      return message;
    }
    for (icalcomponent* event : events) {
      auto item = std::make_shared<DecomposedItem>();
      if (FindXProperty(event, "X-KVT-FIELDS") != nullptr) {
        ReadExactEvent(event, *message, *item);
      } else {
        ReadForeignEvent(event, {}, *message, *item);
      }
      message->items.push_front(std::move(item));
    }
    return message;
  }

 private:
  // The text as one VCALENDAR. A stream may hold several (each of its objects is read, and
  // their METHODs must agree: one iTIP message), and a file a bare VEVENT (as some clients
  // write), read as a meeting without METHOD. libical gives several objects under an XROOT.
  Component OneCalendar(Component root) {
    std::vector<icalcomponent*> tops;
    if (icalcomponent_isa(root.get()) == ICAL_XROOT_COMPONENT) {
      for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
           c != nullptr; c = icalcomponent_get_next_component(root.get(), ICAL_ANY_COMPONENT)) {
        tops.push_back(c);
      }
    } else {
      tops.push_back(root.get());
    }
    std::vector<icalcomponent*> calendars, bare;
    for (icalcomponent* c : tops) {
      if (icalcomponent_isa(c) == ICAL_VCALENDAR_COMPONENT) calendars.push_back(c);
      if (icalcomponent_isa(c) == ICAL_VEVENT_COMPONENT) bare.push_back(c);
    }
    if (calendars.size() == 1 && bare.empty() && tops.size() == 1) return root;
    if (calendars.empty() && bare.empty()) {
      Refuse("no iCalendar object (BEGIN:VCALENDAR) in the text");
    }
    if (!bare.empty() && !readsBareEvent_) {
      Refuse("a VEVENT stands without a VCALENDAR around it, which a scheduling message has",
             Line(bare.front()));
    }
    if (!bare.empty()) {
      Warn(context_,
           "a VEVENT stands without a VCALENDAR around it: read as a meeting without METHOD",
           "VEVENT", Line(bare.front()));
    }
    // The METHOD of each object (a bare VEVENT has none), and its line; one message has one.
    struct Method {
      std::string name;
      int line = 0;
    };
    auto methodOf = [&](icalcomponent* calendar) -> Method {
      icalproperty* p = icalcomponent_get_first_property(calendar, ICAL_METHOD_PROPERTY);
      if (p == nullptr) return {"", 0};
      return {icalproperty_method_to_string(icalproperty_get_method(p)), Line(p)};
    };
    std::vector<Method> methods;
    for (icalcomponent* c : calendars) methods.push_back(methodOf(c));
    if (!bare.empty()) methods.push_back({"", 0});
    for (const auto& method : methods) {
      if (method.name != methods.front().name) {
        auto named = [](const std::string& m) { return m.empty() ? "no METHOD" : "METHOD:" + m; };
        Refuse("the text holds several iCalendar objects of different methods (" +
                   named(methods.front().name) + ", " + named(method.name) +
                   "): one message has one method",
               method.name.empty() ? methods.front().line : method.line);
      }
    }
    Component merged(calendars.empty() ? icalcomponent_new_vcalendar() : nullptr);
    icalcomponent* target = calendars.empty() ? merged.get() : calendars.front();
    auto move = [&](icalcomponent* from, icalcomponent* child) {
      icalcomponent_remove_component(from, child);
      icalcomponent_add_component(target, child);
    };
    for (std::size_t i = 1; i < calendars.size(); ++i) {
      std::vector<icalcomponent*> children;
      for (icalcomponent* c = icalcomponent_get_first_component(calendars[i], ICAL_ANY_COMPONENT);
           c != nullptr; c = icalcomponent_get_next_component(calendars[i], ICAL_ANY_COMPONENT)) {
        children.push_back(c);
      }
      for (icalcomponent* child : children) move(calendars[i], child);
    }
    if (tops.size() == 1) {  // the bare VEVENT is the root itself
      icalcomponent_add_component(target, root.release());
      return merged;
    }
    for (icalcomponent* event : bare) move(root.get(), event);
    if (!calendars.empty()) {
      icalcomponent_remove_component(root.get(), target);
      merged.reset(target);
    }
    return merged;
  }

  // libical keeps what it cannot read as X-LIC-ERROR properties and leaves it out: each is a
  // warning, naming the property and line it stands for, in the bridge's words around libical's.
  void WarnOfUnreadableLines(icalcomponent* root) {
    std::vector<icalcomponent*> pending{root};
    while (!pending.empty()) {
      icalcomponent* component = pending.back();
      pending.pop_back();
      for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
           p != nullptr; p = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
        const std::string message =
            icalproperty_get_xlicerror(p) ? icalproperty_get_xlicerror(p) : "";
        Warn(context_, "left out, unreadable: " + message, lines_.NameOf(p), Line(p));
      }
      for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
           child != nullptr;
           child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        pending.push_back(child);
      }
    }
  }

  // X-KVT-TYPE of an object to-ics wrote; null for any other. A client that answers and copies
  // the X- properties of the request changes METHOD: then the object is its own.
  icalproperty* ExactType(icalcomponent* calendar) {
    icalproperty* type = FindXProperty(calendar, "X-KVT-TYPE");
    if (type == nullptr) return nullptr;
    auto number = UnsignedNumber(icalproperty_get_x(type) ? icalproperty_get_x(type) : "");
    icalproperty* method = icalcomponent_get_first_property(calendar, ICAL_METHOD_PROPERTY);
    if (!number || method == nullptr) return type;
    const auto kind = kMessageTypes.ToIcal(static_cast<int32_t>(*number));
    const icalproperty_method written = kind ? kind->method : ICAL_METHOD_PUBLISH;
    return icalproperty_get_method(method) == written ? type : nullptr;
  }

  // The VEVENTs of the chosen UID: every one in an object to-ics wrote, else the master first.
  std::vector<icalcomponent*> EventsOf(icalcomponent* calendar,
                                       const std::optional<std::string>& uid) {
    std::vector<icalcomponent*> all;
    // Each meeting's UID ("" for each VEVENT without UID: a meeting of its own) and its first
    // VEVENT, in the order written.
    std::vector<std::pair<std::string, icalcomponent*>> uids;
    std::unordered_set<std::string> seen;
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      all.push_back(c);
      std::string own = UidOf(c);
      if (own.empty() || seen.insert(own).second) uids.emplace_back(std::move(own), c);
    }
    if (all.empty()) Refuse("the iCalendar object holds no VEVENT");
    std::string chosen;
    if (uid) {
      if (!seen.contains(*uid)) Refuse("no VEVENT has the UID " + *uid);
      chosen = *uid;
      for (const auto& [other, first] : uids) {
        if (other != chosen) {
          Warn(context_, "the VEVENTs of UID " + other + " are not converted (UID " + chosen +
                             " is chosen)",
               "UID", FirstLine(first, ICAL_UID_PROPERTY));
        }
      }
    } else if (uids.size() > 1) {
      // Each meeting named: by its UID, or where it has none by the line of its VEVENT.
      std::string list;
      for (const auto& [u, first] : uids) {
        list += (list.empty() ? "" : ", ") + (u.empty() ? std::string("a VEVENT without UID") : u);
      }
      Refuse("the iCalendar object holds several meetings (" + list +
             "); choose one by its UID with --uid");
    } else {
      chosen = uids.front().first;
    }
    std::vector<icalcomponent*> events;
    for (icalcomponent* c : all) {
      if (UidOf(c) == chosen) events.push_back(c);
    }
    if (ExactType(calendar) == nullptr) {
      // The master (no RECURRENCE-ID) first, then the occurrences it changes.
      std::stable_partition(events.begin(), events.end(),
                            [](icalcomponent* c) { return RecurrenceIdOf(c) == nullptr; });
    }
    // A control byte cannot be written back into a UID line, so a reply could never be matched.
    if (HoldsControlByte(chosen)) {
      Refuse("the UID holds a control character", FirstLine(events.front(), ICAL_UID_PROPERTY));
    }
    // libical drops the blanks around a value it reads: written back, such a UID would come
    // back as another one.
    if (!chosen.empty() && (chosen.front() == ' ' || chosen.back() == ' ')) {
      Refuse("the UID begins or ends with a blank", FirstLine(events.front(), ICAL_UID_PROPERTY));
    }
    uid_ = chosen;
    return events;
  }

  // Every TZID of an event names a zone, or the event is refused: a time is never read in a
  // zone its sender did not mean.
  void CheckZones(icalcomponent* event) {
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
      icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
      if (tzid == nullptr || icalparameter_get_tzid(tzid) == nullptr) continue;
      std::string why;
      if (ZoneOfTzid(icalparameter_get_tzid(tzid), context_, why) == nullptr) {
        Refuse(why, Line(p));
      }
    }
  }

  // The code page of the KVT text: the native one where it holds every text the message will
  // carry, else UTF-8 (65001), which holds every text, the native ones of the address book too.
  // A KVT text names its code page; 0 stands for the native one.
  uint32_t TextCodePage(icalcomponent* calendar, const std::vector<icalcomponent*>& events) {
    bool native = true;
    auto check = [&](const char* utf8, bool percentForm) {
      if (!native || utf8 == nullptr) return;
      std::optional<std::string> text = percentForm ? PercentDecode(utf8) : std::string(utf8);
      // A text that no code page holds (not UTF-8) is refused where it is read.
      if (text && !Utf8ToNative(*text) && Utf8ToNative(*text, kUtf8CodePage)) native = false;
    };
    auto checkProperty = [&](icalproperty* p) {
      const icalproperty_kind kind = icalproperty_isa(p);
      if (kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_COMMENT_PROPERTY) {
        icalvalue* value = icalproperty_get_value(p);
        if (value != nullptr && icalvalue_isa(value) == ICAL_TEXT_VALUE) {
          check(icalvalue_get_text(value), false);
        }
      } else if (kind == ICAL_ATTENDEE_PROPERTY || kind == ICAL_ORGANIZER_PROPERTY) {
        // A name carried in our own URI form is percent-encoded there.
        const std::string_view address = AddressOf(p);  // ends in a NUL: libical's or ""
        if (address.starts_with(kNameUriPrefix)) {
          check(address.data() + kNameUriPrefix.size(), true);
        } else {
          check(address.data(), false);
        }
      } else if (kind != ICAL_X_PROPERTY || icalproperty_get_x_name(p) == nullptr ||
                 std::string_view(icalproperty_get_x_name(p)) != "X-KVT-FIELD" ||
                 XParameter(p, "X-KVT-BYTES")) {
        return;
      } else {
        check(icalproperty_get_x(p), true);
      }
      for (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); q != nullptr;
           q = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        switch (icalparameter_isa(q)) {
          case ICAL_CN_PARAMETER:
            check(icalparameter_get_cn(q), false);
            break;
          case ICAL_DELEGATEDTO_PARAMETER:
            check(icalparameter_get_delegatedto(q), false);
            break;
          case ICAL_X_PARAMETER:
            check(icalparameter_get_xvalue(q), true);
            break;
          default:
            break;
        }
      }
    };
    for (icalproperty* p = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
      checkProperty(p);
    }
    for (icalcomponent* event : events) {
      for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY);
           p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        checkProperty(p);
      }
    }
    // The chair that a UID of the KVT side names.
    if (native && !UniqueIdOfUid(uid_) && UniqueIdOfUid(uid_, kUtf8CodePage)) native = false;
    return native ? 0 : kUtf8CodePage;
  }

  int32_t ForeignType(icalcomponent* calendar, icalcomponent* event) {
    icalproperty* methodProperty = icalcomponent_get_first_property(calendar, ICAL_METHOD_PROPERTY);
    const icalproperty_method method =
        methodProperty != nullptr ? icalproperty_get_method(methodProperty) : ICAL_METHOD_NONE;
    ItipKind kind{method, ICAL_PARTSTAT_NONE};
    if (method == ICAL_METHOD_REPLY) {
      icalproperty* attendee = Answering(event);
      icalparameter* partstat =
          attendee != nullptr ? icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER)
                              : nullptr;
      if (partstat == nullptr) {
        Refuse("a REPLY without an attendee's PARTSTAT",
               attendee != nullptr ? Line(attendee) : FirstLine(event, ICAL_ATTENDEE_PROPERTY));
      }
      kind.partstat = icalparameter_get_partstat(partstat);
      if (kind.partstat == ICAL_PARTSTAT_TENTATIVE) {
        Warn(context_, "a tentative REPLY is taken as an acceptance", "ATTENDEE", Line(attendee));
      }
    }
    auto type = kMessageTypes.ToKvt(kind);
    if (!type) {
      Refuse(std::string("METHOD:") + icalproperty_method_to_string(method) +
                 (method == ICAL_METHOD_REPLY ? " with that PARTSTAT" : "") +
                 " has no KVT message type",
             Line(methodProperty));
    }
    // A REQUEST with a SEQUENCE above 0 updates a meeting this side knows; for any other it is
    // the invitation that brings the meeting here.
    icalproperty* sequence = icalcomponent_get_first_property(event, ICAL_SEQUENCE_PROPERTY);
    if (*type == kGeneralType && method == ICAL_METHOD_REQUEST && sequence != nullptr &&
        icalproperty_get_sequence(sequence) > 0 && Known(uid_)) {
      return kUpdateType;
    }
    return *type;
  }

  bool Known(const std::string& uid) {
    std::optional<EventUniqueId> id;
    std::string error;
    if (!ResolveUid(uid, context_, id, error)) Refuse(error);
    return id.has_value();
  }

  // The attendee who answers (REPLY) or proposes (COUNTER): in mail the ATTENDEE of the sender's
  // address, never one by its place; else the first ATTENDEE that is not the organizer (by
  // address, or ROLE=CHAIR), for clients list the organizer among the attendees too; the first
  // ATTENDEE when every one is.
  icalproperty* Answering(icalcomponent* event) {
    if (!answeringAddress_.empty()) {
      for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
           p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
        std::string_view address = AddressOf(p);
        if (address.size() > 7 && strncasecmp(address.data(), "mailto:", 7) == 0) {
          address.remove_prefix(7);
          if (LowerAscii(address) == LowerAscii(answeringAddress_)) return p;
        }
      }
      Refuse("no ATTENDEE is the sender " + answeringAddress_,
             FirstLine(event, ICAL_ATTENDEE_PROPERTY));
    }
    icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY);
    const char* organizerAddress =
        organizer != nullptr ? icalproperty_get_organizer(organizer) : nullptr;
    icalproperty* first = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
    for (icalproperty* p = first; p != nullptr;
         p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
      const char* address = icalproperty_get_attendee(p);
      icalparameter* role = icalproperty_get_first_parameter(p, ICAL_ROLE_PARAMETER);
      const bool chair = role != nullptr && icalparameter_get_role(role) == ICAL_ROLE_CHAIR;
      const bool isOrganizer = organizerAddress != nullptr && address != nullptr &&
                               strcasecmp(organizerAddress, address) == 0;
      if (!chair && !isOrganizer) return p;
    }
    return first;
  }

  void ReadExactMessageFields(icalcomponent* calendar, DecomposedMessage& message) {
    for (icalproperty* p = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
      const char* name = icalproperty_get_x_name(p);
      if (name == nullptr || std::string_view(name) != "X-KVT-FIELD") continue;
      std::string error;
      auto field = ReadGenericField(p, message, false, context_, error);
      if (!field) Refuse(error, Line(p));
      message.fields.push_back(std::move(*field));
    }
  }

  void ReadForeignMessageFields(icalcomponent* event, DecomposedMessage& message) {
    const bool answers = IsAnswerType(message.type);
    icalproperty* sender = answers
                               ? Answering(event)
                               : icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY);
    // Always a sender: a KVT text needs a message-level field before its end.
    PersonValue person;
    if (sender != nullptr) person.name = Person(sender).name;
    message.fields.push_back({KVT_SENDER, person});
    std::optional<std::string> comment;
    if (icalproperty* p = icalcomponent_get_first_property(event, ICAL_COMMENT_PROPERTY)) {
      comment = ReadText(p, context_.codePage);
      if (!comment) Refuse("COMMENT holds a text the native code page cannot hold", Line(p));
    }
    if (message.type == kDelegationType) {
      icalparameter* delegate =
          sender != nullptr ? icalproperty_get_first_parameter(sender, ICAL_DELEGATEDTO_PARAMETER)
                            : nullptr;
      if (delegate != nullptr && icalparameter_get_delegatedto(delegate) != nullptr) {
        if (auto name =
                NameOfAddress(icalparameter_get_delegatedto(delegate), "", context_, sender)) {
          message.fields.push_back({KVT_RESPONSE, ValueText(*name)});
        }
      }
      if (comment) message.fields.push_back({KVT_RESPONSE2, ValueText(*comment)});
    } else if (comment) {
      message.fields.push_back({KVT_RESPONSE, ValueText(*comment)});
    }
  }

  // The calendar address of a person's property, to tell its line from the other persons'.
  static std::string_view AddressOf(icalproperty* property) {
    icalvalue* value = icalproperty_get_value(property);
    const char* address = value != nullptr ? icalvalue_get_caladdress(value) : nullptr;
    return address != nullptr ? address : "";
  }

  PersonValue Person(icalproperty* property) {
    auto person = ReadPerson(property, context_);
    if (!person) {
      Refuse("a person KVT text cannot hold: a name outside the native code page or an "
             "unreadable X-KVT parameter",
             Line(property));
    }
    return *person;
  }

  icalproperty* Required(icalcomponent* event, icalproperty_kind kind, int32_t keyword) {
    icalproperty* p = icalcomponent_get_first_property(event, kind);
    if (p == nullptr) {
      Refuse("X-KVT-FIELDS names keyword " + std::to_string(keyword) + " but the VEVENT has no " +
             icalproperty_kind_to_string(kind));
    }
    return p;
  }

  std::optional<DateTimeParts> Start(icalcomponent* event) {
    icalproperty* p = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (p == nullptr) return std::nullopt;
    auto parts = ReadTime(p, context_);
    if (!parts) Refuse("DTSTART is no date or date-time", Line(p));
    return parts;
  }

  void ReadExactEvent(icalcomponent* event, DecomposedMessage& message, DecomposedItem& item) {
    icalproperty* fieldList = FindXProperty(event, "X-KVT-FIELDS");
    const char* tokensText = icalproperty_get_x(fieldList);
    std::string_view tokens = tokensText != nullptr ? tokensText : "";
    if (tokens == "-") tokens = {};
    if (icalproperty* type = FindXProperty(event, "X-KVT-ITEM-TYPE")) {
      auto number = UnsignedNumber(icalproperty_get_x(type) ? icalproperty_get_x(type) : "");
      if (!number || *number < 1 || *number > 3)
        Refuse("X-KVT-ITEM-TYPE is no KVT item type", Line(type));
      item.itemType = static_cast<int32_t>(*number);
    } else {
      item.itemType = 1;
    }
    const auto start = Start(event);
    // libical's property iterator belongs to the component: the carriers are listed first.
    std::vector<icalproperty*> generics, attendees;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
      if (icalproperty_isa(p) == ICAL_ATTENDEE_PROPERTY) attendees.push_back(p);
      const char* name =
          icalproperty_isa(p) == ICAL_X_PROPERTY ? icalproperty_get_x_name(p) : nullptr;
      if (name != nullptr && std::string_view(name) == "X-KVT-FIELD") generics.push_back(p);
    }
    std::size_t nextGeneric = 0, nextAttendee = 0;
    while (!tokens.empty()) {
      const std::size_t comma = tokens.find(',');
      const std::string_view token = tokens.substr(0, comma);
      tokens = comma == std::string_view::npos ? std::string_view() : tokens.substr(comma + 1);
      if (token == "x") {
        if (nextGeneric == generics.size()) {
          Refuse("X-KVT-FIELDS names more X-KVT-FIELD properties than the VEVENT has");
        }
        std::string error;
        icalproperty* generic = generics[nextGeneric++];
        auto field = ReadGenericField(generic, message, true, context_, error);
        if (!field) Refuse(error, Line(generic));
        item.fields.push_back(std::move(*field));
        continue;
      }
      auto keyword = UnsignedNumber(token);
      if (!keyword)
        Refuse("X-KVT-FIELDS holds '" + std::string(token) + "'", Line(fieldList));
      const auto k = static_cast<int32_t>(*keyword);
      switch (k) {
        case KVT_BODY: {
          icalproperty* summary = Required(event, ICAL_SUMMARY_PROPERTY, k);
          auto text = ReadText(summary, context_.codePage);
          if (!text) Refuse("SUMMARY holds a text the native code page cannot hold", Line(summary));
          item.fields.push_back({k, ValueText(*text)});
          break;
        }
        case KVT_EVENTDATETIME:
          Required(event, ICAL_DTSTART_PROPERTY, k);
          item.fields.push_back({k, *start});
          break;
        case KVT_EVENTDURATION: {
          icalproperty* dtend = Required(event, ICAL_DTEND_PROPERTY, k);
          auto end = ReadTime(dtend, context_);
          auto minutes = start && end ? WallClockMinutes(*start, *end) : std::nullopt;
          if (!minutes || *minutes < 0 || *minutes > 65535)
            Refuse("DTEND is no end of DTSTART", Line(dtend));
          item.fields.push_back({k, static_cast<uint16_t>(*minutes)});
          break;
        }
        case KVT_EVENTUNIQUEID:
          item.fields.push_back({k, UniqueIdOf(event, start, false)});
          break;
        case KVT_MSGSTAGE: {
          icalproperty* sequence = Required(event, ICAL_SEQUENCE_PROPERTY, k);
          auto stage = ReadStage(sequence, message.type);
          if (!stage) Refuse("SEQUENCE is no stage", Line(sequence));
          item.fields.push_back({k, *stage});
          break;
        }
        case KVT_REPEATALGORITHM: {
          icalproperty* rrule = Required(event, ICAL_RRULE_PROPERTY, k);
          auto rule = ReadRule(rrule, start, context_);
          if (!rule) Refuse("RRULE is no KVT repeat rule", Line(rrule));
          item.fields.push_back({k, *rule});
          break;
        }
        case KVT_REPEATCUSTOM: {
          auto dates = ReadCustomDates(event, context_);
          if (!dates) Refuse("RDATE is no period", FirstLine(event, ICAL_RDATE_PROPERTY));
          item.fields.push_back({k, *dates});
          break;
        }
        case KVT_EVENTATTENDEE:
          if (nextAttendee == attendees.size()) {
            Refuse("X-KVT-FIELDS names more attendees than the VEVENT has");
          }
          item.fields.push_back({k, Person(attendees[nextAttendee++])});
          break;
        default:
          Refuse("X-KVT-FIELDS names keyword " + std::to_string(k) + ", which no property carries",
                 Line(fieldList));
      }
    }
  }

  // "RECURRENCE-ID <value> of UID <uid>": how a message names the occurrence it concerns.
  std::string OccurrenceName(icalproperty* recurrenceId) {
    const char* value = icalproperty_get_value_as_string(recurrenceId);
    return "RECURRENCE-ID " + std::string(value != nullptr ? value : "") + " of UID " + uid_;
  }

  // A KVT unique id names one occurrence of a repeating meeting by its date: the series' chair
  // and creation time with the occurrence's original start (RECURRENCE-ID) as the first start.
  // The pair of the occurrence's unique id and UID is recorded, so that to-ics of a message
  // about it writes the series' UID and the RECURRENCE-ID again.
  EventUniqueId OccurrenceIdOf(icalproperty* recurrenceId,
                               const std::optional<EventUniqueId>& series) {
    const int line = Line(recurrenceId);
    if (icalparameter* range = icalproperty_get_first_parameter(recurrenceId, ICAL_RANGE_PARAMETER);
        range != nullptr && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE) {
      Refuse(OccurrenceName(recurrenceId) +
                 " changes that occurrence and all later ones (RANGE=THISANDFUTURE): KVT has no "
                 "such change",
             line);
    }
    if (!series) {
      Refuse(OccurrenceName(recurrenceId) +
                 ": the meeting is unknown here, so its occurrence cannot be named",
             line);
    }
    auto original = OriginalStart(recurrenceId, series);
    if (!original) Refuse(OccurrenceName(recurrenceId) + " is no date or date-time", line);
    EventUniqueId id = *series;
    if (id.firstStart == *original) {
      Refuse(OccurrenceName(recurrenceId) +
                 " is the meeting's first occurrence, which KVT names as the whole meeting",
             line);
    }
    id.firstStart = *original;
    if (!uid_.empty()) RecordOccurrence(id, recurrenceId);
    return id;
  }

  // The original start a RECURRENCE-ID names, on the server's clock. An occurrence of an
  // all-day series is named by its date: a DATE, or a time a client wrote at midnight against a
  // series of dates (Evolution writes 20180502T000000Z), whatever the zones; a DATE against a
  // timed series names that day's occurrence, at the series' time of day. Any other time is
  // the instant it names.
  std::optional<DateTimeParts> OriginalStart(icalproperty* recurrenceId,
                                             const std::optional<EventUniqueId>& series) {
    icalvalue* value = icalproperty_get_value(recurrenceId);
    if (value == nullptr) return std::nullopt;
    const icaltimetype written = icalvalue_get_datetime(value);
    if (icaltime_is_null_time(written) || !icaltime_is_valid_time(written)) return std::nullopt;
    auto midnight = [](const DateTimeParts& p) {
      return p.hour == 0 && p.minute == 0 && p.second == 0;
    };
    const bool writtenAtMidnight =
        written.is_date || (written.hour == 0 && written.minute == 0 && written.second == 0);
    const bool allDaySeries =
        RemembersAllDay(uid_, context_) || (series && midnight(series->firstStart));
    if (!written.is_date && !(allDaySeries && writtenAtMidnight)) {
      return ReadTime(recurrenceId, context_);
    }
    DateTimeParts parts;
    parts.year = static_cast<uint16_t>(written.year);
    parts.month = static_cast<uint8_t>(written.month);
    parts.day = static_cast<uint8_t>(written.day);
    if (written.is_date && series && !allDaySeries) {
      parts.hour = series->firstStart.hour;
      parts.minute = series->firstStart.minute;
      parts.second = series->firstStart.second;
    }
    return parts;
  }

  void RecordOccurrence(const EventUniqueId& id, icalproperty* recurrenceId) {
    auto text = StoreText(id, context_);
    auto original = FormatKvtDateTime(id.firstStart);
    if (!text || !original) Refuse(OccurrenceName(recurrenceId) + " cannot be named in KVT");
    const std::string key = OccurrenceKey(uid_, *original);
    std::optional<std::string> taken;
    std::string error;
    if (!store_.UidFor(*text, taken, error)) Refuse(error);
    if (taken == key) return;
    if (taken) {
      Refuse(OccurrenceName(recurrenceId) + ": its KVT unique id already stands for UID " + *taken);
    }
    if (!store_.Record(key, *text, error)) Refuse(error);
  }

  // The unique id of the object's UID: its KVT form, the store's pair, or for a foreign UID seen
  // for the first time a new one, recorded in the store.
  EventUniqueId UniqueIdOf(icalcomponent* event, const std::optional<DateTimeParts>& start,
                           bool mayCreate) {
    std::optional<EventUniqueId> known;
    std::string error;
    if (!ResolveUid(uid_, context_, known, error)) Refuse(error);
    if (icalproperty* recurrenceId = RecurrenceIdOf(event)) {
      return OccurrenceIdOf(recurrenceId, known);
    }
    if (known) return *known;
    if (!mayCreate) {
      Refuse("UID " + uid_ + " is unknown to the store", FirstLine(event, ICAL_UID_PROPERTY));
    }
    EventUniqueId id;
    if (icalproperty* organizer =
            icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY)) {
      id.chair = Person(organizer).name;
      std::erase(id.chair, kEscape);  // as in the KVT text, so the store pairs what is read back
    }
    // Now is an instant: taken in UTC and converted once, to the server's clock.
    const icaltimetype now = icaltime_from_timet_with_zone(
        static_cast<time_t>(Now(context_.clock)), 0, icaltimezone_get_utc_timezone());
    id.created = PartsOf(now, context_.serverZone);
    id.firstStart = start ? *start : id.created;
    if (uid_.empty()) {
      Warn(context_, "the VEVENT has no UID: replies cannot be matched to it", "VEVENT",
           Line(event));
      return id;
    }
    // A unique id is paired with one UID only: a taken one moves on to the first free second
    // after it. The seconds taken lie together, so the search steps by doubling strides past
    // them and then halves back to the first free one: a few lookups however many meetings
    // one organizer made for one start, and never none found while a second is left.
    const DateTimeParts first = id.created;
    auto taken = [&](int64_t seconds) {
      id.created = SecondsLater(first, seconds);
      auto text = StoreText(id, context_);
      if (!text) Refuse("no free unique id for UID " + uid_ + ": the organizer's name cannot "
                        "stand in a KVT unique id, or its seconds ran past the year 9999");
      std::optional<std::string> pairedUid;
      if (!store_.UidFor(*text, pairedUid, error)) Refuse(error);
      return pairedUid.has_value();
    };
    int64_t free = 0;
    if (taken(0)) {
      int64_t below = 0;  // taken
      free = 1;
      while (taken(free)) {
        below = free;
        free *= 2;
      }
      while (free - below > 1) {
        const int64_t middle = below + (free - below) / 2;
        (taken(middle) ? below : free) = middle;
      }
    }
    id.created = SecondsLater(first, free);
    auto text = StoreText(id, context_);
    if (!text) Refuse("the organizer's name cannot stand in a KVT unique id");
    if (!store_.Record(uid_, *text, error)) Refuse(error);
    return id;
  }

  static DateTimeParts SecondsLater(const DateTimeParts& time, int64_t seconds) {
    icaltimetype later = IcalTimeOf(time, nullptr);
    icaltime_adjust(&later, 0, 0, 0, static_cast<int>(std::min<int64_t>(seconds, INT32_MAX)));
    return PartsOf(later, nullptr);
  }

  // A client's VEVENT, with the VEVENTs that change single occurrences of it (when it is the
  // master) folded into its listed dates.
  void ReadForeignEvent(icalcomponent* event, const std::vector<icalcomponent*>& overrides,
                        DecomposedMessage& message, DecomposedItem& item) {
    for (icalcomponent* changed : overrides) {
      if (RecurrenceIdOf(changed) == nullptr) {
        Refuse("UID " + uid_ + " has several VEVENTs without RECURRENCE-ID: which one is the "
               "meeting cannot be told",
               FirstLine(event, ICAL_UID_PROPERTY));
      }
    }
    if (RecurrenceIdOf(event) != nullptr && !overrides.empty()) {
      Refuse("several occurrences (RECURRENCE-ID) of UID " + uid_ +
                 " without the meeting they belong to: send them one by one",
             Line(RecurrenceIdOf(event)));
    }
    item.itemType = 1;
    if (icalproperty* summary = icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY)) {
      auto text = ReadText(summary, context_.codePage);
      if (!text) Refuse("SUMMARY holds a text the native code page cannot hold", Line(summary));
      item.fields.push_back({KVT_BODY, ValueText(*text)});
    }
    // A KVT message has a topic only: no description, no place other than a room (an attendee).
    for (const char* name : {"DESCRIPTION", "LOCATION"}) {
      if (icalproperty* p =
              icalcomponent_get_first_property(event, icalproperty_string_to_kind(name))) {
        Warn(context_, std::string(name) + " is left out: a KVT message has no place for it",
             name, Line(p));
      }
    }
    auto start = Start(event);
    // A meeting has a start; only a cancelled occurrence may come without (below).
    if (!start && RecurrenceIdOf(event) == nullptr) {
      for (const char* name : {"DTEND", "DURATION"}) {
        if (icalproperty* p =
                icalcomponent_get_first_property(event, icalproperty_string_to_kind(name))) {
          Refuse(std::string("the VEVENT has a ") + name + " but no DTSTART", Line(p));
        }
      }
    }
    // A cancelled occurrence may come without DTSTART: it stands at its original start.
    if (icalproperty* recurrenceId = RecurrenceIdOf(event); !start && recurrenceId != nullptr) {
      std::optional<EventUniqueId> series;
      std::string error;
      if (!ResolveUid(uid_, context_, series, error)) Refuse(error);
      start = OriginalStart(recurrenceId, series);
    }
    std::optional<int64_t> minutes;
    if (start) {
      item.fields.push_back({KVT_EVENTDATETIME, *start});
      minutes = ForeignDuration(event, *start);
      if (minutes) {
        if (*minutes > 65535) {
          icalproperty* end = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
          if (end == nullptr) end = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY);
          Warn(context_,
               "a duration of " + std::to_string(*minutes) +
                   " minutes is cut to 65535, the most KVT holds",
               icalproperty_isa(end) == ICAL_DTEND_PROPERTY ? "DTEND" : "DURATION", Line(end));
          minutes = 65535;
        }
        item.fields.push_back(
            {KVT_EVENTDURATION, static_cast<uint16_t>(std::max<int64_t>(*minutes, 0))});
      }
      // One occurrence has no repetition of its own.
      if (RecurrenceIdOf(event) == nullptr) {
        AddRepetition(event, overrides, *start, minutes.value_or(0), item);
      }
    }
    // An answer's meeting is the organiser's: a REPLY without ORGANIZER (as some clients send
    // it) has its chair only from a kvt- UID or the store's pair.
    const bool answers = IsAnswerType(message.type);
    if (answers && icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY) == nullptr &&
        !Known(uid_)) {
      Refuse("an answer without ORGANIZER for UID " + uid_ +
                 ", which the store does not know: whose meeting it answers cannot be told",
             FirstLine(event, ICAL_UID_PROPERTY));
    }
    const EventUniqueId id = UniqueIdOf(event, start, true);
    item.fields.push_back({KVT_EVENTUNIQUEID, id});
    // A repeating meeting is remembered as a whole, for messages about its occurrences.
    if (std::any_of(item.fields.begin(), item.fields.end(), [](const auto& f) {
          return f.keyword == KVT_REPEATALGORITHM || f.keyword == KVT_REPEATCUSTOM;
        })) {
      icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
      RememberMeeting(uid_, id, context_, icalproperty_get_dtstart(dtstart).is_date != 0);
    }
    uint16_t stage = kStageOffsets.ToIcal(message.type).value_or(0);
    if (icalproperty* sequence = icalcomponent_get_first_property(event, ICAL_SEQUENCE_PROPERTY)) {
      bool clamped = false;
      stage = ReadStage(sequence, message.type, &clamped).value_or(stage);
      if (clamped) {
        Warn(context_,
             "SEQUENCE " + std::to_string(icalproperty_get_sequence(sequence)) +
                 " is beyond the KVT stage field: taken as stage " + std::to_string(stage),
             "SEQUENCE", Line(sequence));
      }
    }
    item.fields.push_back({KVT_MSGSTAGE, stage});
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
      item.fields.push_back({KVT_EVENTATTENDEE, Person(p)});
    }
  }

  std::optional<int64_t> ForeignDuration(icalcomponent* event, const DateTimeParts& start) {
    if (icalproperty* end = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
      auto parts =
          ReadEndTime(end, icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY), context_);
      if (!parts) Refuse("DTEND is no date or date-time", Line(end));
      auto minutes = WallClockMinutes(start, *parts);
      if (!minutes || *minutes < 0) Refuse("DTEND lies before DTSTART", Line(end));
      return minutes;
    }
    if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
      const int64_t seconds = DurationSeconds(icalproperty_get_duration(duration));
      if (seconds < 0) Refuse("DURATION is negative", Line(duration));
      return seconds / 60;
    }
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (icalproperty_get_dtstart(dtstart).is_date) return 1440;  // an all-day event: one day
    return std::nullopt;
  }

  // A repeat rule where the KVT rule holds the RRULE; otherwise the occurrences as listed dates.
  void AddRepetition(icalcomponent* event, const std::vector<icalcomponent*>& overrides,
                     const DateTimeParts& start, int64_t minutes, DecomposedItem& item) {
    icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    const bool listed = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr ||
                        icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY) != nullptr ||
                        !overrides.empty();
    if (rrule == nullptr && !listed) return;
    if (rrule != nullptr && !listed && RuleFitsKvt(rrule, start)) {
      if (auto rule = KvtRuleOf(event, rrule, start)) {
        item.fields.push_back({KVT_REPEATALGORITHM, *rule});
        return;
      }
    }
    item.fields.push_back({KVT_REPEATENTITY, uint32_t{0}});
    item.fields.push_back({KVT_REPEATCUSTOM, Occurrences(event, overrides, minutes)});
  }

  // The KVT rule of an RRULE of a shape the KVT rule has, when every occurrence falls where the
  // KVT rule, run on the server's clock, puts it: at the start's time of day on the server's
  // clock, on the date of its own zone. A rule in a zone whose clocks change on other days than
  // the server's, or anchored in UTC, fails that and is listed. A rule without UNTIL ends at its
  // last occurrence (COUNT) or, endless, at its kMaxOccurrences-th, with a warning.
  std::optional<RepeatRule> KvtRuleOf(icalcomponent* event, icalproperty* rrule,
                                      const DateTimeParts& start) {
    icalproperty* dtstartProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    const icaltimetype dtstart =
        TimeOfProperty(dtstartProperty, icalproperty_get_dtstart(dtstartProperty), context_);
    icalrecurrencetype recurrence = icalproperty_get_rrule(rrule);
    BoundedRuleExpansion expansion(recurrence, dtstart);
    if (!expansion.Valid()) Refuse("RRULE cannot be expanded", Line(rrule));
    const bool ownClock = dtstart.is_date || dtstart.zone == nullptr ||
                          dtstart.zone == context_.serverZone;
    std::vector<icaltimetype> found;
    bool ended = true;
    while (const auto next = expansion.Next()) {
      if (found.size() == kMaxOccurrences) {
        ended = false;
        break;
      }
      found.push_back(*next);
    }
    RefuseAtTheCut(expansion, rrule);
    const icaltimetype last = found.empty() ? dtstart : found.back();
    ServerClock clock(context_.serverZone);
    if (!ownClock) {
      // A zone libical converts is expanded once, to the last occurrence's year, not per year.
      if (!found.empty()) (void)clock.PartsOf(found.back());
      for (const icaltimetype& t : found) {
        const DateTimeParts server = clock.PartsOf(t);
        if (server.hour != start.hour || server.minute != start.minute ||
            server.second != start.second || server.year != t.year || server.month != t.month ||
            server.day != t.day) {
          return std::nullopt;  // this occurrence is elsewhere on the server's clock
        }
      }
    }
    if (dtstart.is_date && !icaltime_is_null_time(recurrence.until) && !recurrence.until.is_date) {
      // An all-day series whose UNTIL a client wrote as a time (often midnight of its own zone
      // in UTC): its end is the date of its last occurrence, a day in every zone.
      recurrence.until = last;
      Property bounded(icalproperty_new_rrule(recurrence));
      return ReadRule(bounded.get(), start, context_);
    }
    if (icaltime_is_null_time(recurrence.until)) {
      if (recurrence.count == 0) {
        const DateTimeParts end = clock.PartsOf(last);
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", end.year, end.month, end.day);
        Warn(context_,
             "the endless RRULE ends on " + std::string(date) + ", after at most " +
                 std::to_string(kMaxOccurrences) + " occurrences: a KVT repeat rule has an end",
             "RRULE", Line(rrule));
      } else if (!ended) {
        return std::nullopt;  // a COUNT beyond the bound: its first occurrences are listed
      }
      recurrence.until = last;  // in its own zone: read as such into the server's
      recurrence.count = 0;
      Property bounded(icalproperty_new_rrule(recurrence));
      return ReadRule(bounded.get(), start, context_);
    }
    return ReadRule(rrule, start, context_);
  }

  void RefuseAtTheCut(const BoundedRuleExpansion& expansion, icalproperty* rrule) {
    if (!expansion.Cut()) return;
    Refuse("RRULE finds too few occurrences: after " + std::to_string(kMaxRuleSteps) +
               " periods of its frequency it has not ended (nor found " +
               std::to_string(kMaxOccurrences) + ")",
           Line(rrule));
  }

  // DTSTART, the RRULE's and the RDATEs' occurrences less the EXDATEs, in time order, at most
  // kMaxOccurrences of them.
  CustomDates Occurrences(icalcomponent* event, const std::vector<icalcomponent*>& overrides,
                          int64_t minutes) {
    icalproperty* dtstartProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    const icaltimetype dtstart =
        TimeOfProperty(dtstartProperty, icalproperty_get_dtstart(dtstartProperty), context_);
    struct Occurrence {
      icaltimetype start;
      std::optional<icaltimetype> end;
    };
    std::vector<Occurrence> found{{dtstart, std::nullopt}};
    bool cut = false;
    if (icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)) {
      BoundedRuleExpansion expansion(icalproperty_get_rrule(rrule), dtstart);
      if (!expansion.Valid()) Refuse("RRULE cannot be expanded", Line(rrule));
      while (const auto t = expansion.Next()) {
        if (found.size() > kMaxOccurrences) {
          cut = true;
          break;
        }
        if (icaltime_compare(*t, dtstart) != 0) found.push_back({*t, std::nullopt});
      }
      RefuseAtTheCut(expansion, rrule);
    }
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
      const icaldatetimeperiodtype value = icalproperty_get_rdate(p);
      if (!icaltime_is_null_time(value.time)) {
        found.push_back({TimeOfProperty(p, value.time, context_), std::nullopt});
      } else if (!icalperiodtype_is_null_period(value.period)) {
        const icaltimetype start = TimeOfProperty(p, value.period.start, context_);
        std::optional<icaltimetype> end;
        if (!icaltime_is_null_time(value.period.end)) {
          end = TimeOfProperty(p, value.period.end, context_);
        } else if (!icaldurationtype_is_null_duration(value.period.duration)) {
          end = icaltime_add(start, value.period.duration);  // a period of start and duration
        }
        if (end && icaltime_compare(*end, start) < 0) {
          const char* written = icalproperty_get_value_as_string(p);
          const std::string period = written != nullptr ? written : "";
          Refuse("RDATE period " + period + " ends before it starts", Line(p));
        }
        found.push_back({start, end});
      }
    }
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
      const icaltimetype excluded = TimeOfProperty(p, icalproperty_get_exdate(p), context_);
      std::erase_if(found, [&](const Occurrence& o) { return SameOccurrence(o.start, excluded); });
    }
    // Each occurrence a VEVENT of its own changes: cancelled, or at its own times.
    for (icalcomponent* changed : overrides) {
      icalproperty* recurrenceId = RecurrenceIdOf(changed);
      const int line = Line(recurrenceId);
      CheckOverrideKeepsTheMeeting(event, changed, recurrenceId);
      const icaltimetype original =
          TimeOfProperty(recurrenceId, icalproperty_get_recurrenceid(recurrenceId), context_);
      auto at = std::find_if(found.begin(), found.end(), [&](const Occurrence& o) {
        return SameOccurrence(o.start, original);
      });
      if (at == found.end()) {
        if (cut) continue;  // beyond the occurrences kept, like the occurrence it changes
        Refuse(OccurrenceName(recurrenceId) + " names no occurrence of the meeting", line);
      }
      if (icalcomponent_get_status(changed) == ICAL_STATUS_CANCELLED) {
        found.erase(at);
        continue;
      }
      icalproperty* dtstart = icalcomponent_get_first_property(changed, ICAL_DTSTART_PROPERTY);
      if (dtstart == nullptr) continue;  // the occurrence keeps its times
      at->start = TimeOfProperty(dtstart, icalproperty_get_dtstart(dtstart), context_);
      at->end.reset();
      if (icalproperty* dtend = icalcomponent_get_first_property(changed, ICAL_DTEND_PROPERTY)) {
        at->end = TimeOfProperty(dtend, icalproperty_get_dtend(dtend), context_);
      } else if (icalproperty* duration =
                     icalcomponent_get_first_property(changed, ICAL_DURATION_PROPERTY)) {
        at->end = icaltime_add(at->start, icalproperty_get_duration(duration));
      }
      if (at->end && icaltime_compare(*at->end, at->start) < 0) {
        Refuse(OccurrenceName(recurrenceId) + " ends before it starts", line);
      }
    }
    std::stable_sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) {
      return icaltime_compare(a.start, b.start) < 0;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Occurrence& a, const Occurrence& b) {
                              return icaltime_compare(a.start, b.start) == 0;
                            }),
                found.end());
    if (found.size() > kMaxOccurrences) {
      found.resize(kMaxOccurrences);
      cut = true;
    }
    if (cut) {
      icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
      Warn(context_,
           "only the first " + std::to_string(kMaxOccurrences) +
               " occurrences are listed; later ones are dropped",
           rule != nullptr ? "RRULE" : "RDATE",
           rule != nullptr ? Line(rule) : FirstLine(event, ICAL_RDATE_PROPERTY));
    }
    CustomDates dates;
    ServerClock clock(context_.serverZone);
    // A zone libical converts is expanded once, to the last occurrence's year, not per year.
    if (!found.empty()) (void)clock.PartsOf(found.back().start);
    for (const auto& o : found) {
      const DateTimeParts start = clock.PartsOf(o.start);
      DateTimeParts end = o.end ? clock.PartsOf(*o.end) : start;
      if (!o.end) platform::AddToDateTimeParts(end, static_cast<int32_t>(minutes));
      dates.starts.push_back(start);
      dates.ends.push_back(end);
    }
    return dates;
  }

  // Whether a time names the occurrence: the same instant, or for a date (an all-day series, or
  // a DATE given) the same day, a time given against it taken on the date it is written with.
  static bool SameOccurrence(const icaltimetype& occurrence, const icaltimetype& named) {
    if (occurrence.is_date || named.is_date) {
      return occurrence.year == named.year && occurrence.month == named.month &&
             occurrence.day == named.day;
    }
    return icaltime_compare(occurrence, named) == 0;
  }

  // KVT's listed dates hold an occurrence's times only: an occurrence with another topic or
  // other attendees than its meeting cannot be folded into them.
  void CheckOverrideKeepsTheMeeting(icalcomponent* master, icalcomponent* changed,
                                    icalproperty* recurrenceId) {
    if (icalcomponent_get_status(changed) == ICAL_STATUS_CANCELLED) return;
    const char* topic = icalcomponent_get_summary(changed);
    const char* masterTopic = icalcomponent_get_summary(master);
    if (topic != nullptr && std::string_view(topic) != (masterTopic ? masterTopic : "")) {
      Refuse(OccurrenceName(recurrenceId) + " has a SUMMARY of its own, which KVT cannot hold " +
                 "for one occurrence of a meeting",
             Line(recurrenceId));
    }
    auto addresses = [](icalcomponent* event) {
      std::vector<std::string> list;
      for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
           p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
        std::string address = icalproperty_get_attendee(p) ? icalproperty_get_attendee(p) : "";
        for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        list.push_back(std::move(address));
      }
      std::sort(list.begin(), list.end());
      return list;
    };
    const auto attendees = addresses(changed);
    if (!attendees.empty() && attendees != addresses(master)) {
      Refuse(OccurrenceName(recurrenceId) + " has attendees of its own, which KVT cannot hold " +
                 "for one occurrence of a meeting",
             Line(recurrenceId));
    }
  }

  int Line(const icalproperty* property) const { return lines_.Of(property); }
  int Line(const icalcomponent* component) const { return lines_.Of(component); }
  int FirstLine(icalcomponent* component, icalproperty_kind kind) const {
    return lines_.OfFirst(component, kind);
  }


 public:
  const std::optional<MeetingSummary>& Summary() const { return summary_; }

 private:
  std::string_view text_;
  TextLayout layout_;
  SourceLines lines_;  // pairs libical's tree with layout_
  UidPairing& store_;
  std::string answeringAddress_;
  bool readsBareEvent_ = false;
  CarrierContext context_;
  std::string uid_;
  std::optional<MeetingSummary> summary_;
};

// A KVT text carries no ESC byte in a text (the reader drops every one), so none is kept from
// iCalendar: the KVT text then says what it will be read as.
void DropEscBytes(FieldValue& value) {
  auto drop = [](ValueText& text) { std::erase(text, kEscape); };
  if (auto* text = std::get_if<ValueText>(&value)) {
    drop(*text);
  } else if (auto* id = std::get_if<EventUniqueId>(&value)) {
    drop(id->chair);
  } else if (auto* person = std::get_if<PersonValue>(&value)) {
    drop(person->name);
    for (auto* optional : {&person->calendarServer, &person->calendarPath, &person->agentName,
                           &person->reference, &person->extraText}) {
      if (*optional) drop(**optional);
    }
  } else if (auto* creator = std::get_if<CreatorApp>(&value)) {
    drop(creator->application);
  }
}

void DropEscBytes(DecomposedMessage& message) {
  for (auto& field : message.fields) DropEscBytes(field.value);
  for (auto& item : message.items) {
    for (auto& field : item->fields) DropEscBytes(field.value);
  }
}

}  // namespace

KvtOutcome IcsToKvt(std::string_view text, const BridgeSettings& settings, UidPairing& store,
                    const std::optional<std::string>& uid) {
  KvtOutcome outcome;
  WarningList warnings;
  try {
    Reader reader(text, settings, store, warnings);
    outcome.message = reader.Read(uid);
    if (outcome.message) {
      DropEscBytes(*outcome.message);
      outcome.summary = reader.Summary();
    }
  } catch (const Refusal& refusal) {
    outcome.message.reset();
    outcome.failure = refusal.failure;
  }
  outcome.warnings = warnings.Lines();
  return outcome;
}

}  // namespace kvt::ical
