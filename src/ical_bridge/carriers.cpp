/*
 * Moves KVT values to and from libical properties: times, texts, persons, repeat rules, custom
 * dates, sequence stages and generic fields. The writers for persons, rules and stages first write
 * what standard iCalendar carries and read it back with the matching reader. They then add X-KVT
 * parameters for whatever came back different; persons and rules are read once more and refused as
 * null unless equal to the input. Native texts pass as UTF-8, in percent form inside X-
 * parameters. Times go through the context's server zone, and TZIDs are resolved against it, the
 * calendar's VTIMEZONEs and built-in zones.
 */
#include "ical_bridge/carriers.h"

#include <strings.h>

#include <algorithm>
#include <charconv>

#include "ical_bridge/ical_text.h"
#include "ical_bridge/ical_time.h"
#include "ical_bridge/mapping_tables.h"
#include "kvt_format/value_codec.h"

namespace kvt::ical {
namespace {

// Only a whole text of decimal digits that fits 32 bits gives a value. Empty text, a sign, spaces,
// trailing characters and anything above 4294967295 give none.
std::optional<uint32_t> Number(std::string_view text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// As Number, but a leading minus is accepted and the range is that of int32_t; a leading plus is
// still refused.
std::optional<int32_t> SignedNumber(std::string_view text) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An X- parameter holding native text, in percent form of its UTF-8.
std::optional<std::string> NativeXParameter(icalproperty* property, std::string_view name) {
  // None when the parameter is absent, when its percent form does not decode, or when its UTF-8
  // has no native form.
  auto value = XParameter(property, name);
  if (!value) return std::nullopt;
  auto decoded = PercentDecode(*value);
  if (!decoded) return std::nullopt;
  return Utf8ToNative(*decoded);
}

// Returns false, with nothing added, when the native text has no UTF-8 form.
bool SetNativeXParameter(icalproperty* property, std::string_view name, std::string_view native) {
  auto utf8 = NativeToUtf8(native);
  if (!utf8) return false;
  SetXParameter(property, name, PercentEncode(*utf8));
  return true;
}

icaltimezone* ZoneOfTzid(const std::string& tzid, const CarrierContext& context) {
  // The server's own zone is taken as libical knows it, so that its local times stay as written.
  if (tzid == context.serverZoneName && context.serverZone != nullptr) return context.serverZone;
  // After the server's own zone come the VTIMEZONEs of the calendar being read, then the module's
  // built-in zones, then libical's, each looked up by the TZID text.
  if (context.calendar != nullptr) {
    if (icaltimezone* zone = icalcomponent_get_timezone(context.calendar, tzid.c_str())) {
      return zone;
    }
  }
  if (icaltimezone* zone = BuiltinZone(tzid)) return zone;
  if (icaltimezone* zone = icaltimezone_get_builtin_timezone_from_tzid(tzid.c_str())) return zone;
  // When no zone is found the time falls back to the server zone, which is null when the context
  // has none.
  Warn(context, "TZID " + tzid + " names no zone; its times are taken as the server's (" +
                    context.serverZoneName + ")");
  return context.serverZone;
}

// Weekday numbers of the repeat rule: 0 Sunday to 6 Saturday.
icalrecurrencetype_weekday WeekdayOf(int32_t number) {
  // libical numbers weekdays from ICAL_SUNDAY_WEEKDAY, so 0 gives Sunday and 6 gives Saturday;
  // callers pass 0 to 6.
  return static_cast<icalrecurrencetype_weekday>(ICAL_SUNDAY_WEEKDAY + number);
}

// A BYDAY entry with a position, as libical 3.0 keeps it: position x 8 + weekday.
int EncodeDay(icalrecurrencetype_weekday weekday, int position) {
  // Example: the second Tuesday is 2 x 8 + 3 = 19, Tuesday being ICAL_SUNDAY_WEEKDAY + 2.
  return position * 8 + static_cast<int>(weekday);
}

int32_t WeekdayOfParts(const DateTimeParts& parts) {
  // icaltime_day_of_week counts 1 for Sunday to 7 for Saturday, so subtracting 1 gives WeekdayOf's
  // 0 to 6. The date is taken without a zone.
  return icaltime_day_of_week(IcalTimeOf(parts, nullptr)) - 1;
}

}  // namespace

// A UID in KVT form, or a missing store, returns true without asking the store, with the id
// possibly none. A store failure, or a stored text that does not parse as a unique id, returns
// false with error. The stored chair is kept as the store holds it.
bool ResolveUid(std::string_view uid, const CarrierContext& context,
                std::optional<EventUniqueId>& id, std::string& error) {
  id = UniqueIdOfUid(uid);
  if (id || context.store == nullptr) return true;
  std::optional<std::string> paired;
  if (!context.store->UniqueIdFor(uid, paired, error)) return false;
  if (!paired) return true;
  // A fresh message of code page 0 is the context for parsing the stored text.
  auto message = NewDecomposedMessage(0);
  auto value = ParseKvtValue(*message, ValueKind::UniqueId, *paired);
  if (!value) {
    error = "the store's unique id for UID " + std::string(uid) + " cannot be read";
    return false;
  }
  id = std::get<EventUniqueId>(*value);
  return true;
}

// Keeps the warnings as plain texts in the order they first arose; with no list, nothing is kept.
void Warn(const CarrierContext& context, std::string warning) {
  // Each warning once, however many properties it concerns.
  if (context.warnings == nullptr || std::find(context.warnings->begin(), context.warnings->end(),
                                               warning) != context.warnings->end()) {
    return;
  }
  context.warnings->push_back(std::move(warning));
}

// Only the first X- parameter of exactly that name counts, the name compared with letter case. A
// parameter without a value reads as the empty text.
std::optional<std::string> XParameter(icalproperty* property, std::string_view name) {
  for (icalparameter* p = icalproperty_get_first_parameter(property, ICAL_X_PARAMETER);
       p != nullptr; p = icalproperty_get_next_parameter(property, ICAL_X_PARAMETER)) {
    const char* xname = icalparameter_get_xname(p);
    if (xname != nullptr && name == xname) {
      const char* value = icalparameter_get_xvalue(p);
      return std::string(value != nullptr ? value : "");
    }
  }
  return std::nullopt;
}

void SetXParameter(icalproperty* property, std::string_view name, std::string_view value) {
  // The parameter is appended even when one of that name is already there, and XParameter then
  // reads only the first.
  icalparameter* parameter = icalparameter_new_x(std::string(value).c_str());
  icalparameter_set_xname(parameter, std::string(name).c_str());
  icalproperty_add_parameter(property, parameter);
}

// The first X- property of exactly that name, or null.
icalproperty* FindXProperty(icalcomponent* component, std::string_view name) {
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* xname = icalproperty_get_x_name(p);
    if (xname != nullptr && name == xname) return p;
  }
  return nullptr;
}

Property MakeXProperty(std::string_view name, std::string_view value) {
  // icalproperty_new_x takes only the value, so the name is set afterwards.
  Property property(icalproperty_new_x(std::string(value).c_str()));
  icalproperty_set_x_name(property.get(), std::string(name).c_str());
  return property;
}

// Null when the parts are no calendar time. RDATE gets a DATE-TIME-or-PERIOD value whose period is
// null; EXDATE and every other kind get a plain DATE-TIME.
Property WriteTime(icalproperty_kind kind, const DateTimeParts& parts,
                   const CarrierContext& context) {
  if (!IsCalendarTime(parts)) return nullptr;
  const icaltimetype time = IcalTimeOf(parts, context.serverZone);
  Property property(icalproperty_new(kind));
  if (kind == ICAL_RDATE_PROPERTY || kind == ICAL_EXDATE_PROPERTY) {
    icaldatetimeperiodtype value{};
    value.time = time;
    value.period = icalperiodtype_null_period();
    icalproperty_set_value(property.get(), kind == ICAL_RDATE_PROPERTY
                                               ? icalvalue_new_datetimeperiod(value)
                                               : icalvalue_new_datetime(time));
  } else {
    icalproperty_set_value(property.get(), icalvalue_new_datetime(time));
  }
  // Any TZID that setting the value added is dropped, and the server zone's name is written
  // instead. For a UTC server zone, or none, no TZID is written.
  icalproperty_remove_parameter_by_kind(property.get(), ICAL_TZID_PARAMETER);
  if (context.serverZone != nullptr && context.serverZone != icaltimezone_get_utc_timezone()) {
    icalproperty_add_parameter(property.get(),
                               icalparameter_new_tzid(context.serverZoneName.c_str()));
  }
  return property;
}

icaltimetype TimeOfProperty(icalproperty* property, icaltimetype value,
                            const CarrierContext& context) {
  // DATE values and UTC times carry no zone to resolve.
  if (value.is_date || icaltime_is_utc(value)) return value;
  icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  // No TZID, or one without text, leaves the time floating.
  if (tzid == nullptr || icalparameter_get_tzid(tzid) == nullptr) {
    value.zone = nullptr;  // floating: the server's local time
    return value;
  }
  value.zone = ZoneOfTzid(icalparameter_get_tzid(tzid), context);
  return value;
}

// Only DATE-TIME and DATE values are read; a PERIOD, a null time or an invalid one gives none. The
// time is resolved through its TZID and then split in the server zone, so a time written in
// another zone arrives as the server's local time.
std::optional<DateTimeParts> ReadTime(icalproperty* property, const CarrierContext& context) {
  icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr) return std::nullopt;
  icaltimetype time;
  switch (icalvalue_isa(value)) {
    case ICAL_DATETIME_VALUE:
    case ICAL_DATE_VALUE:
      time = icalvalue_get_datetime(value);
      break;
    default:
      return std::nullopt;
  }
  if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
  return PartsOf(TimeOfProperty(property, time, context), context.serverZone);
}

