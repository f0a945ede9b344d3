/*
 * Runs every check that the daemon's start would make, plus some that would only fail message by
 * message, and collects one Finding per check in order instead of stopping at the first failure.
 * The address book is loaded only after the platform settings apply. When run as root with a user
 * set, privileges are dropped before the store and reinjection checks. Those checks therefore see
 * the files and server as the daemon's user would.
 */
#include "kvtgate/startup_check.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "conversion_context/directory.h"
#include "gateway/route.h"
#include "json_directory/json_directory.h"
#include "kvtgate/privileges.h"
#include "kvtgate/reinjected_store.h"
#include "kvtgate/reinjection_probe.h"

namespace kvt::gate {
namespace {

// The first member is Finding::failed: Ok sets it false and Failed sets it true.
Finding Ok(std::string text) { return {false, std::move(text)}; }
Finding Failed(std::string text) { return {true, std::move(text)}; }

// A nonzero return counts as no such user, including ERANGE when the entry does not fit the
// 16384-byte buffer, and so does a zero return that leaves found null.
bool UserExists(const std::string& user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  return getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
         found != nullptr;
}

// The folder a file at path would be made in: its nearest folder that exists.
std::filesystem::path ExistingFolder(const std::filesystem::path& path) {
  // Example: with only /var/lib existing, /var/lib/kvt/new/store.db gives /var/lib. A bare name
  // such as store.db has an empty parent and gives ".". An error from exists counts as the folder
  // not existing.
  std::filesystem::path folder = path.parent_path();
  std::error_code ignored;
  while (!folder.empty() && !std::filesystem::exists(folder, ignored)) folder = folder.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

Finding CheckStoreWritable(const std::string& path) {
  std::error_code ignored;
  // SQLite's write-ahead log and its index are files beside the store.
  if (std::filesystem::exists(path, ignored)) {
    // An empty parent means the store is named relative to the working folder, so "." is checked.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // SQLite writes its extra files beside the store, so the folder needs write and search
    // permission as well as the file needing read and write.
    if (access(path.c_str(), R_OK | W_OK) != 0 ||
        access((folder.empty() ? "." : folder).c_str(), W_OK | X_OK) != 0) {
      return Failed("store " + path + ": cannot be written: scheduling mail would be deferred");
    }
    return Ok("store " + path + ": can be read and written");
  }
  // For a store not yet made, only its nearest existing folder is tested for making files in.
  const std::string folder = ExistingFolder(path).string();
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return Failed("store " + path + ": cannot be made in " + folder +
                  ": scheduling mail would be deferred");
  }
  return Ok("store " + path + ": is made at start");
}

// The agents the book's users name whose own entry gives no address (or who have no entry):
// mail converted for those users has nowhere to go.
std::vector<std::string> AgentsWithoutAddress(const JsonDirectory& directory) {
  // The set removes duplicates, so each agent is asked about once however many users name it.
  std::set<std::string> named;
  for (const auto& entry : directory.Book()) {
    for (const auto& [item, value] : entry.items) {
      if (item == items::kKalveroAgentName && !value.empty()) named.insert(value);
    }
  }
  std::vector<DirectoryQuery> questions;
  for (const std::string& agent : named) questions.push_back({LookupBy::kAgent, agent});
  // All agents go in one batch. Answers are matched to questions by index, so if fewer answers
  // come back, the questions without one are reported as missing.
  const std::vector<DirectoryAnswer> answers = directory.Find(questions);
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const bool hasAddress = i < answers.size() && answers[i].found() &&
                            !answers[i].entries.front().Item(items::kInternetAddress).empty();
    if (!hasAddress) missing.push_back(questions[i].key);
  }
  return missing;
}

}  // namespace

std::vector<Finding> CheckEverything(const GateConfig& config) {
  std::vector<Finding> findings;
  // An empty user skips the check.
  if (!config.user.empty() && !UserExists(config.user)) {
    findings.push_back(Failed("user " + config.user + ": no such user"));
  }
  if (config.listen.starts_with("unix:") || config.listen.starts_with("local:")) {
    // Example: "unix:/run/kvt/gate.sock" gives /run/kvt/gate.sock, and /run/kvt must be a folder.
    // An error from is_directory counts as the folder not existing.
    const std::filesystem::path socket = config.listen.substr(config.listen.find(':') + 1);
    std::error_code ignored;
    if (!std::filesystem::is_directory(socket.parent_path(), ignored)) {
      findings.push_back(Failed("listen = " + config.listen + ": the folder " +
                                socket.parent_path().string() + " does not exist"));
    }
  }

  // Code page, zone and address book, as the daemon takes them at start.
  std::string error;
  // If the platform settings fail, the book is not loaded, so only the settings error is reported.
  if (!gateway::ApplyPlatformSettings(ToGatewaySettings(config), error)) {
    findings.push_back(Failed(error));
  } else {
    auto book = JsonDirectory::Load(config.addressBook);
    if (!book) {
      findings.push_back(Failed(book.failure().reason));
    } else {
      // An empty path is shown as "(none)" in the finding.
      findings.push_back(Ok("address book " +
                            (config.addressBook.empty() ? std::string("(none)") : config.addressBook) +
                            ": " + std::to_string((*book)->Book().size()) + " entries"));
      for (const std::string& agent : AgentsWithoutAddress(**book)) {
        findings.push_back(Failed("address book: the agent " + agent +
                                  " has no InternetAddress: its users' converted mail has nowhere "
                                  "to go"));
      }
    }
  }

  // The store as the daemon's user finds it.
  if (!config.user.empty() && geteuid() == 0 && UserExists(config.user) &&
      !DropPrivileges(config.user, error)) {
    // The missing user was already reported above, so the drop is not attempted for it.
    findings.push_back(Failed(error));
  }
  // A problem with the store itself is reported in place of the access test. Only a store that
  // passes Check has its access tested.
  if (const auto problem = ReinjectedStore::Check(config.store)) {
    findings.push_back(Failed(*problem + ": scheduling mail would be deferred until it is mended"));
  } else {
    findings.push_back(CheckStoreWritable(config.store));
  }

  // The probe uses the reinjection timeout from the configuration, so a slow server fails here as
  // it would in use.
  if (const auto problem = ProbeReinjection({config.reinject, config.reinjectTimeoutSeconds})) {
    findings.push_back(Failed(*problem + ": every conversion would be refused"));
  } else {
    findings.push_back(Ok("reinjection to " + config.reinject + ": takes mail"));
  }
  return findings;
}

}  // namespace kvt::gate
