#include "kvt_format/value_codec.h"

#include <array>

#include "kvt_format/code_page.h"
#include "kvt_format/decimal_text.h"
#include "kvt_format/kvt_tokenizer.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

using platform::FormatBounded;

// ---- Writing

void AppendUnsigned(std::string& out, uint32_t number) { AppendDecimal(out, number); }

// The decimal text of a number value held as Number.
template <typename Number>
std::string UnsignedText(const FieldValue& value) {
  std::string out;
  AppendUnsigned(out, std::get<Number>(value));
  return out;
}

bool FitsKvtDateTime(const DateTimeParts& parts) {
  return parts.year <= 9999 && parts.month <= 99 && parts.day <= 99 && parts.hour <= 99 &&
         parts.minute <= 99 && parts.second <= 99;
}

// "DDMMYYYY99" of a date-time that fits.
void AppendKvtDate(std::string& out, const DateTimeParts& parts) {
  AppendDecimal(out, parts.day, 2);
  AppendDecimal(out, parts.month, 2);
  AppendDecimal(out, parts.year, 4);
  out += "99";
}

// "DDMMYYYY99HHMM" of a date-time that fits.
bool AppendKvtDateTime(std::string& out, const DateTimeParts& parts) {
  if (!FitsKvtDateTime(parts)) return false;
  AppendKvtDate(out, parts);
  AppendDecimal(out, parts.hour, 2);
  AppendDecimal(out, parts.minute, 2);
  return true;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '|' || c == kEscape) out.push_back(kEscape);
    out.push_back(c);
  }
}

std::optional<std::string> FormatUniqueId(EventUniqueId& id) {
  platform::AdjustDateTimeParts(id.created);
  platform::AdjustDateTimeParts(id.firstStart);
  if (!FitsKvtDateTime(id.created) || !FitsKvtDateTime(id.firstStart)) return std::nullopt;
  std::string out = EscapeBars(id.chair);
  out += '|';
  AppendKvtDate(out, id.created);
  out += '|';
  AppendDecimal(out, id.created.hour, 2);
  AppendDecimal(out, id.created.minute, 2);
  AppendDecimal(out, id.created.second, 2);
  out += "0000|";
  AppendKvtDateTime(out, id.firstStart);
  return out;
}

std::string FormatPerson(const PersonValue& person) {
  std::string out = EscapeBars(person.name);
  for (uint32_t number : {person.personKind, person.personFlags, person.entryType}) {
    out += '|';
    AppendUnsigned(out, number);
  }
  out += '|';
  for (const auto* text : {&person.calendarServer, &person.calendarPath, &person.agentName,
                           &person.reference, &person.extraText}) {
    if (*text) AppendEscaped(out, **text);
    out += '|';
  }
  return out;
}

std::optional<std::string> FormatRepeatRule(RepeatRule& rule) {
  rule.count = 1;
  std::string out;
  if (!AppendKvtDateTime(out, rule.start)) return std::nullopt;
  out += '|';
  if (!AppendKvtDateTime(out, rule.until)) return std::nullopt;
  for (uint32_t number :
       {uint32_t{rule.how}, uint32_t{rule.count}, uint32_t{rule.forUnit}, uint32_t{rule.weekends},
        uint32_t{rule.unit}, uint32_t{rule.interval}, static_cast<uint32_t>(rule.adjust)}) {
    out += '|';
    AppendUnsigned(out, number);
  }
  return out;
}

std::optional<std::string> FormatCustomDates(const CustomDates& dates) {
  if (dates.starts.size() != dates.ends.size()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < dates.starts.size(); ++i) {
    if (i > 0) out += '|';
    if (!AppendKvtDateTime(out, dates.starts[i])) return std::nullopt;
    out += '|';
    if (!AppendKvtDateTime(out, dates.ends[i])) return std::nullopt;
  }
  return out;
}

std::optional<std::string> FormatRepeatAction(const RepeatAction& action) {
  std::string out;
  AppendUnsigned(out, action.action);
  out += '|';
  if (!AppendKvtDateTime(out, action.date)) return std::nullopt;
  return out;
}

std::string FormatCreatorApp(const CreatorApp& creator) {
  std::string out = EscapeBars(creator.application);
  out += '|';
  AppendUnsigned(out, creator.number);
  return out;
}

std::string FormatUnidList(const UnidList& list) {
  std::string out;
  std::array<char, 40> buffer{};
  for (std::size_t i = 0; i < list.ids.size(); ++i) {
    if (i > 0) out += '|';
    const Unid& id = list.ids[i];
    out.append(buffer.data(), FormatBounded(buffer.data(), buffer.size(), "OF%08X:%08X-ON%08X:%08X",
                                            id[1], id[0], id[3], id[2]));
  }
  return out;
}

