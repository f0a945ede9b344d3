#pragma once

// The gateway's tests: the example address book and zone loaded as the gateway loads them, the
// example mail, and the parts of a message read back with GMime.

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gateway/gmime_handles.h"
#include "gateway/route.h"
#include "json_directory/json_directory.h"
#include "platform/address_book.h"
#include "support/platform_fixture.h"
#include "support/source_paths.h"

namespace kvt::gateway::testing {

inline const std::filesystem::path kExamples = std::filesystem::path(KVT_SOURCE_DIR) / "examples";

inline std::string ReadExample(const std::string& relative) {
  std::ifstream in(kExamples / relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One leaf part of a message, decoded.
struct LeafPart {
  std::string mediaType;  // "text/calendar"
  std::string method;     // the content type's method parameter
  std::string charset;
  std::string fileName;
  std::string content;
};

struct ReadBack {
  std::string topType;  // "multipart/alternative"
  std::string from;
  std::string subject;
  std::string messageId;
  std::string to;
  bool marked = false;  // carries the converted mark
  std::vector<LeafPart> parts;
};

inline ReadBack ReadBackMessage(const std::string& text) {
  EnsureGMime();
  ReadBack read;
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return read;
  GMimeObject* body = g_mime_message_get_mime_part(message.get());
  GString type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(body)));
  read.topType = type.get();
  GString from(
      internet_address_list_to_string(g_mime_message_get_from(message.get()), nullptr, FALSE));
  read.from = from.get();
  GString to(internet_address_list_to_string(g_mime_message_get_to(message.get()), nullptr, FALSE));
  read.to = to.get();
  read.subject = std::string(TextOf(g_mime_message_get_subject(message.get())));
  read.messageId = std::string(TextOf(g_mime_message_get_message_id(message.get())));
  read.marked = g_mime_object_get_header(GMIME_OBJECT(message.get()),
                                         std::string(kConvertedHeader).c_str()) != nullptr;
  g_mime_message_foreach(
      message.get(),
      [](GMimeObject*, GMimeObject* part, gpointer data) {
        if (!GMIME_IS_PART(part)) return;
        LeafPart leaf;
        GMimeContentType* type = g_mime_object_get_content_type(part);
        GString media(g_mime_content_type_get_mime_type(type));
        leaf.mediaType = media.get();
        leaf.method = std::string(TextOf(g_mime_content_type_get_parameter(type, "method")));
        leaf.charset = std::string(TextOf(g_mime_content_type_get_parameter(type, "charset")));
        leaf.fileName = std::string(TextOf(g_mime_part_get_filename(GMIME_PART(part))));
        GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out.get());
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
        leaf.content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
        static_cast<ReadBack*>(data)->parts.push_back(std::move(leaf));
      },
      &read);
  return read;
}

// An envelope from an empty sender to the recipients.
inline Envelope To(std::vector<std::string> recipients, std::string queueId = "",
                   std::string clientAddress = "") {
  Envelope envelope;
  envelope.recipients = std::move(recipients);
  envelope.queueId = std::move(queueId);
  envelope.clientAddress = std::move(clientAddress);
  return envelope;
}

// Every test starts from the example address book and Berlin time, loaded as the gateway loads
// them; the bridge's pairs live in memory.
class GatewayTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    settings_.addressBookPath = (kExamples / "address-book.json").string();
    settings_.timeZone = "Europe/Berlin";
    settings_.trust.authservId = "mail.acme.example";
    std::string error;
    ASSERT_TRUE(ApplyPlatformSettings(settings_, error)) << error;
  }

  // The book the test loaded into the platform, as the directory a decision asks.
  ConversionContext Context() const {
    ConversionContext context;
    context.timeZone = settings_.timeZone;
    context.directory = std::make_shared<const JsonDirectory>(platform::AddressBook());
    return context;
  }

  GatewaySettings settings_;
};

}  // namespace kvt::gateway::testing