// Null when SurvivesIcalText refuses the text or it has no UTF-8 form. KVT line ends are turned
// into iCalendar ones before the value is set.
Property WriteText(icalproperty_kind kind, std::string_view native) {
  if (!SurvivesIcalText(native)) return nullptr;
  auto utf8 = NativeToUtf8(native);
  if (!utf8) return nullptr;
  Property property(icalproperty_new(kind));
  icalproperty_set_value(property.get(), icalvalue_new_text(ToIcalLineEnds(*utf8).c_str()));
  return property;
}

// Only TEXT values are read. A value without text reads as empty, and none comes back when the
// UTF-8 has no native form.
std::optional<std::string> ReadText(icalproperty* property) {
  icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr || icalvalue_isa(value) != ICAL_TEXT_VALUE) return std::nullopt;
  const char* text = icalvalue_get_text(value);
  return Utf8ToNative(ToKvtLineEnds(text != nullptr ? text : ""));
}

// Gives the book's mail address as mailto: when the directory holds one for the name and it has a
// UTF-8 form. Otherwise it gives the name itself, URI-encoded after kNameUriPrefix, so that
// NameOfAddress can return it. None only when the name has no UTF-8 form.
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

// Reverses AddressOfName. A kNameUriPrefix address is decoded back to the name. Otherwise mailto:
// is removed, letter case aside, and the book is asked for the name. An address the book does not
// know, or one of another scheme, becomes the name itself.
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

