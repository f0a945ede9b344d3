/*
 * Converts KVT date-time parts to and from libical time properties and back. Writers build a
 * property in the server's zone and tag it with the server's TZID unless that zone is UTC or
 * unknown. Readers take the property's value, place it in the zone its TZID names through
 * ZoneOfTzid, and turn it into parts in the server's zone. TimeOfProperty is the step all readers
 * share. ReadEndTime and ReadCustomDates build on ReadTime, and the length of an all-day event's
 * bare-date RDATEs is taken from its DTSTART and DTEND.
 */
#include "ical_bridge/time_properties.h"

#include "ical_bridge/ical_time.h"
#include "ical_bridge/tzid_zone.h"
#include "platform/support_library.h"

namespace kvt::ical {

icaltimezone* ZoneOfTzid(const std::string& tzid, const CarrierContext& context,
                         std::string& why) {
  // The server's own zone is taken as libical knows it, so that its local times stay as written.
  if (tzid == context.serverZoneName && context.serverZone != nullptr) return context.serverZone;
  // Any other name goes to the foreign lookup, which fills why on failure; so does the server's
  // own name while no server zone is known.
  return ZoneOfForeignTzid(tzid, context.calendar, why);
}

Property WriteTime(icalproperty_kind kind, const DateTimeParts& parts,
                   const CarrierContext& context) {
  // A non-calendar time yields a null Property, which callers must check for.
  if (!IsCalendarTime(parts)) return nullptr;
  const icaltimetype time = IcalTimeOf(parts, context.serverZone);
  Property property(icalproperty_new(kind));
  // An RDATE value may be a date-time or a period; the period is left null so only the time is
  // written. An EXDATE takes a plain date-time.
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
  // Clearing any TZID first leaves at most one on the property: the server's. With no server zone,
  // or the UTC zone, none is added.
  icalproperty_remove_parameter_by_kind(property.get(), ICAL_TZID_PARAMETER);
  if (context.serverZone != nullptr && context.serverZone != icaltimezone_get_utc_timezone()) {
    icalproperty_add_parameter(property.get(),
                               icalparameter_new_tzid(context.serverZoneName.c_str()));
  }
  return property;
}

Property WriteDate(icalproperty_kind kind, const DateTimeParts& parts) {
  if (!IsCalendarTime(parts)) return nullptr;
  // No zone and a zeroed time of day, so the DATE value carries the calendar date alone.
  icaltimetype date = IcalTimeOf(parts, nullptr);
  date.is_date = 1;
  date.hour = date.minute = date.second = 0;
  Property property(icalproperty_new(kind));
  icalproperty_set_value(property.get(), icalvalue_new_date(date));
  return property;
}

icaltimetype TimeOfProperty(icalproperty* property, icaltimetype value,
                            const CarrierContext& context) {
  // Dates and UTC times have no zone to resolve and come back unchanged.
  if (value.is_date || icaltime_is_utc(value)) return value;
  icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  if (tzid == nullptr || icalparameter_get_tzid(tzid) == nullptr) {
    value.zone = nullptr;  // floating: the server's local time
    return value;
  }
  // A TZID without a zone has been refused before any time is read; should one come here, its
  // time cannot be placed and is no time.
  std::string why;
  value.zone = ZoneOfTzid(icalparameter_get_tzid(tzid), context, why);
  // The reason in why is dropped here; the null time makes ReadTime give none.
  if (value.zone == nullptr) return icaltime_null_time();
  return value;
}

std::optional<DateTimeParts> ReadTime(icalproperty* property, const CarrierContext& context) {
  icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr) return std::nullopt;
  icaltimetype time;
  // Only DATE-TIME and DATE values are read. A PERIOD, as an RDATE may hold, or any other value
  // type gives none.
  switch (icalvalue_isa(value)) {
    case ICAL_DATETIME_VALUE:
    case ICAL_DATE_VALUE:
      // Both types arrive as an icaltimetype; a DATE keeps is_date, which TimeOfProperty passes
      // through untouched.
      time = icalvalue_get_datetime(value);
      break;
    default:
      return std::nullopt;
  }
  if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
  time = TimeOfProperty(property, time, context);
  if (icaltime_is_null_time(time)) return std::nullopt;
  return PartsOf(time, context.serverZone);
}

