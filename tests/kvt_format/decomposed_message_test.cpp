/*
 * Tests how decomposed messages and items are built and freed. A message is created in the
 * platform's native code page. Items are added to it through shared references, so an item lives
 * while either the message or its builder holds it. Each field value is stored or refused
 * according to the value kind of its keyword. The tests set the native code page and read reported
 * errors through the platform calls, on the ModelTest fixture.
 */
#include "kvt_format/decomposed_message.h"

#include <gtest/gtest.h>

#include "kvt_format/kvt_text.h"

namespace kvt {
namespace {

using testing::ModelTest;

class DecomposedMessageTest : public ModelTest {};

// The message takes its codePage from the platform's native code page (850 here) when it is
// created, while nativeCodePage stays 0. ReleaseDecomposedMessage also empties the pointer it is
// given.
TEST_F(DecomposedMessageTest, NewMessageIsEmptyInTheNativeCodePage) {
  platform::SetNativeCodePage(850);
  MessagePtr message = NewDecomposedMessage(7);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, 7);
  EXPECT_EQ(message->codePage, 850u);
  EXPECT_EQ(message->nativeCodePage, 0u);
  EXPECT_TRUE(message->fields.empty());
  EXPECT_TRUE(message->items.empty());
  ReleaseDecomposedMessage(message);
  EXPECT_FALSE(message);
}

// Adding the item that already sits at the tail is refused. The use count stays at 2 (the test's
// reference and the message's), the list keeps one item, and exactly one error, {69, 0}, is
// reported.
TEST_F(DecomposedMessageTest, AddingTheTailItemAgainIsALinkInconsistency) {
  MessagePtr message = NewDecomposedMessage(1);
  ItemRef item = NewDecomposedItem(2);
  ASSERT_TRUE(AddItemToMessage(*message, item));
  EXPECT_EQ(item.use_count(), 2);
  EXPECT_FALSE(AddItemToMessage(*message, item));
  EXPECT_EQ(item.use_count(), 2);
  EXPECT_EQ(message->items.size(), 1u);
  EXPECT_EQ(platform::ReportedErrors(), (std::vector<platform::ErrorReport>{{69, 0}}));
}

// Once both builders have let go, the message's list holds each item's only reference, kept in the
// order they were added. Releasing the message then frees them, which the weak pointer sees as
// expiry.
TEST_F(DecomposedMessageTest, BuilderOrderKeepsItemsAliveUntilTheMessageGoes) {
  MessagePtr message = NewDecomposedMessage(1);
  ItemRef first = NewDecomposedItem(1);
  ItemRef second = NewDecomposedItem(3);
  std::weak_ptr<DecomposedItem> watch = first;
  ASSERT_TRUE(AddItemToMessage(*message, first));
  ASSERT_TRUE(AddItemToMessage(*message, second));
  ReleaseItem(first);
  ReleaseItem(second);
  EXPECT_FALSE(first);
  ASSERT_EQ(message->items.size(), 2u);
  EXPECT_EQ(message->items[0]->itemType, 1);  // appended at the tail
  EXPECT_EQ(message->items[1]->itemType, 3);
  EXPECT_EQ(message->items[0].use_count(), 1);
  ReleaseDecomposedMessage(message);
  EXPECT_TRUE(watch.expired());
}

// The reverse order: after the message is released, the builder's reference is the last one, and
// the item's fields can still be read until ReleaseItem drops it.
TEST_F(DecomposedMessageTest, AnItemOutlivesTheMessageWhileItsBuilderHoldsIt) {
  MessagePtr message = NewDecomposedMessage(1);
  ItemRef item = NewDecomposedItem(2);
  ASSERT_TRUE(AddItemField(*item, KVT_SUBJECT, ValueText("Budget")));
  ASSERT_TRUE(AddItemToMessage(*message, item));
  ReleaseDecomposedMessage(message);
  ASSERT_EQ(item.use_count(), 1);
  EXPECT_EQ(std::get<ValueText>(*FindItemField(*item, KVT_SUBJECT)), "Budget");
  std::weak_ptr<DecomposedItem> watch = item;
  ReleaseItem(item);
  EXPECT_TRUE(watch.expired());
}

// Changing the person after each add (a new name, a reset calendar server) leaves the stored
// fields as they were added. FindItemField returns the first field with the keyword, and nullptr
// when the keyword is absent.
TEST_F(DecomposedMessageTest, FieldsAreDeepCopiesFoundInOrder) {
  ItemRef item = NewDecomposedItem(1);
  PersonValue person{"Ann Lee", 1, 2, 3, "cal1", std::nullopt, "agent", std::nullopt, "x"};
  ASSERT_TRUE(AddItemField(*item, KVT_EVENTATTENDEE, person));
  person.name = "Bob Roe";
  ASSERT_TRUE(AddItemField(*item, KVT_EVENTATTENDEE, person));
  person.calendarServer.reset();

  const FieldValue* found = FindItemField(*item, KVT_EVENTATTENDEE);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::get<PersonValue>(*found).name, "Ann Lee");
  EXPECT_EQ(std::get<PersonValue>(*found).calendarServer, "cal1");
  EXPECT_EQ(FindItemField(*item, KVT_SUBJECT), nullptr);
  EXPECT_EQ(item->fields.size(), 2u);
}

