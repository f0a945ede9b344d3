// kvtconv decode: a KVT text as the decomposed message's JSON.

#include <iostream>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/decomposed_message_json.h"
#include "kvt_format/kvt_reader.h"

namespace kvtconv {
namespace {

constexpr const char* kDecodeUsage =
    "Usage: kvtconv decode [--native-code-page N] [FILE]\n"
    "\n"
    "Reads the KVT text in FILE (standard input when FILE is omitted or '-') and prints the\n"
    "decomposed message as JSON. Texts are held in the native code page N (default 1252) and\n"
    "printed as UTF-8.\n"
    "\n"
    "Exit status: 0 done; 1 the text cannot be read (the reason, with its line, on standard\n"
    "error) or holds a text that cannot be shown; 2 usage error or unreadable file.\n";

}  // namespace

int RunDecode(const Arguments& args) {
  std::string text;
  // StartFileCommand handles --help, the options, the native code page and the reading; a status
  // means the command has already ended.
  if (auto status = StartFileCommand("decode", kDecodeUsage, args, text)) return *status;

  kvt::Failure failure;
  // On failure the reader fills failure, which DescribeReadFailure turns into a message naming the
  // line where there is one.
  kvt::MessagePtr message = kvt::KvtDecomposeKvt(text, &failure);
  if (!message) return Fail(kExitRefused, DescribeReadFailure(failure));
  // Swapping with an empty string releases the input's buffer, which clear() would keep, before
  // the JSON is written.
  std::string().swap(text);  // the message holds copies of its texts
  std::string error;
  const bool printed = PrintMessageJson(*message, std::cout, error);
  // The message is released whether printing succeeded or not, before the status is chosen.
  kvt::ReleaseDecomposedMessage(message);
  return printed ? kExitDone : Fail(kExitRefused, error);
}

}  // namespace kvtconv
