#pragma once

// A text property (SUMMARY, COMMENT): a KVT line end (CR LF) is a line end.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/ical_handles.h"

namespace kvt::ical {

// None when the text cannot be held.
Property WriteText(icalproperty_kind kind, std::string_view native);
std::optional<std::string> ReadText(icalproperty* property);

}  // namespace kvt::ical
