// Every bundled example and every real client's file of the shared samples, run through the
// commands a user runs on it, against the output kept for it under tests/expected/: a change
// that alters any byte of an output fails that file's test and shows as a diff. After a change
// that alters outputs on purpose, `./kvt expected` writes them anew (KVT_UPDATE_EXPECTED=1), to
// be reviewed in the same commit.
//
// The runs are made the same on every machine: the clock is fixed (KVTCONV_NOW), the server's
// zone given, each case has a store of its own in a fresh folder, and the input comes on
// standard input, so that no path of this machine shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/kvtconv_run.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

namespace fs = std::filesystem;

// 2026-12-15T09:00:00Z.
constexpr const char* kFixedNow = "KVTCONV_NOW=1797325200";
constexpr const char* kZone = "Europe/Berlin";

// One run of the tool, or two where the second reads what the first wrote (a round trip).
struct Step {
  std::string command;
  std::vector<std::string> options;
};

struct Case {
  std::string name;      // the row's name: the input's place and the output's
  fs::path input;        // absolute
  fs::path expected;     // the expected standard output; ".err" beside it for the rest
  std::vector<Step> steps;
  bool route = false;    // the output is route's JSON, shown as ExpectedRouteText says
  std::string settings;  // when not empty, written as kvtgate.conf in the case's folder
};

// A failure names the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

fs::path Source() { return fs::path(KVT_SOURCE_DIR); }
fs::path Shared() { return fs::path(KVT_SHARED_DIR); }
fs::path ExpectedRoot() { return Source() / "tests" / "expected"; }

std::vector<std::string> BookAndZone() {
  return {"--time-zone", kZone, "--address-book",
          (Source() / "examples" / "address-book.json").string()};
}

std::vector<std::string> WithStore(std::vector<std::string> options) {
  options.insert(options.end(), {"--state", "bridge.sqlite"});
  return options;
}

// The files of a folder with that extension, sorted; none when the folder is missing.
std::vector<fs::path> FilesOf(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string RowNameOf(const std::string& text) {
  std::string name;
  for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// The envelope a mail server would give the message: its From as the sender, its To and Cc as
// the recipients, and among them always a Kalvero user of the example book, so that a real
// client's message is also tried on its way to a Kalvero calendar.
constexpr const char* kKalveroUser = "anna.berg@acme.example";

std::vector<std::string> EnvelopeOf(const fs::path& mail) {
  const std::string text = ReadFileBytes(mail);
  const std::string head = text.substr(0, std::min(text.find("\r\n\r\n"), text.find("\n\n")));
  std::string sender;
  std::vector<std::string> recipients;
  std::string field;
  const std::regex address(R"([A-Za-z0-9._%+'=-]+@[A-Za-z0-9.-]+)");
  auto take = [&](const std::string& header) {
    const auto colon = header.find(':');
    if (colon == std::string::npos) return;
    std::string name = header.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    if (name != "from" && name != "to" && name != "cc") return;
    const std::string value = header.substr(colon + 1);
    for (std::sregex_iterator it(value.begin(), value.end(), address), end; it != end; ++it) {
      if (name == "from") {
        if (sender.empty()) sender = it->str();
      } else if (std::find(recipients.begin(), recipients.end(), it->str()) == recipients.end()) {
        recipients.push_back(it->str());
      }
    }
  };
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      field += line;
    } else {
      take(field);
      field = line;
    }
    at = end + 1;
  }
  take(field);
  if (std::find(recipients.begin(), recipients.end(), kKalveroUser) == recipients.end()) {
    recipients.push_back(kKalveroUser);
  }
  std::vector<std::string> envelope{"--sender", sender};
  for (const auto& recipient : recipients) envelope.insert(envelope.end(), {"--recipient", recipient});
  return envelope;
}

void AddCase(std::vector<Case>& cases, const fs::path& input, const std::string& shown,
             const std::string& output, std::vector<Step> steps, bool route = false) {
  Case c;
  c.name = RowNameOf(shown + "_" + output);
  c.input = input;
  c.expected = ExpectedRoot() / shown / output;
  c.steps = std::move(steps);
  c.route = route;
  cases.push_back(std::move(c));
}

// A kvtgate.conf as a daemon of the example organisation has it, for route --settings: its store
// is the daemon's, which route only reads.
std::string DaemonSettings() {
  return "listen = inet:8891@127.0.0.1\n"
         "user = kvtgate\n"
         "address_book = " + (Source() / "examples" / "address-book.json").string() + "\n"
         "time_zone = " + kZone + "\n"
         "store = live.sqlite\n"
         "trusted_authserv_id = mail.acme.example\n"
         "trusted_hosts = 192.0.2.25\n"
         "allow = acme.example\n";
}

