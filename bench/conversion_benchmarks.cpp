// The two entry points as the host calls them: per attendee at 10, 1,000 and 10,000 attendees,
// per date at 200 and 20,000 listed dates, against address books of 100 to 1,000,000 entries,
// loading an address book, 100,000 calls in one process (the first 1,000 against the last), and
// calls on a host that keeps its mail in "mail.box" with 100 and 100,000 messages already held,
// per item of a notice carrying 10,000 and 100,000 items, and a database closed beside 100 and
// 100,000 open notes.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <string>

#include "bench_inputs.h"
#include "platform/address_book.h"
#include "platform/json/address_book_json.h"
#include "platform/json/note_json.h"

namespace {

constexpr uint32_t kNotConverted = 2;

void KvtToNoticeOf(benchmark::State& state, const std::string& text, int64_t items) {
  bench::ResetForConversions();
  for (auto _ : state) {
    if (bench::KvtToNotice(text) != 0) {
      state.SkipWithError("not converted");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * items);
}

void NoticeToKvtOf(benchmark::State& state, const nlohmann::json& json, int64_t items) {
  const platform::NoteHandle notice = bench::NoteOf(json);
  const int64_t bytes = static_cast<int64_t>(json.dump().size());
  for (auto _ : state) {
    const uint32_t result = bench::NoticeToKvt(notice);
    if (result == kNotConverted) {
      state.SkipWithError("not converted");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_KvtToMeetingNotice(benchmark::State& state) {
  const auto attendees = static_cast<int>(state.range(0));
  KvtToNoticeOf(state, bench::InvitationText(attendees), attendees);
}

void BM_KvtToMeetingNoticeListedDates(benchmark::State& state) {
  const auto dates = static_cast<int>(state.range(0));
  KvtToNoticeOf(state, bench::ListedDatesText(dates), dates);
}

void BM_MeetingNoticeToKvt(benchmark::State& state) {
  const auto attendees = static_cast<int>(state.range(0));
  bench::ResetForConversions();
  bench::UseAddressBook(attendees);
  NoticeToKvtOf(state, bench::NoticeJson(attendees), attendees);
}

void BM_MeetingNoticeToKvtRepeatDates(benchmark::State& state) {
  const auto dates = static_cast<int>(state.range(0));
  bench::ResetForConversions();
  bench::UseAddressBookOfSize(0);
  NoticeToKvtOf(state, bench::RepeatDatesNoticeJson(dates), dates);
}

// The 3-person invitation against books of many entries; the book is loaded outside the timing.
void BM_MeetingNoticeToKvtAddressBook(benchmark::State& state) {
  bench::ResetForConversions();
  bench::UseAddressBookOfSize(static_cast<int>(state.range(0)));
  NoticeToKvtOf(state, nlohmann::json::parse(bench::SourceFile("examples/notices/invitation.json")),
                1);
}

// to-kvt of the invitation carrying many more items than the conversion reads: the notice built
// from its JSON, converted, and walked item by item as a writer of it would. The time per item
// must be the same at both sizes.
void BM_MeetingNoticeToKvtManyItems(benchmark::State& state) {
  const int64_t extra = state.range(0);
  nlohmann::json json = nlohmann::json::parse(bench::SourceFile("examples/notices/invitation.json"));
  for (int64_t i = 0; i < extra; ++i) {
    json["items"].push_back({{"name", "Extra" + std::to_string(i)}, {"type", "text"},
                             {"value", "CN=Anna Berg/OU=Sales/O=Acme"}});
  }
  bench::ResetForConversions();
  bench::UseAddressBookOfSize(0);
  for (auto _ : state) {
    platform::DbHandle database = 0;
    if (platform::CreateDatabase(database) != platform::kOk) {
      state.SkipWithError("no database");
      break;
    }
    const platform::NoteHandle notice = platform::json::NoteFromJson(json, database);
    const bool converted = bench::NoticeToKvt(notice) != kNotConverted;
    platform::ItemInfo info;
    int64_t walked = 0;
    for (auto status = platform::FindItem(notice, {}, info); status == platform::kOk;
         status = platform::FindNextItem(notice, {}, info.item, info)) {
      ++walked;
    }
    benchmark::DoNotOptimize(walked);
    platform::CloseDatabase(database);
    if (!converted) {
      state.SkipWithError("not converted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * extra);
}

void BM_LoadAddressBook(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  const std::string text = bench::AddressBookText(entries);
  for (auto _ : state) {
    platform::SetAddressBook(platform::json::AddressBookFromJsonText(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * entries);
  platform::SetAddressBook({});
}

// The invitation converted on a host without a mail delivery: every message stays in
// "mail.box". The held messages are deposited before the timing (the same conversion); each timed
// call adds one more, so held_at_end is the argument plus the iterations.
void BM_MeetingNoticeToKvtHeldMessages(benchmark::State& state) {
  bench::ResetForConversions();
  platform::SetMailDelivery({});
  bench::UseAddressBookOfSize(0);
  const platform::NoteHandle notice =
      bench::NoteOf(nlohmann::json::parse(bench::SourceFile("examples/notices/invitation.json")));
  for (int64_t held = 0; held < state.range(0); ++held) {
    if (bench::NoticeToKvt(notice) == kNotConverted) {
      state.SkipWithError("not converted");
      return;
    }
  }
  for (auto _ : state) {
    if (bench::NoticeToKvt(notice) == kNotConverted) {
      state.SkipWithError("not converted");
      break;
    }
  }
  state.counters["held_at_end"] = static_cast<double>(platform::MailBoxMessages().size());
  state.SetItemsProcessed(state.iterations());
}

// A database made, given a note and closed, as the module does for each message it routes, while
// the argument's number of notes stay open in another database (messages held in "mail.box"
// are such notes).
void BM_CloseDatabaseBesideOpenNotes(benchmark::State& state) {
  bench::ResetForConversions();
  platform::DbHandle holding = 0;
  platform::NoteHandle note = 0;
  bool made = platform::CreateDatabase(holding) == platform::kOk;
  for (int64_t i = 0; made && i < state.range(0); ++i) {
    made = platform::CreateNote(holding, note) == platform::kOk;
  }
  for (auto _ : state) {
    platform::DbHandle database = 0;
    if (!made || platform::CreateDatabase(database) != platform::kOk ||
        platform::CreateNote(database, note) != platform::kOk ||
        platform::OpenNoteCount(database) != 1 || platform::CloseDatabase(database) != platform::kOk) {
      state.SkipWithError("database not made, counted or closed");
      break;
    }
  }
  state.counters["open_notes"] = platform::OpenNoteCount(holding);
  platform::CloseDatabase(holding);
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A server's lifetime in small: the invitation converted call after call. The cost of the last
// 1,000 calls against the first 1,000 (CPU time of this thread), and the peak memory after the
// first 1,000 and at the end.
void BM_SteadyConversions(benchmark::State& state) {
  const auto calls = static_cast<int>(state.range(0));
  constexpr int kWindow = 1000;
  bench::ResetForConversions();
  bench::UseAddressBookOfSize(0);
  const platform::NoteHandle notice =
      bench::NoteOf(nlohmann::json::parse(bench::SourceFile("examples/notices/invitation.json")));
  for (auto _ : state) {
    double first = 0, last = 0, peakAfterFirst = 0;
    for (int call = 0; call < calls; ++call) {
      const double start = call < kWindow || call >= calls - kWindow ? ThreadSeconds() : 0;
      if (bench::NoticeToKvt(notice) == kNotConverted) {
        state.SkipWithError("not converted");
        return;
      }
      if (call < kWindow) first += ThreadSeconds() - start;
      if (call >= calls - kWindow) last += ThreadSeconds() - start;
      if (call == kWindow - 1) peakAfterFirst = PeakMegabytes();
    }
    state.counters["first_1000_ms"] = first * 1e3;
    state.counters["last_1000_ms"] = last * 1e3;
    state.counters["last_over_first"] = last / first;
    state.counters["peak_MB_after_1000"] = peakAfterFirst;
    state.counters["peak_MB_at_end"] = PeakMegabytes();
    state.counters["caller_blocks_at_end"] = platform::CallerBlockCount();
  }
  state.SetItemsProcessed(state.iterations() * calls);
}

BENCHMARK(BM_KvtToMeetingNotice)->ArgName("attendees")->Arg(10)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeetingNoticeToKvt)->ArgName("attendees")->Arg(10)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvtToMeetingNoticeListedDates)->ArgName("dates")->Arg(200)->Arg(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeetingNoticeToKvtRepeatDates)->ArgName("dates")->Arg(200)->Arg(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeetingNoticeToKvtAddressBook)->ArgName("entries")->Arg(100)->Arg(100000)
    ->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeetingNoticeToKvtManyItems)->ArgName("items")->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAddressBook)->ArgName("entries")->Arg(100000)->Unit(benchmark::kMillisecond);
// A fixed number of iterations, so that the held messages are deposited once per run.
BENCHMARK(BM_MeetingNoticeToKvtHeldMessages)->ArgName("held")->Arg(100)->Arg(100000)
    ->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloseDatabaseBesideOpenNotes)->ArgName("open")->Arg(100)->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyConversions)->ArgName("calls")->Arg(100000)->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
