/*
 * Converts between the KVT repeat rule and an RRULE property, and checks whether a foreign RRULE
 * has a shape a KVT rule can hold. WriteRule maps the unit, interval, UNTIL and adjust day onto
 * RRULE parts and puts every other field into X-KVT- parameters. It then reads its own output back
 * with ReadRule and refuses it unless the rule read equals the input. ReadRule takes DTSTART as
 * the default for the rule's start and for any adjust day the RRULE leaves unsaid.
 */
#include "ical_bridge/repeat_rule_property.h"

#include "ical_bridge/ical_time.h"
#include "ical_bridge/mapping_tables.h"
#include "ical_bridge/x_kvt_values.h"
#include "kvt_format/value_codec.h"

namespace kvt::ical {
namespace {

// Weekday numbers of the repeat rule: 0 Sunday to 6 Saturday.
icalrecurrencetype_weekday WeekdayOf(int32_t number) {
  return static_cast<icalrecurrencetype_weekday>(ICAL_SUNDAY_WEEKDAY + number);
}

// A BYDAY entry with a position, as libical 3.0 keeps it: position x 8 + weekday.
int EncodeDay(icalrecurrencetype_weekday weekday, int position) {
  // Example: the third Tuesday is 3 x 8 + ICAL_TUESDAY_WEEKDAY, which
  // icalrecurrencetype_day_position and icalrecurrencetype_day_day_of_week take apart again.
  return position * 8 + static_cast<int>(weekday);
}

int32_t WeekdayOfParts(const DateTimeParts& parts) {
  return icaltime_day_of_week(IcalTimeOf(parts, nullptr)) - 1;
}

}  // namespace

Property WriteRule(const RepeatRule& rule, const std::optional<DateTimeParts>& start,
                   const CarrierContext& context, bool untilAsDate) {
  auto frequency = kRepeatUnits.ToIcal(rule.unit);
  // The rule is refused when its unit has no RRULE frequency, its until is not a calendar time, or
  // interval + 1 would not fit the short RRULE interval.
  if (!frequency || !IsCalendarTime(rule.until) || rule.interval >= 32767) return nullptr;
  icalrecurrencetype recurrence;
  icalrecurrencetype_clear(&recurrence);
  recurrence.freq = *frequency;
  // KVT interval 0 means every period, so INTERVAL is one more: interval 1 is written INTERVAL=2.
  recurrence.interval = static_cast<short>(rule.interval + 1);
  // UNTIL is a server-zone time written in UTC. A DATE UNTIL replaces it with the bare date and no
  // zone conversion.
  recurrence.until = icaltime_convert_to_zone(IcalTimeOf(rule.until, context.serverZone),
                                              icaltimezone_get_utc_timezone());
  if (untilAsDate) {
    recurrence.until = IcalTimeOf(rule.until, nullptr);
    recurrence.until.is_date = 1;
  }
  const int32_t adjust = rule.adjust;
  bool adjustWritten = false;
  // The adjust day goes into BYDAY or BYMONTHDAY only within the unit's range. Any other non-zero
  // adjust goes to X-KVT-ADJUST below.
  if (rule.unit == 1 && adjust >= 0 && adjust <= 6) {
    recurrence.by_day[0] = static_cast<short>(WeekdayOf(adjust));
    adjustWritten = true;
  } else if (rule.unit == 2 && adjust >= 0 && adjust <= 30) {
    recurrence.by_month_day[0] = static_cast<short>(adjust + 1);
    adjustWritten = true;
  } else if (rule.unit == 3 && adjust >= 0 && adjust < 35) {
    // Unit 3 packs the week row and weekday as row x 7 + weekday. Adjust 16 is weekday 2 in row 2,
    // so it is written as position 3 on Tuesday (BYDAY=3TU).
    recurrence.by_day[0] = static_cast<short>(EncodeDay(WeekdayOf(adjust % 7), adjust / 7 + 1));
    adjustWritten = true;
  }
  Property property(icalproperty_new_rrule(recurrence));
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
  // X-KVT-START is written only where the rule's start differs from DTSTART, which ReadRule takes
  // as its default. A start that FormatKvtDateTime cannot write refuses the rule.
  if (!start || !(*start == rule.start)) {
    auto text = FormatKvtDateTime(rule.start);
    if (!text) return nullptr;
    SetXParameter(property.get(), "X-KVT-START", *text);
  }
  // Any field that this property does not carry back unchanged makes the write return nullptr
  // rather than send a different rule.
  auto back = ReadRule(property.get(), start, context);
  if (!back || !(*back == rule)) return nullptr;
  return property;
}

std::optional<RepeatRule> ReadRule(icalproperty* property,
                                   const std::optional<DateTimeParts>& start,
                                   const CarrierContext& context) {
  const icalrecurrencetype recurrence = icalproperty_get_rrule(property);
  RepeatRule rule;
  // A monthly RRULE with a BYDAY is read as the weekday-in-row unit 3, and one without as the
  // day-of-month unit 2. Other frequencies go through the unit table.
  if (recurrence.freq == ICAL_MONTHLY_RECURRENCE) {
    rule.unit = recurrence.by_day[0] != ICAL_RECURRENCE_ARRAY_MAX ? 3 : 2;
  } else if (auto unit = kRepeatUnits.ToKvt(recurrence.freq)) {
    rule.unit = *unit;
  } else {
    return std::nullopt;
  }
  rule.interval = static_cast<uint16_t>(recurrence.interval > 0 ? recurrence.interval - 1 : 0);
  // A KVT rule always has an end, so an RRULE without UNTIL is not read, even when it has a COUNT.
  if (icaltime_is_null_time(recurrence.until)) return std::nullopt;
  rule.until = PartsOf(recurrence.until, context.serverZone);
  if (recurrence.until.is_date) rule.until = PartsOf(recurrence.until, nullptr);
  const short day = recurrence.by_day[0];
  const short monthDay = recurrence.by_month_day[0];
  // Where the RRULE leaves the adjust day unsaid, it comes from DTSTART: its weekday for unit 1,
  // its day of month for unit 2. With no DTSTART, adjust keeps RepeatRule's own value.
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
    const int position = icalrecurrencetype_day_position(day);
    const int weekday = static_cast<int>(icalrecurrencetype_day_day_of_week(day)) - 1;
    // A position of 0 or below takes row 4. For example, BYDAY=-1FR (the last Friday) reads as 4 x
    // 7 + 5 = 33.
    rule.adjust = (position > 0 ? position - 1 : 4) * 7 + weekday;
  }
  // An absent parameter gives the fallback. One that is present but not an unsigned number gives
  // none, which refuses the whole rule.
  auto number = [&](std::string_view name, uint32_t fallback) -> std::optional<uint32_t> {
    auto text = XParameter(property, name);
    if (!text) return fallback;
    return UnsignedNumber(*text);
  };
  if (auto adjust = XParameter(property, "X-KVT-ADJUST")) {
    auto value = SignedNumber(*adjust);
    if (!value) return std::nullopt;
    rule.adjust = *value;
  }
  auto how = number("X-KVT-HOW", 0), count = number("X-KVT-COUNT", 1),
       forUnit = number("X-KVT-FOR-UNIT", 0), weekends = number("X-KVT-WEEKENDS", 0);
  if (!how || !count || !forUnit || !weekends) return std::nullopt;
  rule.how = static_cast<uint16_t>(*how);
  rule.count = static_cast<uint16_t>(*count);
  rule.forUnit = static_cast<uint16_t>(*forUnit);
  rule.weekends = static_cast<uint16_t>(*weekends);
  if (auto text = XParameter(property, "X-KVT-START")) {
    rule.start = ParseKvtDateTime(*text, false);
  } else if (start) {
    rule.start = *start;
  }
  return rule;
}

