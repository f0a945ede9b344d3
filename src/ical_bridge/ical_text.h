#pragma once

// Texts across the bridge: native code page and UTF-8, the percent form that X-KVT values and
// parameters use (so that libical's escaping never touches them), URIs of names without a mail
// address, and the UID of a meeting born on the KVT side.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kvt_format/values.h"

namespace kvt::ical {

// A KVT text's code page: codePage, or the native one where codePage is 0.
std::optional<std::string> NativeToUtf8(std::string_view native, uint32_t codePage = 0);
std::optional<std::string> Utf8ToNative(std::string_view utf8, uint32_t codePage = 0);
// A text of code page from in code page to (0: the native one for either); the text itself
// where both are the same.
std::optional<std::string> Recode(std::string_view text, uint32_t to, uint32_t from);

// Every control byte, '%', '\\', ';', ',', ':', '"' and '^' as "%XX"; other bytes as they are.
std::string PercentEncode(std::string_view text);
// PercentEncode of bytes that are no UTF-8: every byte from 0x80 and every blank as well.
std::string BytesEncode(std::string_view text);
// Only [A-Za-z0-9-._~/] kept: the form of URIs and UIDs.
std::string UriEncode(std::string_view text);
// Reverses either form; none for a '%' not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text);

// The calendar address of a name that has no mail address: "urn:x-kvt:" and the UTF-8 name in
// URI form.
inline constexpr std::string_view kNameUriPrefix = "urn:x-kvt:";

// A KVT line end (CR LF) is a line end (LF) in an iCalendar text and back.
std::string ToIcalLineEnds(std::string_view text);
std::string ToKvtLineEnds(std::string_view text);
// Whether a text survives ToIcalLineEnds and back and holds no other control byte.
bool SurvivesIcalText(std::string_view text);
// Whether a text holds a control byte (below 0x20, or 0x7F).
bool HoldsControlByte(std::string_view text);
// Whether a text can stand in a parameter value (no control byte, no '^').
bool SurvivesIcalParameter(std::string_view text);

// The UID of a unique id: "kvt-", its creation and first start as YYYYMMDDTHHMMSS, and the
// chair's UTF-8 name in URI form, joined by "-". None when a date does not fit those digits or
// the chair cannot be converted. The chair's name is in codePage (0: the native one).
std::optional<std::string> UidOfUniqueId(const EventUniqueId& id, uint32_t codePage = 0);
// The unique id a UID of that form stands for; none for any other UID.
std::optional<EventUniqueId> UniqueIdOfUid(std::string_view uid, uint32_t codePage = 0);

// A mail address as addresses are compared: ASCII letters in lower case, every other byte as it
// is.
std::string LowerAscii(std::string_view text);
// ASCII letters in upper case: a property or component name as the bridge names it.
std::string UpperAscii(std::string_view text);
// Whether two names are the same whatever the case of their ASCII letters, as iCalendar names are.
bool NamesMatch(std::string_view name, std::string_view wanted);

}  // namespace kvt::ical