// Builds an ORGANIZER or ATTENDEE whose value comes from AddressOfName, with a CN when the name
// survives as a parameter and is not empty. Null when the name has no address or UTF-8 form, when
// an X-KVT text cannot be written, or when the final read-back differs from the person.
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
  // Only attendees carry ROLE, CUTYPE, PARTSTAT and DELEGATED-TO. An ORGANIZER's kind, flags and
  // entry type return through X-KVT parameters wherever the reader's defaults differ.
  if (kind == ICAL_ATTENDEE_PROPERTY) {
    const bool optional = (person.personFlags & kOptionalFlag) != 0;
    icalproperty_add_parameter(property.get(),
                               icalparameter_new_role(*kOptionalRoles.ToIcal(optional)));
    icalproperty_add_parameter(
        property.get(), icalparameter_new_cutype(
                            kEntryTypes.ToIcal(person.entryType).value_or(ICAL_CUTYPE_INDIVIDUAL)));
    // A reply status given by the caller wins over the person's kind; a kind without an iCalendar
    // match becomes NEEDS-ACTION.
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
  // X-KVT-NAME is added only where CN or the address would lead back to another name, for example
  // when CN was left out and the book maps the address to another entry's first name.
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
  // The optional texts are written whenever present, since no standard parameter holds them.
  for (const auto& [member, name] : kPersonTexts) {
    const std::optional<ValueText>& text = person.*member;
    if (text && !SetNativeXParameter(property.get(), name, *text)) return nullptr;
  }
  // The second read-back must equal the person in every field; anything that still differs makes
  // the whole property null rather than lose a value.
  back = ReadPerson(property.get(), context);
  if (!back || !(*back == person)) return nullptr;
  return property;
}

