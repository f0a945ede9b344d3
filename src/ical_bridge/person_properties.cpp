#include "ical_bridge/person_properties.h"

#include <strings.h>

#include "ical_bridge/ical_text.h"
#include "ical_bridge/mapping_tables.h"
#include "ical_bridge/x_kvt_values.h"

namespace kvt::ical {

std::optional<std::string> AddressOfName(std::string_view native, const CarrierContext& context) {
  if (context.directory != nullptr && context.directory->addressOf) {
    if (auto address = context.directory->addressOf(native); address && !address->empty()) {
      if (auto utf8 = NativeToUtf8(*address)) return "mailto:" + *utf8;
    }
  }
  auto utf8 = NativeToUtf8(native);
  if (!utf8) return std::nullopt;
  return std::string(kNameUriPrefix) + UriEncode(*utf8);
}

std::optional<std::string> NameOfAddress(std::string_view address, const CarrierContext& context) {
  if (address.starts_with(kNameUriPrefix)) {
    auto utf8 = PercentDecode(address.substr(kNameUriPrefix.size()));
    if (!utf8) return std::nullopt;
    return Utf8ToNative(*utf8);
  }
  std::string_view mail = address;
  if (mail.size() >= 7 && strncasecmp(mail.data(), "mailto:", 7) == 0) mail.remove_prefix(7);
  auto native = Utf8ToNative(mail);
  if (!native) return std::nullopt;
  if (context.directory != nullptr && context.directory->nameOf) {
    if (auto name = context.directory->nameOf(*native)) return name;
  }
  return native;
}

// The optional texts of a person, each carried in a parameter of its own.
constexpr std::pair<std::optional<ValueText> PersonValue::*, std::string_view> kPersonTexts[] = {
    {&PersonValue::calendarServer, "X-KVT-SERVER"},
    {&PersonValue::calendarPath, "X-KVT-PATH"},
    {&PersonValue::agentName, "X-KVT-AGENT"},
    {&PersonValue::reference, "X-KVT-REFERENCE"},
    {&PersonValue::extraText, "X-KVT-EXTRA"}};

Property WritePerson(icalproperty_kind kind, const PersonValue& person,
                     std::optional<icalparameter_partstat> replyStatus,
                     const std::string& delegatedTo, const CarrierContext& context) {
  auto address = AddressOfName(person.name, context);
  auto utf8Name = NativeToUtf8(person.name);
  if (!address || !utf8Name) return nullptr;
  Property property(icalproperty_new(kind));
  icalproperty_set_value(property.get(), icalvalue_new_caladdress(address->c_str()));
  if (SurvivesIcalParameter(*utf8Name) && !utf8Name->empty()) {
    icalproperty_add_parameter(property.get(), icalparameter_new_cn(utf8Name->c_str()));
  }
  if (kind == ICAL_ATTENDEE_PROPERTY) {
    const bool optional = (person.personFlags & kOptionalFlag) != 0;
    icalproperty_add_parameter(property.get(),
                               icalparameter_new_role(*kOptionalRoles.ToIcal(optional)));
    icalproperty_add_parameter(
        property.get(), icalparameter_new_cutype(
                            kEntryTypes.ToIcal(person.entryType).value_or(ICAL_CUTYPE_INDIVIDUAL)));
    const auto status =
        replyStatus
            ? *replyStatus
            : kAttendeeStatuses.ToIcal(person.personKind).value_or(ICAL_PARTSTAT_NEEDSACTION);
    icalproperty_add_parameter(property.get(), icalparameter_new_partstat(status));
    if (!delegatedTo.empty()) {
      icalproperty_add_parameter(property.get(),
                                 icalparameter_new_delegatedto(delegatedTo.c_str()));
    }
  }
  // What the standard parameters do not bring back travels in X-KVT parameters.
  auto back = ReadPerson(property.get(), context);
  if (!back) return nullptr;
  if (back->name != person.name &&
      !SetNativeXParameter(property.get(), "X-KVT-NAME", person.name)) {
    return nullptr;
  }
  if (back->personKind != person.personKind) {
    SetXParameter(property.get(), "X-KVT-KIND", std::to_string(person.personKind));
  }
  if (back->personFlags != person.personFlags) {
    SetXParameter(property.get(), "X-KVT-FLAGS", std::to_string(person.personFlags));
  }
  if (back->entryType != person.entryType) {
    SetXParameter(property.get(), "X-KVT-ENTRY-TYPE", std::to_string(person.entryType));
  }
  for (const auto& [member, name] : kPersonTexts) {
    const std::optional<ValueText>& text = person.*member;
    if (text && !SetNativeXParameter(property.get(), name, *text)) return nullptr;
  }
  back = ReadPerson(property.get(), context);
  if (!back || !(*back == person)) return nullptr;
  return property;
}

std::optional<PersonValue> ReadPerson(icalproperty* property, const CarrierContext& context) {
  PersonValue person;
  if (auto name = XParameter(property, "X-KVT-NAME")) {
    auto native = NativeXParameter(property, "X-KVT-NAME");
    if (!native) return std::nullopt;
    person.name = *native;
  } else if (icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
             cn != nullptr && icalparameter_get_cn(cn) != nullptr && *icalparameter_get_cn(cn)) {
    auto native = Utf8ToNative(icalparameter_get_cn(cn));
    if (!native) return std::nullopt;
    person.name = *native;
  } else {
    icalvalue* value = icalproperty_get_value(property);
    const char* address = value != nullptr ? icalvalue_get_caladdress(value) : nullptr;
    if (address == nullptr) return std::nullopt;
    auto name = NameOfAddress(address, context);
    if (!name) return std::nullopt;
    person.name = *name;
  }
  auto number = [&](std::string_view name, uint32_t fallback) -> std::optional<uint32_t> {
    auto text = XParameter(property, name);
    if (!text) return fallback;
    return UnsignedNumber(*text);
  };
  icalparameter* role = icalproperty_get_first_parameter(property, ICAL_ROLE_PARAMETER);
  icalparameter* cutype = icalproperty_get_first_parameter(property, ICAL_CUTYPE_PARAMETER);
  icalparameter* partstat = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER);
  const bool optional =
      role != nullptr && kOptionalRoles.ToKvt(icalparameter_get_role(role)).value_or(false);
  auto kind =
      number("X-KVT-KIND",
             partstat == nullptr
                 ? 0
                 : kAttendeeStatuses.ToKvt(icalparameter_get_partstat(partstat)).value_or(0));
  auto flags = number("X-KVT-FLAGS", optional ? uint32_t{kOptionalFlag} : 0u);
  auto entryType =
      number("X-KVT-ENTRY-TYPE",
             cutype == nullptr
                 ? kEntryPerson
                 : kEntryTypes.ToKvt(icalparameter_get_cutype(cutype)).value_or(kEntryPerson));
  if (!kind || !flags || !entryType) return std::nullopt;
  person.personKind = *kind;
  person.personFlags = *flags;
  person.entryType = *entryType;
  for (const auto& [member, name] : kPersonTexts) {
    std::optional<ValueText>* text = &(person.*member);
    if (XParameter(property, name)) {
      *text = NativeXParameter(property, name);
      if (!*text) return std::nullopt;
    }
  }
  return person;
}

}  // namespace kvt::ical
