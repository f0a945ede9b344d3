#pragma once

// ATTENDEE and ORGANIZER: a KVT person and its calendar address.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/carrier_context.h"
#include "ical_bridge/ical_handles.h"
#include "kvt_format/values.h"

namespace kvt::ical {

// replyStatus replaces the PARTSTAT of the person's status for the replying attendee;
// delegatedTo is the address of the delegate.
Property WritePerson(icalproperty_kind kind, const PersonValue& person,
                     std::optional<icalparameter_partstat> replyStatus,
                     const std::string& delegatedTo, const CarrierContext& context);
std::optional<PersonValue> ReadPerson(icalproperty* property, const CarrierContext& context);
// The calendar address of a name: mailto: with its mail address, or the name's URI.
std::optional<std::string> AddressOfName(std::string_view native, const CarrierContext& context);
// The name behind a calendar address; none when nothing can be made of it.
std::optional<std::string> NameOfAddress(std::string_view address, const CarrierContext& context);

}  // namespace kvt::ical
