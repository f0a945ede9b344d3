#pragma once

// Search filters (RFC 4515) built from the values of a message: addresses and names come from
// mail, so every value is escaped before it stands in a filter.

#include <span>
#include <string>
#include <string_view>

namespace kvt::ldap_directory {

// value as a filter's assertion value: '*', '(', ')', '\', NUL, every other control byte and
// every byte outside ASCII written as "\xx" (two lower-case hex digits), the rest as it is.
std::string EscapeFilterValue(std::string_view value);

// "(attribute=value)" with value escaped.
std::string EqualityFilter(std::string_view attribute, std::string_view value);

// The filters joined: "(|f1f2...)", or the one filter alone.
std::string AnyOf(std::span<const std::string> filters);

// "(&scope question)"; question alone when scope is empty.
std::string Within(std::string_view scope, std::string_view question);

}  // namespace kvt::ldap_directory
