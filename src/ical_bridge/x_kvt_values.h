#pragma once

// X- properties and parameters by name, and the X-KVT values in them: numbers, and native texts
// in the percent form of their UTF-8.

#include <libical/ical.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/ical_handles.h"

namespace kvt::ical {

// An X- parameter or property value by name; none when absent.
std::optional<std::string> XParameter(icalproperty* property, std::string_view name);
void SetXParameter(icalproperty* property, std::string_view name, std::string_view value);
icalproperty* FindXProperty(icalcomponent* component, std::string_view name);
Property MakeXProperty(std::string_view name, std::string_view value);

// An X- parameter holding native text, in percent form of its UTF-8; none when absent or when
// it holds no such text.
std::optional<std::string> NativeXParameter(icalproperty* property, std::string_view name,
                                            uint32_t codePage = 0);
// False when the text cannot be converted to UTF-8.
bool SetNativeXParameter(icalproperty* property, std::string_view name, std::string_view native,
                         uint32_t codePage = 0);

// A decimal number and nothing else; none otherwise.
std::optional<uint32_t> UnsignedNumber(std::string_view text);
std::optional<int32_t> SignedNumber(std::string_view text);

}  // namespace kvt::ical
