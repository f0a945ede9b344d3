#pragma once

// X-KVT-FIELD: any field, its keyword as X-KVT-KEYWORD and its KVT value text in percent form.

#include <libical/ical.h>

#include <optional>
#include <string>

#include "ical_bridge/ical_handles.h"
#include "kvt_format/decomposed_message.h"

namespace kvt::ical {

std::optional<Property> WriteGenericField(const DecomposedField& field);
// Only a field the KVT reader would take where it stands (message or item).
std::optional<DecomposedField> ReadGenericField(icalproperty* property,
                                                const DecomposedMessage& message, bool inItem,
                                                std::string& error);

}  // namespace kvt::ical
