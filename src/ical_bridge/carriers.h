#pragma once

// The properties that carry KVT fields, in pairs: each writer makes the property of a value and
// each reader takes the value back from it. Both directions use the same readers, so the writing
// side checks a property by reading it back and falls back to X-KVT-FIELD when the value would
// not return unchanged.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical_bridge/bridge.h"
#include "ical_bridge/ical_handles.h"
#include "kvt_format/decomposed_message.h"

namespace kvt::ical {

// What reading and writing one message needs beside the value itself.
struct CarrierContext {
  icaltimezone* serverZone = nullptr;
  std::string serverZoneName;
  const Directory* directory = nullptr;
  icalcomponent* calendar = nullptr;  // the calendar read, for its VTIMEZONEs
  std::vector<std::string>* warnings = nullptr;
  UidPairing* store = nullptr;
};

// The unique id a UID stands for: its KVT form, or the store's pair; none when it has neither.
// False (with error) when the store cannot be read.
bool ResolveUid(std::string_view uid, const CarrierContext& context,
                std::optional<EventUniqueId>& id, std::string& error);

void Warn(const CarrierContext& context, std::string warning);

// Times: DTSTART, DTEND, RECURRENCE-ID, RDATE and EXDATE values with their TZID.
Property WriteTime(icalproperty_kind kind, const DateTimeParts& parts,
                   const CarrierContext& context);
icaltimetype TimeOfProperty(icalproperty* property, icaltimetype value,
                            const CarrierContext& context);
std::optional<DateTimeParts> ReadTime(icalproperty* property, const CarrierContext& context);

// A text property (SUMMARY, COMMENT): CR LF as line ends; none when the text cannot be held.
Property WriteText(icalproperty_kind kind, std::string_view native);
std::optional<std::string> ReadText(icalproperty* property);

// ATTENDEE and ORGANIZER. replyStatus replaces the PARTSTAT of the person's status for the
// replying attendee; delegatedTo is the address of the delegate.
Property WritePerson(icalproperty_kind kind, const PersonValue& person,
                     std::optional<icalparameter_partstat> replyStatus,
                     const std::string& delegatedTo, const CarrierContext& context);
std::optional<PersonValue> ReadPerson(icalproperty* property, const CarrierContext& context);
// The calendar address of a name: mailto: with its mail address, or the name's URI.
std::optional<std::string> AddressOfName(std::string_view native, const CarrierContext& context);
// The name behind a calendar address; none when nothing can be made of it.
std::optional<std::string> NameOfAddress(std::string_view address, const CarrierContext& context);

// RRULE from a repeat rule; start is the event's DTSTART, which the rule's start defaults to.
Property WriteRule(const RepeatRule& rule, const std::optional<DateTimeParts>& start,
                   const CarrierContext& context);
std::optional<RepeatRule> ReadRule(icalproperty* property,
                                   const std::optional<DateTimeParts>& start,
                                   const CarrierContext& context);
// Whether a foreign RRULE is one that a KVT repeat rule holds (else its dates are listed).
bool RuleFitsKvt(icalproperty* property, const std::optional<DateTimeParts>& start);

// RDATE periods, one property per occurrence.
std::vector<Property> WriteCustomDates(const CustomDates& dates, const CarrierContext& context);
std::optional<CustomDates> ReadCustomDates(icalcomponent* event, const CarrierContext& context);

// SEQUENCE from the stage: the stage's sequence for the message type (X-KVT-STAGE when the
// stage is not 3 x SEQUENCE + the type's offset).
Property WriteStage(int32_t type, uint16_t stage);
std::optional<uint16_t> ReadStage(icalproperty* property, int32_t type);

// X-KVT-FIELD: any field, its keyword as X-KVT-KEYWORD and its KVT value text in percent form.
// Read back, only a field the KVT reader would take where it stands (message or item).
std::optional<Property> WriteGenericField(const DecomposedField& field);
std::optional<DecomposedField> ReadGenericField(icalproperty* property,
                                                const DecomposedMessage& message, bool inItem,
                                                std::string& error);

// An X- parameter or property value by name; none when absent.
std::optional<std::string> XParameter(icalproperty* property, std::string_view name);
void SetXParameter(icalproperty* property, std::string_view name, std::string_view value);
icalproperty* FindXProperty(icalcomponent* component, std::string_view name);
Property MakeXProperty(std::string_view name, std::string_view value);

}  // namespace kvt::ical
