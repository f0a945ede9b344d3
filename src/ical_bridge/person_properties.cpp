#include "ical_bridge/person_properties.h"

#include <strings.h>

#include "ical_bridge/ical_text.h"
#include "ical_bridge/mapping_tables.h"
#include "ical_bridge/x_kvt_values.h"

namespace kvt::ical {

namespace {

bool IsMailto(std::string_view address) {
  return address.size() >= 7 && strncasecmp(address.data(), "mailto:", 7) == 0;
}

// The address of a mailto: value, however often a client wrote the scheme (KDE once wrote
// "mailto:mailto:...") and in whatever letter case.
std::string_view WithoutMailto(std::string_view address) {
  while (IsMailto(address)) address.remove_prefix(7);
  return address;
}

bool HoldsControlOrAngle(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '<' || c == '>') return true;
  }
  return false;
}

// Whether a text has the form of a mail address: local part, '@', domain, nothing between that
// a name would hold (and no control byte, which would break the line it is written on).
bool LooksLikeMailAddress(std::string_view text) {
  const std::size_t at = text.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < text.size() &&
         text.find_first_of(" <>\",:;/") == std::string_view::npos && !HoldsControlOrAngle(text);
}

// Whether a text may stand as the address of "<address>": a mail address of any form a sender
// wrote after mailto: (a quoted local part, a '/'), no angle bracket or control byte.
bool MayStandInAngles(std::string_view text) {
  const std::size_t at = text.rfind('@');
  return at != std::string_view::npos && at > 0 && at + 1 < text.size() &&
         !HoldsControlOrAngle(text);
}

// A name that is itself a mail identity: "Display Name <address>", "<address>" or a bare
// address. The display name is empty for a bare address; none for any other name.
struct MailName {
  std::string_view display;
  std::string_view address;
};
std::optional<MailName> MailNameOf(std::string_view name) {
  if (LooksLikeMailAddress(name)) return MailName{{}, name};
  if (!name.ends_with('>')) return std::nullopt;
  const bool bare = name.starts_with('<') && name.find('<', 1) == std::string_view::npos;
  const std::size_t open = bare ? 0 : name.rfind(" <");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t from = bare ? 1 : open + 2;
  const std::string_view address = name.substr(from, name.size() - from - 1);
  if (!MayStandInAngles(address)) return std::nullopt;
  return MailName{bare ? std::string_view() : name.substr(0, open), address};
}

std::optional<std::string> BookNameOf(std::string_view mailAddress, const CarrierContext& context) {
  if (context.directory == nullptr || !context.directory->nameOf) return std::nullopt;
  auto native = Utf8ToNative(mailAddress);
  if (!native) return std::nullopt;
  auto name = context.directory->nameOf(*native);
  return name ? MessageForm(*name, context) : std::nullopt;
}

}  // namespace

std::optional<std::string> AddressOfName(std::string_view native, const CarrierContext& context) {
  if (context.directory != nullptr && context.directory->addressOf) {
    if (auto name = BookForm(native, context)) {
      if (auto address = context.directory->addressOf(*name); address && !address->empty()) {
        if (auto utf8 = NativeToUtf8(*address)) return "mailto:" + *utf8;
      }
    }
  }
  auto utf8 = NativeToUtf8(native, context.codePage);
  if (!utf8) return std::nullopt;
  // Someone who came with a mail address and has no entry keeps it as the name.
  if (auto mail = MailNameOf(*utf8)) return "mailto:" + std::string(mail->address);
  return std::string(kNameUriPrefix) + UriEncode(*utf8);
}

std::optional<std::string> DisplayNameOf(std::string_view native, uint32_t codePage) {
  auto utf8 = NativeToUtf8(native, codePage);
  if (!utf8) return std::nullopt;
  if (auto mail = MailNameOf(*utf8)) return std::string(mail->display);
  return utf8;
}

std::optional<std::string> NameOfAddress(std::string_view address, std::string_view cn,
                                         const CarrierContext& context,
                                         icalproperty* readFrom) {
  if (address.starts_with(kNameUriPrefix)) {
    auto utf8 = PercentDecode(address.substr(kNameUriPrefix.size()));
    if (!utf8) return std::nullopt;
    return Utf8ToNative(*utf8, context.codePage);
  }
  const bool mailto = IsMailto(address);
  const std::string_view mail = WithoutMailto(address);
  // The address book's entry for the address wins over whatever name the sender gave.
  if (auto name = BookNameOf(mail, context)) return name;
  const bool cnIsAddress =
      cn.empty() || strcasecmp(std::string(cn).c_str(), std::string(mail).c_str()) == 0 ||
      (IsMailto(cn) &&
       strcasecmp(std::string(WithoutMailto(cn)).c_str(), std::string(mail).c_str()) == 0);
  // A mail address of a form a name cannot hold bare stands in angles, so that it goes back
  // out as the mailto: it came as.
  const bool inAngles = mailto && !LooksLikeMailAddress(mail) && MayStandInAngles(mail);
  if (mailto && !LooksLikeMailAddress(mail) && !inAngles && context.lines != nullptr) {
    const char* property =
        readFrom != nullptr ? icalproperty_kind_to_string(icalproperty_isa(readFrom)) : nullptr;
    Warn(context,
         "the calendar address " + std::string(address) +
             " holds no mail address: it is read as a name and goes back as one (urn:x-kvt:)",
         property != nullptr ? property : "", SourceLine(context, readFrom));
  }
  if (cnIsAddress) {
    // Joined by append: GCC 12 at -O3 takes a literal joined to a temporary for overlapping copies.
    std::string written;
    if (inAngles) written.append("<").append(mail).append(">");
    else written.append(mail);
    return Utf8ToNative(written, context.codePage);
  }
  if (!LooksLikeMailAddress(mail) && !inAngles) return Utf8ToNative(cn, context.codePage);
  return Utf8ToNative(std::string(cn) + " <" + std::string(mail) + ">", context.codePage);
}

