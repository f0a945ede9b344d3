/*
 * Finds and writes libical X- properties and parameters by exact, case-sensitive name, and reads
 * X-KVT values from them. Numbers must be plain decimal. Native-code-page texts travel as
 * percent-encoded UTF-8. NativeXParameter reads the raw parameter, percent-decodes it and converts
 * it to native text, and SetNativeXParameter converts to UTF-8 and percent-encodes before adding
 * the parameter.
 */
#include "ical_bridge/x_kvt_values.h"

#include <charconv>

#include "ical_bridge/ical_text.h"

namespace kvt::ical {

std::optional<uint32_t> UnsignedNumber(std::string_view text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must succeed and consume the whole text, so "12x", " 12", "+5", "" and a number
  // outside the type's range all give none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> SignedNumber(std::string_view text) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A leading minus is accepted here, so "-7" gives -7, while the unsigned reader above refuses
  // it.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> NativeXParameter(icalproperty* property, std::string_view name,
                                            uint32_t codePage) {
  auto value = XParameter(property, name);
  if (!value) return std::nullopt;
  auto decoded = PercentDecode(*value);
  // Malformed percent text gives none before any code-page conversion is tried.
  if (!decoded) return std::nullopt;
  return Utf8ToNative(*decoded, codePage);
}

bool SetNativeXParameter(icalproperty* property, std::string_view name, std::string_view native,
                         uint32_t codePage) {
  auto utf8 = NativeToUtf8(native, codePage);
  if (!utf8) return false;
  SetXParameter(property, name, PercentEncode(*utf8));
  return true;
}

std::optional<std::string> XParameter(icalproperty* property, std::string_view name) {
  // The loop walks libical's parameter cursor on the property, so the first X- parameter whose
  // name matches wins.
  for (icalparameter* p = icalproperty_get_first_parameter(property, ICAL_X_PARAMETER);
       p != nullptr; p = icalproperty_get_next_parameter(property, ICAL_X_PARAMETER)) {
    const char* xname = icalparameter_get_xname(p);
    if (xname != nullptr && name == xname) {
      const char* value = icalparameter_get_xvalue(p);
      // A matching parameter with no value gives an empty string rather than none, so presence
      // stays distinguishable from absence.
      return std::string(value != nullptr ? value : "");
    }
  }
  return std::nullopt;
}

void SetXParameter(icalproperty* property, std::string_view name, std::string_view value) {
  // Each call adds another parameter; one already there under the same name stays, and XParameter
  // finds whichever comes first.
  icalparameter* parameter = icalparameter_new_x(std::string(value).c_str());
  icalparameter_set_xname(parameter, std::string(name).c_str());
  icalproperty_add_parameter(property, parameter);
}

icalproperty* FindXProperty(icalcomponent* component, std::string_view name) {
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* xname = icalproperty_get_x_name(p);
    // The first X- property of the component with that exact name is returned; null when none
    // matches.
    if (xname != nullptr && name == xname) return p;
  }
  return nullptr;
}

Property MakeXProperty(std::string_view name, std::string_view value) {
  Property property(icalproperty_new_x(std::string(value).c_str()));
  icalproperty_set_x_name(property.get(), std::string(name).c_str());
  return property;
}

}  // namespace kvt::ical
