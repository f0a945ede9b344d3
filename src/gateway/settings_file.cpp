/*
 * Turns kvtgate.conf text, and single name and value pairs, into a GateConfig and back again.
 * Every setting lives in one table, kSettings, whose entries pair a parse function with a show
 * function. ParseConfigText splits the text into lines and passes each one through ApplySetting,
 * which finds the entry by name. Describe walks the same table, in its order, to print the
 * settings back in file form. ReadSettingsFile reads the file, parses it and prefixes any error
 * with the path, and ToGatewaySettings copies the parsed values into the settings used for each
 * message.
 */
#include "gateway/settings_file.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "gateway/listen_address.h"

namespace kvt::gate {
namespace {

// Only spaces, tabs and carriage returns are trimmed, so a file with CRLF line ends reads the same
// as one with LF; an all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// from_chars takes plain digits only, so a sign, a leading blank or a suffix fails: for "10k" it
// stops at 'k' and end falls short. A number too big for size_t fails with result_out_of_range.
// out is left untouched on any failure.
bool ParseCount(std::string_view value, std::size_t min, std::size_t max, std::size_t& out) {
  std::size_t parsed = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (ec != std::errc() || end != value.data() + value.size() || parsed < min || parsed > max) {
    return false;
  }
  out = parsed;
  return true;
}

// The value is parsed as an unsigned count within the bounds; since the result is at most max, it
// fits back into an int.
bool ParseInt(std::string_view value, int min, int max, int& out) {
  std::size_t parsed = 0;
  if (!ParseCount(value, static_cast<std::size_t>(min), static_cast<std::size_t>(max), parsed)) {
    return false;
  }
  out = static_cast<int>(parsed);
  return true;
}

// Letter case counts, so "Yes" or "TRUE" fails like any other word; out is set only on success.
bool ParseYesNo(std::string_view value, bool& out) {
  if (value == "yes" || value == "true" || value == "1") {
    out = true;
  } else if (value == "no" || value == "false" || value == "0") {
    out = false;
  } else {
    return false;
  }
  return true;
}

// Commas, spaces and tabs all separate, and runs of them yield no empty items: "a, b,,c" gives a,
// b and c. An empty or all-separator value gives an empty list.
std::vector<std::string> ParseList(std::string_view value) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < value.size()) {
    const auto start = value.find_first_not_of(", \t", at);
    if (start == std::string_view::npos) break;
    const auto end = value.find_first_of(", \t", start);
    items.emplace_back(value.substr(start, end == std::string_view::npos ? end : end - start));
    at = end == std::string_view::npos ? value.size() : end;
  }
  return items;
}

// Joins with ", ", which ParseList splits again; items taken from ParseList hold no separators, so
// a shown list reads back as the same items.
std::string JoinList(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return joined;
}

// One setting: how a value is taken and how it is shown. The one table serves the file, the
// flags and --check.
struct Setting {
  std::string_view name;
  // Stores the value into config and tells whether it is valid. It may have written the member
  // even when it returns false: a text, or the listen address, is stored before it is judged.
  bool (*apply)(std::string_view value, GateConfig& config);
  // Gives the value as the file would write it; an empty string makes Describe comment the line
  // out.
  std::string (*show)(const GateConfig& config);
};

// 2^30, that is 1073741824 bytes, is the upper bound of every byte-sized limit below.
constexpr std::size_t kMaxBound = std::size_t{1} << 30;

// Settings of each kind, by the member they fill.
template <auto Member>
constexpr Setting Text(std::string_view name) {
  // Member is a pointer to a GateConfig member passed as a template argument, so the lambdas
  // capture nothing and convert to the plain function pointers that Setting holds. An empty text
  // is stored but refused, so a text setting cannot be blanked from the file.
  return {name,
          [](std::string_view v, GateConfig& c) {
            c.*Member = std::string(v);
            return !v.empty();
          },
          [](const GateConfig& c) { return c.*Member; }};
}
template <auto Member, std::size_t Min, std::size_t Max>
constexpr Setting Count(std::string_view name) {
  // The bounds are template arguments too; ParseCount writes the member only when the value lies
  // in [Min, Max].
  return {name, [](std::string_view v, GateConfig& c) { return ParseCount(v, Min, Max, c.*Member); },
          [](const GateConfig& c) { return std::to_string(c.*Member); }};
}
template <auto Member, int Min, int Max>
constexpr Setting Number(std::string_view name) {
  return {name, [](std::string_view v, GateConfig& c) { return ParseInt(v, Min, Max, c.*Member); },
          [](const GateConfig& c) { return std::to_string(c.*Member); }};
}
template <auto Member>
constexpr Setting List(std::string_view name) {
  // Any value is accepted, including an empty one, which clears the list.
  return {name,
          [](std::string_view v, GateConfig& c) {
            c.*Member = ParseList(v);
            return true;
          },
          [](const GateConfig& c) { return JoinList(c.*Member); }};
}

