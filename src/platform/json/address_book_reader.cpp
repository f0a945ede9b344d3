// ADDRESS BOOK JSON text read as the parser goes, straight into entries, so that a book of a
// hundred thousand people is not first built as a document and then copied. Of two equal keys
// the last counts, an entry's items come in the order of their names, and a book is only
// refused once its whole text has parsed, as bad text is reported before anything else.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/address_book_errors.h"
#include "platform/json/address_book_json.h"
#include "platform/json/bounded_parse.h"

namespace platform::json {
namespace {

using nlohmann::json;

// What an open object or array is to the reader.
enum class Container { kIgnored, kBook, kUsers, kEntry, kNames, kItemValues };

enum class ValueKind { kScalar, kString, kObject, kArray };

// The values of one key of an entry: values_[first, last).
struct ItemGroup {
  std::string key;
  uint32_t first = 0;
  uint32_t last = 0;
  bool valid = true;  // a text, or a list of texts only
};

class BookReader {
 public:
  // The parser's events.
  bool null() { return Scalar(); }
  bool boolean(bool /*value*/) { return Scalar(); }
  bool number_integer(json::number_integer_t /*value*/) { return Scalar(); }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return Scalar(); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return Scalar();
  }
  bool binary(json::binary_t& /*value*/) { return Scalar(); }
  bool string(json::string_t& text) {
    Place(ValueKind::kString, &text);
    return true;
  }
  bool start_object(std::size_t /*size*/) {
    CheckDepth();  // before the object counts itself
    open_.push_back(Place(ValueKind::kObject, nullptr));
    return true;
  }
  bool start_array(std::size_t /*size*/) {
    CheckDepth();
    open_.push_back(Place(ValueKind::kArray, nullptr));
    return true;
  }
  bool key(json::string_t& name) {
    if (open_.back() == Container::kBook) usersKey_ = name == kUsersView;
    if (open_.back() == Container::kEntry) key_.assign(name);
    return true;
  }
  bool end_object() {
    const Container closed = open_.back();
    open_.pop_back();
    if (closed == Container::kEntry) FinishEntry();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  // Bad text: the parser's own exception, as the document parser throws it.
  template <typename Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& ex) {
    throw ex;
  }

  // The book, once the whole text has parsed.
  std::vector<AddressBookEntry> Book() {
    if (!bookIsObject_) throw JsonError("address book: expected an object");
    if (!usersSeen_) throw JsonError("address book: missing \"$Users\"");
    if (!usersIsList_) throw JsonError("\"$Users\": expected a list of entries");
    if (refusal_) throw JsonError(*refusal_);
    return std::move(entries_);
  }

 private:
  // The bound of every JSON reader of the tool: a container opened inside kMaxJsonDepth others
  // is one too many, whatever it holds.
  void CheckDepth() const {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) throw TooDeeplyNested();
  }

  bool Scalar() {
    Place(ValueKind::kScalar, nullptr);
    return true;
  }

  // Takes a value where it stands; for an object or array, what it is to the reader.
  Container Place(ValueKind kind, json::string_t* text) {
    if (open_.empty()) {
      bookIsObject_ = kind == ValueKind::kObject;
      return bookIsObject_ ? Container::kBook : Container::kIgnored;
    }
    switch (open_.back()) {
      case Container::kBook:
        return usersKey_ ? StartUsers(kind) : Container::kIgnored;
      case Container::kUsers:
        return PlaceEntry(kind);
      case Container::kEntry:
        return key_ == kNamesKey ? StartNames(kind) : StartItem(kind, text);
      case Container::kNames:
        ++namesCount_;
        if (kind == ValueKind::kString && !text->empty()) {
          names_.push_back(std::move(*text));
        } else {
          namesValid_ = false;
        }
        return Container::kIgnored;
      case Container::kItemValues:
        AddItemValue(kind, text);
        return Container::kIgnored;
      case Container::kIgnored:
        return Container::kIgnored;
    }
    return Container::kIgnored;
  }

  // The value of a "$Users" key; a later one replaces it.
  Container StartUsers(ValueKind kind) {
    usersSeen_ = true;
    usersIsList_ = kind == ValueKind::kArray;
    entries_.clear();
    refusal_.reset();
    entryCount_ = 0;
    return usersIsList_ ? Container::kUsers : Container::kIgnored;
  }

