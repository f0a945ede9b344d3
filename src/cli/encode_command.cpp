// kvtconv encode: a decomposed message's JSON as KVT text, as the writer composes it.

#include <iostream>
#include <string_view>
#include <utility>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/decomposed_message_json.h"
#include "kvt_format/keyword_table.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"
#include "platform/json/bounded_parse.h"

namespace kvtconv {
namespace {

constexpr const char* kEncodeUsage =
    "Usage: kvtconv encode [--native-code-page N] [FILE]\n"
    "\n"
    "Reads a decomposed message as JSON from FILE (standard input when FILE is omitted or '-')\n"
    "and writes its KVT text, CR LF line ends, in the native code page N (default 1252), which\n"
    "the text declares. Items are written in the order given.\n"
    "\n"
    "Exit status: 0 done; 1 the JSON is not a message that can be written (the reason on\n"
    "standard error); 2 usage error or unreadable file.\n";

// The parser's message without its "[json.exception...] " tag.
std::string ParseErrorText(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

int RunEncode(const Arguments& args) {
  std::string input;
  if (auto status = StartFileCommand("encode", kEncodeUsage, args, input)) return *status;

  std::string error;
  MessagePlaces places;
  kvt::MessagePtr message;
  try {
    message = MessageFromJsonText(std::move(input), error, &places);
  } catch (const nlohmann::json::exception& e) {
    return Fail(kExitRefused, "not JSON: " + ParseErrorText(e.what()));
  } catch (const platform::json::JsonError& e) {
    return Fail(kExitRefused, std::string("not a message: ") + e.what());
  }
  if (!message) return Fail(kExitRefused, error);
  auto text = kvt::KvtComposeKvt(*message);
  kvt::ReleaseDecomposedMessage(message);
  if (!text) return Fail(kExitRefused, "the message cannot be written as KVT text");
  // What the writer writes, the reader must read back: a text that decode would refuse is
  // refused here, naming the field.
  const auto& emptyTexts = places.emptySplittableTexts;
  constexpr const char* kNoLine = ": an empty text of this keyword is written as no line at all";
  kvt::Failure failure;
  if (!kvt::KvtDecomposeKvt(*text, &failure)) {
    const int32_t keyword = kvt::KeywordByName(failure.subject).value_or(-1);
    std::string place = FieldPlaceOfKeyword(places, keyword);
    // A field that vanished is the likelier cause than the one the reader stopped at.
    if (!emptyTexts.empty()) place = emptyTexts.front() + kNoLine + ", and " + place;
    return Fail(kExitRefused, place + ": the reader would refuse the written text: " +
                                  DescribeReadFailure(failure));
  }
  for (const auto& place : emptyTexts) {
    std::cerr << "kvtconv: warning: " << place << kNoLine << "\n";
  }
  std::cout.write(text->data(), static_cast<std::streamsize>(text->size()));
  return kExitDone;
}

}  // namespace kvtconv
