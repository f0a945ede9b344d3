/*
 * Turns a KVT field into an X-KVT-FIELD property and back. The writer formats the value as KVT
 * text, then converts it from the native code page to UTF-8 and percent-encodes it; a text that
 * does not convert is byte-encoded and marked with X-KVT-BYTES. X-KVT-KEYWORD carries the keyword.
 * The reader checks that the keyword holds a value and may stand where the field is, decodes and
 * converts the text back, and parses it by the keyword's kind. For a person, X-KVT-FROM-BOOK links
 * the texts left out on writing to those restored from the address book on reading.
 */
#include "ical_bridge/generic_field_property.h"

#include "ical_bridge/ical_text.h"
#include "ical_bridge/person_properties.h"
#include "ical_bridge/x_kvt_values.h"
#include "kvt_format/keyword_table.h"
#include "kvt_format/value_codec.h"

namespace kvt::ical {

std::optional<Property> WriteGenericField(const DecomposedField& field,
                                          const CarrierContext& context) {
  const ValueKind kind = KeywordKind(field.keyword);
  std::optional<std::string> text;
  std::string fromBook;
  // Text and empty kinds need no formatting; every other kind goes through FormatKvtValue.
  if (kind == ValueKind::Text) {
    text = std::get<ValueText>(field.value);
  } else if (kind == ValueKind::Empty) {
    text = "";
  } else {
    // The person is worked on inside this copy, so field.value itself stays untouched.
    FieldValue copy = field.value;
    if (auto* person = std::get_if<PersonValue>(&copy); person && context.forOutsideRecipients) {
      PersonValue arrives = *person;
      fromBook = LeaveInternalTextsOut(*person, arrives, context, "X-KVT-FIELD");
    }
    text = FormatKvtValue(kind, copy);
  }
  // A value that FormatKvtValue cannot express yields no property at all.
  if (!text) return std::nullopt;
  // A text that is no text of the native code page travels byte for byte.
  auto utf8 = NativeToUtf8(*text, context.codePage);
  const std::string value = utf8 ? PercentEncode(*utf8) : BytesEncode(*text);
  // An X- property needs a value: an empty one is written as "-".
  Property property = MakeXProperty("X-KVT-FIELD", value.empty() ? "-" : value);
  SetXParameter(property.get(), "X-KVT-KEYWORD", std::to_string(field.keyword));
  if (!utf8) SetXParameter(property.get(), "X-KVT-BYTES", "NATIVE");
  if (!fromBook.empty()) SetXParameter(property.get(), "X-KVT-FROM-BOOK", fromBook);
  return property;
}

std::optional<DecomposedField> ReadGenericField(icalproperty* property,
                                                const DecomposedMessage& message, bool inItem,
                                                const CarrierContext& context, std::string& error) {
  auto keywordText = XParameter(property, "X-KVT-KEYWORD");
  auto keyword = keywordText ? UnsignedNumber(*keywordText) : std::nullopt;
  // UnidList counts as storable here but is still refused.
  if (!keyword || !IsKeyword(static_cast<int32_t>(*keyword)) ||
      !IsStorableKind(KeywordKind(static_cast<int32_t>(*keyword))) ||
      KeywordKind(static_cast<int32_t>(*keyword)) == ValueKind::UnidList) {
    error = "X-KVT-FIELD without a KVT keyword that holds a value";
    return std::nullopt;
  }
  const auto k = static_cast<int32_t>(*keyword);
  // The same keyword can be allowed at message level yet refused inside an item, so inItem decides
  // the outcome.
  switch (PlaceOfField(k, inItem)) {
    case FieldPlace::kStructural:
      error = "X-KVT-FIELD of keyword " + std::to_string(k) + " marks the KVT text's structure";
      return std::nullopt;
    case FieldPlace::kNotInItem:
      error = "X-KVT-FIELD of keyword " + std::to_string(k) + " may not stand inside an event";
      return std::nullopt;
    case FieldPlace::kAllowed:
      break;
  }
  const char* raw = icalproperty_get_x(property);
  std::string_view encoded = raw != nullptr ? raw : "";
  // Undoes the writer's "-" placeholder for an empty value.
  if (encoded == "-") encoded = "";
  auto utf8 = PercentDecode(encoded);
  // Only the presence of X-KVT-BYTES matters, not its value: the decoded bytes are then taken as
  // native without conversion.
  auto native = utf8 && XParameter(property, "X-KVT-BYTES") ? utf8
                : utf8                                      ? Utf8ToNative(*utf8, context.codePage)
                                                            : std::nullopt;
  if (!native) {
    error =
        "X-KVT-FIELD of keyword " + std::to_string(k) + " is not a text of the native code page";
    return std::nullopt;
  }
  // A text value is taken as it stands, without parsing, just as the writer put it out
  // unformatted.
  if (KeywordKind(k) == ValueKind::Text) return DecomposedField{k, ValueText(*native)};
  std::string why;
  auto value = ParseKvtValue(message, KeywordKind(k), *native, &why);
  if (!value) {
    error = "X-KVT-FIELD of keyword " + std::to_string(k) + ": " + why;
    return std::nullopt;
  }
  if (auto* person = std::get_if<PersonValue>(&*value)) {
    TakeTextsFromBook(*person, XParameter(property, "X-KVT-FROM-BOOK"), context, "X-KVT-FIELD",
                      SourceLine(context, property));
  }
  return DecomposedField{k, std::move(*value)};
}

}  // namespace kvt::ical