  // An element of "$Users". Once one is refused, the rest are only parsed.
  Container PlaceEntry(ValueKind kind) {
    const std::size_t index = entryCount_++;
    if (refusal_) return Container::kIgnored;
    if (kind != ValueKind::kObject) {
      refusal_ = EntryError(index, {}, "expected an object");
      return Container::kIgnored;
    }
    namesSeen_ = false;
    groupCount_ = 0;
    values_.clear();
    return Container::kEntry;
  }

  // The value of a "names" key; a later one replaces it.
  Container StartNames(ValueKind kind) {
    namesSeen_ = true;
    namesIsList_ = kind == ValueKind::kArray;
    namesValid_ = true;
    namesCount_ = 0;
    names_.clear();
    return namesIsList_ ? Container::kNames : Container::kIgnored;
  }

  // The value of an item's key. Groups are reused from entry to entry, keys with their room.
  Container StartItem(ValueKind kind, json::string_t* text) {
    if (groupCount_ == groups_.size()) groups_.emplace_back();
    ItemGroup& group = groups_[groupCount_++];
    group.key.assign(key_);
    group.first = group.last = static_cast<uint32_t>(values_.size());
    group.valid = kind == ValueKind::kString || kind == ValueKind::kArray;
    if (kind == ValueKind::kString) AddItemValue(kind, text);
    return kind == ValueKind::kArray ? Container::kItemValues : Container::kIgnored;
  }

  void AddItemValue(ValueKind kind, json::string_t* text) {
    ItemGroup& group = groups_[groupCount_ - 1];
    if (kind != ValueKind::kString) {
      group.valid = false;
      return;
    }
    values_.push_back(std::move(*text));
    group.last = static_cast<uint32_t>(values_.size());
  }

  void Refuse(std::size_t entry, std::string_view key, std::string_view why) {
    refusal_ = EntryError(entry, key, why);
  }

  // The entry as the document reader checks and reads it: names first, then the items in the
  // order of their names, the last of equal keys counting.
  void FinishEntry() {
    const std::size_t index = entryCount_ - 1;
    if (!namesSeen_) return Refuse(index, kNamesKey, "missing");
    if (!namesIsList_ || namesCount_ == 0) {
      return Refuse(index, kNamesKey, "expected a list of names");
    }
    if (!namesValid_) return Refuse(index, kNamesKey, "expected non-empty strings");
    order_.clear();
    for (uint32_t g = 0; g < groupCount_; ++g) order_.push_back(g);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](uint32_t a, uint32_t b) { return groups_[a].key < groups_[b].key; });
    const auto shadowed = [&](std::size_t at) {
      return at + 1 < order_.size() && groups_[order_[at]].key == groups_[order_[at + 1]].key;
    };
    std::size_t valueCount = 0;
    for (std::size_t at = 0; at < order_.size(); ++at) {
      if (shadowed(at)) continue;
      const ItemGroup& group = groups_[order_[at]];
      // An item needs a name: one without could be neither found nor written back.
      if (group.key.empty()) return Refuse(index, {}, "an item cannot have this name");
      if (!group.valid) return Refuse(index, group.key, "expected a string or a list of strings");
      valueCount += group.last - group.first;
    }
    AddressBookEntry entry;
    entry.names = std::move(names_);
    names_.clear();
    entry.items.reserve(valueCount);
    for (std::size_t at = 0; at < order_.size(); ++at) {
      if (shadowed(at)) continue;
      const ItemGroup& group = groups_[order_[at]];
      for (uint32_t v = group.first; v < group.last; ++v) {
        entry.items.emplace_back(group.key, std::move(values_[v]));
      }
    }
    entries_.push_back(std::move(entry));
  }

  std::vector<Container> open_;
  bool bookIsObject_ = false;
  bool usersKey_ = false;  // the book's key just read is "$Users"
  bool usersSeen_ = false;
  bool usersIsList_ = false;
  std::vector<AddressBookEntry> entries_;
  std::optional<std::string> refusal_;  // the first entry refused, in the words of the reader
  std::size_t entryCount_ = 0;          // elements of "$Users" so far

  // The entry being read.
  std::string key_;
  bool namesSeen_ = false;
  bool namesIsList_ = false;
  bool namesValid_ = true;
  std::size_t namesCount_ = 0;
  std::vector<std::string> names_;
  std::vector<ItemGroup> groups_;
  std::size_t groupCount_ = 0;
  std::vector<std::string> values_;
  std::vector<uint32_t> order_;
};

}  // namespace

std::vector<AddressBookEntry> AddressBookFromJsonText(std::string_view text) {
  BookReader reader;
  json::sax_parse(text, &reader);
  return reader.Book();
}

}  // namespace platform::json
