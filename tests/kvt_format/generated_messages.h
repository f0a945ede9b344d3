#pragma once

// A generated set of decomposed messages for round trips: every value kind the reader takes,
// texts long enough for continuation lines, bars and CR LF inside values, native-code-page
// letters, every item type and up to three items. Deterministic for a seed.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kvt_format/decomposed_message.h"
#include "kvt_format/keyword_table.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt::testing {

class MessageGenerator {
 public:
  explicit MessageGenerator(uint32_t seed) : random_(seed) {}

  // A message as the reader would build it from the text that the writer makes of it.
  MessagePtr Message() {
    auto message = std::make_unique<DecomposedMessage>();
    message->nativeCodePage = platform::NativeCodePage();
    message->codePage = platform::NativeCodePage();
    message->type = static_cast<int32_t>(Below(33));
    message->fields = Fields(/*inItem=*/false);
    const uint32_t itemCount = Below(4);
    for (uint32_t i = 0; i < itemCount; ++i) {
      auto item = std::make_shared<DecomposedItem>();
      item->itemType = static_cast<int32_t>(1 + Below(3));
      item->fields = Fields(/*inItem=*/true);
      message->items.push_front(std::move(item));  // the reader's order: last item first
    }
    return message;
  }

  // A value of the kind, as it reads back from the text the writer makes of it.
  FieldValue Value(int32_t keyword) {
    const bool onOneLine = !HasFlag(keyword, kLengthPrefixed);
    switch (KeywordKind(keyword)) {
      case ValueKind::Empty:
        return std::monostate{};
      case ValueKind::Byte:
        return static_cast<uint8_t>(Below(256));
      case ValueKind::Short:
        return static_cast<uint16_t>(Edge(65535));
      case ValueKind::Long:
        return static_cast<uint32_t>(Edge(4294967295u));
      case ValueKind::Text:
        return Text(onOneLine);
      case ValueKind::DateTime:
        return Date(false);
      case ValueKind::UniqueId:
        return EventUniqueId{Text(onOneLine), Date(true), Date(false)};
      case ValueKind::Person: {
        PersonValue person;
        person.name = Text(onOneLine);
        person.personKind = Below(1000);
        person.personFlags = Below(1u << 20);
        person.entryType = Below(10);
        for (auto* text : {&person.calendarServer, &person.calendarPath, &person.agentName,
                           &person.reference, &person.extraText}) {
          if (Below(2) == 0) *text = Text(onOneLine);
        }
        return person;
      }
      case ValueKind::RepeatRule: {
        RepeatRule rule{Date(false), Date(false)};
        rule.unit = static_cast<uint16_t>(Edge(65535));
        rule.interval = static_cast<uint16_t>(Below(100));
        rule.adjust = Below(2) == 0 ? -1 - static_cast<int32_t>(Below(100))
                                    : static_cast<int32_t>(Below(100));
        rule.how = static_cast<uint16_t>(Below(10));
        rule.count = 1;  // the writer always writes 1
        rule.forUnit = static_cast<uint16_t>(Below(10));
        rule.weekends = static_cast<uint16_t>(Below(4));
        return rule;
      }
      case ValueKind::CustomDates: {
        CustomDates dates;
        for (uint32_t n = 1 + Below(3); n > 0; --n) {
          dates.starts.push_back(Date(false));
          dates.ends.push_back(Date(false));
        }
        return dates;
      }
      case ValueKind::RepeatAction:
        return RepeatAction{static_cast<uint16_t>(Edge(65535)), Date(false)};
      case ValueKind::CreatorApp:
        return CreatorApp{Text(onOneLine), Below(100000)};
      case ValueKind::UnidList: {
        UnidList list;
        for (uint32_t n = Below(3); n > 0; --n) {
          list.ids.push_back({Word(), Word(), Word(), Word()});
        }
        return list;
      }
      default:
        return std::monostate{};
    }
  }

  // Keywords a reader takes as fields: not structural, not a list of ids (which the reader
  // refuses), and inside items only item fields.
  static bool ReadableField(int32_t keyword, bool inItem) {
    const ValueKind kind = KeywordKind(keyword);
    return IsStorableKind(kind) && kind != ValueKind::UnidList && !HasFlag(keyword, kStructural) &&
           (!inItem || HasFlag(keyword, kItemField));
  }

