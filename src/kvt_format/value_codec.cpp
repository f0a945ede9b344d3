#include "kvt_format/value_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <span>

#include "kvt_format/byte_search.h"
#include "kvt_format/code_page.h"
#include "kvt_format/decimal_text.h"
#include "kvt_format/escape.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

using platform::FormatBounded;

// ---- Writing

void AppendUnsigned(std::string& out, uint32_t number) { AppendDecimal(out, number); }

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
  // Most texts hold neither a bar nor an ESC: they are appended in one piece.
  std::size_t from = 0;
  for (std::size_t at = FindEither(text, 0, '|', kEscape); at < text.size();
       at = FindEither(text, at + 1, '|', kEscape)) {
    out.append(text.substr(from, at - from));
    out.push_back(kEscape);
    from = at;
  }
  out.append(text.substr(from));
}

bool AppendUniqueId(std::string& out, EventUniqueId& id) {
  platform::AdjustDateTimeParts(id.created);
  platform::AdjustDateTimeParts(id.firstStart);
  if (!FitsKvtDateTime(id.created) || !FitsKvtDateTime(id.firstStart)) return false;
  AppendEscaped(out, id.chair);
  out += '|';
  AppendKvtDate(out, id.created);
  out += '|';
  AppendDecimal(out, id.created.hour, 2);
  AppendDecimal(out, id.created.minute, 2);
  AppendDecimal(out, id.created.second, 2);
  out += "0000|";
  AppendKvtDateTime(out, id.firstStart);
  return true;
}

void AppendPerson(std::string& out, const PersonValue& person) {
  AppendEscaped(out, person.name);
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
}

bool AppendRepeatRule(std::string& out, RepeatRule& rule) {
  rule.count = 1;
  if (!AppendKvtDateTime(out, rule.start)) return false;
  out += '|';
  if (!AppendKvtDateTime(out, rule.until)) return false;
  for (uint32_t number :
       {uint32_t{rule.how}, uint32_t{rule.count}, uint32_t{rule.forUnit}, uint32_t{rule.weekends},
        uint32_t{rule.unit}, uint32_t{rule.interval}, static_cast<uint32_t>(rule.adjust)}) {
    out += '|';
    AppendUnsigned(out, number);
  }
  return true;
}

bool AppendCustomDates(std::string& out, const CustomDates& dates) {
  if (dates.starts.size() != dates.ends.size()) return false;
  for (std::size_t i = 0; i < dates.starts.size(); ++i) {
    if (i > 0) out += '|';
    if (!AppendKvtDateTime(out, dates.starts[i])) return false;
    out += '|';
    if (!AppendKvtDateTime(out, dates.ends[i])) return false;
  }
  return true;
}

bool AppendRepeatAction(std::string& out, const RepeatAction& action) {
  AppendUnsigned(out, action.action);
  out += '|';
  return AppendKvtDateTime(out, action.date);
}

void AppendCreatorApp(std::string& out, const CreatorApp& creator) {
  AppendEscaped(out, creator.application);
  out += '|';
  AppendUnsigned(out, creator.number);
}

void AppendUnidList(std::string& out, const UnidList& list) {
  std::array<char, 40> buffer{};
  for (std::size_t i = 0; i < list.ids.size(); ++i) {
    if (i > 0) out += '|';
    const Unid& id = list.ids[i];
    out.append(buffer.data(), FormatBounded(buffer.data(), buffer.size(), "OF%08X:%08X-ON%08X:%08X",
                                            id[1], id[0], id[3], id[2]));
  }
}

// ---- Reading

// The first bar at or after from that no ESC protects, or text.size(). An ESC protects the byte
// after it; an ESC that is the last byte protects nothing. stops finds ESC and bar bytes.
std::size_t NextUnprotectedBar(ByteStops& stops, std::string_view text, std::size_t from) {
  const std::size_t size = text.size();
  std::size_t stop = stops.NextFrom(from);
  while (stop < size && text[stop] == kEscape) stop = stops.NextFrom(std::min(stop + 2, size));
  return stop;
}

// Splits up to parts.size() sub-fields off the front of a value, as that many calls of
// SubFieldReader::Optional would; the count taken.
std::size_t SplitSubFieldsWithEscapes(std::string_view text, std::span<std::string_view> parts) {
  ByteStops stops(text, kEscape, '|');
  const std::size_t size = text.size();
  std::size_t begin = 0;
  std::size_t count = 0;
  while (count < parts.size()) {
    const std::size_t stop = NextUnprotectedBar(stops, text, begin);
    if (stop >= size) {
      parts[count++] = text.substr(begin);
      break;
    }
    parts[count++] = text.substr(begin, stop - begin);
    begin = stop + 1;
  }
  return count;
}