// The order here is the order in which Describe prints the settings. FindSetting matches names
// exactly, letter case included.
const Setting kSettings[] = {
    Setting{"listen",
            [](std::string_view v, GateConfig& c) {
              c.listen = std::string(v);
              // The text is kept even when ValidMilterSocket refuses it; the refusal alone makes
              // the line an error.
              return ValidMilterSocket(v);
            },
            [](const GateConfig& c) { return c.listen; }},
    Text<&GateConfig::addressBook>("address_book"),
    Text<&GateConfig::timeZone>("time_zone"),
    Number<&GateConfig::nativeCodePage, 1, 65535>("native_code_page"),
    Text<&GateConfig::store>("store"),
    Number<&GateConfig::keepRecordsDays, 0, 36500>("keep_records_days"),
    Number<&GateConfig::keepPairsDays, 0, 36500>("keep_pairs_days"),
    Text<&GateConfig::reinject>("reinject"),
    Number<&GateConfig::reinjectTimeoutSeconds, 1, 3600>("reinject_timeout"),
    Number<&GateConfig::logLevel, 0, 3>("log_level"),
    Setting{"log",
            [](std::string_view v, GateConfig& c) {
              // Only these two exact words are taken, and the member changes only on success.
              if (v == "stderr") {
                c.logTarget = LogTarget::kStderr;
              } else if (v == "syslog") {
                c.logTarget = LogTarget::kSyslog;
              } else {
                return false;
              }
              return true;
            },
            [](const GateConfig& c) {
              return std::string(c.logTarget == LogTarget::kSyslog ? "syslog" : "stderr");
            }},
    Text<&GateConfig::user>("user"),
    Setting{"observe", [](std::string_view v, GateConfig& c) { return ParseYesNo(v, c.observe); },
            [](const GateConfig& c) { return std::string(c.observe ? "yes" : "no"); }},
    List<&GateConfig::allow>("allow"),
    Text<&GateConfig::trustedAuthservId>("trusted_authserv_id"),
    List<&GateConfig::trustedHosts>("trusted_hosts"),
    Text<&GateConfig::localDaemonName>("local_daemon_name"),
    Text<&GateConfig::gatewayName>("gateway_name"),
    Setting{"spam_header",
            [](std::string_view v, GateConfig& c) {
              // "none" is the only way to switch the mark off. show gives an empty spamHeader back
              // as "none", so Describe writes that line uncommented and it reads back as cleared.
              if (v == "none") {
                c.spamHeader.clear();
                return true;
              }
              const auto colon = v.find(':');
              // Both a name and a value must remain after trimming around the first colon:
              // "X-Spam-Flag: YES" passes, while ": YES" and "X-Spam-Flag:" fail. The text is
              // stored whole, and ToGatewaySettings splits it later.
              if (colon == std::string_view::npos || Trim(v.substr(0, colon)).empty() ||
                  Trim(v.substr(colon + 1)).empty()) {
                return false;
              }
              c.spamHeader = std::string(v);
              return true;
            },
            [](const GateConfig& c) { return c.spamHeader.empty() ? "none" : c.spamHeader; }},
    Count<&GateConfig::maxMessageBytes, 1024, kMaxBound>("max_message_bytes"),
    Count<&GateConfig::maxMimeDepth, 1, 100>("max_mime_depth"),
    Count<&GateConfig::maxMimeParts, 1, 10000>("max_mime_parts"),
    Count<&GateConfig::maxPartBytes, 1024, kMaxBound>("max_part_bytes"),
    Count<&GateConfig::maxLineBytes, 78, kMaxBound>("max_line_bytes"),
    Count<&GateConfig::maxHeaderBytes, 998, kMaxBound>("max_header_bytes"),
    Count<&GateConfig::maxHeaderBlockBytes, 998, kMaxBound>("max_header_block_bytes"),
    Number<&GateConfig::milterTimeoutSeconds, 1, 3600>("milter_timeout"),
    Number<&GateConfig::stopTimeoutSeconds, 0, 3600>("stop_timeout"),
    Setting{"metrics_listen",
            [](std::string_view v, GateConfig& c) {
              c.metricsListen = std::string(v);
              // Unlike a Text setting, an empty value is accepted here and means no metrics
              // listener.
              return v.empty() || ValidLoopbackAddress(v);
            },
            [](const GateConfig& c) { return c.metricsListen; }},
};

// Searches the table in order; returns nullptr for a name that is not in it.
const Setting* FindSetting(std::string_view name) {
  for (const auto& setting : kSettings) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

}  // namespace