std::optional<DateTimeParts> ReadEndTime(icalproperty* end, icalproperty* start,
                                         const CarrierContext& context) {
  icalparameter* startZone =
      start != nullptr ? icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER) : nullptr;
  icalvalue* value = icalproperty_get_value(end);
  // The start's zone is borrowed only when the start has a TZID, the end is a DATE-TIME and the
  // end has no TZID of its own; every other case is an ordinary ReadTime.
  if (startZone == nullptr || icalparameter_get_tzid(startZone) == nullptr || value == nullptr ||
      icalvalue_isa(value) != ICAL_DATETIME_VALUE ||
      icalproperty_get_first_parameter(end, ICAL_TZID_PARAMETER) != nullptr) {
    return ReadTime(end, context);
  }
  icaltimetype time = icalvalue_get_datetime(value);
  if (icaltime_is_utc(time)) return ReadTime(end, context);
  if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
  std::string why;
  // Example: DTSTART;TZID=Europe/Berlin at 09:00 with a floating DTEND at 10:00 reads the end as
  // 10:00 Berlin time, then converts it to the server's zone.
  time.zone = ZoneOfTzid(icalparameter_get_tzid(startZone), context, why);
  if (time.zone == nullptr) return std::nullopt;
  return PartsOf(time, context.serverZone);
}

std::vector<Property> WriteCustomDates(const CustomDates& dates, const CarrierContext& context,
                                       bool allDay) {
  std::vector<Property> properties;
  // Starts and ends are paired by index. One unwritable date empties the whole result, so the list
  // goes out complete or not at all.
  for (std::size_t i = 0; i < dates.starts.size(); ++i) {
    if (!IsCalendarTime(dates.starts[i]) || !IsCalendarTime(dates.ends[i])) return {};
    if (allDay) {
      // Only the start is written; on reading, the end is rebuilt from the event's DTSTART to
      // DTEND length.
      Property property = WriteDate(ICAL_RDATE_PROPERTY, dates.starts[i]);
      if (!property) return {};
      properties.push_back(std::move(property));
      continue;
    }
    icaldatetimeperiodtype value{};
    // A null time with a start and an end, and no duration, makes the value a period bounded by
    // two date-times.
    value.time = icaltime_null_time();
    value.period.start = IcalTimeOf(dates.starts[i], context.serverZone);
    value.period.end = IcalTimeOf(dates.ends[i], context.serverZone);
    value.period.duration = icaldurationtype_null_duration();
    Property property(icalproperty_new_rdate(value));
    // The same TZID rule as WriteTime: the server's name, except for a UTC or unknown zone.
    if (context.serverZone != nullptr && context.serverZone != icaltimezone_get_utc_timezone()) {
      icalproperty_remove_parameter_by_kind(property.get(), ICAL_TZID_PARAMETER);
      icalproperty_add_parameter(property.get(),
                                 icalparameter_new_tzid(context.serverZoneName.c_str()));
    }
    properties.push_back(std::move(property));
  }
  return properties;
}

std::optional<CustomDates> ReadCustomDates(icalcomponent* event, const CarrierContext& context) {
  CustomDates dates;
  // The length of an all-day event's dates: DTSTART to DTEND on the wall clock.
  std::optional<int64_t> days;
  icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
  // A length exists only when DTSTART is a DATE, meaning an all-day event, and both ends can be
  // read.
  if (dtstart != nullptr && dtend != nullptr && icalproperty_get_dtstart(dtstart).is_date) {
    const auto start = ReadTime(dtstart, context), end = ReadTime(dtend, context);
    if (start && end) days = WallClockMinutes(*start, *end);
  }
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
    const icaldatetimeperiodtype value = icalproperty_get_rdate(p);
    if (value.time.is_date && !icaltime_is_null_time(value.time)) {
      // A bare-date RDATE with no known length, a negative one, or one above 65535 fails the whole
      // read.
      if (!days || *days < 0 || *days > 65535) return std::nullopt;
      DateTimeParts start = PartsOf(value.time, nullptr), end = start;
      platform::AddToDateTimeParts(end, static_cast<int32_t>(*days));
      dates.starts.push_back(start);
      dates.ends.push_back(end);
      continue;
    }
    // A date-time RDATE that is a single instant, or a period given by a duration rather than an
    // end, fails the whole list.
    if (icalperiodtype_is_null_period(value.period) || icaltime_is_null_time(value.period.end)) {
      return std::nullopt;
    }
    // Each bound is placed in the zone of the property's TZID, then turned into parts in the
    // server's zone.
    dates.starts.push_back(
        PartsOf(TimeOfProperty(p, value.period.start, context), context.serverZone));
    dates.ends.push_back(PartsOf(TimeOfProperty(p, value.period.end, context), context.serverZone));
  }
  return dates;
}

}  // namespace kvt::ical