// The optional texts of a person, each carried in a parameter of its own; those the address book
// holds with the item that holds them there.
struct PersonText {
  std::optional<ValueText> PersonValue::*member;
  std::string_view parameter;
  std::string_view bookItem;  // empty: not in the address book
  std::string_view fromBookName;
};
constexpr PersonText kPersonTexts[] = {
    {&PersonValue::calendarServer, "X-KVT-SERVER", "KalveroCalendarServer", "SERVER"},
    {&PersonValue::calendarPath, "X-KVT-PATH", "KalveroCalendarPath", "PATH"},
    {&PersonValue::agentName, "X-KVT-AGENT", "KalveroAgentName", "AGENT"},
    {&PersonValue::reference, "X-KVT-REFERENCE", "", ""},
    {&PersonValue::extraText, "X-KVT-EXTRA", "", ""}};

// The text the address book holds for a person's name under an item; none without one.
std::optional<std::string> BookText(const PersonValue& person, std::string_view item,
                                    const CarrierContext& context) {
  if (item.empty() || context.directory == nullptr || !context.directory->itemOf) {
    return std::nullopt;
  }
  auto name = BookForm(person.name, context);
  auto text = name ? context.directory->itemOf(*name, item) : std::nullopt;
  return text ? MessageForm(*text, context) : std::nullopt;
}

// Whether X-KVT-FROM-BOOK, a list of names joined by "/", names a text.
bool NamedFromBook(const std::optional<std::string>& list, std::string_view name) {
  if (!list || name.empty()) return false;
  std::string_view rest = *list;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == name) return true;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return false;
}

std::string LeaveInternalTextsOut(PersonValue& person, PersonValue& arrives,
                                  const CarrierContext& context, std::string_view property) {
  std::string fromBook;
  for (const PersonText& carried : kPersonTexts) {
    std::optional<ValueText>& text = person.*carried.member;
    // An empty text names nothing.
    if (!text || text->empty() || carried.bookItem.empty()) continue;
    if (BookText(person, carried.bookItem, context) == std::string_view(*text)) {
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) of a literal joined
      // to a temporary string.
      if (!fromBook.empty()) fromBook += '/';
      fromBook += carried.fromBookName;
    } else {
      WarnAbout(context,
                std::string(carried.parameter) + " of " + std::string(WarningList::kPersonMark) +
                    " is left out for recipients outside: the address book does not hold it",
                std::string_view(person.name), property);
      arrives.*carried.member = std::nullopt;
    }
    text = std::nullopt;
  }
  return fromBook;
}

void TakeTextsFromBook(PersonValue& person, const std::optional<std::string>& fromBook,
                       const CarrierContext& context, std::string_view property, int line) {
  for (const PersonText& carried : kPersonTexts) {
    std::optional<ValueText>& text = person.*carried.member;
    if (text || !NamedFromBook(fromBook, carried.fromBookName)) continue;
    if (auto book = BookText(person, carried.bookItem, context)) {
      text = ValueText(*book);
    } else {
      WarnAbout(context,
                std::string(carried.parameter) + " of " + std::string(WarningList::kPersonMark) +
                    " is left out: the address book no longer holds it",
                std::string_view(person.name), property, line);
    }
  }
}

namespace {

const char* PropertyName(icalproperty* property) {
  const char* name = icalproperty_get_property_name(property);
  return name != nullptr ? name : "";
}

}  // namespace

Property WritePersonAddress(icalproperty_kind kind, std::string_view name,
                            const CarrierContext& context) {
  auto address = AddressOfName(name, context);
  auto display = DisplayNameOf(name, context.codePage);
  if (!address || !display) return nullptr;
  Property property(icalproperty_new(kind));
  icalproperty_set_value(property.get(), icalvalue_new_caladdress(address->c_str()));
  if (SurvivesIcalParameter(*display) && !display->empty()) {
    icalproperty_add_parameter(property.get(), icalparameter_new_cn(display->c_str()));
  }
  return property;
}

