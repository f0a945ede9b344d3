#pragma once

// Notes, notices and mail messages as JSON (the NOTE JSON of kvtconv), both ways.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/velto_api.h"

namespace platform::json {

// Refused JSON: the message names the item or key at fault.
struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

nlohmann::json NoteToJson(NoteHandle note);
// A new note of database from NOTE JSON; throws JsonError, and then nothing is created.
NoteHandle NoteFromJson(const nlohmann::json& json, DbHandle database);

// ISO 8601 in the server's zone with its offset ("2026-12-15T10:00:00+01:00"); a date without
// a time of day as "2026-12-15"; the special timestamps as "minimum" and "maximum".
std::string TimestampToJson(const Timestamp& time);
// The same forms; any offset, or "Z", is accepted, and no offset means the server's zone.
Timestamp TimestampFromJson(const std::string& text);

}  // namespace platform::json
