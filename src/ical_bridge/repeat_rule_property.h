#pragma once

// RRULE and the KVT repeat rule.

#include <libical/ical.h>

#include <optional>

#include "ical_bridge/carrier_context.h"
#include "ical_bridge/ical_handles.h"
#include "kvt_format/values.h"

namespace kvt::ical {

// start is the event's DTSTART, which the rule's start defaults to. untilAsDate writes UNTIL as
// a DATE, as the rule of an all-day event (DTSTART a DATE) must.
Property WriteRule(const RepeatRule& rule, const std::optional<DateTimeParts>& start,
                   const CarrierContext& context, bool untilAsDate = false);
std::optional<RepeatRule> ReadRule(icalproperty* property,
                                   const std::optional<DateTimeParts>& start,
                                   const CarrierContext& context);
// Whether a foreign RRULE has a shape a KVT repeat rule holds, its end aside (UNTIL, COUNT or
// none; not both); else its dates are listed.
bool RuleFitsKvt(icalproperty* property, const std::optional<DateTimeParts>& start);

}  // namespace kvt::ical
