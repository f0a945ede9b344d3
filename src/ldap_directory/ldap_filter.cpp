/*
 * Builds RFC 4515 filter text. Values are escaped byte by byte and wrapped as equality assertions,
 * several filters are OR-joined, and the result is ANDed with a scope's filter. The directory
 * composes every search filter from these.
 */
#include "ldap_directory/ldap_filter.h"

namespace kvt::ldap_directory {

std::string EscapeFilterValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool special = c == '*' || c == '(' || c == ')' || c == '\\';
    // "a*b" becomes "a\2ab", and the byte 0xC3 of a UTF-8 letter becomes "\c3".
    if (special || byte < 0x20 || byte >= 0x7f) {
      escaped += '\\';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0f];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string EqualityFilter(std::string_view attribute, std::string_view value) {
  std::string filter;
  filter.reserve(attribute.size() + value.size() + 3);
  filter += '(';
  filter += attribute;
  filter += '=';
  filter += EscapeFilterValue(value);
  filter += ')';
  return filter;
}

std::string AnyOf(std::span<const std::string> filters) {
  // An empty span would give "(|)"; AskServer always passes at least one filter.
  if (filters.size() == 1) return filters.front();
  std::string joined = "(|";
  for (const auto& filter : filters) joined += filter;
  joined += ')';
  return joined;
}

std::string Within(std::string_view scope, std::string_view question) {
  if (scope.empty()) return std::string(question);
  std::string filter = "(&";
  filter += scope;
  filter += question;
  filter += ')';
  return filter;
}

}  // namespace kvt::ldap_directory
