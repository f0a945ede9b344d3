// Hierarchical names. A name with "/" is a list of components, most specific first:
//   canonical    "CN=Anna Berg/OU=Sales/O=Acme/C=SE"
//   abbreviated  "Anna Berg/Sales/Acme/SE"
// Rules:
// - A name without "/" is left exactly as it is, in both directions.
// - Blanks around a component are dropped; an empty component makes the name invalid (kBadName).
// - A component that starts with a key CN=, OU=, O= or C= (any letter case) keeps that key,
//   written in upper case, when canonicalising, and loses it when abbreviating.
// - A component without a key gets one by its position: the first is CN; the last is O, unless
//   the name has three or more components and the last is two ASCII letters: then it is C (a
//   country) and the one before it is O; every other component is OU.

#include <array>
#include <optional>
#include <utility>

#include "platform/platform_registry.h"

namespace platform {
namespace {

constexpr std::array<std::string_view, 4> kKeys{"CN", "OU", "O", "C"};

struct Component {
  std::string_view key;    // one of kKeys; empty when the component has none
  std::string_view value;  // within the name
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// A key of at most two letters, written in upper case; empty when key is none of kKeys.
std::string_view KnownKey(std::string_view key) {
  if (key.empty() || key.size() > 2) return {};
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const char first = upper(key[0]);
  if (key.size() == 1) return first == 'O' ? kKeys[2] : first == 'C' ? kKeys[3] : std::string_view();
  const char second = upper(key[1]);
  if (first == 'C' && second == 'N') return kKeys[0];
  if (first == 'O' && second == 'U') return kKeys[1];
  return {};
}

// part without its blanks, and its key when it starts with one; equals is where its first "="
// stands (npos: none).
Component ParseComponent(std::string_view part, std::size_t equals) {
  Component component;
  if (equals != std::string_view::npos) {
    component.key = KnownKey(Trim(part.substr(0, equals)));
    if (!component.key.empty()) part.remove_prefix(equals + 1);
  }
  component.value = Trim(part);
  return component;
}

// Calls visit with each component of the name, most specific first; false, as soon as it is
// met, for an empty component. Names are parsed on every lookup and canonicalisation: this
// reads each byte once and allocates nothing.
template <typename Visit>
bool ForEachComponent(std::string_view name, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    std::size_t equals = std::string_view::npos;
    for (; end < name.size() && name[end] != '/'; ++end) {
      if (name[end] == '=' && equals == std::string_view::npos) equals = end - start;
    }
    const Component component = ParseComponent(name.substr(start, end - start), equals);
    if (component.value.empty()) return false;
    visit(component);
    if (end == name.size()) return true;
    start = end + 1;
  }
}

bool IsCountryCode(std::string_view text) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return text.size() == 2 && letter(text[0]) && letter(text[1]);
}

std::string_view PositionalKey(std::size_t count, bool country, std::size_t index) {
  if (index == 0) return "CN";
  if (index == count - 1) return country ? "C" : "O";
  if (country && index == count - 2) return "O";
  return "OU";
}

Status Deliver(std::optional<std::string>&& result, std::string& out, uint16_t size) {
  if (!result) return kBadName;
  if (size == 0 || result->size() > size - 1u) return kBufferTooSmall;
  out = std::move(*result);
  return kOk;
}

// The components joined again into out, each with its key or none; a name without "/" as it
// is. False for a name with an empty component.
bool JoinComponents(std::string_view name, bool withKeys, std::string& out) {
  out.clear();
  if (name.find('/') == std::string_view::npos) {
    out.assign(name);
    return true;
  }
  // The keys by position depend on the number of components and the last one, so the name is
  // parsed first; the components of any usual name are kept for the writing.
  constexpr std::size_t kKept = 8;
  std::array<Component, kKept> kept;
  std::size_t count = 0;
  std::size_t length = 0;
  std::string_view last;
  const bool valid = ForEachComponent(name, [&](const Component& component) {
    if (count < kKept) kept[count] = component;
    ++count;
    length += component.value.size() + 4;  // "/", a key of at most two letters, "="
    last = component.value;
  });
  if (!valid) return false;
  const bool country = count >= 3 && IsCountryCode(last);
  out.reserve(length);
  const auto write = [&](const Component& component, std::size_t index) {
    if (index > 0) out += '/';
    if (withKeys) {
      out += component.key.empty() ? PositionalKey(count, country, index) : component.key;
      out += '=';
    }
    out += component.value;
  };
  if (count <= kKept) {
    for (std::size_t index = 0; index < count; ++index) write(kept[index], index);
  } else {
    std::size_t index = 0;
    ForEachComponent(name, [&](const Component& component) { write(component, index++); });
  }
  return true;
}

std::optional<std::string> JoinComponents(std::string_view name, bool withKeys) {
  std::string joined;
  if (!JoinComponents(name, withKeys, joined)) return std::nullopt;
  return joined;
}

}  // namespace

namespace detail {

std::optional<std::string> CanonicalForm(std::string_view name) {
  return JoinComponents(name, true);
}

std::optional<std::string> AbbreviatedForm(std::string_view name) {
  return JoinComponents(name, false);
}

bool CanonicalFormInto(std::string_view name, std::string& canonical) {
  return JoinComponents(name, true, canonical);
}

std::optional<std::string_view> CommonName(std::string_view name) {
  std::optional<std::string_view> first;
  const bool valid = ForEachComponent(name, [&](const Component& component) {
    if (!first) first = component.value;
  });
  if (!valid) return std::nullopt;
  return first;
}

}  // namespace detail

Status CanonicalizeName(std::string_view name, std::string& canonical, uint16_t size) {
  return detail::GuardedStatus("CanonicalizeName", [&] {
    return Deliver(detail::CanonicalForm(name), canonical, size);
  });
}

Status AbbreviateName(std::string_view name, std::string& abbreviated, uint16_t size) {
  return detail::GuardedStatus("AbbreviateName", [&] {
    return Deliver(detail::AbbreviatedForm(name), abbreviated, size);
  });
}

}  // namespace platform