// What a user runs on each kind of file, as the README shows it.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  const std::vector<std::string> book = BookAndZone();
  auto shownOf = [](const fs::path& root, const std::string& label, const fs::path& file) {
    return label + "/" + fs::relative(file, root).generic_string();
  };
  for (const auto& file : FilesOf(Source() / "examples" / "kvt", ".kvt")) {
    const std::string shown = shownOf(Source() / "examples", "examples", file);
    AddCase(cases, file, shown, "decode.json", {{"decode", {}}});
    AddCase(cases, file, shown, "decode.encode.kvt", {{"decode", {}}, {"encode", {}}});
    AddCase(cases, file, shown, "to-notice.json", {{"to-notice", {"--time-zone", kZone}}});
    AddCase(cases, file, shown, "to-ics.ics", {{"to-ics", WithStore(book)}});
    AddCase(cases, file, shown, "to-ics.from-ics.kvt",
            {{"to-ics", WithStore(book)}, {"from-ics", WithStore(book)}});
  }
  for (const auto& file : FilesOf(Source() / "examples" / "notices", ".json")) {
    AddCase(cases, file, shownOf(Source() / "examples", "examples", file), "to-kvt.json",
            {{"to-kvt", book}});
  }
  const std::pair<fs::path, std::string> calendars[] = {
      {Source() / "examples" / "ics", "examples"}, {Shared() / "ical-samples", "shared"}};
  for (const auto& [folder, label] : calendars) {
    for (const auto& file : FilesOf(folder, ".ics")) {
      const std::string shown = shownOf(folder.parent_path(), label, file);
      AddCase(cases, file, shown, "from-ics.kvt", {{"from-ics", WithStore(book)}});
      AddCase(cases, file, shown, "from-ics.to-ics.ics",
              {{"from-ics", WithStore(book)}, {"to-ics", WithStore(book)}});
    }
  }
  const std::pair<fs::path, std::string> mails[] = {
      {Source() / "examples" / "mail", "examples"}, {Shared() / "mail-samples", "shared"}};
  for (const auto& [folder, label] : mails) {
    for (const auto& file : FilesOf(folder, ".eml")) {
      const std::string shown = shownOf(folder.parent_path(), label, file);
      std::vector<std::string> options = WithStore(book);
      const std::vector<std::string> envelope = EnvelopeOf(file);
      options.insert(options.end(), envelope.begin(), envelope.end());
      // The organisation's own server, as the examples' Authentication-Results name it.
      options.insert(options.end(), {"--trusted-authserv-id", "mail.acme.example"});
      AddCase(cases, file, shown, "route.json", {{"route", options}}, true);
      options.push_back("--trust-unauthenticated");
      AddCase(cases, file, shown, "route-trusted.json", {{"route", options}}, true);
      if (label != "examples") continue;
      // Under the daemon's settings, from its trusted host; then with the options overriding
      // them: another trusted host, an SMTP AUTH login, a store of its own.
      std::vector<std::string> daemon{"--settings", "kvtgate.conf", "--queue-id", "4F2A1C0",
                                      "--client-address", "192.0.2.25"};
      daemon.insert(daemon.end(), envelope.begin(), envelope.end());
      AddCase(cases, file, shown, "route-settings.json", {{"route", daemon}}, true);
      cases.back().settings = DaemonSettings();
      daemon.insert(daemon.end(), {"--trusted-hosts", "198.51.100.7", "--sasl-login",
                                   "karl.lind@acme.example", "--state", "bridge.sqlite"});
      AddCase(cases, file, shown, "route-settings-overridden.json", {{"route", daemon}}, true);
      cases.back().settings = DaemonSettings();
    }
  }
  return cases;
}

