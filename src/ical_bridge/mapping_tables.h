#pragma once

// Every KVT code that has an iCalendar counterpart, mapped once, as data, and read both ways:
// KVT to iCalendar takes the first row whose KVT side matches, iCalendar to KVT the first row
// whose iCalendar side matches. A value without a row gets the default the caller names.

#include <libical/ical.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "kvt_format/message_types.h"
#include "kvt_format/values.h"

namespace kvt::ical {

template <typename Kvt, typename Ical, std::size_t N>
struct TwoWayTable {
  std::array<std::pair<Kvt, Ical>, N> rows;

  constexpr std::optional<Ical> ToIcal(Kvt kvt) const {
    for (const auto& [k, i] : rows) {
      if (k == kvt) return i;
    }
    return std::nullopt;
  }
  constexpr std::optional<Kvt> ToKvt(Ical ical) const {
    for (const auto& [k, i] : rows) {
      if (i == ical) return k;
    }
    return std::nullopt;
  }
};

template <typename Kvt, typename Ical, typename... Rows>
constexpr auto MakeTable(Rows... rows) {
  return TwoWayTable<Kvt, Ical, sizeof...(Rows)>{{rows...}};
}

// What an iTIP message says: its METHOD and, for a reply, the replying attendee's PARTSTAT.
struct ItipKind {
  icalproperty_method method;
  icalparameter_partstat partstat;  // ICAL_PARTSTAT_NONE when the method alone decides
  friend constexpr bool operator==(const ItipKind&, const ItipKind&) = default;
};

// KVT message type and iTIP kind. An update shares REQUEST with the invitation: a REQUEST with
// a SEQUENCE above 0 reads as an update. Types without a row are written as PUBLISH; their
// number travels in X-KVT-TYPE.
inline constexpr auto kMessageTypes = MakeTable<int32_t, ItipKind>(
    std::pair{kGeneralType, ItipKind{ICAL_METHOD_REQUEST, ICAL_PARTSTAT_NONE}},
    std::pair{kUpdateType, ItipKind{ICAL_METHOD_REQUEST, ICAL_PARTSTAT_NONE}},
    std::pair{int32_t{2}, ItipKind{ICAL_METHOD_CANCEL, ICAL_PARTSTAT_NONE}},
    std::pair{kAcceptType, ItipKind{ICAL_METHOD_REPLY, ICAL_PARTSTAT_ACCEPTED}},
    std::pair{kDeclineType, ItipKind{ICAL_METHOD_REPLY, ICAL_PARTSTAT_DECLINED}},
    std::pair{kDelegationType, ItipKind{ICAL_METHOD_REPLY, ICAL_PARTSTAT_DELEGATED}},
    // A tentative answer has no KVT type of its own: it reads as an acceptance.
    std::pair{kAcceptType, ItipKind{ICAL_METHOD_REPLY, ICAL_PARTSTAT_TENTATIVE}},
    std::pair{kRescheduleType, ItipKind{ICAL_METHOD_COUNTER, ICAL_PARTSTAT_NONE}},
    // A published event (or no METHOD at all) is an invitation.
    std::pair{kGeneralType, ItipKind{ICAL_METHOD_PUBLISH, ICAL_PARTSTAT_NONE}},
    std::pair{kGeneralType, ItipKind{ICAL_METHOD_NONE, ICAL_PARTSTAT_NONE}});

// A person's entry type (2 person, 3 resource, 4 room) and CUTYPE. Entry types without a row
// (the chair's 0) are written as INDIVIDUAL; CUTYPEs without a row read as a person.
inline constexpr auto kEntryTypes = MakeTable<uint32_t, icalparameter_cutype>(
    std::pair{uint32_t{kEntryPerson}, ICAL_CUTYPE_INDIVIDUAL},
    std::pair{uint32_t{kEntryResource}, ICAL_CUTYPE_RESOURCE},
    std::pair{uint32_t{kEntryRoom}, ICAL_CUTYPE_ROOM});

// The optional attendee's flag (person flag 0x100) and ROLE.
inline constexpr auto kOptionalRoles = MakeTable<bool, icalparameter_role>(
    std::pair{false, ICAL_ROLE_REQPARTICIPANT}, std::pair{true, ICAL_ROLE_OPTPARTICIPANT},
    std::pair{false, ICAL_ROLE_CHAIR}, std::pair{true, ICAL_ROLE_NONPARTICIPANT});

// An attendee's status (the person kind: 0 none yet, 1 confirmed, as the chair is, 2 tentative)
// and PARTSTAT. The replying attendee of a reply takes the PARTSTAT of the message type instead.
// The tracking attendee (kind 4) is no attendee in iCalendar.
inline constexpr auto kAttendeeStatuses = MakeTable<uint32_t, icalparameter_partstat>(
    std::pair{0u, ICAL_PARTSTAT_NEEDSACTION}, std::pair{1u, ICAL_PARTSTAT_ACCEPTED},
    std::pair{2u, ICAL_PARTSTAT_TENTATIVE});

// The repeat rule's unit and FREQ. Unit 2 repeats on a day of the month (BYMONTHDAY), unit 3 on
// a weekday of a week of the month (BYDAY with a position); a MONTHLY rule reads as unit 2
// unless it has a BYDAY. Unit 5 (custom dates) and others have no FREQ.
inline constexpr auto kRepeatUnits = MakeTable<uint16_t, icalrecurrencetype_frequency>(
    std::pair{uint16_t{0}, ICAL_DAILY_RECURRENCE}, std::pair{uint16_t{1}, ICAL_WEEKLY_RECURRENCE},
    std::pair{uint16_t{2}, ICAL_MONTHLY_RECURRENCE},
    std::pair{uint16_t{3}, ICAL_MONTHLY_RECURRENCE},
    std::pair{uint16_t{4}, ICAL_YEARLY_RECURRENCE});

// The stage of a message counts its sequence in steps of three, offset by the message type:
// stage = 3 x SEQUENCE + offset. Types without a row carry the sequence as the stage.
inline constexpr auto kStageOffsets = MakeTable<int32_t, uint16_t>(
    std::pair{kUpdateType, uint16_t{0}}, std::pair{kProposalType, uint16_t{0}},
    std::pair{int32_t{5}, uint16_t{1}}, std::pair{kAcceptType, uint16_t{1}},
    std::pair{int32_t{2}, uint16_t{2}}, std::pair{kRescheduleType, uint16_t{2}},
    std::pair{kDeclineType, uint16_t{3}}, std::pair{kDelegationType, uint16_t{4}});

// iTIP asks every change the organizer sends, a cancellation included, for a SEQUENCE above that
// of the request before it; KVT counts a cancellation in the stage of the request it cancels
// (3 x s + 2). So a cancellation's SEQUENCE is its stage's sequence plus this lead, and reads
// back less it.
inline constexpr auto kSequenceLeads = MakeTable<int32_t, int>(std::pair{2, 1});

}  // namespace kvt::ical
