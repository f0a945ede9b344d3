// kvtgate as a process: what it tells the service manager (a NOTIFY_SOCKET of the test's own),
// what it refuses at start, and what --check finds.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/row_name.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace {

// The uid and gid that the run folder is given when the test runs as root, so that the daemon,
// started with --user nobody, can write its files there.
constexpr uid_t kNobody = 65534;

// A port nothing listens on now.
int FreePort() {
  // The address is zero-initialised, so port 0 makes bind choose a port, and getsockname reads it
  // back. The probe is closed before the port number is returned.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

std::string ReadFile(const std::string& path) {
  // When the file does not exist, the stream fails and the result is an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The service manager's end of sd_notify: a datagram socket in the test's folder.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    // SOCK_CLOEXEC keeps this socket out of the daemon that Daemon::Start forks and execs.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sun_path minus one bytes are copied into the zeroed address, so the path stays
    // terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    chmod(path.c_str(), 0666);  // the daemon sends as its unprivileged user
  }
  ~NotifySocket() { close(fd_); }
  const std::string& Path() const { return path_; }

  // The next message that holds what, skipping others; none after timeout.
  std::optional<std::string> WaitFor(std::string_view what, std::chrono::milliseconds timeout) {
    // The remaining time is recomputed on each pass, so the datagrams that are skipped do not
    // stretch the total wait past timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char bytes[4096];
      // Each datagram is read whole, up to 4096 bytes, and searched as one message.
      const ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
      if (got <= 0) continue;
      std::string message(bytes, static_cast<std::size_t>(got));
      if (message.find(what) != std::string::npos) return message;
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// One kvtgate run with its settings in a folder of its own, standard error kept in a file.
class Daemon {
 public:
  explicit Daemon(const std::string& folder) : folder_(folder) {
    if (geteuid() == 0) chown(folder.c_str(), kNobody, kNobody);
    // The config file holds only a comment, so every setting the daemon uses comes from Arguments.
    std::ofstream(folder + "/kvtgate.conf") << "# every setting from the command line\n";
  }
  ~Daemon() {
    // pid_ is positive only while a started child has not yet been reaped by Wait, so a daemon
    // still running when the test ends is killed and reaped.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The settings every run shares; extra ones after, which override.
  std::vector<std::string> Arguments(const std::vector<std::string>& extra) const {
    // Two separate FreePort calls give the listen and reinjection ports. Nothing listens on the
    // reinjection port, and the Check rows rely on that.
    std::vector<std::string> args{KVTGATE_PATH,
                                  "--config", folder_ + "/kvtgate.conf",
                                  "--listen", "inet:" + std::to_string(FreePort()) + "@127.0.0.1",
                                  "--store", folder_ + "/gateway.sqlite",
                                  "--address-book",
                                  std::string(KVT_SOURCE_DIR) + "/examples/address-book.json",
                                  "--time-zone", "Europe/Berlin",
                                  "--reinject", "127.0.0.1:" + std::to_string(FreePort()),
                                  "--reinject-timeout", "5"};
    // This is added only when the test runs as root, matching the chown in the constructor.
    if (geteuid() == 0) args.insert(args.end(), {"--user", "nobody"});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  void Start(const std::vector<std::string>& extra, const std::vector<std::string>& environment) {
    const std::vector<std::string> args = Arguments(extra);
    const std::string errors = folder_ + "/stderr";
    // The child redirects standard error to the run's stderr file, truncated, and standard output
    // to /dev/null. It adds the given environment entries and execs the daemon. Exit status 127
    // means that execv itself failed. The parent returns at once without waiting.
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      // putenv keeps these pointers, which is enough here because execv follows directly.
      for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  // The exit status, none when it did not exit within timeout.
  std::optional<int> Wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  void Signal(int signal) const { kill(pid_, signal); }
  std::string Errors() const { return ReadFile(folder_ + "/stderr"); }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

class DaemonProcess : public ::testing::Test {
 protected:
  // Each test gets a folder of its own for the config, the store, the notify socket and stderr.
  platform::testing::ScopedTemporaryDirectory folder_;
};

TEST_F(DaemonProcess, TellsTheServiceManagerReadyReloadingAndStopping) {
  Daemon daemon(folder_.Path());
  NotifySocket manager(folder_.Path() + "/notify");
  // WATCHDOG_USEC=400000 asks for a watchdog sign every 0.4 s.
  daemon.Start({}, {"NOTIFY_SOCKET=" + manager.Path(), "WATCHDOG_USEC=400000"});
  // Each WaitFor skips unrelated datagrams, so the steps below check the order READY, WATCHDOG,
  // RELOADING, READY again, then STOPPING.
  const auto ready = manager.WaitFor("READY=1", std::chrono::seconds(20));
  ASSERT_TRUE(ready) << daemon.Errors();
  EXPECT_NE(ready->find("STATUS=listening on inet:"), std::string::npos) << *ready;
  // The watchdog wants a sign every 0.4 s; a loaded machine may delay one.
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", std::chrono::seconds(2))) << daemon.Errors();

  // SIGUSR1 makes the daemon reload. It must send RELOADING=1 with MONOTONIC_USEC and then READY=1
  // again, and its stderr must later say the address book was read again.
  daemon.Signal(SIGUSR1);
  const auto reloading = manager.WaitFor("RELOADING=1", std::chrono::seconds(5));
  ASSERT_TRUE(reloading) << daemon.Errors();
  EXPECT_NE(reloading->find("MONOTONIC_USEC="), std::string::npos) << *reloading;
  EXPECT_TRUE(manager.WaitFor("READY=1", std::chrono::seconds(5))) << daemon.Errors();

  // SIGTERM must bring STOPPING=1 and then exit status 0.
  daemon.Signal(SIGTERM);
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", std::chrono::seconds(5))) << daemon.Errors();
  EXPECT_EQ(daemon.Wait(std::chrono::seconds(20)), std::optional<int>(0)) << daemon.Errors();
  EXPECT_NE(daemon.Errors().find("address book read again"), std::string::npos);
}

TEST_F(DaemonProcess, ServesMetricsOnlyOnTheLoopbackAddressGiven) {
  const int port = FreePort();
  Daemon daemon(folder_.Path());
  NotifySocket manager(folder_.Path() + "/notify");
  // The metrics port is taken before the daemon starts and is passed as --metrics-listen; the
  // listen and reinjection ports come from Arguments.
  daemon.Start({"--metrics-listen", "127.0.0.1:" + std::to_string(port)},
               {"NOTIFY_SOCKET=" + manager.Path()});
  ASSERT_TRUE(manager.WaitFor("READY=1", std::chrono::seconds(20))) << daemon.Errors();

  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // An HTTP/1.0 request, so the loop below reads until the daemon closes the connection.
  const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string response;
  char bytes[4096];
  for (ssize_t got; (got = recv(client, bytes, sizeof bytes, 0)) > 0;) {
    response.append(bytes, static_cast<std::size_t>(got));
  }
  close(client);
  // The response must have status 200 and a TYPE line for each of the three metric families.
  EXPECT_NE(response.find(" 200 "), std::string::npos) << response;
  for (const char* family : {"kvtgate_decision_seconds", "kvtgate_reinjection_failures_total",
                             "kvtgate_record_bytes"}) {
    EXPECT_NE(response.find(std::string("# TYPE ") + family), std::string::npos) << family;
  }
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(std::chrono::seconds(20)), std::optional<int>(0)) << daemon.Errors();
}

// Settings the daemon cannot honour stop it before it takes any mail.
struct RefusalRow {
  // settings are added after the shared ones and override them; status is the exit code expected;
  // says must appear in stderr.
  const char* name;
  std::vector<std::string> settings;
  int status;
  const char* says;
};

class RefusedAtStart : public DaemonProcess, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(RefusedAtStart, ExitsWithoutListening) {
  const RefusalRow& row = GetParam();
  Daemon daemon(folder_.Path());
  // No NOTIFY_SOCKET is given, since a refused start must exit before it would report being ready.
  daemon.Start(row.settings, {});
  EXPECT_EQ(daemon.Wait(std::chrono::seconds(20)), std::optional<int>(row.status))
      << daemon.Errors();
  EXPECT_NE(daemon.Errors().find(row.says), std::string::npos) << daemon.Errors();
  // A listen text without a scheme would have made a socket file here.
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() + "/garbage"));
}

// The rows show bad listen or metrics texts exiting with 2, while an unknown zone or a missing
// address book exits with 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedAtStart,
    ::testing::Values(
        RefusalRow{"port_past_65535", {"--listen", "inet:99999@127.0.0.1"}, 2, "setting listen"},
        RefusalRow{"listen_garbage", {"--listen", "garbage"}, 2, "setting listen"},
        RefusalRow{"metrics_not_loopback", {"--metrics-listen", "0.0.0.0:9105"}, 2,
                   "setting metrics_listen"},
        RefusalRow{"unknown_zone", {"--time-zone", "Europe/Atlantis"}, 1,
                   "unknown time zone: Europe/Atlantis"},
        RefusalRow{"missing_address_book", {"--address-book", "/nonexistent/book.json"}, 1,
                   "/nonexistent/book.json"}),
    kvt::testing::RowName{});

// --check finds what the daemon would refuse, and what would fail only per message.
struct CheckRow {
  // finding must occur in stderr on a line that begins with "kvtgate: ".
  const char* name;
  std::vector<std::string> settings;
  const char* finding;  // empty: every finding passes
};

class Check : public DaemonProcess, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(Check, ReportsEachFindingOnALineOfItsOwn) {
  const CheckRow& row = GetParam();
  Daemon daemon(folder_.Path());
  std::vector<std::string> settings = row.settings;
  // --check goes last, after the row's settings.
  settings.push_back("--check");
  daemon.Start(settings, {});
  // Every row expects status 1, because the reinjection address has nothing listening and --check
  // reports that in every row.
  EXPECT_EQ(daemon.Wait(std::chrono::seconds(30)), std::optional<int>(1)) << daemon.Errors();
  const std::string errors = daemon.Errors();
  const std::size_t at = errors.find(row.finding);
  ASSERT_NE(at, std::string::npos) << errors;
  // The line holding the finding starts after the last line end before it, or at 0 when the
  // finding is on the first line. The compare then checks its first 9 characters.
  const std::size_t lineStart = errors.rfind('\n', at);
  EXPECT_EQ(errors.compare(lineStart == std::string::npos ? 0 : lineStart + 1, 9, "kvtgate: "), 0)
      << errors;
}

// Each row's reinjection address is a port nothing listens on, so every row also finds that.
INSTANTIATE_TEST_SUITE_P(
    Rows, Check,
    ::testing::Values(
        CheckRow{"nothing_at_the_reinjection_address", {}, "cannot connect: every conversion"},
        CheckRow{"missing_address_book", {"--address-book", "/nonexistent/book.json"},
                 "cannot read /nonexistent/book.json"},
        CheckRow{"unknown_user", {"--user", "no-such-kvtgate-user"},
                 "user no-such-kvtgate-user: no such user"},
        CheckRow{"unknown_zone", {"--time-zone", "Mars/Olympus"}, "unknown time zone: Mars/Olympus"},
        CheckRow{"unix_socket_folder_missing", {"--listen", "unix:/nonexistent/kvtgate.sock"},
                 "the folder /nonexistent does not exist"},
        CheckRow{"store_folder_not_writable", {"--store", "/proc/kvtgate/gateway.sqlite"},
                 "store /proc/kvtgate/gateway.sqlite: cannot be made in /proc"}),
    kvt::testing::RowName{});

TEST_F(DaemonProcess, CheckNamesAnAgentWithoutAnAddress) {
  // Anna's KalveroAgentName names an entry that has no InternetAddress, and --check must report
  // that agent by name and exit with status 1.
  const std::string book = folder_.Path() + "/book.json";
  std::ofstream(book) << R"({"$Users": [
    {"names": ["Anna Berg/Sales/Acme", "aberg"], "KalveroAgentName": "kal-lost/Calendar/Acme",
     "InternetAddress": "anna.berg@acme.example"},
    {"names": ["kal-lost/Calendar/Acme"]}]})";
  Daemon daemon(folder_.Path());
  daemon.Start({"--address-book", book, "--check"}, {});
  EXPECT_EQ(daemon.Wait(std::chrono::seconds(30)), std::optional<int>(1));
  EXPECT_NE(daemon.Errors().find("the agent kal-lost/Calendar/Acme has no InternetAddress"),
            std::string::npos)
      << daemon.Errors();
}

}  // namespace