// The name comes from X-KVT-NAME first, else from a non-empty CN, else from the name behind the
// address. Each number is its X-KVT parameter when present, else mapped from the standard
// parameter, with defaults of 0, the optional flag from ROLE, and kEntryPerson. An X-KVT number
// that does not parse makes the whole person none.
std::optional<PersonValue> ReadPerson(icalproperty* property, const CarrierContext& context) {
  PersonValue person;
  if (auto name = XParameter(property, "X-KVT-NAME")) {
    auto native = NativeXParameter(property, "X-KVT-NAME");
    // A present X-KVT-NAME that cannot be decoded refuses the person rather than fall back to CN.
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
    return Number(*text);
  };
  icalparameter* role = icalproperty_get_first_parameter(property, ICAL_ROLE_PARAMETER);
  icalparameter* cutype = icalproperty_get_first_parameter(property, ICAL_CUTYPE_PARAMETER);
  icalparameter* partstat = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER);
  // ROLE only sets the default of the flags; an X-KVT-FLAGS parameter replaces the flags whole.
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
  // An absent text stays unset; a present one that cannot be decoded refuses the person.
  for (const auto& [member, name] : kPersonTexts) {
    std::optional<ValueText>* text = &(person.*member);
    if (XParameter(property, name)) {
      *text = NativeXParameter(property, name);
      if (!*text) return std::nullopt;
    }
  }
  return person;
}

// Refused as null for a unit without a frequency, an end that is no calendar time, or an interval
// of 32767 or more, since adding 1 would not fit libical's short. UNTIL is written in UTC.
Property WriteRule(const RepeatRule& rule, const std::optional<DateTimeParts>& start,
                   const CarrierContext& context) {
  auto frequency = kRepeatUnits.ToIcal(rule.unit);
  if (!frequency || !IsCalendarTime(rule.until) || rule.interval >= 32767) return nullptr;
  icalrecurrencetype recurrence;
  icalrecurrencetype_clear(&recurrence);
  recurrence.freq = *frequency;
  // The KVT interval counts extra units, so 0 becomes INTERVAL=1.
  recurrence.interval = static_cast<short>(rule.interval + 1);
  recurrence.until = icaltime_convert_to_zone(IcalTimeOf(rule.until, context.serverZone),
                                              icaltimezone_get_utc_timezone());
  const int32_t adjust = rule.adjust;
  bool adjustWritten = false;
  // The adjust goes into BYDAY or BYMONTHDAY wherever the unit has a standard form for it. Unit 1
  // takes a weekday 0 to 6, unit 2 a day of the month 0 to 30 written as 1 to 31, and unit 3 a
  // week and weekday 0 to 34. Example for unit 3: adjust 9 is week 9 / 7 + 1 = 2 on weekday 9 % 7
  // = 2, Tuesday, so BYDAY=2TU.
  if (rule.unit == 1 && adjust >= 0 && adjust <= 6) {
    recurrence.by_day[0] = static_cast<short>(WeekdayOf(adjust));
    adjustWritten = true;
  } else if (rule.unit == 2 && adjust >= 0 && adjust <= 30) {
    recurrence.by_month_day[0] = static_cast<short>(adjust + 1);
    adjustWritten = true;
  } else if (rule.unit == 3 && adjust >= 0 && adjust < 35) {
    recurrence.by_day[0] = static_cast<short>(EncodeDay(WeekdayOf(adjust % 7), adjust / 7 + 1));
    adjustWritten = true;
  }
  Property property(icalproperty_new_rrule(recurrence));
  // A nonzero adjust outside those ranges, or for another unit, travels as X-KVT-ADJUST.
  if (!adjustWritten && adjust != 0) {
    SetXParameter(property.get(), "X-KVT-ADJUST", std::to_string(adjust));
  }
  // The KVT writer writes every count as 1: only another count needs saying.
  if (rule.how != 0) SetXParameter(property.get(), "X-KVT-HOW", std::to_string(rule.how));
  if (rule.count != 1) SetXParameter(property.get(), "X-KVT-COUNT", std::to_string(rule.count));
  if (rule.forUnit != 0) {
    SetXParameter(property.get(), "X-KVT-FOR-UNIT", std::to_string(rule.forUnit));
  }
  if (rule.weekends != 0) {
    SetXParameter(property.get(), "X-KVT-WEEKENDS", std::to_string(rule.weekends));
  }
  // The rule's own start is written only when it differs from the event start that the reader will
  // be given.
  if (!start || !(*start == rule.start)) {
    auto text = FormatKvtDateTime(rule.start);
    if (!text) return nullptr;
    SetXParameter(property.get(), "X-KVT-START", *text);
  }
  // The reader is given the same start, so the check sees the rule as the other side will read it;
  // any difference refuses the rule.
  auto back = ReadRule(property.get(), start, context);
  if (!back || !(*back == rule)) return nullptr;
  return property;
}

