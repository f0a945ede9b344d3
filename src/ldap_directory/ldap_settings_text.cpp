/*
 * Turns name and value pairs into LdapSettings. Each name is looked up in a static table whose
 * setter parses the value and stores it. An unknown name or a bad value fails with that name, and
 * the finished settings must pass CheckSettings. Settings not named keep their defaults, and a
 * name given twice keeps its last value.
 */
#include "ldap_directory/ldap_settings_text.h"

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <vector>

namespace kvt::ldap_directory {
namespace {

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t blank = text.find_first_of(" \t,", start);
    const std::size_t end = blank == std::string_view::npos ? text.size() : blank;
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// The whole text must be a number within the range. "5s", " 5", "+5" and an empty text all fail.
std::optional<long> Number(std::string_view text, long least, long most) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < least || value > most) return std::nullopt;
  return value;
}

// Applies one value; an empty text when it was read, else why not.
using Setter = std::function<std::string(LdapSettings&, const std::string&)>;

// A pointer to a member lets one setter serve every plain text field.
Setter Text(std::string LdapSettings::*field) {
  return [field](LdapSettings& settings, const std::string& value) {
    settings.*field = value;
    return std::string();
  };
}

Setter Attribute(std::string AttributeNames::*field) {
  return [field](LdapSettings& settings, const std::string& value) {
    settings.attributes.*field = value;
    return std::string();
  };
}

Setter Attributes(std::vector<std::string> AttributeNames::*field) {
  return [field](LdapSettings& settings, const std::string& value) {
    // An empty value empties the list, which switches those attributes off.
    settings.attributes.*field = Words(value);
    return std::string();
  };
}

template <typename Apply>
Setter Count(long least, long most, Apply apply) {
  // The error text names the range, so "0" for a timeout yields "expects a whole number from 1 to
  // 600, not "0"".
  return [=](LdapSettings& settings, const std::string& value) {
    const auto number = Number(value, least, most);
    if (!number) return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
    apply(settings, *number);
    return std::string();
  };
}

struct Known {
  std::string_view name;
  Setter apply;
};

// The table is built once; its order is the order LdapSettingNames reports.
const std::vector<Known>& Table() {
  static const std::vector<Known> table{
      {"ldap_uri",
       [](LdapSettings& s, const std::string& v) {
         // An empty value leaves no URI, which CheckSettings then refuses.
         s.uris = Words(v);
         return std::string();
       }},
      {"ldap_starttls",
       [](LdapSettings& s, const std::string& v) {
         if (v != "yes" && v != "no") return std::string("yes or no");
         s.startTls = v == "yes";
         return std::string();
       }},
      {"ldap_tls_ca_file", Text(&LdapSettings::tlsCaFile)},
      {"ldap_bind",
       [](LdapSettings& s, const std::string& v) {
         if (v == "none") {
           s.bind = BindMethod::kNone;
         } else if (v == "simple") {
           s.bind = BindMethod::kSimple;
         } else if (v == "sasl_external") {
           s.bind = BindMethod::kSaslExternal;
         } else {
           return std::string("none, simple or sasl_external");
         }
         return std::string();
       }},
      {"ldap_bind_dn", Text(&LdapSettings::bindDn)},
      {"ldap_password_file", Text(&LdapSettings::passwordFile)},
      {"ldap_network_timeout",
       Count(1, 600, [](LdapSettings& s, long n) { s.networkTimeout = std::chrono::seconds(n); })},
      {"ldap_search_timeout",
       Count(1, 600, [](LdapSettings& s, long n) { s.searchTimeout = std::chrono::seconds(n); })},
      {"ldap_page_size", Count(1, 100'000, [](LdapSettings& s, long n) { s.pageSize = static_cast<int>(n); })},
      {"ldap_chunk_size", Count(1, 1'000, [](LdapSettings& s, long n) { s.chunkSize = static_cast<std::size_t>(n); })},
      {"ldap_people_base",
       [](LdapSettings& s, const std::string& v) {
         s.people.base = v;
         return std::string();
       }},
      {"ldap_people_filter",
       [](LdapSettings& s, const std::string& v) {
         s.people.filter = v;
         return std::string();
       }},
      {"ldap_agents_base",
       [](LdapSettings& s, const std::string& v) {
         s.agents.base = v;
         return std::string();
       }},
      {"ldap_agents_filter",
       [](LdapSettings& s, const std::string& v) {
         s.agents.filter = v;
         return std::string();
       }},
      {"ldap_mail_attribute", Attribute(&AttributeNames::mail)},
      {"ldap_alias_attributes", Attributes(&AttributeNames::aliases)},
      {"ldap_canonical_name_attribute", Attribute(&AttributeNames::canonicalName)},
      {"ldap_short_name_attributes", Attributes(&AttributeNames::shortNames)},
      {"ldap_common_name_attribute", Attribute(&AttributeNames::commonNames)},
      {"ldap_agent_name_attribute", Attribute(&AttributeNames::agentName)},
      {"ldap_agent_address_attribute", Attribute(&AttributeNames::agentAddress)},
      {"ldap_calendar_server_attribute", Attribute(&AttributeNames::calendarServer)},
      {"ldap_calendar_path_attribute", Attribute(&AttributeNames::calendarPath)},
      {"ldap_entry_type_attribute", Attribute(&AttributeNames::entryType)},
      {"ldap_cache_found_seconds",
       Count(0, 86'400, [](LdapSettings& s, long n) { s.cache.foundFor = std::chrono::seconds(n); })},
      {"ldap_cache_not_found_seconds",
       Count(0, 86'400, [](LdapSettings& s, long n) { s.cache.notFoundFor = std::chrono::seconds(n); })},
      {"ldap_cache_size",
       Count(0, 10'000'000, [](LdapSettings& s, long n) { s.cache.maxAnswers = static_cast<std::size_t>(n); })},
  };
  return table;
}

}  // namespace

std::span<const std::string_view> LdapSettingNames() {
  // The names are built once, on the first call.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const auto& known : Table()) all.push_back(known.name);
    return all;
  }();
  return names;
}

Result<LdapSettings> ReadLdapSettings(std::span<const std::pair<std::string, std::string>> lines) {
  LdapSettings settings;
  for (const auto& [name, value] : lines) {
    const Known* known = nullptr;
    // The table has no duplicate names, so the linear scan finds at most one row.
    for (const auto& row : Table()) {
      if (row.name == name) known = &row;
    }
    if (known == nullptr) return Failure{"LdapSettings", name, 0, "not a setting of the LDAP directory"};
    if (const std::string why = known->apply(settings, value); !why.empty()) {
      return Failure{"LdapSettings", name, 0, "expects " + why + ", not \"" + value + "\""};
    }
  }
  // The settings are checked only after all lines, since some rules join several settings, such as
  // a simple bind with the URIs and StartTLS.
  if (auto checked = CheckSettings(settings); !checked) return checked.failure();
  return settings;
}

}  // namespace kvt::ldap_directory
