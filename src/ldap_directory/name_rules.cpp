/*
 * Splits hierarchical names at "/" into components, supplies keys for components that lack one by
 * their position, and compares names by ASCII-case-insensitive equality. Components trims blanks,
 * keeps a key only when it is CN, OU, O or C, and rejects the whole name when any value is empty.
 * Join rebuilds the name with keys or without them. CanonicalName, AbbreviatedName and
 * CommonNameOf return a name without "/" unchanged, so only hierarchical names can fail.
 * NameMatches compares canonical forms, and for a plain name also compares it with each
 * candidate's first component.
 */
#include "ldap_directory/name_rules.h"

#include <vector>

namespace kvt::ldap_directory {
namespace {

struct Component {
  // Also empty when the text before "=" is no known key: for "DC=org" the whole part, "="
  // included, becomes the value.
  std::string key;  // "CN", "OU", "O" or "C"; empty when the component has none
  // Views into the name given to Components, so it must not outlive that name.
  std::string_view value;
};

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string KnownKey(std::string_view key) {
  std::string upper;
  for (const char c : Trim(key)) upper += UpperAscii(c);
  // " ou " becomes "OU"; "dc" gives an empty key, and the caller then keeps the "=" in the value.
  return upper == "CN" || upper == "OU" || upper == "O" || upper == "C" ? upper : std::string();
}

// The components of a name with "/", most specific first; none when one is empty.
std::optional<std::vector<Component>> Components(std::string_view name) {
  std::vector<Component> components;
  std::size_t start = 0;
  while (true) {
    // When no "/" is left, find returns npos and min clamps it to the size, so the last part runs
    // to the end of the name.
    const std::size_t end = std::min(name.find('/', start), name.size());
    std::string_view part = name.substr(start, end - start);
    Component component;
    if (const auto equals = part.find('='); equals != std::string_view::npos) {
      component.key = KnownKey(part.substr(0, equals));
      if (!component.key.empty()) part.remove_prefix(equals + 1);
    }
    component.value = Trim(part);
    // "a//b", a trailing "/" or "CN=" with nothing after it all give an empty value, and the whole
    // name is then refused.
    if (component.value.empty()) return std::nullopt;
    components.push_back(std::move(component));
    if (end == name.size()) return components;
    start = end + 1;
  }
}

bool IsCountryCode(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return text.size() == 2 && letter(text[0]) && letter(text[1]);
}

std::optional<std::string> Join(std::string_view name, bool withKeys) {
  // A name without "/" is not split, so even "cn=Anna" comes back unchanged and unchecked.
  if (name.find('/') == std::string_view::npos) return std::string(name);
  const auto components = Components(name);
  if (!components) return std::nullopt;
  const std::size_t count = components->size();
  // A country needs at least three components whose last is two letters: "Anna Berg/Sales/Acme/DE"
  // gives "CN=Anna Berg/OU=Sales/O=Acme/C=DE", but "Anna/DE" gives "CN=Anna/O=DE".
  const bool country = count >= 3 && IsCountryCode(components->back().value);
  std::string joined;
  for (std::size_t index = 0; index < count; ++index) {
    const Component& component = (*components)[index];
    if (index > 0) joined += '/';
    // Without keys, given keys are dropped as well: "CN=Anna Berg/OU=Sales" becomes "Anna
    // Berg/Sales".
    if (withKeys) {
      if (!component.key.empty()) {
        joined += component.key;
      } else if (index == 0) {
        joined += "CN";
      } else if (index == count - 1) {
        joined += country ? "C" : "O";
      } else {
        // Only the component just before a country becomes O; the others in the middle are OU.
        joined += country && index == count - 2 ? "O" : "OU";
      }
      joined += '=';
    }
    joined += component.value;
  }
  return joined;
}

}  // namespace

std::optional<std::string> CanonicalName(std::string_view name) { return Join(name, true); }

std::optional<std::string> AbbreviatedName(std::string_view name) { return Join(name, false); }

std::optional<std::string> CommonNameOf(std::string_view name) {
  if (name.find('/') == std::string_view::npos) return std::string(name);
  const auto components = Components(name);
  if (!components) return std::nullopt;
  // front() is always present, because Components returns at least one component or none at all.
  return std::string(components->front().value);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only a to z are folded; every other byte, including those of multibyte characters, must
    // match exactly.
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool NameMatches(std::string_view name, std::span<const std::string> names) {
  const auto canonical = CanonicalName(name);
  // A name that has no canonical form matches nothing; a candidate without one is only skipped.
  if (!canonical) return false;
  const bool plain = name.find('/') == std::string_view::npos;
  for (const auto& candidate : names) {
    const auto candidateCanonical = CanonicalName(candidate);
    if (candidateCanonical && EqualsIgnoringAsciiCase(*canonical, *candidateCanonical)) return true;
    // "anna berg" matches the candidate "Anna Berg/Sales/Acme" through its first component.
    if (plain) {
      const auto common = CommonNameOf(candidate);
      if (common && EqualsIgnoringAsciiCase(name, *common)) return true;
    }
  }
  return false;
}

}  // namespace kvt::ldap_directory
