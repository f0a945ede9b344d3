#pragma once

// The lookup rules of the ADDRESS BOOK JSON, applied to what a directory server returned: the
// server's equality match only picks candidates (its idea of letter case is Unicode's, the
// book's is ASCII's), these rules decide.
//
// An entry is found for a name when the name, in canonical form, equals one of its names in
// canonical form, or when a name without "/" equals the common name of one of them; ASCII
// letter case does not matter. Hierarchical names are "Anna Berg/Sales/Acme" (abbreviated) or
// "CN=Anna Berg/OU=Sales/O=Acme" (canonical).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvt::ldap_directory {

// "CN=Anna Berg/OU=Sales/O=Acme" for either form; a name without "/" as it is; none for a name
// with an empty component.
std::optional<std::string> CanonicalName(std::string_view name);
// "Anna Berg/Sales/Acme" for either form; a name without "/" as it is.
std::optional<std::string> AbbreviatedName(std::string_view name);
// The first component's value: "Anna Berg".
std::optional<std::string> CommonNameOf(std::string_view name);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether an entry with these names is found for name.
bool NameMatches(std::string_view name, std::span<const std::string> names);

}  // namespace kvt::ldap_directory
