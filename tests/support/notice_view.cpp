/*
 * Converts a note to NOTE JSON once and answers questions about its items from that snapshot, so
 * later changes to the note are not seen. Each lookup scans the items array by name. An item's
 * value is its value member when it has one and the whole item otherwise.
 */
#include "support/notice_view.h"

#include "platform/json/note_json.h"

namespace kvt::testing {

NoticeView::NoticeView(platform::NoteHandle note) : json_(platform::json::NoteToJson(note)) {}

// Returns the first item of that name. json_.at throws if the snapshot has no items member.
const nlohmann::json* NoticeView::Find(std::string_view name) const {
  for (const auto& item : json_.at("items")) {
    if (item.at("name").get<std::string>() == name) return &item;
  }
  return nullptr;
}

// Counts every item of the name, not just the first, by building the full list of values.
int NoticeView::Count(std::string_view name) const {
  return static_cast<int>(Values(name).size());
}

nlohmann::json NoticeView::Value(std::string_view name) const {
  const nlohmann::json* item = Find(name);
  if (item == nullptr) return nullptr;
  // An item without a value member is returned whole.
  return item->contains("value") ? item->at("value") : *item;
}

std::string NoticeView::Type(std::string_view name) const {
  const nlohmann::json* item = Find(name);
  return item == nullptr ? std::string() : item->at("type").get<std::string>();
}

std::vector<nlohmann::json> NoticeView::Values(std::string_view name) const {
  std::vector<nlohmann::json> values;
  for (const auto& item : json_.at("items")) {
    if (item.at("name").get<std::string>() == name) {
      values.push_back(item.contains("value") ? item.at("value") : item);
    }
  }
  return values;
}

std::vector<std::string> NoticeView::Names() const {
  std::vector<std::string> names;
  for (const auto& item : json_.at("items")) names.push_back(item.at("name").get<std::string>());
  return names;
}

}  // namespace kvt::testing
