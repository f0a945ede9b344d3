#pragma once

// X-KVT-FIELD: any field, its keyword as X-KVT-KEYWORD and its KVT value text in percent form.

#include <libical/ical.h>

#include <optional>
#include <string>

#include "ical_bridge/carrier_context.h"
#include "ical_bridge/ical_handles.h"
#include "kvt_format/decomposed_message.h"

namespace kvt::ical {

// A person's internal texts (server, path, agent) are left out for recipients outside, as in an
// ATTENDEE (person_properties.h): X-KVT-FROM-BOOK names those the address book gives back.
std::optional<Property> WriteGenericField(const DecomposedField& field,
                                          const CarrierContext& context);
// Only a field the KVT reader would take where it stands (message or item). A person's texts
// that X-KVT-FROM-BOOK names come from the address book.
std::optional<DecomposedField> ReadGenericField(icalproperty* property,
                                                const DecomposedMessage& message, bool inItem,
                                                const CarrierContext& context, std::string& error);

}  // namespace kvt::ical
