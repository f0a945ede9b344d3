// The notice writing driver: the items that make a note a notice, the NoticeType table, item
// types, the reply's reference and the failure lines.

#include <algorithm>
#include <string>

#include "host_access/identifier_text.h"
#include "kvt_to_notice/notice_out_fixture.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

using Names = std::vector<std::string>;
using Json = nlohmann::json;

// An empty subclass, so that the TEST_F cases below are grouped under their own suite name.
class NoticeWriterTest : public NoticeOutTest {};

// One row: the message type given to NewDecomposedMessage, the NoticeType letter and _ViewIcon
// number expected for it, and whether $RefOptions must be present.
struct NoticeTypeCase {
  int32_t type;
  const char* letter;
  int viewIcon;
  bool refOptions;
};

class NoticeTypeTest : public NoticeOutTest,
                       public ::testing::WithParamInterface<NoticeTypeCase> {};

// Each row runs the whole writer on a message with no fields and no items, so only the type
// decides the items checked.
TEST_P(NoticeTypeTest, WritesLetterIconAndRefOptions) {
  const NoticeTypeCase& c = GetParam();
  MessagePtr message = NewDecomposedMessage(c.type);
  ASSERT_TRUE(WriteMessage(*message));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("NoticeType"), c.letter);
  EXPECT_EQ(view.Value("_ViewIcon"), c.viewIcon);
  EXPECT_EQ(view.Has("$RefOptions"), c.refOptions);
  // When $RefOptions is present, its value is the text "1".
  if (c.refOptions) {
    EXPECT_EQ(view.Value("$RefOptions"), "1");
  }
}

// Types 7, 8, 14 and 32 all expect "*" and icon 83. Type 4 is not a row because the writer refuses
// it, as the test below shows. The generator must give names of letters, digits and underscores
// only, so "*" becomes "other": row 7 is "type_7_other" and row 0 is "type_0_I". The type number
// keeps the "other" rows apart.
INSTANTIATE_TEST_SUITE_P(
    EveryMessageType, NoticeTypeTest,
    ::testing::Values(NoticeTypeCase{0, "I", 133, false}, NoticeTypeCase{1, "U", 33, true},
                      NoticeTypeCase{2, "C", 81, true}, NoticeTypeCase{3, "L", 133, false},
                      NoticeTypeCase{5, "N", 10, true}, NoticeTypeCase{6, "J", 38, true},
                      NoticeTypeCase{7, "*", 83, true}, NoticeTypeCase{8, "*", 83, true},
                      NoticeTypeCase{9, "A", 83, true}, NoticeTypeCase{10, "R", 84, true},
                      NoticeTypeCase{11, "D", 84, true}, NoticeTypeCase{12, "T", 39, true},
                      NoticeTypeCase{13, "P", 83, true}, NoticeTypeCase{14, "*", 83, true},
                      NoticeTypeCase{32, "*", 83, true}),
    [](const auto& info) {  // "*" is the letter of the types without a row of their own
      const std::string letter = info.param.letter;
      return "type_" + std::to_string(info.param.type) + "_" + (letter == "*" ? "other" : letter);
    });

// Names() gives the items in the order they were written, so this also fixes that order.
// AppointmentType is the text "3", and Broadcast is present but empty.
TEST_F(NoticeWriterTest, EmptyInvitationWritesTheNoticeItemsInOrder) {
  MessagePtr message = NewDecomposedMessage(0);
  ASSERT_TRUE(WriteMessage(*message));
  const NoticeView view = View();
  EXPECT_EQ(view.Names(),
            (Names{"Form", "AppointmentType", "NoticeType", "_ViewIcon", "Broadcast"}));
  EXPECT_EQ(view.Value("Form"), "Notice");
  EXPECT_EQ(view.Value("AppointmentType"), "3");
  EXPECT_EQ(view.Value("Broadcast"), "");
}

// The refusal comes after Form and AppointmentType are written and before NoticeType, and those
// two items stay in the note.
TEST_F(NoticeWriterTest, TypeFourIsRefusedAfterTheFormItems) {
  MessagePtr message = NewDecomposedMessage(4);
  EXPECT_FALSE(WriteMessage(*message));
  EXPECT_EQ(View().Names(), (Names{"Form", "AppointmentType"}));
}

// itemTypes are added to the message in order, each item with no fields; itemType is the ItemType
// text expected in the note.
struct ItemTypeCase {
  const char* name;
  std::vector<int32_t> itemTypes;
  const char* itemType;
};

class LastItemTypeTest : public NoticeOutTest,
                         public ::testing::WithParamInterface<ItemTypeCase> {};

// The rows show that the item added last decides ItemType. Type 1 gives "0", 2 gives "1" and 3
// gives "99"; {2, 3} ends at "99" and {3, 2} ends at "1".
TEST_P(LastItemTypeTest, Remains) {
  MessagePtr message = NewDecomposedMessage(0);
  for (int32_t itemType : GetParam().itemTypes) AddItem(*message, itemType, {});
  ASSERT_TRUE(WriteMessage(*message));
  EXPECT_EQ(View().Value("ItemType"), GetParam().itemType);
}

