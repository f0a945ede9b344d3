// Times and texts converted on several threads at once, each thread with its own zone and code
// page, come out as they do on one thread: no conversion depends on state another changes.

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "platform/charset_library.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

struct ThreadWork {
  const char* zone;
  uint32_t codePage;
  const char* text;  // UTF-8 that the code page holds
};

constexpr std::array kWork{
    ThreadWork{"Europe/Berlin", 1252, "Grüße, Zoë"},
    ThreadWork{"America/New_York", 1250, "Łódź, Žďár"},
    ThreadWork{"Asia/Tokyo", 932, "会議室の予約"},
    ThreadWork{"Australia/Sydney", 1251, "Москва, Київ"},
    ThreadWork{"Europe/London", 1253, "Αθήνα"},
    ThreadWork{"America/Los_Angeles", 936, "会议室"},
    ThreadWork{"Asia/Kolkata", 949, "회의실"},
    ThreadWork{"Pacific/Auckland", 850, "Århus, Ñandú"},
};

// Every result one thread's work gives, in order.
struct Results {
  std::vector<std::string> texts;
  std::vector<int> fields;
  friend bool operator==(const Results&, const Results&) = default;
};

Results Convert(const ThreadWork& work, int rounds) {
  Results results;
  for (int round = 0; round < rounds; ++round) {
    // Spring and autumn, on either side of the hours that daylight saving moves.
    for (const int month : {3, 4, 10, 11}) {
      PlatformTimeRecord record;
      record.zone = work.zone;
      record.year = 2026;
      record.month = month;
      record.day = 1 + round % 28;
      record.hour = round % 24;
      record.minute = 30;
      if (JoinTimestamp(record) != kOk) {
        results.fields.push_back(-1);
        continue;
      }
      PlatformTimeRecord split;
      split.zone = work.zone;
      split.timestamp = record.timestamp;
      results.fields.push_back(SplitTimestamp(split) == kOk ? split.day * 100 + split.hour : -2);
      results.fields.push_back(static_cast<int>(record.timestamp.low));
    }
    std::string native;
    std::string back;
    const int to = ConvertCodePage(work.codePage, 65001, native, work.text);
    const int from = ConvertCodePage(65001, work.codePage, back, native);
    results.texts.push_back(std::to_string(to) + std::to_string(from) + native + back);
  }
  return results;
}

using ThreadsTest = PlatformTest;

TEST_F(ThreadsTest, TimesAndTextsConvertOnEightThreadsAsOnOne) {
  constexpr int kRounds = 150;
  std::vector<Results> alone;
  for (const auto& work : kWork) {
    alone.push_back(Convert(work, kRounds));
    // Both conversions succeed and the round trip gives the text back.
    const std::string& first = alone.back().texts.front();
    EXPECT_TRUE(first.starts_with("00") && first.ends_with(work.text)) << work.zone;
  }
  std::vector<Results> together(kWork.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kWork.size(); ++i) {
    threads.emplace_back([&, i] { together[i] = Convert(kWork[i], kRounds); });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < kWork.size(); ++i) {
    EXPECT_EQ(together[i], alone[i]) << kWork[i].zone;
  }
}

}  // namespace
}  // namespace platform::testing