bool RuleFitsKvt(icalproperty* property, const std::optional<DateTimeParts>& start) {
  const icalrecurrencetype r = icalproperty_get_rrule(property);
  // DTSTART is needed to compare the rule's days with, and a rule with both UNTIL and COUNT is
  // refused.
  if (!start || (!icaltime_is_null_time(r.until) && r.count != 0)) return false;
  if (r.interval < 1 || r.interval > 8) return false;
  // Every BY part a KVT rule has no room for must be absent, and BYDAY and BYMONTHDAY may hold at
  // most one entry each.
  if (r.by_second[0] != ICAL_RECURRENCE_ARRAY_MAX || r.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX ||
      r.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX || r.by_year_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
      r.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX ||
      r.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX || r.by_day[1] != ICAL_RECURRENCE_ARRAY_MAX ||
      r.by_month_day[1] != ICAL_RECURRENCE_ARRAY_MAX) {
    return false;
  }
  const short day = r.by_day[0];
  const short monthDay = r.by_month_day[0];
  const int weekday = WeekdayOfParts(*start) + 1;
  switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
      return day == ICAL_RECURRENCE_ARRAY_MAX && monthDay == ICAL_RECURRENCE_ARRAY_MAX &&
             r.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX;
    case ICAL_WEEKLY_RECURRENCE:
      return monthDay == ICAL_RECURRENCE_ARRAY_MAX && r.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX &&
             (day == ICAL_RECURRENCE_ARRAY_MAX ||
              (icalrecurrencetype_day_position(day) == 0 &&
               static_cast<int>(icalrecurrencetype_day_day_of_week(day)) == weekday));
    case ICAL_MONTHLY_RECURRENCE:
      if (r.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX) return false;
      if (day != ICAL_RECURRENCE_ARRAY_MAX) {
        const int position = icalrecurrencetype_day_position(day);
        // The position must be the week row that DTSTART's day falls in. Day 16 gives (16 - 1) / 7
        // + 1 = 3, so only position 3 on DTSTART's weekday fits.
        return monthDay == ICAL_RECURRENCE_ARRAY_MAX && position >= 1 && position <= 4 &&
               static_cast<int>(icalrecurrencetype_day_day_of_week(day)) == weekday &&
               (start->day - 1) / 7 + 1 == position;
      }
      return monthDay == ICAL_RECURRENCE_ARRAY_MAX || monthDay == start->day;
    case ICAL_YEARLY_RECURRENCE:
      return day == ICAL_RECURRENCE_ARRAY_MAX && monthDay == ICAL_RECURRENCE_ARRAY_MAX &&
             (r.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX || r.by_month[0] == start->month);
    default:
      return false;
  }
}

}  // namespace kvt::ical
