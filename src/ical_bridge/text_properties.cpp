/*
 * Writes and reads TEXT properties, converting between native code-page text with KVT line ends
 * and UTF-8 with iCalendar line ends.
 */
#include "ical_bridge/text_properties.h"

#include "ical_bridge/ical_text.h"

namespace kvt::ical {

Property WriteText(icalproperty_kind kind, std::string_view native, uint32_t codePage) {
  // No property is made for an empty text, one SurvivesIcalText refuses, or one the code page
  // cannot convert.
  if (native.empty() || !SurvivesIcalText(native)) return nullptr;
  auto utf8 = NativeToUtf8(native, codePage);
  if (!utf8) return nullptr;
  Property property(icalproperty_new(kind));
  icalproperty_set_value(property.get(), icalvalue_new_text(ToIcalLineEnds(*utf8).c_str()));
  return property;
}

std::optional<std::string> ReadText(icalproperty* property, uint32_t codePage) {
  icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr || icalvalue_isa(value) != ICAL_TEXT_VALUE) return std::nullopt;
  const char* text = icalvalue_get_text(value);
  return Utf8ToNative(ToKvtLineEnds(text != nullptr ? text : ""), codePage);
}

}  // namespace kvt::ical
