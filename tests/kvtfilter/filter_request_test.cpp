// The request the pipe client hands the filter daemon: what is written reads back the same,
// and a head the client never writes is refused with a reason, never half taken.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvtfilter/filter_request.h"
#include "support/row_name.h"

namespace kvt::filter {
namespace {

// There are 120 recipients, and the message holds colons and blank lines. The head ends in a blank
// line, and the message body is not part of it. ReadRequestHead gets the head without its final
// "\n\n" and returns the size the head carries, which must equal the message's length.
TEST(FilterRequest, WhatIsWrittenReadsBackTheSame) {
  FilterRequest written;
  written.sender = "karl.lind@acme.example";
  written.clientAddress = "192.0.2.7";
  written.saslLogin = "klind";
  written.queueId = "4F2A1C0B9D";
  for (int i = 0; i < 120; ++i) written.recipients.push_back("r" + std::to_string(i) + "@example.org");
  written.message = "Subject: x\r\n\r\nbody: with a colon\n\nand a blank line\n";
  std::string head;
  ASSERT_TRUE(WriteRequestHead(written, head));
  ASSERT_EQ(head.substr(head.size() - 2), "\n\n");

  FilterRequest read;
  std::string error;
  const auto size = ReadRequestHead(std::string_view(head).substr(0, head.size() - 2), read, error);
  ASSERT_TRUE(size) << error;
  EXPECT_EQ(*size, written.message.size());
  EXPECT_EQ(read.sender, written.sender);
  EXPECT_EQ(read.clientAddress, written.clientAddress);
  EXPECT_EQ(read.saslLogin, written.saslLogin);
  EXPECT_EQ(read.queueId, written.queueId);
  EXPECT_EQ(read.recipients, written.recipients);
}

// sender starts as "not cleared" before reading, so the empty sender read back shows that reading
// overwrites the field rather than leaving it as found.
TEST(FilterRequest, TheNullSenderAndLocalSubmissionStayEmpty) {
  FilterRequest written;
  written.recipients = {"anna.berg@acme.example"};
  std::string head;
  ASSERT_TRUE(WriteRequestHead(written, head));
  FilterRequest read;
  read.sender = "not cleared";
  std::string error;
  ASSERT_TRUE(ReadRequestHead(std::string_view(head).substr(0, head.size() - 2), read, error));
  EXPECT_EQ(read.sender, "");
  EXPECT_EQ(read.clientAddress, "");
}

// A recipient holding a line end would read back as a second "recipient:" line, so the whole head
// is refused.
TEST(FilterRequest, AValueWithALineEndIsNotWritten) {
  FilterRequest written;
  written.recipients = {"bob@example.org\nrecipient: eve@example.net"};
  std::string head;
  EXPECT_FALSE(WriteRequestHead(written, head));
}

// why only has to be contained in the error text, not equal to it.
struct BadHead {
  const char* name;
  const char* head;
  const char* why;
};

class RefusedHead : public ::testing::TestWithParam<BadHead> {};

TEST_P(RefusedHead, IsRefusedWithItsReason) {
  FilterRequest read;
  std::string error;
  EXPECT_FALSE(ReadRequestHead(GetParam().head, read, error));
  EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
}

// The rows show what a head needs: a size of digits only, given once; at least one recipient; each
// known line at most once; and every line in the form "name: value".
INSTANTIATE_TEST_SUITE_P(
    FilterRequest, RefusedHead,
    ::testing::Values(
        BadHead{"no_size", "sender: a@b\nrecipient: c@d", "no size"},
        BadHead{"no_recipient", "sender: a@b\nsize: 3", "no recipient"},
        BadHead{"size_not_a_number", "recipient: c@d\nsize: 3x", "bad or repeated size"},
        BadHead{"size_twice", "recipient: c@d\nsize: 3\nsize: 4", "bad or repeated size"},
        BadHead{"sender_twice", "sender: a@b\nsender: e@f\nrecipient: c@d\nsize: 3", "repeated"},
        BadHead{"unknown_line", "recipient: c@d\nsize: 3\norigin: x", "unknown line"},
        BadHead{"line_without_value", "recipient: c@d\nsize: 3\ngarbage", "without a value"}),
    kvt::testing::RowName());

struct AnswerRow {
  const char* name;
  const char* line;
  bool delivered;
  const char* detail;
};

class Answer : public ::testing::TestWithParam<AnswerRow> {};

// Anything but a clean "ok" keeps the message queued.
TEST_P(Answer, ReadsAsDeliveredOnlyWhenItSaysSo) {
  // delivered is true only for a line that begins with "ok"; the rows show that "250 ok" and an
  // empty line both count as not delivered.
  const FilterAnswer answer = ReadAnswer(GetParam().line);
  EXPECT_EQ(answer.delivered, GetParam().delivered);
  EXPECT_NE(answer.detail.find(GetParam().detail), std::string::npos) << answer.detail;
}

INSTANTIATE_TEST_SUITE_P(
    FilterRequest, Answer,
    ::testing::Values(AnswerRow{"ok", "ok converted for bob@example.org\n", true, "converted for"},
                      AnswerRow{"defer", "defer try again later: store\n", false, "store"},
                      AnswerRow{"garbled", "250 ok\n", false, "never says"},
                      AnswerRow{"empty", "", false, "never says"}),
    kvt::testing::RowName());

TEST(FilterRequest, AnAnswerIsOneLineWhateverItsDetailHolds) {
  // The line ends inside detail become spaces so the answer stays on one line: "\n" gives one
  // space and "\r\n" gives two. A false delivered writes the word "defer" in front.
  const std::string line = WriteAnswer({false, "first\nsecond\r\nthird"});
  EXPECT_EQ(line, "defer first second  third\n");
  EXPECT_FALSE(ReadAnswer(line).delivered);
}

}  // namespace
}  // namespace kvt::filter