// MONTHLY becomes unit 3 when it has a BYDAY and unit 2 otherwise. Other frequencies map through
// kRepeatUnits, and one without a unit gives none, as does a rule without UNTIL.
std::optional<RepeatRule> ReadRule(icalproperty* property,
                                   const std::optional<DateTimeParts>& start,
                                   const CarrierContext& context) {
  const icalrecurrencetype recurrence = icalproperty_get_rrule(property);
  RepeatRule rule;
  if (recurrence.freq == ICAL_MONTHLY_RECURRENCE) {
    rule.unit = recurrence.by_day[0] != ICAL_RECURRENCE_ARRAY_MAX ? 3 : 2;
  } else if (auto unit = kRepeatUnits.ToKvt(recurrence.freq)) {
    rule.unit = *unit;
  } else {
    return std::nullopt;
  }
  // An INTERVAL below 1 reads as 0, the same as INTERVAL=1.
  rule.interval = static_cast<uint16_t>(recurrence.interval > 0 ? recurrence.interval - 1 : 0);
  if (icaltime_is_null_time(recurrence.until)) return std::nullopt;
  rule.until = PartsOf(recurrence.until, context.serverZone);
  // A DATE UNTIL is split without a zone, so its day is not shifted by the server's offset.
  if (recurrence.until.is_date) rule.until = PartsOf(recurrence.until, nullptr);
  const short day = recurrence.by_day[0];
  const short monthDay = recurrence.by_month_day[0];
  // Without BYDAY or BYMONTHDAY the adjust comes from the start given: its weekday for unit 1, or
  // its day of the month less one for unit 2.
  if (rule.unit == 1) {
    if (day != ICAL_RECURRENCE_ARRAY_MAX) {
      rule.adjust = static_cast<int32_t>(icalrecurrencetype_day_day_of_week(day)) - 1;
    } else if (start) {
      rule.adjust = WeekdayOfParts(*start);
    }
  } else if (rule.unit == 2) {
    if (monthDay != ICAL_RECURRENCE_ARRAY_MAX && monthDay > 0) {
      rule.adjust = monthDay - 1;
    } else if (start) {
      rule.adjust = start->day - 1;
    }
  } else if (rule.unit == 3) {
    // A BYDAY without a position, or with a negative one, reads as the fifth week, 4 x 7 +
    // weekday. Example: 2TU gives (2 - 1) x 7 + 2 = 9.
    const int position = icalrecurrencetype_day_position(day);
    const int weekday = static_cast<int>(icalrecurrencetype_day_day_of_week(day)) - 1;
    rule.adjust = (position > 0 ? position - 1 : 4) * 7 + weekday;
  }
  auto number = [&](std::string_view name, uint32_t fallback) -> std::optional<uint32_t> {
    auto text = XParameter(property, name);
    if (!text) return fallback;
    return Number(*text);
  };
  // A signed X-KVT-ADJUST overrides whatever BYDAY, BYMONTHDAY or the start gave.
  if (auto adjust = XParameter(property, "X-KVT-ADJUST")) {
    auto value = SignedNumber(*adjust);
    if (!value) return std::nullopt;
    rule.adjust = *value;
  }
  // Absent parameters give the defaults the writer leaves unsaid: how 0, count 1, and for-unit and
  // weekends 0.
  auto how = number("X-KVT-HOW", 0), count = number("X-KVT-COUNT", 1),
       forUnit = number("X-KVT-FOR-UNIT", 0), weekends = number("X-KVT-WEEKENDS", 0);
  if (!how || !count || !forUnit || !weekends) return std::nullopt;
  rule.how = static_cast<uint16_t>(*how);
  rule.count = static_cast<uint16_t>(*count);
  rule.forUnit = static_cast<uint16_t>(*forUnit);
  rule.weekends = static_cast<uint16_t>(*weekends);
  // X-KVT-START holds the rule's own start. Without it the event's start is used, and with neither
  // the rule keeps its default start.
  if (auto text = XParameter(property, "X-KVT-START")) {
    rule.start = ParseKvtDateTime(*text, false);
  } else if (start) {
    rule.start = *start;
  }
  return rule;
}