// ---- Reading

// Sub-fields of a composite value, counted so that a failure can say which one is missing.
class SubFieldReader {
 public:
  SubFieldReader(const DecomposedMessage& message, std::string_view text, std::string* why)
      : message_(message), tokens_(text), why_(why) {}

  std::optional<std::string_view> Optional() {
    auto token = tokens_.Next("|");
    if (token) ++taken_;
    return token;
  }
  std::optional<std::string_view> Required() {
    auto token = Optional();
    if (!token) Fail("sub-field " + std::to_string(taken_ + 1) + " is missing");
    return token;
  }
  int Taken() const { return taken_; }

  std::optional<std::string> Text(std::string_view text) {
    auto converted = ConvertFromMessage(message_, text);
    if (!converted) {
      Fail("a text cannot be converted from code page " + std::to_string(message_.codePage) +
           " to " + std::to_string(message_.nativeCodePage));
    }
    return converted;
  }

  void Fail(std::string reason) {
    if (why_ != nullptr && why_->empty()) *why_ = std::move(reason);
  }

 private:
  const DecomposedMessage& message_;
  KvtTokenizer tokens_;
  std::string* why_;
  int taken_ = 0;
};

uint16_t Low16(std::string_view text) {
  return static_cast<uint16_t>(platform::ParseLong(text));
}

std::optional<FieldValue> ParseUniqueId(SubFieldReader& fields) {
  auto chair = fields.Required();
  if (!chair) return std::nullopt;
  auto createdDate = fields.Required();
  if (!createdDate) return std::nullopt;
  auto createdTime = fields.Required();
  if (!createdTime) return std::nullopt;
  auto firstStart = fields.Required();
  if (!firstStart) return std::nullopt;
  EventUniqueId id;
  auto name = fields.Text(*chair);
  if (!name) return std::nullopt;
  id.chair = std::move(*name);
  id.created = ParseKvtDateTime(std::string(*createdDate) += *createdTime, true);
  id.firstStart = ParseKvtDateTime(*firstStart, false);
  return id;
}

std::optional<FieldValue> ParsePerson(SubFieldReader& fields) {
  std::array<std::string_view, 9> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The name, the three numbers and two texts are required; the last three texts may be
    // missing.
    auto token = i < 6 ? fields.Required() : fields.Optional();
    if (!token) {
      if (i < 6) return std::nullopt;
      break;
    }
    parts[i] = *token;
  }
  PersonValue person;
  auto name = fields.Text(parts[0]);
  if (!name) return std::nullopt;
  person.name = std::move(*name);
  person.personKind = platform::ParseUnsignedLong(parts[1]);
  person.personFlags = platform::ParseUnsignedLong(parts[2]);
  person.entryType = platform::ParseUnsignedLong(parts[3]);
  std::array texts{&person.calendarServer, &person.calendarPath, &person.agentName,
                   &person.reference, &person.extraText};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (parts[4 + i].empty()) continue;
    auto text = fields.Text(parts[4 + i]);
    if (!text) return std::nullopt;
    *texts[i] = std::move(*text);
  }
  return person;
}

std::optional<FieldValue> ParseRepeatRule(SubFieldReader& fields) {
  std::array<std::string_view, 9> parts{};
  for (auto& part : parts) {
    auto token = fields.Required();
    if (!token) return std::nullopt;
    part = *token;
  }
  RepeatRule rule;
  rule.start = ParseKvtDateTime(parts[0], false);
  rule.until = ParseKvtDateTime(parts[1], false);
  rule.how = Low16(parts[2]);
  rule.count = Low16(parts[3]);
  rule.forUnit = Low16(parts[4]);
  rule.weekends = Low16(parts[5]);
  rule.unit = Low16(parts[6]);
  rule.interval = Low16(parts[7]);
  // Written as an unsigned number, so read as one: a negative adjustment comes back as it was.
  rule.adjust = static_cast<int32_t>(platform::ParseUnsignedLong(parts[8]));
  return rule;
}

std::optional<FieldValue> ParseCustomDates(SubFieldReader& fields) {
  CustomDates dates;
  auto start = fields.Required();
  if (!start) return std::nullopt;
  while (start) {
    auto end = fields.Required();
    if (!end) return std::nullopt;
    dates.starts.push_back(ParseKvtDateTime(*start, false));
    dates.ends.push_back(ParseKvtDateTime(*end, false));
    start = fields.Optional();
  }
  return dates;
}

std::optional<FieldValue> ParseRepeatAction(SubFieldReader& fields) {
  auto action = fields.Required();
  if (!action) return std::nullopt;
  auto date = fields.Required();
  if (!date) return std::nullopt;
  return RepeatAction{Low16(*action), ParseKvtDateTime(*date, false)};
}