// The same, with every bar of a sixteen-byte block taken from one mask; a value holding an
// ESC, which is rare, goes the way above. *escaped tells which way was taken.
std::size_t SplitSubFields(std::string_view text, std::span<std::string_view> parts,
                           bool* escaped) {
  *escaped = false;
  constexpr std::size_t kBlock = 16;
  const std::size_t size = text.size();
  if (size >= kBlock && !parts.empty()) {
    const char* const data = text.data();
    const char* begin = data;
    std::string_view* const first = parts.data();
    std::string_view* const last = first + parts.size();
    std::string_view* out = first;
    // Full blocks, then the text's last sixteen bytes with those already looked at masked off.
    std::size_t base = 0;
    uint32_t fresh = 0xFFFF;
    for (;;) {
      if ((BlockMask(data + base, kEscape) & fresh) != 0) break;
      const uint32_t bars = BlockMask(data + base, '|');
      for (uint32_t left = bars & fresh; left != 0; left &= left - 1) {
        const char* const stop = data + base + static_cast<std::size_t>(std::countr_zero(left));
        *out++ = std::string_view(begin, static_cast<std::size_t>(stop - begin));
        begin = stop + 1;
        if (out == last) return parts.size();
      }
      if (base + kBlock >= size) {
        *out++ = std::string_view(begin, static_cast<std::size_t>(data + size - begin));
        return static_cast<std::size_t>(out - first);
      }
      base += kBlock;
      if (base + kBlock > size) {
        fresh = ~uint32_t{0} << (base - (size - kBlock));
        base = size - kBlock;
      }
    }
  }
  *escaped = text.find(kEscape) != std::string_view::npos;
  return SplitSubFieldsWithEscapes(text, parts);
}

// Sub-fields of a composite value, counted so that a failure can say which one is missing.
// Bars and ESC bytes are found sixteen bytes at a time, once for the whole value.
class SubFieldReader {
 public:
  SubFieldReader(const DecomposedMessage& message, std::string_view text, std::string* why)
      : message_(message),
        text_(text),
        stops_(text, kEscape, '|'),
        why_(why),
        allocator_(TextAllocator(message)),
        converted_(NeedsConversion(message)) {}

  // Up to the next bar that no ESC protects; none once the value is used up.
  std::optional<std::string_view> Optional() {
    if (finished_) return std::nullopt;
    ++taken_;
    const std::size_t begin = position_;
    const std::size_t stop = NextUnprotectedBar(stops_, text_, begin);
    if (stop >= text_.size()) {
      finished_ = true;
      return text_.substr(begin);
    }
    position_ = stop + 1;
    return text_.substr(begin, stop - begin);
  }
  std::optional<std::string_view> Required() {
    auto token = Optional();
    if (!token) Fail("sub-field " + std::to_string(taken_ + 1) + " is missing");
    return token;
  }
  int Taken() const { return taken_; }
  // Takes the sub-fields of parts at once; false, saying which is missing, when fewer than
  // required are there. Parts past the last one found are empty.
  bool TakeParts(std::span<std::string_view> parts, std::size_t required) {
    const std::size_t count = SplitSubFields(text_, parts, &escaped_);
    if (count < required) {
      Fail("sub-field " + std::to_string(count + 1) + " is missing");
      return false;
    }
    std::fill(parts.begin() + static_cast<std::ptrdiff_t>(count), parts.end(), std::string_view());
    return true;
  }

  // A text of the value, made where the message keeps its texts; one of the parts taken from
  // a value without ESC needs no search for one.
  bool Text(std::string_view text, ValueText& out) {
    if (plain()) {
      out.assign(text);
      return true;
    }
    if (ConvertFromMessage(message_, text, out)) return true;
    Fail("a text cannot be converted from code page " + std::to_string(message_.codePage) +
         " to " + std::to_string(message_.nativeCodePage));
    return false;
  }

  // An empty text kept where the message keeps its texts.
  ValueText NewText() const { return ValueText(allocator_); }
  // The same for an optional text, made in place; plain when no ESC or conversion is involved.
  bool Text(std::string_view text, std::optional<ValueText>& out) {
    if (plain()) {
      out.emplace(text, allocator_);
      return true;
    }
    return Text(text, out.emplace(allocator_));
  }

