// Runs one operation on one input a given number of times, for bench/instructions_per_message.sh
// to count instructions under callgrind: the difference between two counts of calls is the cost
// of a message once the process is warm.
//
//   message_cost read|read-write|to-notice FILE.kvt COUNT
//   message_cost to-kvt NOTICE.json COUNT [HELD] (with examples/address-book.json; with HELD,
//                                                the mail stays in "mail.box", which holds HELD
//                                                messages of the same notice before the count)
//   message_cost invitation ATTENDEES           (prints an invitation of that many attendees)

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench_inputs.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"
#include "platform/address_book.h"
#include "platform/json/address_book_json.h"

namespace {

int Usage() {
  std::cerr << "usage: message_cost read|read-write|to-notice|to-kvt FILE COUNT\n"
               "       message_cost to-kvt NOTICE.json COUNT HELD\n"
               "       message_cost invitation ATTENDEES\n";
  return 2;
}

bool ReadAndMaybeWrite(const std::string& text, bool write) {
  kvt::MessagePtr message = kvt::KvtDecomposeKvt(text);
  if (!message) return false;
  const bool written = !write || kvt::KvtComposeKvt(*message).has_value();
  kvt::ReleaseDecomposedMessage(message);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "invitation") {
    std::cout << bench::InvitationText(std::atoi(argv[2]));
    return 0;
  }
  if (argc != 4 && argc != 5) return Usage();
  const std::string operation = argv[1];
  const int count = std::atoi(argv[3]);
  const int held = argc == 5 ? std::atoi(argv[4]) : -1;
  if (held >= 0 && operation != "to-kvt") return Usage();
  std::string input;
  try {
    input = bench::SourceFile(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  bench::ResetForConversions();
  bool ok = true;
  if (operation == "read" || operation == "read-write") {
    for (int i = 0; i < count && ok; ++i) ok = ReadAndMaybeWrite(input, operation == "read-write");
  } else if (operation == "to-notice") {
    for (int i = 0; i < count && ok; ++i) ok = bench::KvtToNotice(input) == 0;
  } else if (operation == "to-kvt") {
    platform::SetAddressBook(
        platform::json::AddressBookFromJsonText(bench::SourceFile("examples/address-book.json")));
    const platform::NoteHandle notice = bench::NoteOf(nlohmann::json::parse(input));
    if (held >= 0) platform::SetMailDelivery({});
    for (int i = 0; i < held && ok; ++i) ok = bench::NoticeToKvt(notice) != 2;
    for (int i = 0; i < count && ok; ++i) ok = bench::NoticeToKvt(notice) != 2;
  } else {
    return Usage();
  }
  if (!ok) std::cerr << "message_cost: " << argv[2] << " was not converted\n";
  return ok ? 0 : 1;
}
