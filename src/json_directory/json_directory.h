#pragma once

// The ADDRESS BOOK JSON file as a directory: read once, indexed once, never changed after. A new
// book is a new directory; a daemon swaps its shared pointer and the conversions that hold the
// old one finish with it.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conversion_context/directory.h"
#include "kvt_format/result.h"
#include "platform/address_book.h"
#include "platform/address_index.h"

namespace kvt {

class JsonDirectory final : public Directory {
 public:
  explicit JsonDirectory(std::vector<platform::AddressBookEntry> book);

  // The book of the file at path; an empty path is an empty book. A Failure names the file and
  // what is wrong with it.
  static Result<std::shared_ptr<const JsonDirectory>> Load(const std::string& path);
  // The book of ADDRESS BOOK JSON text.
  static Result<std::shared_ptr<const JsonDirectory>> FromText(std::string_view text);

  std::vector<DirectoryAnswer> Find(std::span<const DirectoryQuery> queries) const override;

  // The book as read, for what still reads the platform's own book.
  const std::vector<platform::AddressBookEntry>& Book() const { return book_; }

 private:
  DirectoryAnswer Answer(const DirectoryQuery& query) const;
  std::vector<uint32_t> ByName(std::string_view name) const;

  std::vector<platform::AddressBookEntry> book_;
  std::vector<DirectoryEntry> entries_;  // the book's entries as the directory gives them
  platform::detail::AddressIndex names_;
  // Lower-case keys: mail addresses, and the names and addresses an SMTP AUTH login may be.
  std::unordered_multimap<std::string, uint32_t> byAddress_;
  std::unordered_multimap<std::string, uint32_t> byLogin_;
};

}  // namespace kvt
