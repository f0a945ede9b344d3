// The scheduling mail deposited for the Kalvero agents: headers, recipients, the KVT attachment
// and the notice's own files.

#include "module/notice_to_kvt_fixture.h"
#include "module/schedule_mail.h"
#include "kvt_format/kvt_writer.h"
#include "notice_to_kvt/notice_decomposer.h"
#include "platform/fault_injection.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

using MailTest = NoticeToKvtTest;

TEST_F(MailTest, HeadersAndRecipientsOfTheMail) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kMira, kTomas, kAnna, kJonas});
  ASSERT_EQ(Convert(notice), 4u);
  ASSERT_EQ(Mail().size(), 1u);
  const NoticeView mail(Mail().front());
  // The agents come in the order their users first appear: kMira's agent before kAnna's, kTomas
  // adding none and kJonas sharing kAnna's agent.
  const nlohmann::json agents = {kResearchAgent, kAgent};
  // SendTo and Recipients both hold the agents rather than the notice's recipients, and the only
  // file item is the KVT attachment.
  EXPECT_EQ(mail.Value("SendTo"), agents);
  EXPECT_EQ(mail.Value("Recipients"), agents);
  EXPECT_EQ(mail.Value("From"), kChair);
  EXPECT_EQ(mail.Value("Subject"), "Quarterly planning");
  EXPECT_EQ(mail.Value("Form"), "Memo");
  EXPECT_EQ(mail.Type("PostedDate"), "time");
  EXPECT_EQ(mail.Count("$FILE"), 1);
}

