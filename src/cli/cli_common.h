#pragma once

// What the commands of kvtconv share: reading input, option values, printing JSON.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "kvt_format/kvt_reader.h"

namespace kvtconv {

enum ExitStatus : int { kExitDone = 0, kExitRefused = 1, kExitUsage = 2 };

// The most any input of the tool may hold, an address book of a million people included. A
// longer input is refused once this much has been read, before it is held whole.
inline constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;

// Reads a whole file, or standard input for "-" or an empty path, up to limit bytes. Returns an
// exit status: 0 read; 1, with a message, when the input holds more than limit bytes; 2, with a
// message, when it cannot be read.
int ReadInput(const std::string& path, std::string& bytes, std::string& error,
              std::size_t limit = kMaxInputBytes);
// Writes a whole file through a temporary file beside it, renamed into place once complete, so
// that the file named holds the old bytes or the new, never a part. False with a message.
bool WriteFile(const std::string& path, std::string_view bytes, std::string& error);
// Whether two paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// A whole decimal number within [min, max]; none otherwise.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max);

// The instant the tool takes as now, from KVTCONV_NOW (seconds since 1970, UTC), so that what it
// stamps with the time (DTSTAMP, a new unique id's creation time, a message's date) is the same on
// every run; none when the variable is not set. False, with error, when it is no such number.
inline constexpr std::string_view kFixedNowVariable = "KVTCONV_NOW";
bool ReadFixedNow(std::optional<int64_t>& now, std::string& error);
// The same, for a run whose start has checked it: none when unset or not a number.
std::optional<int64_t> FixedNow();
// That instant as the clock the bridge and the gateway take; empty (the system's) when unset.
std::function<int64_t()> FixedClock();

// Sets the native code page after checking that the character-set library knows it.
bool ApplyNativeCodePage(std::string_view value, std::string& error);

// The server log, each line as written (in the native character set) translated to UTF-8 for
// display: a byte that is no character of the native code page shows as "?".
std::vector<std::string> ServerLogForJson();

// JSON as the tool prints it: UTF-8, indented by two spaces, one trailing newline.
void PrintJson(const nlohmann::json& json);
void PrintJson(const nlohmann::ordered_json& json);

// Whether arg is the option "--name" or "--name=value".
bool MatchesOption(const std::string& arg, std::string_view name);
// The value of the option at args[i], from "--name=value" or from the next argument (then i
// moves past it); none when it has no value.
std::optional<std::string> TakeOptionValue(const Arguments& args, std::size_t& i,
                                       std::string_view name);
// The same, none also for an empty value: an empty file name, zone or number is no choice of
// the default.
std::optional<std::string> TakeNonEmptyOptionValue(const Arguments& args, std::size_t& i,
                                                   std::string_view name);

// An empty argument names no input file (standard input is "-" or no argument at all).
inline constexpr std::string_view kEmptyInputName = "the input file name is empty (use - for standard input)";

// The start of a command that converts one file on its own, [--native-code-page N] [FILE]:
// parses the options, prints the usage for --help, sets the native code page and reads the
// input. Returns the exit status when the command ends there (help, usage error, unreadable
// file); none, with the input read, when it goes on.
std::optional<int> StartFileCommand(std::string_view command, std::string_view usage,
                                    const Arguments& args, std::string& input);

// Why a KVT text was refused, naming its line where there is one.
std::string DescribeReadFailure(const kvt::Failure& failure);

// Why the module's last call did not convert, in the module's own words (Kal21LastFailureText).
std::string ModuleFailureText();

// Opens /dev/null, read-only, on each standard stream that the caller closed, so that no file
// the tool opens later takes its place and a write to a closed standard output still fails.
void HoldStandardStreams();
// Flushes standard output. When its bytes could not all be written, says so on standard error
// and returns 1 in place of a status of 0; otherwise returns status.
int FinishStandardOutput(int status);

// A usage error: "kvtconv: MESSAGE" and a pointer to --help on standard error; returns 2.
int UsageError(std::string_view command, std::string_view message);
// A refusal or failure: "kvtconv: MESSAGE" on standard error; returns the status given. A message
// longer than kMaxMessageBytes is cut there (at a character's start) and says how much was left
// out: one line stays readable whatever the input named in it.
inline constexpr std::size_t kMaxMessageBytes = 1000;
int Fail(int status, std::string_view message);

}  // namespace kvtconv