  void Fail(std::string reason) {
    if (why_ != nullptr && why_->empty()) *why_ = std::move(reason);
  }

 private:
  // Whether texts of the value are taken as they stand: no ESC in it and no conversion.
  bool plain() const { return !escaped_ && !converted_; }

  const DecomposedMessage& message_;
  std::string_view text_;
  ByteStops stops_;
  std::size_t position_ = 0;
  bool finished_ = false;
  bool escaped_ = true;  // false once TakeParts found no ESC in what it split
  std::string* why_;
  ArenaAllocator<char> allocator_;
  bool converted_;
  int taken_ = 0;
};

// A number sub-field; the short run of digits that nearly every one is is read here, anything
// else (blanks, a sign, more digits than fit) as the platform reads numbers.
inline uint32_t UnsignedNumber(std::string_view text) {
  constexpr std::size_t kSafeDigits = 9;
  // Most are a single digit: a kind, a flag word of 0, an entry type.
  if (text.size() == 1 && static_cast<unsigned char>(text[0] - '0') <= 9) {
    return static_cast<uint32_t>(text[0] - '0');
  }
  if (text.empty() || text.size() > kSafeDigits) return platform::ParseUnsignedLong(text);
  uint32_t number = 0;
  for (const char c : text) {
    const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(c) - '0');
    if (digit > 9) return platform::ParseUnsignedLong(text);
    number = number * 10 + digit;
  }
  return number;
}

uint16_t Low16(std::string_view text) {
  return static_cast<uint16_t>(platform::ParseLong(text));
}

// Each parser fills the value in place; on failure what it leaves there is not to be used.

bool ParseUniqueId(SubFieldReader& fields, FieldValue& value) {
  std::array<std::string_view, 4> parts{};
  if (!fields.TakeParts(parts, parts.size())) return false;
  auto& id = value.emplace<EventUniqueId>(EventUniqueId{.chair = fields.NewText()});
  if (!fields.Text(parts[0], id.chair)) return false;
  // The date and the time of day read as one date-time; only its first 16 bytes count.
  std::array<char, 16> created{};
  const std::size_t dateBytes = std::min(parts[1].size(), created.size());
  const std::size_t timeBytes = std::min(parts[2].size(), created.size() - dateBytes);
  std::copy_n(parts[1].data(), dateBytes, created.data());
  std::copy_n(parts[2].data(), timeBytes, created.data() + dateBytes);
  id.created = ParseKvtDateTime(std::string_view(created.data(), dateBytes + timeBytes), true);
  id.firstStart = ParseKvtDateTime(parts[3], false);
  return true;
}

bool ParsePerson(SubFieldReader& fields, FieldValue& value) {
  // The name, the three numbers and two texts are required; the last three texts may be
  // missing.
  std::array<std::string_view, 9> parts;
  if (!fields.TakeParts(parts, 6)) return false;
  auto& person = value.emplace<PersonValue>(PersonValue{.name = fields.NewText()});
  if (!fields.Text(parts[0], person.name)) return false;
  person.personKind = UnsignedNumber(parts[1]);
  person.personFlags = UnsignedNumber(parts[2]);
  person.entryType = UnsignedNumber(parts[3]);
  // An empty sub-field is no text.
  auto optional = [&](std::string_view part, std::optional<ValueText>& text) {
    return part.empty() || fields.Text(part, text);
  };
  return optional(parts[4], person.calendarServer) && optional(parts[5], person.calendarPath) &&
         optional(parts[6], person.agentName) && optional(parts[7], person.reference) &&
         optional(parts[8], person.extraText);
}

bool ParseRepeatRule(SubFieldReader& fields, FieldValue& value) {
  std::array<std::string_view, 9> parts{};
  if (!fields.TakeParts(parts, parts.size())) return false;
  auto& rule = value.emplace<RepeatRule>();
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
  return true;
}

bool ParseCustomDates(SubFieldReader& fields, FieldValue& value) {
  auto start = fields.Required();
  if (!start) return false;
  auto& dates = value.emplace<CustomDates>();
  while (start) {
    auto end = fields.Required();
    if (!end) return false;
    dates.starts.push_back(ParseKvtDateTime(*start, false));
    dates.ends.push_back(ParseKvtDateTime(*end, false));
    start = fields.Optional();
  }
  return true;
}

