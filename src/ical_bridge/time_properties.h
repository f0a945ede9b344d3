#pragma once

// Times: DTSTART, DTEND, RECURRENCE-ID, RDATE and EXDATE values with their TZID, and the listed
// dates as RDATE periods.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <vector>

#include "ical_bridge/carrier_context.h"
#include "ical_bridge/ical_handles.h"
#include "kvt_format/values.h"

namespace kvt::ical {

// The zone of a TZID read: the server's own, or what ZoneOfForeignTzid makes of it; null, with
// why, when the name gives no zone.
icaltimezone* ZoneOfTzid(const std::string& tzid, const CarrierContext& context, std::string& why);

Property WriteTime(icalproperty_kind kind, const DateTimeParts& parts,
                   const CarrierContext& context);
// DTSTART or DTEND of an all-day event: the date of the parts as a DATE value.
Property WriteDate(icalproperty_kind kind, const DateTimeParts& parts);
icaltimetype TimeOfProperty(icalproperty* property, icaltimetype value,
                            const CarrierContext& context);
std::optional<DateTimeParts> ReadTime(icalproperty* property, const CarrierContext& context);
// ReadTime of a DTEND beside its DTSTART: a floating end beside a zoned start (as some clients
// write it) is in the start's zone, not the server's.
std::optional<DateTimeParts> ReadEndTime(icalproperty* end, icalproperty* start,
                                         const CarrierContext& context);

// RDATE periods, one property per occurrence; the dates alone (VALUE=DATE) of an all-day event,
// each lasting as long as the event (DTSTART to DTEND) when read.
std::vector<Property> WriteCustomDates(const CustomDates& dates, const CarrierContext& context,
                                       bool allDay = false);
std::optional<CustomDates> ReadCustomDates(icalcomponent* event, const CarrierContext& context);

}  // namespace kvt::ical
