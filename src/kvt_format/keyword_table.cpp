/*
 * Holds the 53-row keyword table, indexed by keyword number, with lookups by number and by name
 * and the test for storable value kinds. Unused numbers get a row too, with an empty name, no
 * flags and kind Empty. Any number from 0 to 52 therefore answers every query, even though it
 * names no keyword.
 */
#include "kvt_format/keyword_table.h"

#include <array>

namespace kvt {
namespace {

using enum ValueKind;

// With flags 0, PlaceOfField gives kAllowed for an unnamed number outside an item and kNotInItem
// inside one. Its empty name is never matched by KeywordByName.
constexpr KeywordEntry kUnnamed{"", 0, Empty};

// The position of a row must equal its number in the Keyword enum. Flags are sums of KeywordFlags
// bits: 19 is header field, splittable and length prefixed; 7 is item field, splittable and length
// prefixed; 8 is structural alone.
constexpr std::array<KeywordEntry, kKeywordCount> kKeywordTable{{
    {"KVT_BODYBEGIN", 8, Stamp},                  // 0
    {"KVT_BODYEND", 8, Empty},                    // 1
    {"KVT_TYPE", 8, HeaderNumber},                // 2
    {"KVT_SENDER", 3, Person},                    // 3
    {"KVT_RECIPIENT", 19, Text},                  // 4
    {"KVT_RECIPIENTCALENDAR", 19, Text},          // 5
    kUnnamed,                                     // 6
    {"KVT_CONTINUATION", 11, Text},               // 7
    {"KVT_AUTOMATIC", 16, Empty},                 // 8
    {"KVT_AGENTNAME", 16, Text},                  // 9
    {"KVT_AGENTRECIPIENT", 19, Person},           // 10
    {"KVT_ATTACHMENT", 3, Text},                  // 11
    kUnnamed,                                     // 12
    kUnnamed,                                     // 13
    kUnnamed,                                     // 14
    {"KVT_RESPONSE", 3, Text},                    // 15
    {"KVT_RESPONSE2", 3, Text},                   // 16
    kUnnamed,                                     // 17
    kUnnamed,                                     // 18
    kUnnamed,                                     // 19
    {"KVT_ITEMBEGIN", 8, Empty},                  // 20
    {"KVT_ITEMEND", 8, Empty},                    // 21
    {"KVT_ITEMTYPE", 8, HeaderNumber},            // 22
    {"KVT_EVENTUNIQUEID", 7, UniqueId},           // 23
    {"KVT_SUBJECT", 7, Text},                     // 24
    {"KVT_BODY", 7, Text},                        // 25
    {"KVT_EVENTFLAGS", 4, Empty},                 // 26
    {"KVT_EVENTDATETIME", 4, DateTime},           // 27
    kUnnamed,                                     // 28
    {"KVT_EVENTDURATION", 4, Short},              // 29
    {"KVT_EVENTREPEATDATES", 6, Stamp},           // 30
    {"KVT_EVENTATTENDEE", 7, Person},             // 31
    {"KVT_REPEATALGORITHM", 7, RepeatRule},       // 32
    {"KVT_REPEATCUSTOM", 7, CustomDates},         // 33
    {"KVT_REPEATACTION", 4, RepeatAction},        // 34
    {"KVT_REPEATENTITY", 4, Long},                // 35
    {"KVT_REPEATUNIDS", 7, UnidList},             // 36
    {"KVT_BROADCAST", 7, Text},                   // 37
    {"KVT_CONFIDENTIAL", 7, Text},                // 38
    kUnnamed,                                     // 39
    {"KVT_MSGSTAGE", 4, Short},                   // 40
    {"KVT_MSGORIGINALSENDER", 3, Person},         // 41
    {"KVT_MSGCREATORAPP", 16, CreatorApp},        // 42
    {"KVT_MSGNONDELIVERYCODE", 0, Long},          // 43
    {"KVT_MSGORIGINALTYPE", 0, Long},             // 44
    {"KVT_MSGNONDELIVERYSTRING", 3, Text},        // 45
    {"KVT_MSGNONDELIVERYRECIPIENT", 3, Text},     // 46
    kUnnamed,                                     // 47
    kUnnamed,                                     // 48
    kUnnamed,                                     // 49
    {"KVT_CODEPAGE", 8, CodePage},                // 50
    {"KVT_EVENTUNID", 4, UnidList},               // 51
    {"KVT_APPTUNID", 7, Text},                    // 52
}};

}  // namespace

// at() throws std::out_of_range for a number outside 0 to 52, including a negative one, instead of
// reading past the table.
const KeywordEntry& KeywordInfo(int32_t keyword) { return kKeywordTable.at(keyword); }

std::optional<int32_t> KeywordByName(std::string_view name) {
  // Without this check an empty name would match the first unnamed row and return 6.
  if (name.empty()) return std::nullopt;
  for (int32_t k = 0; k < kKeywordCount; ++k) {
    if (kKeywordTable[k].name == name) return k;
  }
  return std::nullopt;
}

bool IsStorableKind(ValueKind kind) {
  switch (kind) {
    case Empty:
    case Byte:
    case Short:
    case Long:
    case Text:
    case DateTime:
    case UniqueId:
    case Person:
    case RepeatRule:
    case CustomDates:
    case RepeatAction:
    case CreatorApp:
    case UnidList:
      return true;
    // Stamp, HeaderNumber and CodePage land here, as do 9 and any other number cast into
    // ValueKind.
    default:
      return false;
  }
}

}  // namespace kvt