bool ReadSettingsText(const std::string& path, std::string& text) {
  // Binary mode keeps the bytes as they are; Trim removes carriage returns later.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // bad() reports a read error during the copy; a failure to open was already caught above.
  if (in.bad()) return false;
  text = bytes.str();
  return true;
}


bool ApplySetting(std::string_view name, std::string_view value, GateConfig& config,
                  std::string& error) {
  const Setting* setting = FindSetting(name);
  if (setting == nullptr) {
    error = "unknown setting \"" + std::string(name) + "\"";
    return false;
  }
  // When the value is refused, config may already hold it, because some apply functions write
  // before they check.
  if (!setting->apply(value, config)) {
    error = "setting " + std::string(name) + ": \"" + std::string(value) + "\" is not a valid value";
    return false;
  }
  return true;
}

bool ParseConfigText(std::string_view text, GateConfig& config, std::string& error) {
  std::vector<std::string> seen;
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    // Lines are split at '\n' only; the last line need not end with one.
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    // Every line is counted, blank and comment lines included, so the number in an error is the
    // line's number in the file.
    ++lineNumber;
    // Everything from the first '#' onward is dropped, even inside a value, so no value can hold a
    // '#'.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const auto equals = line.find('=');
    const std::string prefix = "line " + std::to_string(lineNumber) + ": ";
    if (equals == std::string_view::npos) {
      error = prefix + "expected NAME = VALUE";
      return false;
    }
    const std::string name(Trim(line.substr(0, equals)));
    // The duplicate check runs before the value is parsed, so a name given twice is refused
    // whatever its values are; names are compared exactly after trimming.
    for (const auto& earlier : seen) {
      if (earlier == name) {
        error = prefix + "setting " + name + " given twice";
        return false;
      }
    }
    seen.push_back(name);
    if (!ApplySetting(name, Trim(line.substr(equals + 1)), config, error)) {
      error = prefix + error;
      return false;
    }
  }
  return true;
}

gateway::GatewaySettings ToGatewaySettings(const GateConfig& config) {
  gateway::GatewaySettings settings;
  settings.addressBookPath = config.addressBook;
  settings.timeZone = config.timeZone;
  // The setting's range of 1 to 65535 keeps the value unchanged by the cast to uint32_t.
  settings.nativeCodePage = static_cast<uint32_t>(config.nativeCodePage);
  settings.storePath = config.store;
  settings.keepPairsDays = config.keepPairsDays;
  settings.trust.authservId = config.trustedAuthservId;
  settings.trust.trustedHosts = config.trustedHosts;
  settings.trust.localDaemonName = config.localDaemonName;
  settings.gatewayName = config.gatewayName;
  // Splits the stored "NAME: VALUE" at its first colon and trims both halves: "X-Spam-Flag: YES"
  // gives the header X-Spam-Flag and the value YES. With no colon, which is the empty case set by
  // "none", the header is cleared and spamValue keeps its default.
  if (const auto colon = config.spamHeader.find(':'); colon != std::string::npos) {
    settings.spamHeader = std::string(Trim(std::string_view(config.spamHeader).substr(0, colon)));
    settings.spamValue =
        std::string(Trim(std::string_view(config.spamHeader).substr(colon + 1)));
  } else {
    settings.spamHeader.clear();
  }
  settings.convertOnly = config.allow;
  settings.observe = config.observe;
  settings.bounds.maxMessageBytes = config.maxMessageBytes;
  settings.bounds.maxLineBytes = config.maxLineBytes;
  settings.bounds.maxDepth = config.maxMimeDepth;
  settings.bounds.maxParts = config.maxMimeParts;
  settings.bounds.maxPartBytes = config.maxPartBytes;
  settings.bounds.maxHeaderBytes = config.maxHeaderBytes;
  settings.bounds.maxHeaderBlockBytes = config.maxHeaderBlockBytes;
  return settings;
}

std::string Describe(const GateConfig& config) {
  std::string text;
  for (const auto& setting : kSettings) {
    // Example: an unset user shows as "# user = ", so reading the text back leaves user at its
    // default instead of failing on the empty value that a Text setting refuses.
    const std::string value = setting.show(config);
    // An unset text would not read back: it shows as a comment.
    text += (value.empty() ? "# " : "") + std::string(setting.name) + " = " + value + "\n";
  }
  return text;
}

bool ReadSettingsFile(const std::string& path, GateConfig& config, std::string& error) {
  std::string text;
  // This yields "cannot read PATH" both when the file cannot be opened and when reading it fails
  // partway.
  if (!ReadSettingsText(path, text)) {
    error = "cannot read " + path;
    return false;
  }
  if (!ParseConfigText(text, config, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace kvt::gate