std::optional<FieldValue> ParseCreatorApp(SubFieldReader& fields) {
  auto application = fields.Required();
  if (!application) return std::nullopt;
  auto number = fields.Optional();
  auto text = fields.Text(*application);
  if (!text) return std::nullopt;
  return CreatorApp{std::move(*text), number ? platform::ParseUnsignedLong(*number) : 2u};
}

// The two digits at text[at] as 10 * first + second, kept in 8 bits; 0 when not both there.
uint8_t TwoDigits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return 0;
  return static_cast<uint8_t>(10 * (text[at] - '0') + (text[at + 1] - '0'));
}

}  // namespace

std::string EscapeBars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

std::optional<std::string> FormatKvtDateTime(const DateTimeParts& parts) {
  std::string out;
  if (!AppendKvtDateTime(out, parts)) return std::nullopt;
  return out;
}

DateTimeParts ParseKvtDateTime(std::string_view text, bool withSeconds) {
  DateTimeParts parts;
  parts.day = TwoDigits(text, 0);
  parts.month = TwoDigits(text, 2);
  if (text.size() >= 8) {
    parts.year = static_cast<uint16_t>(100 * (10 * (text[4] - '0') + (text[5] - '0')) +
                                       10 * (text[6] - '0') + (text[7] - '0'));
  }
  parts.hour = TwoDigits(text, 10);
  parts.minute = TwoDigits(text, 12);
  if (withSeconds) parts.second = TwoDigits(text, 14);
  return parts;
}

std::optional<std::string> FormatKvtValue(ValueKind kind, FieldValue& value) {
  if (!ValueMatchesKind(value, kind)) return std::nullopt;
  switch (kind) {
    case ValueKind::Empty:
      return std::string();
    case ValueKind::Byte:
      return UnsignedText<uint8_t>(value);
    case ValueKind::Short:
      return UnsignedText<uint16_t>(value);
    case ValueKind::Long:
      return UnsignedText<uint32_t>(value);
    case ValueKind::Text:
      return std::get<std::string>(value);
    case ValueKind::DateTime: {
      auto& parts = std::get<DateTimeParts>(value);
      platform::AdjustDateTimeParts(parts);
      return FormatKvtDateTime(parts);
    }
    case ValueKind::UniqueId:
      return FormatUniqueId(std::get<EventUniqueId>(value));
    case ValueKind::Person:
      return FormatPerson(std::get<PersonValue>(value));
    case ValueKind::RepeatRule:
      return FormatRepeatRule(std::get<RepeatRule>(value));
    case ValueKind::CustomDates:
      return FormatCustomDates(std::get<CustomDates>(value));
    case ValueKind::RepeatAction:
      return FormatRepeatAction(std::get<RepeatAction>(value));
    case ValueKind::CreatorApp:
      return FormatCreatorApp(std::get<CreatorApp>(value));
    case ValueKind::UnidList:
      return FormatUnidList(std::get<UnidList>(value));
    default:
      return std::nullopt;
  }
}

std::optional<FieldValue> ParseKvtValue(const DecomposedMessage& message, ValueKind kind,
                                        std::string_view text, std::string* why) {
  SubFieldReader fields(message, text, why);
  switch (kind) {
    case ValueKind::Stamp:
      if (text == kKvtStamp) return FieldValue{};
      fields.Fail("the value must be \"" + std::string(kKvtStamp) + "\"");
      return std::nullopt;
    case ValueKind::Empty:
      if (text.empty()) return FieldValue{};
      fields.Fail("the value must be empty");
      return std::nullopt;
    case ValueKind::Byte:
      return FieldValue{platform::ParseByte(text)};
    case ValueKind::Short:
      return FieldValue{Low16(text)};
    case ValueKind::Long:
      return FieldValue{platform::ParseUnsignedLong(text)};
    case ValueKind::Text: {
      auto converted = fields.Text(text);
      if (!converted) return std::nullopt;
      return FieldValue{std::move(*converted)};
    }
    case ValueKind::DateTime:
      return FieldValue{ParseKvtDateTime(text, false)};
    case ValueKind::UniqueId:
      return ParseUniqueId(fields);
    case ValueKind::Person:
      return ParsePerson(fields);
    case ValueKind::RepeatRule:
      return ParseRepeatRule(fields);
    case ValueKind::CustomDates:
      return ParseCustomDates(fields);
    case ValueKind::RepeatAction:
      return ParseRepeatAction(fields);
    case ValueKind::CreatorApp:
      return ParseCreatorApp(fields);
    default:
      fields.Fail("values of this kind cannot be read");
      return std::nullopt;
  }
}

}  // namespace kvt