INSTANTIATE_TEST_SUITE_P(ItemTypes, LastItemTypeTest,
                         ::testing::Values(ItemTypeCase{"type 1", {1}, "0"},
                                           ItemTypeCase{"type 2", {2}, "1"},
                                           ItemTypeCase{"type 3", {3}, "99"},
                                           ItemTypeCase{"types 2 then 3", {2, 3}, "99"},
                                           ItemTypeCase{"types 3 then 2", {3, 2}, "1"}),
                         RowName());

// A reply of type 9 whose only item field is a body has no attendee to take a reference from, yet
// it still gets exactly one $REF entry.
TEST_F(NoticeWriterTest, ReplyWithoutReferenceGetsAnAllZeroRef) {
  MessagePtr message = NewDecomposedMessage(9);
  AddItem(*message, 1, {{KVT_BODY, ValueText("Workshop")}});
  ASSERT_TRUE(WriteMessage(*message));
  EXPECT_EQ(View().Values("$REF"), std::vector{Json::array({"00000000000000000000000000000000"})});
}

// The attendee of kind 4 has a name of the form "z:velto tracking#:" plus 32 characters. The text
// after that prefix comes back upper-cased as the single $REF, and this attendee is not listed in
// RequiredAttendees.
TEST_F(NoticeWriterTest, ReplyRefersToTheNoticeOfItsTrackingAttendee) {
  const std::string answered = "00258ec900376f6800258ed000342f60";
  MessagePtr message = NewDecomposedMessage(10);
  AddItem(*message, 1, {{KVT_EVENTATTENDEE, Person("z:velto tracking#:" + answered, 4)}});
  ASSERT_TRUE(WriteMessage(*message));
  const NoticeView view = View();
  EXPECT_EQ(view.Values("$REF"), std::vector{Json::array({"00258EC900376F6800258ED000342F60"})});
  EXPECT_FALSE(view.Has("RequiredAttendees"));
}

// The first attendee passes a reference as the fourth argument of Person, and writing it puts that
// reference into $REF. The tracking attendee written after it adds no second entry, so $REF holds
// only the first attendee's reference.
TEST_F(NoticeWriterTest, ReplyWhoseFieldsAppendedARefGetsNoSecond) {
  const std::string reference = "00258EC900376F6800258ED000342F60";
  MessagePtr message = NewDecomposedMessage(9);
  AddItem(*message, 1,
          {{KVT_EVENTATTENDEE, Person("Anna Berg/Sales/Acme", 1, 2, reference)},
           {KVT_EVENTATTENDEE, Person("z:velto tracking#:ffffffff", 4)}});
  ASSERT_TRUE(WriteMessage(*message));
  EXPECT_EQ(View().Values("$REF"), std::vector{Json::array({reference})});
}

// inItem picks where the too-long person goes, as an item's attendee or as the message's sender;
// logged says whether the error line must appear once.
struct FieldFailureCase {
  const char* name;
  bool inItem;
  bool logged;
  const char* keyword;  // what the failure names
};

class FieldFailureTest : public NoticeOutTest,
                         public ::testing::WithParamInterface<FieldFailureCase> {};

// A 300-character name is expected to make KvtInvitationAddField fail in both places. The log is
// cleared first, so its first line must be the writer's opening line for message type 9.
TEST_P(FieldFailureTest, OnlyAMessageLevelFieldFailureIsLogged) {
  const FieldFailureCase& c = GetParam();
  const std::string tooLong(300, 'x');
  platform::ClearServerLog();
  MessagePtr message = NewDecomposedMessage(9);
  if (c.inItem) {
    AddItem(*message, 1, {{KVT_EVENTATTENDEE, Person(tooLong)}});
  } else {
    ASSERT_TRUE(AddMessageField(*message, KVT_SENDER, Person(tooLong)));
  }
  EXPECT_FALSE(WriteMessage(*message));
  const auto log = Log();
  EXPECT_EQ(log.front(),
            "PXMTA: Kalvero Conversion processing message with MsgType field value of 9");
  // The error line is counted, not just searched for, so a message-level failure must log it
  // exactly once and an item-level failure must not log it at all.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "PXMTA: Kalvero Conversion error detected in KvtInvitationAddField"),
            c.logged ? 1 : 0);
  EXPECT_FALSE(View().Has("$REF")) << "a failed message gets no reference";

  // Either way the failure names the step and the keyword; a built message has no lines.
  EXPECT_EQ(failure_.step, "KvtInvitationAddField");
  EXPECT_EQ(failure_.subject, c.keyword);
  EXPECT_EQ(failure_.line, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Places, FieldFailureTest,
    ::testing::Values(FieldFailureCase{"message field", false, true, "KVT_SENDER"},
                      FieldFailureCase{"item field", true, false, "KVT_EVENTATTENDEE"}),
    RowName());

}  // namespace
}  // namespace kvt::testing
