#pragma once

// A text property (SUMMARY, COMMENT): a KVT line end (CR LF) is a line end.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/ical_handles.h"

namespace kvt::ical {

// None when the text cannot be held, and for an empty text: libical drops a property without a
// value when it reads one, so an empty topic travels in an X-KVT-FIELD instead.
// The KVT text is in codePage, 0 for the native one.
Property WriteText(icalproperty_kind kind, std::string_view native, uint32_t codePage = 0);
std::optional<std::string> ReadText(icalproperty* property, uint32_t codePage = 0);

}  // namespace kvt::ical