// Tells whether ReadRule gives a rule meaning what the RRULE means. It needs the event's start, an
// UNTIL and no COUNT, an INTERVAL of 1 to 8, and at most one BYDAY and one BYMONTHDAY, with no
// BYSECOND, BYMINUTE, BYHOUR, BYYEARDAY, BYWEEKNO or BYSETPOS.
bool RuleFitsKvt(icalproperty* property, const std::optional<DateTimeParts>& start) {
  const icalrecurrencetype r = icalproperty_get_rrule(property);
  if (!start || icaltime_is_null_time(r.until) || r.count != 0) return false;
  if (r.interval < 1 || r.interval > 8) return false;
  if (r.by_second[0] != ICAL_RECURRENCE_ARRAY_MAX || r.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX ||
      r.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX || r.by_year_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
      r.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX ||
      r.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX || r.by_day[1] != ICAL_RECURRENCE_ARRAY_MAX ||
      r.by_month_day[1] != ICAL_RECURRENCE_ARRAY_MAX) {
    return false;
  }
  const short day = r.by_day[0];
  const short monthDay = r.by_month_day[0];
  // This uses libical's numbering, 1 for Sunday to 7 for Saturday, which is how BYDAY weekdays
  // compare.
  const int weekday = WeekdayOfParts(*start) + 1;
  switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
      // DAILY fits only without BYDAY, BYMONTHDAY and BYMONTH.
      return day == ICAL_RECURRENCE_ARRAY_MAX && monthDay == ICAL_RECURRENCE_ARRAY_MAX &&
             r.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX;
    // WEEKLY fits only on the start's own weekday, the single weekday that ReadRule takes for unit
    // 1.
    case ICAL_WEEKLY_RECURRENCE:
      return monthDay == ICAL_RECURRENCE_ARRAY_MAX && r.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX &&
             (day == ICAL_RECURRENCE_ARRAY_MAX ||
              (icalrecurrencetype_day_position(day) == 0 &&
               static_cast<int>(icalrecurrencetype_day_day_of_week(day)) == weekday));
    case ICAL_MONTHLY_RECURRENCE:
      if (r.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX) return false;
      // A positioned BYDAY fits only when it names the start's weekday and the start's own week of
      // the month. A start on the 15th is in week (15 - 1) / 7 + 1 = 3, so 3TU fits a Tuesday the
      // 15th and 2TU does not; positions outside 1 to 4 never fit.
      if (day != ICAL_RECURRENCE_ARRAY_MAX) {
        const int position = icalrecurrencetype_day_position(day);
        return monthDay == ICAL_RECURRENCE_ARRAY_MAX && position >= 1 && position <= 4 &&
               static_cast<int>(icalrecurrencetype_day_day_of_week(day)) == weekday &&
               (start->day - 1) / 7 + 1 == position;
      }
      // A plain monthly rule fits, as does BYMONTHDAY on the start's own day.
      return monthDay == ICAL_RECURRENCE_ARRAY_MAX || monthDay == start->day;
    case ICAL_YEARLY_RECURRENCE:
      // YEARLY fits with no day parts and, if present, a BYMONTH of the start's month.
      return day == ICAL_RECURRENCE_ARRAY_MAX && monthDay == ICAL_RECURRENCE_ARRAY_MAX &&
             (r.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX || r.by_month[0] == start->month);
    default:
      return false;
  }
}