 private:
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }
  uint32_t Word() { return static_cast<uint32_t>(random_()); }

  // Small numbers mostly, the largest one sometimes.
  uint32_t Edge(uint32_t max) { return Below(4) == 0 ? max : Below(1000); }

  std::vector<DecomposedField> Fields(bool inItem) {
    std::vector<DecomposedField> fields;
    // The reader takes "KVT_BODYEND" only after a message-level field.
    for (uint32_t n = inItem ? Below(12) : 1 + Below(11); n > 0; --n) {
      int32_t keyword;
      do keyword = static_cast<int32_t>(Below(kKeywordCount));
      while (!ReadableField(keyword, inItem));
      fields.push_back({keyword, Value(keyword)});
    }
    return fields;
  }

  // Never empty (an empty splittable value writes no line). Bars and ':' anywhere; a value on a
  // line of its own (no length) cannot hold a line end.
  ValueText Text(bool onOneLine) {
    static constexpr const char* kPieces[] = {"Anna", " ", "Berg", "|", ":", "/Sales/Acme",
                                              "\xE9t\xE9", "\r\n", "0|1|2", "Z\xFCrich"};
    const uint32_t length = Below(4) == 0 ? 60 + Below(200) : 1 + Below(30);
    ValueText text;
    while (text.size() < length) {
      std::string piece = kPieces[Below(std::size(kPieces))];
      if (onOneLine && piece == "\r\n") continue;
      text += piece;
    }
    return text;
  }

  // Fields within what the text form carries: two-digit day, month, hour and minute, a
  // four-digit year, and a second only where it is written.
  DateTimeParts Date(bool withSeconds) {
    DateTimeParts parts;
    parts.year = static_cast<uint16_t>(1990 + Below(110));
    parts.month = static_cast<uint8_t>(1 + Below(12));
    parts.day = static_cast<uint8_t>(1 + Below(31));
    parts.hour = static_cast<uint8_t>(Below(24));
    parts.minute = static_cast<uint8_t>(Below(60));
    parts.second = withSeconds ? static_cast<uint8_t>(Below(60)) : 0;
    return parts;
  }

  std::mt19937 random_;
};

// The first difference between two messages' contents (type, code page, fields, items), or
// the empty text when there is none.
inline std::string FirstDifference(const DecomposedMessage& a, const DecomposedMessage& b) {
  auto compareFields = [](const std::vector<DecomposedField>& x,
                          const std::vector<DecomposedField>& y,
                          const std::string& where) -> std::string {
    if (x.size() != y.size()) {
      return where + ": " + std::to_string(x.size()) + " fields against " +
             std::to_string(y.size());
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i].keyword != y[i].keyword || !(x[i].value == y[i].value)) {
        return where + "[" + std::to_string(i) + "] (keyword " + std::to_string(x[i].keyword) +
               ") differs";
      }
    }
    return "";
  };
  if (a.type != b.type) return "type differs";
  if (a.codePage != b.codePage) return "code page differs";
  if (auto d = compareFields(a.fields, b.fields, "fields"); !d.empty()) return d;
  if (a.items.size() != b.items.size()) return "number of items differs";
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const std::string where = "items[" + std::to_string(i) + "]";
    if (a.items[i]->itemType != b.items[i]->itemType) return where + " type differs";
    if (auto d = compareFields(a.items[i]->fields, b.items[i]->fields, where); !d.empty()) {
      return d;
    }
  }
  return "";
}

// A test over the generated set, with the native code page and the seed as parameters.
class GeneratedMessageTest : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {
 protected:
  void SetUp() override {
    platform::ResetPlatform();
    platform::SetNativeCodePage(std::get<0>(GetParam()));
  }
  MessagePtr Generated() { return MessageGenerator(std::get<1>(GetParam())).Message(); }
};

// Names a row of the generated set by its code page and seed: "code_page_932_seed_17".
struct GeneratedRowName {
  std::string operator()(
      const ::testing::TestParamInfo<std::tuple<uint32_t, uint32_t>>& info) const {
    return "code_page_" + std::to_string(std::get<0>(info.param)) + "_seed_" +
           std::to_string(std::get<1>(info.param));
  }
};

}  // namespace kvt::testing
