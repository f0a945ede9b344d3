// A message as the milter receives it: rebuilt for the decision, and what its headers already
// tell.

#include <gtest/gtest.h>

#include "kvtgate/message_in_progress.h"

namespace kvt::gate {
namespace {

TEST(MessageInProgress, RebuildsTheMessageWithCrLfAndTheEnvelopeWithoutBrackets) {
  // The bound is 1 << 20, that is 1048576 bytes, far above anything this test adds.
  MessageInProgress message(1 << 20);
  message.SetSender("<lena.hofmann@acme.example>");
  message.AddRecipient("<Bob@Example.org>");
  message.AddRecipient("anna.berg@acme.example");
  message.AddHeader("Subject", " Quarterly\n\tplanning");
  message.AddHeader("Message-ID", " <m1@acme.example>");
  message.EndHeaders();
  ASSERT_TRUE(message.AppendBody("hello\r\n"));
  // Each header is written as name, ":", then the value as given; the bare "\n" inside the folded
  // Subject becomes "\r\n", and an empty CRLF line separates headers from body.
  EXPECT_EQ(message.Text(),
            "Subject: Quarterly\r\n\tplanning\r\nMessage-ID: <m1@acme.example>\r\n\r\nhello\r\n");
  EXPECT_EQ(message.Envelope().sender, "lena.hofmann@acme.example");
  EXPECT_EQ(message.Envelope().recipients,
            (std::vector<std::string>{"Bob@Example.org", "anna.berg@acme.example"}));
  // Envelope strips the angle brackets, while RawRecipients keeps the recipients exactly as the
  // mail server gave them.
  EXPECT_EQ(message.RawRecipients().front(), "<Bob@Example.org>");
  EXPECT_EQ(message.MessageId(), "<m1@acme.example>");
}

TEST(MessageInProgress, AMessageThisGatewayMadeIsNeverDecidedAgain) {
  // The second argument is this gateway's name; a converted mark carrying it, compared regardless
  // of case ("Mail.Acme.Example"), means this gateway made the message.
  MessageInProgress message(1 << 20, "mail.acme.example");
  message.AddHeader("content-type", " multipart/mixed; boundary=x");
  message.AddHeader(std::string(gateway::kConvertedHeader), " Mail.Acme.Example");
  message.EndHeaders();
  EXPECT_TRUE(message.CarriesConvertedHeader());
  EXPECT_TRUE(message.HeadersRuleOutConversion());
}

TEST(MessageInProgress, AnotherOrganisationsMarkIsDecidedOn) {
  MessageInProgress message(1 << 20, "mail.acme.example");
  message.AddHeader("content-type", " multipart/mixed; boundary=x");
  // The same mark naming another gateway does not count, so the message is still decided on.
  message.AddHeader(std::string(gateway::kConvertedHeader), " gate.partner.example");
  message.EndHeaders();
  EXPECT_FALSE(message.CarriesConvertedHeader());
  EXPECT_FALSE(message.HeadersRuleOutConversion());
}

TEST(MessageInProgress, PastItsBoundItKeepsNoMore) {
  MessageInProgress message(64);
  message.AddHeader("Subject", " short");
  message.EndHeaders();
  // "Subject: short\r\n\r\n" is 18 bytes and adding 20 bytes gives 38, within 64; the next 40
  // bytes would reach 78, so they are refused.
  EXPECT_TRUE(message.AppendBody(std::string(20, 'a')));
  EXPECT_FALSE(message.AppendBody(std::string(40, 'z')));
  EXPECT_TRUE(message.PastBound());
  // None of the refused chunk is kept, not even the part that would have fit.
  EXPECT_EQ(message.Text().find('z'), std::string::npos);
}

}  // namespace
}  // namespace kvt::gate