// Writes one RDATE PERIOD for each start and the end of the same index, so ends needs at least as
// many entries as starts. A single pair that is no calendar time makes the whole result empty, the
// same as no dates.
std::vector<Property> WriteCustomDates(const CustomDates& dates, const CarrierContext& context) {
  std::vector<Property> properties;
  for (std::size_t i = 0; i < dates.starts.size(); ++i) {
    if (!IsCalendarTime(dates.starts[i]) || !IsCalendarTime(dates.ends[i])) return {};
    icaldatetimeperiodtype value{};
    value.time = icaltime_null_time();
    value.period.start = IcalTimeOf(dates.starts[i], context.serverZone);
    value.period.end = IcalTimeOf(dates.ends[i], context.serverZone);
    value.period.duration = icaldurationtype_null_duration();
    Property property(icalproperty_new_rdate(value));
    // As in WriteTime, the server zone's TZID replaces whatever the constructor wrote; for a UTC
    // server zone, or none, the property is kept as made.
    if (context.serverZone != nullptr && context.serverZone != icaltimezone_get_utc_timezone()) {
      icalproperty_remove_parameter_by_kind(property.get(), ICAL_TZID_PARAMETER);
      icalproperty_add_parameter(property.get(),
                                 icalparameter_new_tzid(context.serverZoneName.c_str()));
    }
    properties.push_back(std::move(property));
  }
  return properties;
}

// Each RDATE must be a PERIOD with an explicit end; a DATE-TIME, a DATE or a period given by a
// duration makes the whole list none. No RDATE at all gives an empty list.
std::optional<CustomDates> ReadCustomDates(icalcomponent* event, const CarrierContext& context) {
  CustomDates dates;
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
    const icaldatetimeperiodtype value = icalproperty_get_rdate(p);
    if (icalperiodtype_is_null_period(value.period) || icaltime_is_null_time(value.period.end)) {
      return std::nullopt;
    }
    dates.starts.push_back(
        PartsOf(TimeOfProperty(p, value.period.start, context), context.serverZone));
    dates.ends.push_back(PartsOf(TimeOfProperty(p, value.period.end, context), context.serverZone));
  }
  return dates;
}

// Writes a KVT field that has no iCalendar property as X-KVT-FIELD with its keyword number. A text
// is taken as it is, an empty value as "", and any other kind is formatted as KVT text; none when
// it cannot be formatted.
std::optional<Property> WriteGenericField(const DecomposedField& field) {
  const ValueKind kind = KeywordKind(field.keyword);
  std::optional<std::string> text;
  if (kind == ValueKind::Text) {
    text = std::get<ValueText>(field.value);
  } else if (kind == ValueKind::Empty) {
    text = "";
  } else {
    FieldValue copy = field.value;
    text = FormatKvtValue(kind, copy);
  }
  if (!text) return std::nullopt;
  // A text that is no text of the native code page travels byte for byte.
  auto utf8 = NativeToUtf8(*text);
  // Either way the value is written encoded, and X-KVT-BYTES tells the reader not to convert the
  // decoded bytes from UTF-8.
  const std::string value = utf8 ? PercentEncode(*utf8) : BytesEncode(*text);
  // An X- property needs a value: an empty one is written as "-".
  Property property = MakeXProperty("X-KVT-FIELD", value.empty() ? "-" : value);
  SetXParameter(property.get(), "X-KVT-KEYWORD", std::to_string(field.keyword));
  if (!utf8) SetXParameter(property.get(), "X-KVT-BYTES", "NATIVE");
  return property;
}