TEST_F(MailTest, AttachmentIsTheComposedKvtText) {
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_EQ(Convert(notice), 3u);
  const auto attached = AttachedFile(Mail().front(), kKvtAttachment);
  ASSERT_TRUE(attached);
  Failure failure;
  // Decomposing the same notice again with the state's agent list and settings must give exactly
  // the attached text, so the attachment is KvtComposeKvt's output unchanged.
  MessagePtr message =
      KvtNoticeToDecomposed(notice.note(), State().kalveroAgentList, State().settings, failure);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(attached, KvtComposeKvt(*message));
  EXPECT_EQ(attached->substr(0, 20), "0::0|1|400158896\r\n50");
  // The temporary file used for attaching is gone once the conversion returns.
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(MailTest, SenderIsThePrincipalOrElseTheAuthor) {
  NoticeBuilder notice = BasicNotice("I");
  // With an empty Principal the sender falls back to the notice's From.
  notice.Text("Principal", "").Text("From", kTomas);
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_EQ(NoticeView(Mail().front()).Value("From"), kTomas);
}

struct SenderCase {
  const char* name;
  const char* principal;
};

class SenderTest : public MailTest, public ::testing::WithParamInterface<SenderCase> {};

// The canonical name is longer than the abbreviated one by its keys, and a character that is
// one native byte may take three once translated.
TEST_P(SenderTest, OfCharactersThatGrowInTranslation) {
  // Each row's name must come back in From exactly as given, however much longer its canonical or
  // translated form is than the abbreviated native one.
  const std::string principal = GetParam().principal;
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("Principal", principal);
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_EQ(NoticeView(Mail().front()).Value("From"), principal);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SenderTest,
    ::testing::Values(SenderCase{"euro signs in two parts",
                                 "CN=\u20AC\u20AC\u20AC\u20AC/O=\u20AC\u20AC\u20AC\u20AC"},
                      SenderCase{"euro signs in six parts",
                                 "CN=\u20AC/OU=\u20AC/OU=\u20AC/OU=\u20AC/O=\u20AC/C=SE"},
                      SenderCase{"letters in four parts", "CN=A/OU=B/OU=C/O=D"}),
    RowName());

TEST_F(MailTest, SenderThatCannotBeCanonicalisedIsLogged) {
  platform::MailBoxHandle box = 0;
  platform::NoteHandle message = 0;
  ASSERT_EQ(platform::OpenMailBox("mail.box", box), platform::kOk);
  ASSERT_EQ(platform::CreateMailMessage(box, message), platform::kOk);
  for (const std::string_view sender : {"Lena Hofmann//Acme", "Lena Hofmann/Sales/Acme"}) {
    SCOPED_TRACE(sender);
    platform::ClearServerLog();
    // The fault is re-armed on each pass, so both senders, the malformed and the well-formed one,
    // meet a failing canonicalisation.
    platform::InjectFault(1, "CanonicalizeName");
    EXPECT_FALSE(AddSenderHeader(message, sender));
    EXPECT_EQ(Log(), std::vector<std::string>{kLogPrefix +
                                              "error detected in AddSenderHeader: the sender has "
                                              "no canonical form"});
  }
  platform::ClearFaults();
  // Neither failed call left a From item on the message.
  EXPECT_FALSE(NoticeView(message).Has("From"));
  platform::CloseMailBox(box);
}

TEST_F(MailTest, EmptyTopicGivesAnEmptySubject) {
  NoticeBuilder notice = BasicNotice("I");
  // An empty topic still yields a Subject item, holding empty text.
  notice.Text("Topic", "");
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_EQ(NoticeView(Mail().front()).Value("Subject"), "");
}

struct FilesCase {
  const char* name;
  const char* noticeType;
  int files;
};

class PassedFilesTest : public MailTest, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(PassedFilesTest, InvitationsPassOnTheNoticesFiles) {
  const FilesCase& c = GetParam();
  NoticeBuilder notice = BasicNotice(c.noticeType);
  notice.File("agenda.txt", "1. Figures").File("minutes.txt", "none yet");
  // A file item named in lower case is added beside the two "$FILE" items the builder made.
  const auto lowerCase = platform::EncodeFile({1, 0, "other.txt"});
  ASSERT_EQ(platform::AppendItem(notice.note(), 0, "$file", platform::kTypeFile, *lowerCase),
            platform::kOk);
  ASSERT_EQ(Convert(notice), 3u);
  const platform::NoteHandle mail = Mail().front();
  // Invitations and original-sender notices ("I", "L") pass on their two files beside the KVT
  // attachment, giving 3; updates and confirmations carry only the attachment. The lower-case item
  // is never passed on.
  EXPECT_EQ(NoticeView(mail).Count("$FILE"), c.files);
  if (c.files > 1) {
    EXPECT_EQ(AttachedFile(mail, "agenda.txt"), "1. Figures");
    EXPECT_EQ(AttachedFile(mail, "minutes.txt"), "none yet");
  }
  EXPECT_EQ(AttachedFile(mail, "other.txt"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(NoticeTypes, PassedFilesTest,
                         ::testing::Values(FilesCase{"invitation", "I", 3},
                                           FilesCase{"original sender", "L", 3},
                                           FilesCase{"update", "U", 1},
                                           FilesCase{"confirmation", "C", 1}),
                         RowName());

TEST_F(MailTest, FailedAttachmentLeavesNoFileAndNoMail) {
  NoticeBuilder notice = BasicNotice("I");
  // A failed attachment turns the whole conversion into ordinary mail, and the temporary file is
  // still removed.
  platform::InjectFault(1, "AttachFileToMail");
  EXPECT_EQ(Convert(notice), 2u);
  EXPECT_TRUE(Mail().empty());
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(MailTest, EmptyTextAttachesNothing) {
  NoticeBuilder notice = BasicNotice("U");
  platform::MailBoxHandle box = 0;
  platform::NoteHandle message = 0;
  ASSERT_EQ(platform::OpenMailBox("mail.box", box), platform::kOk);
  ASSERT_EQ(platform::CreateMailMessage(box, message), platform::kOk);
  // Empty KVT text counts as success but attaches no file and leaves no temporary file.
  EXPECT_TRUE(AttachKvtText(message, "", kKvtAttachment, notice.note()));
  EXPECT_FALSE(NoticeView(message).Has("$FILE"));
  EXPECT_TRUE(TemporaryFiles().empty());
  platform::CloseMailBox(box);
}

TEST_F(MailTest, ErrorDialogsStayOffOnlyWhileTheFileIsHandled) {
  // The mode set before the conversion is the one found after it, so the module restores whatever
  // mode it changed while handling the file.
  platform::SetErrorMode(0x0002);
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_EQ(platform::ErrorMode(), 0x0002u);
}

}  // namespace
}  // namespace kvt::testing