bool ParseRepeatAction(SubFieldReader& fields, FieldValue& value) {
  auto action = fields.Required();
  if (!action) return false;
  auto date = fields.Required();
  if (!date) return false;
  value = RepeatAction{Low16(*action), ParseKvtDateTime(*date, false)};
  return true;
}

bool ParseCreatorApp(SubFieldReader& fields, FieldValue& value) {
  auto application = fields.Required();
  if (!application) return false;
  auto number = fields.Optional();
  auto& creator = value.emplace<CreatorApp>(CreatorApp{.application = fields.NewText()});
  if (!fields.Text(*application, creator.application)) return false;
  creator.number = number ? platform::ParseUnsignedLong(*number) : 2u;
  return true;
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

bool AppendKvtValue(std::string& out, ValueKind kind, FieldValue& value) {
  if (!ValueMatchesKind(value, kind)) return false;
  switch (kind) {
    case ValueKind::Empty:
      return true;
    case ValueKind::Byte:
      AppendUnsigned(out, std::get<uint8_t>(value));
      return true;
    case ValueKind::Short:
      AppendUnsigned(out, std::get<uint16_t>(value));
      return true;
    case ValueKind::Long:
      AppendUnsigned(out, std::get<uint32_t>(value));
      return true;
    case ValueKind::Text:
      out.append(std::get<ValueText>(value));
      return true;
    case ValueKind::DateTime: {
      auto& parts = std::get<DateTimeParts>(value);
      platform::AdjustDateTimeParts(parts);
      return AppendKvtDateTime(out, parts);
    }
    case ValueKind::UniqueId:
      return AppendUniqueId(out, std::get<EventUniqueId>(value));
    case ValueKind::Person:
      AppendPerson(out, std::get<PersonValue>(value));
      return true;
    case ValueKind::RepeatRule:
      return AppendRepeatRule(out, std::get<RepeatRule>(value));
    case ValueKind::CustomDates:
      return AppendCustomDates(out, std::get<CustomDates>(value));
    case ValueKind::RepeatAction:
      return AppendRepeatAction(out, std::get<RepeatAction>(value));
    case ValueKind::CreatorApp:
      AppendCreatorApp(out, std::get<CreatorApp>(value));
      return true;
    case ValueKind::UnidList:
      AppendUnidList(out, std::get<UnidList>(value));
      return true;
    default:
      return false;
  }
}

std::optional<std::string> FormatKvtValue(ValueKind kind, FieldValue& value) {
  std::string out;
  if (!AppendKvtValue(out, kind, value)) return std::nullopt;
  return out;
}

bool ParseKvtValueInto(const DecomposedMessage& message, ValueKind kind, std::string_view text,
                       FieldValue& value, std::string* why) {
  SubFieldReader fields(message, text, why);
  switch (kind) {
    case ValueKind::Stamp:
      if (text == kKvtStamp) {
        value = std::monostate{};
        return true;
      }
      fields.Fail("the value must be \"" + std::string(kKvtStamp) + "\"");
      return false;
    case ValueKind::Empty:
      if (text.empty()) {
        value = std::monostate{};
        return true;
      }
      fields.Fail("the value must be empty");
      return false;
    case ValueKind::Byte:
      value = platform::ParseByte(text);
      return true;
    case ValueKind::Short:
      value = Low16(text);
      return true;
    case ValueKind::Long:
      value = platform::ParseUnsignedLong(text);
      return true;
    case ValueKind::Text:
      return fields.Text(text, value.emplace<ValueText>(fields.NewText()));
    case ValueKind::DateTime:
      value = ParseKvtDateTime(text, false);
      return true;
    case ValueKind::UniqueId:
      return ParseUniqueId(fields, value);
    case ValueKind::Person:
      return ParsePerson(fields, value);
    case ValueKind::RepeatRule:
      return ParseRepeatRule(fields, value);
    case ValueKind::CustomDates:
      return ParseCustomDates(fields, value);
    case ValueKind::RepeatAction:
      return ParseRepeatAction(fields, value);
    case ValueKind::CreatorApp:
      return ParseCreatorApp(fields, value);
    default:
      fields.Fail("values of this kind cannot be read");
      return false;
  }
}

std::optional<FieldValue> ParseKvtValue(const DecomposedMessage& message, ValueKind kind,
                                        std::string_view text, std::string* why) {
  std::optional<FieldValue> value(std::in_place);
  if (!ParseKvtValueInto(message, kind, text, *value, why)) return std::nullopt;
  return value;
}

}  // namespace kvt
