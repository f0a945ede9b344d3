#pragma once

// The KVT message types ("KVT_TYPE") and what each is as a meeting notice: one table that the
// notice writer reads from type to letter and the notice reader from letter to type.

#include <cstdint>
#include <string_view>

#include "kvt_format/code_table.h"

namespace kvt {

// Types that a decision names; the others differ only by their row below.
enum MessageType : int32_t {
  kGeneralType = 0,
  kUpdateType = 1,
  kConfirmType = 2,
  kOriginalSenderType = 3,
  kStatusUpdateType = 4,
  kSubjectStartType = 6,  // carries its start in the subject
  kAcceptType = 9,
  kDeclineType = 10,
  kDelegationType = 11,
  kRescheduleType = 12,
  kProposalType = 13,
};

struct MessageTypeRow {
  int32_t type;
  std::string_view noticeType;  // the one-letter "NoticeType"
  uint32_t viewIcon;            // "_ViewIcon"
  bool refOptions;              // "$RefOptions" = "1" is written
  bool toNotice;                // a KVT message of this type can become a notice
};

inline constexpr MessageTypeRow kMessageTypes[] = {
    {kGeneralType, "I", 133, false, true},     {kUpdateType, "U", 33, true, true},
    {kConfirmType, "C", 81, true, true},       {kOriginalSenderType, "L", 133, false, true},
    {kStatusUpdateType, "S", 0, false, false}, {5, "N", 10, true, true},
    {kSubjectStartType, "J", 38, true, true},  {kAcceptType, "A", 83, true, true},
    {kDeclineType, "R", 84, true, true},       {kDelegationType, "D", 84, true, true},
    {kRescheduleType, "T", 39, true, true},    {kProposalType, "P", 83, true, true},
};
// Types without a row of their own (7, 8, above 13) become notices of this row. Read the other
// way, "*" is no row of its own: like every letter that the table lacks, it is type 0.
inline constexpr MessageTypeRow kOtherMessageType = {-1, "*", 83, true, true};

constexpr const MessageTypeRow& MessageTypeFor(int32_t type) {
  return FindRow(kMessageTypes, &MessageTypeRow::type, type, kOtherMessageType);
}

constexpr int32_t MessageTypeOfNotice(std::string_view noticeType) {
  return FindRow(kMessageTypes, &MessageTypeRow::noticeType, noticeType,
                 MessageTypeFor(kGeneralType))
      .type;
}

// Replies take the reference of the notice they answer.
constexpr bool IsReplyType(int32_t type) {
  return type == kAcceptType || type == kDeclineType || type == kRescheduleType ||
         type == kProposalType;
}

// An attendee's answer to a meeting (accepted, declined, delegated, a new time proposed): the
// types that are iTIP's REPLY and COUNTER, spoken by KVT_SENDER rather than by the chair.
constexpr bool IsAnswerType(int32_t type) {
  return type == kAcceptType || type == kDeclineType || type == kDelegationType ||
         type == kRescheduleType;
}

// The notice of these types describes the meeting (invitation, update, the chair's copy): it is
// kept until the meeting has ended, and a chair's tracking attendee goes with it.
constexpr bool DescribesMeeting(int32_t type) {
  return type == kGeneralType || type == kUpdateType || type == kOriginalSenderType;
}

}  // namespace kvt