// route's JSON with each message as its lines, one string each, so that a change shows as the
// lines it changed; a delivery of the original, byte for byte, shows as that and no more (the
// shared samples are not copied into the expected outputs).
std::string ExpectedRouteText(const std::string& out, const std::string& original) {
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(out, nullptr, false);
  if (json.is_discarded() || !json.contains("deliveries")) return out;
  for (auto& delivery : json["deliveries"]) {
    if (!delivery.contains("message") || !delivery["message"].is_string()) continue;
    const std::string message = delivery["message"].get<std::string>();
    if (message == original) {
      delivery["message"] = "<the original, byte for byte>";
      continue;
    }
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    std::size_t at = 0;
    while (at <= message.size()) {
      const std::size_t end = message.find("\r\n", at);
      lines.push_back(message.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 2;
    }
    delivery["message"] = lines;
  }
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

struct Outputs {
  std::string out;
  std::string err;  // "exit N" and what the tool said on standard error; empty for exit 0 and
                    // nothing said
};

Outputs RunCase(const Case& c) {
  platform::testing::ScopedTemporaryDirectory folder;
  RunSettings settings;
  settings.workingDirectory = folder.Path();
  settings.environment = {kFixedNow, std::string("TZ=") + kZone, "XDG_STATE_HOME=" + folder.Path(),
                          "HOME=" + folder.Path()};
  if (!c.settings.empty()) {
    std::ofstream(fs::path(folder.Path()) / "kvtgate.conf", std::ios::binary) << c.settings;
  }
  std::string input = ReadFileBytes(c.input);
  const std::string original = input;
  RunResult result;
  for (const Step& step : c.steps) {
    std::vector<std::string> args{step.command};
    args.insert(args.end(), step.options.begin(), step.options.end());
    args.push_back("-");
    result = RunKvtconv(args, input, settings);
    if (result.status != 0) break;  // a round trip ends where its first step was refused
    input = result.out;
  }
  Outputs outputs{c.route ? ExpectedRouteText(result.out, original) : result.out, ""};
  if (result.status != 0 || !result.err.empty()) {
    outputs.err = "exit " + std::to_string(result.status) + "\n" + result.err;
  }
  return outputs;
}

bool Updating() {
  const char* update = std::getenv("KVT_UPDATE_EXPECTED");
  return update != nullptr && std::string(update) == "1";
}

fs::path ErrorsFile(const fs::path& expected) { return fs::path(expected.string() + ".err"); }

bool Exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << "cannot write " << path;
}

class ExpectedOutput : public ::testing::TestWithParam<Case> {};

TEST_P(ExpectedOutput, Matches) {
  const Case& c = GetParam();
  const Outputs outputs = RunCase(c);
  const fs::path errors = ErrorsFile(c.expected);
  if (Updating()) {
    Write(c.expected, outputs.out);
    if (outputs.err.empty()) {
      fs::remove(errors);
    } else {
      Write(errors, outputs.err);
    }
    return;
  }
  ASSERT_TRUE(Exists(c.expected))
      << c.expected << " is missing: run ./kvt expected, and review what it writes";
  EXPECT_EQ(ReadFileBytes(c.expected), outputs.out)
      << "standard output differs from " << c.expected.lexically_relative(Source());
  const std::string expectedErrors = Exists(errors) ? ReadFileBytes(errors) : std::string();
  EXPECT_EQ(expectedErrors, outputs.err)
      << "exit status or standard error differs from " << errors.lexically_relative(Source());
}

INSTANTIATE_TEST_SUITE_P(Corpus, ExpectedOutput, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.name; });

// Where the inputs are: the shared samples are read where they lie, so a checkout without them
// beside it would test only the examples.
TEST(ExpectedOutputs, EveryFolderOfInputsIsThere) {
  const std::pair<fs::path, const char*> folders[] = {
      {Source() / "examples" / "kvt", ".kvt"},  {Source() / "examples" / "notices", ".json"},
      {Source() / "examples" / "ics", ".ics"},  {Source() / "examples" / "mail", ".eml"},
      {Shared() / "ical-samples", ".ics"},      {Shared() / "mail-samples", ".eml"}};
  for (const auto& [folder, extension] : folders) {
    EXPECT_FALSE(FilesOf(folder, extension).empty())
        << folder << " holds no " << extension << " file (the shared test data lies beside the "
        << "checkout, or where KVT_SHARED_DIR names it)";
  }
}

// An output kept for an input that is gone, or for a command no longer run, is tested by
// nothing: it goes (./kvt expected removes it).
TEST(ExpectedOutputs, EveryKeptOutputHasItsCase) {
  std::set<fs::path> kept;
  for (const Case& c : AllCases()) {
    kept.insert(c.expected);
    kept.insert(ErrorsFile(c.expected));
  }
  std::vector<fs::path> strays;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(ExpectedRoot(), ignored)) {
    if (entry.is_regular_file() && !kept.count(entry.path())) strays.push_back(entry.path());
  }
  if (Updating()) {
    for (const fs::path& stray : strays) fs::remove(stray);
    return;
  }
  for (const fs::path& stray : strays) {
    ADD_FAILURE() << stray.lexically_relative(Source())
                  << " belongs to no input: run ./kvt expected";
  }
}

}  // namespace
}  // namespace kvtconv::testing