// Every case is refused by both the item and the message adders without reporting an error. The
// field stored before stays the only one, and the message gets none. Keywords 53 and -1 lie
// outside the keyword table.
TEST_F(DecomposedMessageTest, FieldsThatCannotBeStoredAreRefusedSilently) {
  MessagePtr message = NewDecomposedMessage(1);
  ItemRef item = NewDecomposedItem(1);
  ASSERT_TRUE(AddItemField(*item, KVT_SUBJECT, ValueText("kept")));
  struct Case {
    int32_t keyword;
    FieldValue value;
  };
  const Case cases[] = {
      {KVT_TYPE, FieldValue{}},                                // kind 1
      {KVT_CODEPAGE, FieldValue{}},                            // kind 15
      {KVT_EVENTREPEATDATES, FieldValue{}},                    // kind 0
      {KVT_BODYBEGIN, FieldValue{}},                           // kind 0
      {KVT_SUBJECT, FieldValue{uint16_t{4}}},                  // not the kind's shape
      {KVT_EVENTDURATION, FieldValue{uint32_t{4}}},            // 16 bits, not 32
      {KVT_REPEATCUSTOM, CustomDates{{DateTimeParts{}}, {}}},  // arrays of unequal length
      {53, ValueText("x")},
      {-1, ValueText("x")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(AddItemField(*item, c.keyword, c.value)) << c.keyword;
    EXPECT_FALSE(AddMessageField(*message, c.keyword, c.value)) << c.keyword;
  }
  EXPECT_EQ(item->fields.size(), 1u);
  EXPECT_TRUE(message->fields.empty());
  EXPECT_TRUE(platform::ReportedErrors().empty());
}

// KVT_AUTOMATIC's kind is Empty, so the field is stored but its text value is dropped for a
// monostate.
TEST_F(DecomposedMessageTest, EmptyKindStoresNothingWhateverTheSource) {
  MessagePtr message = NewDecomposedMessage(1);
  ASSERT_TRUE(AddMessageField(*message, KVT_AUTOMATIC, ValueText("ignored")));
  ASSERT_EQ(message->fields.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(message->fields[0].value));
}

// Each storable kind accepts exactly one FieldValue alternative. The square loop expects true only
// on the diagonal, where a case is checked against its own value. Stamp, HeaderNumber and CodePage
// accept nothing, not even monostate.
TEST_F(DecomposedMessageTest, ValuesMatchTheAlternativeOfTheirKind) {
  struct Case {
    ValueKind kind;
    FieldValue matching;
  };
  const Case cases[] = {
      {ValueKind::Empty, std::monostate{}},      {ValueKind::Byte, uint8_t{1}},
      {ValueKind::Short, uint16_t{1}},           {ValueKind::Long, uint32_t{1}},
      {ValueKind::Text, ValueText()},            {ValueKind::DateTime, DateTimeParts{}},
      {ValueKind::UniqueId, EventUniqueId{}},    {ValueKind::Person, PersonValue{}},
      {ValueKind::RepeatRule, RepeatRule{}},     {ValueKind::CustomDates, CustomDates{}},
      {ValueKind::RepeatAction, RepeatAction{}}, {ValueKind::CreatorApp, CreatorApp{}},
      {ValueKind::UnidList, UnidList{}},
  };
  for (const auto& c : cases) {
    for (const auto& other : cases) {
      EXPECT_EQ(ValueMatchesKind(other.matching, c.kind), &c == &other)
          << static_cast<int>(c.kind) << " with " << other.matching.index();
    }
  }
  for (auto kind : {ValueKind::Stamp, ValueKind::HeaderNumber, ValueKind::CodePage}) {
    EXPECT_FALSE(ValueMatchesKind(std::monostate{}, kind));
  }
}

}  // namespace
}  // namespace kvt
