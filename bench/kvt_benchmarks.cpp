// Reading and writing KVT text: a 1 KB invitation against a text of 10,000 attendee fields
// (about 1 MB). Both must cost the same per byte: reading and writing are linear in the text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvt_format/decomposed_message.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"

namespace {

constexpr int kSmallAttendees = 6;  // with the other fields, about 1 KB of text
constexpr int kLargeAttendees = 10000;

kvt::PersonValue Attendee(int number) {
  char name[64];
  std::snprintf(name, sizeof name, "Attendee %05d/Sales/Acme", number);
  kvt::PersonValue person;
  person.name = name;
  person.personKind = number % 3;
  person.entryType = 2;
  person.calendarServer = "calsrv1";
  std::snprintf(name, sizeof name, "/users/attendee%05d", number);
  person.calendarPath = name;
  person.agentName = "kal-agent/Calendar/Acme";
  return person;
}

// The benchmarks' messages are built from values known to be good: a failed add is a broken
// benchmark, not a result.
void Require(bool done) {
  if (!done) std::abort();
}

// An invitation as a Kalvero client sends it, with the given number of attendees.
kvt::MessagePtr Invitation(int attendees) {
  kvt::MessagePtr message = kvt::NewDecomposedMessage(0);
  Require(
      kvt::AddMessageField(*message, kvt::KVT_MSGCREATORAPP, kvt::CreatorApp{"WinKal 1.10", 4}));
  kvt::PersonValue sender;
  sender.name = "Karl Lind";
  Require(kvt::AddMessageField(*message, kvt::KVT_SENDER, sender));
  Require(kvt::AddMessageField(*message, kvt::KVT_RECIPIENT, std::string("Anna Berg/Sales/Acme")));

  kvt::ItemRef item = kvt::NewDecomposedItem(1);
  const kvt::DateTimeParts start{2026, 12, 15, 10, 0, 0, 0};
  Require(kvt::AddItemField(*item, kvt::KVT_SUBJECT, std::string("Quarterly planning")));
  Require(kvt::AddItemField(
      *item, kvt::KVT_BODY,
      std::string("Budget, hiring and the Q1 roadmap.\r\nCoffee provided; bring "
                  "last quarter's figures and your team's plans for the spring.")));
  Require(kvt::AddItemField(*item, kvt::KVT_EVENTDATETIME, start));
  Require(kvt::AddItemField(*item, kvt::KVT_EVENTDURATION, uint16_t{90}));
  Require(kvt::AddItemField(*item, kvt::KVT_EVENTUNIQUEID,
                            kvt::EventUniqueId{"Karl Lind", {2026, 12, 1, 9, 30, 15, 0}, start}));
  for (int i = 0; i < attendees; ++i)
    Require(kvt::AddItemField(*item, kvt::KVT_EVENTATTENDEE, Attendee(i)));
  Require(kvt::AddItemField(*item, kvt::KVT_MSGSTAGE, uint16_t{0}));
  Require(kvt::AddItemToMessage(*message, item));
  kvt::ReleaseItem(item);
  return message;
}

std::string InvitationText(int attendees) {
  kvt::MessagePtr message = Invitation(attendees);
  std::string text = *kvt::KvtComposeKvt(*message);
  kvt::ReleaseDecomposedMessage(message);
  return text;
}

void BM_Read(benchmark::State& state) {
  const std::string text = InvitationText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kvt::MessagePtr message = kvt::KvtDecomposeKvt(text);
    if (!message) {
      state.SkipWithError("the text was refused");
      break;
    }
    benchmark::DoNotOptimize(message.get());
    kvt::ReleaseDecomposedMessage(message);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_Write(benchmark::State& state) {
  kvt::MessagePtr message = Invitation(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = kvt::KvtComposeKvt(*message);
    if (!text) {
      state.SkipWithError("the message could not be written");
      break;
    }
    size = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.counters["text_bytes"] = static_cast<double>(size);
  kvt::ReleaseDecomposedMessage(message);
}

BENCHMARK(BM_Read)->ArgName("attendees")->Arg(kSmallAttendees)->Arg(kLargeAttendees);
BENCHMARK(BM_Write)->ArgName("attendees")->Arg(kSmallAttendees)->Arg(kLargeAttendees);

}  // namespace
