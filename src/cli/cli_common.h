#pragma once

// What the commands of kvtconv share: reading input, option values, printing JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvtconv {

enum ExitStatus : int { kExitDone = 0, kExitRefused = 1, kExitUsage = 2 };

// Reads a whole file, or standard input for "-" or an empty path. False with a message
// on error.
bool ReadInput(const std::string& path, std::string& bytes, std::string& error);
bool WriteFile(const std::string& path, std::string_view bytes, std::string& error);

// A whole decimal number within [min, max]; none otherwise.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max);

// Sets the native code page after checking that the character-set library knows it.
bool ApplyNativeCodePage(std::string_view value, std::string& error);

// JSON as the tool prints it: UTF-8, indented by two spaces, one trailing newline.
void PrintJson(const nlohmann::json& json);

// A usage error: "kvtconv: MESSAGE" and a pointer to --help on standard error; returns 2.
int UsageError(std::string_view command, std::string_view message);
// A refusal or failure: "kvtconv: MESSAGE" on standard error; returns the status given.
int Fail(int status, std::string_view message);

}  // namespace kvtconv
