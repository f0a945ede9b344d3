// Each mapping table, every row, read both ways.

#include "ical_bridge/mapping_tables.h"

#include <gtest/gtest.h>

namespace kvt::ical {
namespace {

// Each message type with the method and participation status it is written as, and the type that
// pair reads back as; types 0 and 1 share a pair, so reading gives 0 for both.
TEST(MappingTables, MessageTypesBothWays) {
  struct Row {
    int32_t type;
    ItipKind kind;
    int32_t readBack;  // what the kind reads as (an update reads as an invitation before SEQUENCE)
  };
  const Row rows[] = {
      {0, {ICAL_METHOD_REQUEST, ICAL_PARTSTAT_NONE}, 0},
      {1, {ICAL_METHOD_REQUEST, ICAL_PARTSTAT_NONE}, 0},
      {2, {ICAL_METHOD_CANCEL, ICAL_PARTSTAT_NONE}, 2},
      {9, {ICAL_METHOD_REPLY, ICAL_PARTSTAT_ACCEPTED}, 9},
      {10, {ICAL_METHOD_REPLY, ICAL_PARTSTAT_DECLINED}, 10},
      {11, {ICAL_METHOD_REPLY, ICAL_PARTSTAT_DELEGATED}, 11},
      {12, {ICAL_METHOD_COUNTER, ICAL_PARTSTAT_NONE}, 12},
  };
  // SCOPED_TRACE labels any failure in the loop with the row's type.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(kMessageTypes.ToIcal(row.type), row.kind);
    EXPECT_EQ(kMessageTypes.ToKvt(row.kind), row.readBack);
  }
  // Type 7 has no row, so writing it gives nothing.
  EXPECT_EQ(kMessageTypes.ToIcal(7), std::nullopt);
  // Reading needs no exact row: a TENTATIVE reply reads as 9, like ACCEPTED, and no method or
  // PUBLISH read as 0, like REQUEST; REFRESH reads as nothing.
  EXPECT_EQ(kMessageTypes.ToKvt({ICAL_METHOD_REPLY, ICAL_PARTSTAT_TENTATIVE}), 9);
  EXPECT_EQ(kMessageTypes.ToKvt({ICAL_METHOD_NONE, ICAL_PARTSTAT_NONE}), 0);
  EXPECT_EQ(kMessageTypes.ToKvt({ICAL_METHOD_PUBLISH, ICAL_PARTSTAT_NONE}), 0);
  EXPECT_EQ(kMessageTypes.ToKvt({ICAL_METHOD_REFRESH, ICAL_PARTSTAT_NONE}), std::nullopt);
}

// Three entry types map one to one onto calendar user types; entry type 0 and GROUP have no
// counterpart.
TEST(MappingTables, EntryTypesBothWays) {
  const std::pair<uint32_t, icalparameter_cutype> rows[] = {
      {2, ICAL_CUTYPE_INDIVIDUAL}, {3, ICAL_CUTYPE_RESOURCE}, {4, ICAL_CUTYPE_ROOM}};
  for (const auto& [entryType, cutype] : rows) {
    EXPECT_EQ(kEntryTypes.ToIcal(entryType), cutype);
    EXPECT_EQ(kEntryTypes.ToKvt(cutype), entryType);
  }
  EXPECT_EQ(kEntryTypes.ToIcal(0), std::nullopt);
  EXPECT_EQ(kEntryTypes.ToKvt(ICAL_CUTYPE_GROUP), std::nullopt);
}

TEST(MappingTables, OptionalFlagAndRoleBothWays) {
  EXPECT_EQ(kOptionalRoles.ToIcal(false), ICAL_ROLE_REQPARTICIPANT);
  EXPECT_EQ(kOptionalRoles.ToIcal(true), ICAL_ROLE_OPTPARTICIPANT);
  // Writing gives only REQ- or OPT-PARTICIPANT, but reading takes any role: CHAIR reads as not
  // optional and NON-PARTICIPANT as optional, so neither comes back as written.
  const std::pair<icalparameter_role, bool> reads[] = {{ICAL_ROLE_REQPARTICIPANT, false},
                                                       {ICAL_ROLE_OPTPARTICIPANT, true},
                                                       {ICAL_ROLE_CHAIR, false},
                                                       {ICAL_ROLE_NONPARTICIPANT, true}};
  for (const auto& [role, optional] : reads) EXPECT_EQ(kOptionalRoles.ToKvt(role), optional);
}

TEST(MappingTables, AttendeeStatusesBothWays) {
  const std::pair<uint32_t, icalparameter_partstat> rows[] = {
      {0, ICAL_PARTSTAT_NEEDSACTION}, {1, ICAL_PARTSTAT_ACCEPTED}, {2, ICAL_PARTSTAT_TENTATIVE}};
  for (const auto& [kind, partstat] : rows) {
    EXPECT_EQ(kAttendeeStatuses.ToIcal(kind), partstat);
    EXPECT_EQ(kAttendeeStatuses.ToKvt(partstat), kind);
  }
  // kTrackingKind has no participation status, and DECLINED reads as no kind.
  EXPECT_EQ(kAttendeeStatuses.ToIcal(kTrackingKind), std::nullopt);
  EXPECT_EQ(kAttendeeStatuses.ToKvt(ICAL_PARTSTAT_DECLINED), std::nullopt);
}

TEST(MappingTables, RepeatUnitsBothWays) {
  const std::pair<uint16_t, icalrecurrencetype_frequency> rows[] = {{0, ICAL_DAILY_RECURRENCE},
                                                                    {1, ICAL_WEEKLY_RECURRENCE},
                                                                    {2, ICAL_MONTHLY_RECURRENCE},
                                                                    {3, ICAL_MONTHLY_RECURRENCE},
                                                                    {4, ICAL_YEARLY_RECURRENCE}};
  // Only writing is checked in the loop, because units 2 and 3 both write MONTHLY and reading can
  // return only one of them.
  for (const auto& [unit, frequency] : rows) EXPECT_EQ(kRepeatUnits.ToIcal(unit), frequency);
  EXPECT_EQ(kRepeatUnits.ToKvt(ICAL_MONTHLY_RECURRENCE), 2);  // BYDAY makes it 3
  // Unit 5 and HOURLY have no counterpart either way.
  EXPECT_EQ(kRepeatUnits.ToIcal(5), std::nullopt);
  EXPECT_EQ(kRepeatUnits.ToKvt(ICAL_HOURLY_RECURRENCE), std::nullopt);
}

TEST(MappingTables, StageOffsetsPerMessageType) {
  // Types share offsets in pairs: 1 and 13 give 0, 5 and 9 give 1, 2 and 12 give 2; only writing
  // is tested, and type 0 has no offset.
  const std::pair<int32_t, uint16_t> rows[] = {{1, 0}, {13, 0}, {5, 1},  {9, 1},
                                               {2, 2}, {12, 2}, {10, 3}, {11, 4}};
  for (const auto& [type, offset] : rows) EXPECT_EQ(kStageOffsets.ToIcal(type), offset);
  EXPECT_EQ(kStageOffsets.ToIcal(0), std::nullopt);
}

}  // namespace
}  // namespace kvt::ical
