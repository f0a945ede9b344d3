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

#include "platform/platform_registry.h"

namespace platform {
namespace {

constexpr std::array kKeys{"CN", "OU", "O", "C"};

struct Component {
  std::string_view key;    // one of kKeys; empty when the component has none
  std::string_view value;  // within the name
};

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::vector<Component>> SplitName(std::string_view name) {
  std::vector<Component> components;
  while (true) {
    const auto slash = name.find('/');
    std::string_view part = Trim(name.substr(0, slash));
    Component component;
    if (const auto equals = part.find('='); equals != std::string_view::npos) {
      const std::string_view key = Trim(part.substr(0, equals));
      for (const std::string_view known : kKeys) {
        if (detail::EqualsIgnoringCase(key, known)) {
          component.key = known;
          part = Trim(part.substr(equals + 1));
          break;
        }
      }
    }
    if (part.empty()) return std::nullopt;
    component.value = part;
    components.push_back(std::move(component));
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return components;
}

bool IsCountryCode(std::string_view text) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return text.size() == 2 && letter(text[0]) && letter(text[1]);
}

const char* PositionalKey(const std::vector<Component>& components, std::size_t index) {
  const std::size_t count = components.size();
  const bool country = count >= 3 && IsCountryCode(components.back().value);
  if (index == 0) return "CN";
  if (index == count - 1) return country ? "C" : "O";
  if (country && index == count - 2) return "O";
  return "OU";
}

Status Deliver(const std::optional<std::string>& result, std::string& out, uint16_t size) {
  if (!result) return kBadName;
  if (size == 0 || result->size() > size - 1u) return kBufferTooSmall;
  out = *result;
  return kOk;
}

// The components joined again, each with its key or none; a name without "/" as it is.
std::optional<std::string> JoinComponents(std::string_view name, bool withKeys) {
  if (name.find('/') == std::string_view::npos) return std::string(name);
  const auto components = SplitName(name);
  if (!components) return std::nullopt;
  std::string result;
  for (std::size_t i = 0; i < components->size(); ++i) {
    const Component& component = (*components)[i];
    if (i > 0) result += '/';
    if (withKeys) {
      result += component.key.empty() ? std::string_view(PositionalKey(*components, i))
                                      : component.key;
      result += '=';
    }
    result += component.value;
  }
  return result;
}

}  // namespace

namespace detail {

std::optional<std::string> CanonicalForm(std::string_view name) {
  return JoinComponents(name, true);
}

std::optional<std::string> AbbreviatedForm(std::string_view name) {
  return JoinComponents(name, false);
}

std::optional<std::string> CommonName(std::string_view name) {
  const auto components = SplitName(name);
  if (!components) return std::nullopt;
  return std::string(components->front().value);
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
