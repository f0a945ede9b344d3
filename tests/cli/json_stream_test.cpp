// JSON written as it is made: containers opened and closed one by one, values dumped where they
// stand, give the text the whole document prints as, whatever the nesting.

#include "cli/json_stream.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/row_name.h"

namespace kvtconv {
namespace {

using Json = nlohmann::ordered_json;

// Streams a document container by container down to depth, below which values are whole.
void Stream(JsonStream& out, const Json& json, int depth) {
  if (depth == 0 || !json.is_structured()) {
    out.Value(json);
    return;
  }
  if (json.is_object()) {
    out.BeginObject();
    for (const auto& [key, value] : json.items()) {
      out.Key(key);
      Stream(out, value, depth - 1);
    }
  } else {
    out.BeginArray();
    for (const auto& value : json) Stream(out, value, depth - 1);
  }
  out.End();
}

struct Document {
  const char* name;
  const char* json;
};

class StreamedDocument : public ::testing::TestWithParam<Document> {};

TEST_P(StreamedDocument, PrintsAsTheWholeDocument) {
  const Json json = Json::parse(GetParam().json);
  const std::string whole = json.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
  for (int depth = 0; depth <= 4; ++depth) {
    std::ostringstream text;
    JsonStream out(text);
    Stream(out, json, depth);
    EXPECT_EQ(text.str(), whole) << "streamed to depth " << depth;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, StreamedDocument,
    ::testing::Values(
        Document{"scalar", R"("a \"quoted\"\ttext\u0001")"},
        Document{"empty containers", R"({"a": {}, "b": [], "c": [[], {}], "d": [{}]})"},
        Document{"nested values", R"({"items": [{"name": "x", "value": [1, 2, {"k": null}]},
                                                 {"name": "y", "value": {"base64": "QQ=="}}],
                                      "log": ["one", "two"], "result": 0})"},
        Document{"deep", R"([[[[[["six levels", {"key": [true, false, 1.5, -3]}]]]]]])"},
        Document{"keys that need escaping", R"({"a\"b": 1, "line\nend": {"\\": []}})"}),
    kvt::testing::RowName());

}  // namespace
}  // namespace kvtconv
