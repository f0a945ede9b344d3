// The pass that bounds an iCalendar text before libical reads it: structure as libical reads it
// (unfolded, parameters on BEGIN, CR LF and LF), mismatched ENDs, and each documented bound.

#include <gtest/gtest.h>

#include <string>

#include "ical_bridge/ical_bounds.h"
#include "support/row_name.h"

namespace kvt::ical {
namespace {

std::string Repeat(const std::string& line, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}

const std::string kOpen = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n";
const std::string kClose = "END:VEVENT\r\nEND:VCALENDAR\r\n";

struct BoundsCase {
  const char* name;
  std::string text;
  const char* reason;  // null: within the bounds
  int line;
};

class IcalBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(IcalBounds, AreCheckedAsLibicalReadsTheText) {
  const auto failure = CheckIcalBounds(GetParam().text);
  if (GetParam().reason == nullptr) {
    EXPECT_FALSE(failure) << failure->reason;
    return;
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, GetParam().reason);
  EXPECT_EQ(failure->line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, IcalBounds,
    ::testing::Values(
        BoundsCase{"plain", kOpen + "SUMMARY:x\r\n" + kClose, nullptr, 0},
        BoundsCase{"lf only", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n",
                   nullptr, 0},
        BoundsCase{"lower case names", "begin:vcalendar\r\nend:VCALENDAR\r\n", nullptr, 0},
        BoundsCase{"end of another component",
                   kOpen + "END:VCALENDAR\r\n" + kClose,
                   "END:VCALENDAR inside VEVENT, which it does not close", 4},
        BoundsCase{"end without begin", "END:VEVENT\r\n", "END:VEVENT closes no component", 1},
        BoundsCase{"never closed", kOpen, "BEGIN:VEVENT is never closed", 3},
        BoundsCase{"begin with a parameter",
                   "BEGIN:VCALENDAR\r\nBEGIN;X=1:VEVENT\r\nEND:VCALENDAR\r\n",
                   "END:VCALENDAR inside VEVENT, which it does not close", 3},
        BoundsCase{"begin folded", "BEGIN:VCALENDAR\r\nBEG\r\n IN:VEVENT\r\nEND:VCALENDAR\r\n",
                   "END:VCALENDAR inside VEVENT, which it does not close", 4},
        BoundsCase{"nested deeper than 8",
                   "BEGIN:VCALENDAR\r\n" + Repeat("BEGIN:X-C\r\n", 8),
                   "components nested deeper than 8", 9},
        BoundsCase{"too many components",
                   "BEGIN:VCALENDAR\r\n" + Repeat("BEGIN:VEVENT\r\nEND:VEVENT\r\n", kMaxComponents),
                   "more than 10000 components", 20000},
        BoundsCase{"too many lines",
                   kOpen + Repeat("X-A:1\r\n", kMaxLines) + kClose, "more than 100000 lines",
                   100001},
        BoundsCase{"line too long", kOpen + "SUMMARY:" + std::string(kMaxLineBytes, 'a') + "\r\n",
                   "a line longer than 65536 bytes", 4},
        BoundsCase{"line too long once unfolded",
                   kOpen + "SUMMARY:" + Repeat(std::string(70, 'a') + "\r\n ", 1000) + "\r\n",
                   "a line longer than 65536 bytes", 4},
        BoundsCase{"too many parameters",
                   kOpen + "ATTENDEE" + Repeat(";X-P=1", kMaxParameters + 1) + ":mailto:a@b\r\n",
                   "ATTENDEE has more than 100 parameters", 4},
        BoundsCase{"quoted separators are no parameters",
                   kOpen + "ATTENDEE;CN=\"" + Repeat(";:", 200) + "\":mailto:a@b\r\n" + kClose,
                   nullptr, 0},
        BoundsCase{"a list libical would cut",
                   kOpen + "EXDATE:20270101T000000Z" + Repeat(",20270101T000000Z", 500) + "\r\n",
                   "EXDATE lists more than 500 values on one line", 4},
        BoundsCase{"invalid utf-8", kOpen + "SUMMARY:Caf\xE9\r\n" + kClose,
                   "SUMMARY is not valid UTF-8", 4},
        BoundsCase{"overlong utf-8", kOpen + "ATTENDEE;CN=\xC0\xAF:mailto:a@b\r\n" + kClose,
                   "ATTENDEE is not valid UTF-8", 4},
        BoundsCase{"utf-8 split by a fold",
                   kOpen + "SUMMARY:Caf\xC3\r\n \xA9\r\n" + kClose, nullptr, 0},
        BoundsCase{"too large", std::string(kMaxInputBytes + 1, 'A'),
                   "the iCalendar text is larger than 4194304 bytes", 0}),
    kvt::testing::RowName());

}  // namespace
}  // namespace kvt::ical