Property WritePerson(icalproperty_kind kind, const PersonValue& person,
                     std::optional<icalparameter_partstat> replyStatus,
                     const std::string& delegatedTo, const CarrierContext& context) {
  Property property = WritePersonAddress(kind, person.name, context);
  if (!property) return nullptr;
  if (kind == ICAL_ATTENDEE_PROPERTY) {
    const bool optional = (person.personFlags & kOptionalFlag) != 0;
    icalproperty_add_parameter(property.get(),
                               icalparameter_new_role(*kOptionalRoles.ToIcal(optional)));
    icalproperty_add_parameter(
        property.get(), icalparameter_new_cutype(
                            kEntryTypes.ToIcal(person.entryType).value_or(ICAL_CUTYPE_INDIVIDUAL)));
    const auto status =
        replyStatus
            ? *replyStatus
            : kAttendeeStatuses.ToIcal(person.personKind).value_or(ICAL_PARTSTAT_NEEDSACTION);
    icalproperty_add_parameter(property.get(), icalparameter_new_partstat(status));
    if (!delegatedTo.empty()) {
      icalproperty_add_parameter(property.get(),
                                 icalparameter_new_delegatedto(delegatedTo.c_str()));
    }
  }
  // What the standard parameters do not bring back travels in X-KVT parameters.
  auto back = ReadPerson(property.get(), context);
  if (!back) return nullptr;
  if (back->name != person.name &&
      !SetNativeXParameter(property.get(), "X-KVT-NAME", person.name, context.codePage)) {
    return nullptr;
  }
  if (back->personKind != person.personKind) {
    SetXParameter(property.get(), "X-KVT-KIND", std::to_string(person.personKind));
  }
  if (back->personFlags != person.personFlags) {
    SetXParameter(property.get(), "X-KVT-FLAGS", std::to_string(person.personFlags));
  }
  if (back->entryType != person.entryType) {
    SetXParameter(property.get(), "X-KVT-ENTRY-TYPE", std::to_string(person.entryType));
  }
  // What travels, and what arrives: without the internal texts the book cannot give back.
  PersonValue written = person, arrives = person;
  const std::string fromBook =
      context.forOutsideRecipients
          ? LeaveInternalTextsOut(written, arrives, context, PropertyName(property.get()))
          : std::string();
  for (const PersonText& carried : kPersonTexts) {
    const std::optional<ValueText>& text = written.*carried.member;
    if (text &&
        !SetNativeXParameter(property.get(), carried.parameter, *text, context.codePage)) {
      return nullptr;
    }
  }
  if (!fromBook.empty()) SetXParameter(property.get(), "X-KVT-FROM-BOOK", fromBook);
  back = ReadPerson(property.get(), context);
  if (!back || !(*back == arrives)) return nullptr;
  return property;
}

std::optional<PersonValue> ReadPerson(icalproperty* property, const CarrierContext& context) {
  PersonValue person;
  if (auto name = XParameter(property, "X-KVT-NAME")) {
    auto native = NativeXParameter(property, "X-KVT-NAME", context.codePage);
    if (!native) return std::nullopt;
    person.name = *native;
  } else {
    icalvalue* value = icalproperty_get_value(property);
    const char* address = value != nullptr ? icalvalue_get_caladdress(value) : nullptr;
    icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
    const char* cnText = cn != nullptr ? icalparameter_get_cn(cn) : nullptr;
    if (address == nullptr) return std::nullopt;
    auto named = NameOfAddress(address, cnText != nullptr ? cnText : "", context, property);
    if (!named) return std::nullopt;
    person.name = *named;
  }
  auto number = [&](std::string_view name, uint32_t fallback) -> std::optional<uint32_t> {
    auto text = XParameter(property, name);
    if (!text) return fallback;
    return UnsignedNumber(*text);
  };
  icalparameter* role = icalproperty_get_first_parameter(property, ICAL_ROLE_PARAMETER);
  icalparameter* cutype = icalproperty_get_first_parameter(property, ICAL_CUTYPE_PARAMETER);
  icalparameter* partstat = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER);
  const bool optional =
      role != nullptr && kOptionalRoles.ToKvt(icalparameter_get_role(role)).value_or(false);
  auto kind =
      number("X-KVT-KIND",
             partstat == nullptr
                 ? 0
                 : kAttendeeStatuses.ToKvt(icalparameter_get_partstat(partstat)).value_or(0));
  auto flags = number("X-KVT-FLAGS", optional ? uint32_t{kOptionalFlag} : 0u);
  auto entryType =
      number("X-KVT-ENTRY-TYPE",
             cutype == nullptr
                 ? kEntryPerson
                 : kEntryTypes.ToKvt(icalparameter_get_cutype(cutype)).value_or(kEntryPerson));
  if (!kind || !flags || !entryType) return std::nullopt;
  person.personKind = *kind;
  person.personFlags = *flags;
  person.entryType = *entryType;
  for (const PersonText& carried : kPersonTexts) {
    std::optional<ValueText>* text = &(person.*carried.member);
    if (XParameter(property, carried.parameter)) {
      *text = NativeXParameter(property, carried.parameter, context.codePage);
      if (!*text) return std::nullopt;
    }
  }
  if (const auto fromBook = XParameter(property, "X-KVT-FROM-BOOK")) {
    const std::string name = PropertyName(property);
    TakeTextsFromBook(person, fromBook, context, name, SourceLine(context, property));
  }
  return person;
}

}  // namespace kvt::ical