// Refuses, with error, an X-KVT-FIELD without a parsable keyword, one whose kind is not storable
// or is a UnidList, one with a structural keyword, and one that is no item field but stands inside
// an event.
std::optional<DecomposedField> ReadGenericField(icalproperty* property,
                                                const DecomposedMessage& message,
                                                bool inItem, std::string& error) {
  auto keywordText = XParameter(property, "X-KVT-KEYWORD");
  auto keyword = keywordText ? Number(*keywordText) : std::nullopt;
  if (!keyword || !IsKeyword(static_cast<int32_t>(*keyword)) ||
      !IsStorableKind(KeywordKind(static_cast<int32_t>(*keyword))) ||
      KeywordKind(static_cast<int32_t>(*keyword)) == ValueKind::UnidList) {
    error = "X-KVT-FIELD without a KVT keyword that holds a value";
    return std::nullopt;
  }
  const auto k = static_cast<int32_t>(*keyword);
  // Written as a field, a structure line would end the body or an item, or extend the field
  // before it; and the reader refuses a message field inside an item.
  if (HasFlag(k, kStructural)) {
    error = "X-KVT-FIELD of keyword " + std::to_string(k) + " marks the KVT text's structure";
    return std::nullopt;
  }
  if (inItem && !HasFlag(k, kItemField)) {
    error = "X-KVT-FIELD of keyword " + std::to_string(k) + " may not stand inside an event";
    return std::nullopt;
  }
  const char* raw = icalproperty_get_x(property);
  std::string_view encoded = raw != nullptr ? raw : "";
  // The "-" that stands for an empty value reads back as empty.
  if (encoded == "-") encoded = "";
  auto utf8 = PercentDecode(encoded);
  // With X-KVT-BYTES the decoded bytes are taken as the native text unconverted; otherwise they
  // must be UTF-8 that the native code page can hold.
  auto native = utf8 && XParameter(property, "X-KVT-BYTES") ? utf8
                : utf8                                      ? Utf8ToNative(*utf8)
                                                            : std::nullopt;
  if (!native) {
    error =
        "X-KVT-FIELD of keyword " + std::to_string(k) + " is not a text of the native code page";
    return std::nullopt;
  }
  // A text needs no parsing; other kinds are parsed in the context of the message being built.
  if (KeywordKind(k) == ValueKind::Text) return DecomposedField{k, ValueText(*native)};
  std::string why;
  auto value = ParseKvtValue(message, KeywordKind(k), *native, &why);
  if (!value) {
    error = "X-KVT-FIELD of keyword " + std::to_string(k) + ": " + why;
    return std::nullopt;
  }
  return DecomposedField{k, std::move(*value)};
}

// With an offset for the type, every third stage from the offset is one SEQUENCE step and stages
// below it give 0; without an offset, SEQUENCE is the stage itself. Wherever reading back does not
// give the stage, X-KVT-STAGE keeps it exactly. Example with an offset of 1: stage 7 gives (7 - 1)
// / 3 = 2, which reads back as 3 x 2 + 1 = 7. Stage 8 also gives 2, so it is kept in X-KVT-STAGE.
Property WriteStage(int32_t type, uint16_t stage) {
  const auto offset = kStageOffsets.ToIcal(type);
  int sequence = stage;
  if (offset) sequence = stage >= *offset ? (stage - *offset) / 3 : 0;
  Property property(icalproperty_new_sequence(sequence));
  if (ReadStage(property.get(), type) != stage) {
    SetXParameter(property.get(), "X-KVT-STAGE", std::to_string(stage));
  }
  return property;
}

// X-KVT-STAGE wins when present; one that does not parse or is above 65535 gives none, as does a
// negative SEQUENCE.
std::optional<uint16_t> ReadStage(icalproperty* property, int32_t type) {
  if (auto text = XParameter(property, "X-KVT-STAGE")) {
    auto stage = Number(*text);
    if (!stage || *stage > 65535) return std::nullopt;
    return static_cast<uint16_t>(*stage);
  }
  const int sequence = icalproperty_get_sequence(property);
  if (sequence < 0) return std::nullopt;
  const auto offset = kStageOffsets.ToIcal(type);
  return static_cast<uint16_t>(offset ? 3 * sequence + *offset : sequence);
}

}  // namespace kvt::ical
