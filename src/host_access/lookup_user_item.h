#pragma once

// One item of a person's entry in the server's address book.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// The first value of item itemName of the "$Users" entry of name (native characters, as the
// notice's names are read), as the address book holds it: platform characters, at most 255
// bytes. The empty text when the name has no entry or the entry has no such item; none when the
// lookup itself fails.
[[nodiscard]] std::optional<std::string> LookupUserItem(std::string_view name,
                                                        std::string_view itemName);

// The first values of several items of name's entry, in the order asked, from one lookup;
// each as LookupUserItem gives it. A name that cannot be translated is logged under the first
// item's name.
[[nodiscard]] std::optional<std::vector<std::string>> LookupUserItems(
    std::string_view name, std::span<const std::string_view> itemNames);

// An agent name as the address book holds it, in canonical form: the form the agent list keeps.
// None when it cannot be canonicalised.
[[nodiscard]] std::optional<std::string> CanonicalAgentName(std::string_view agentName);

}  // namespace kvt
