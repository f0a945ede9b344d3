/*
 * Starts a throwaway PostgreSQL cluster for tests. Start makes a temporary folder, writes the
 * password file and a libpq passfile into it, runs initdb, then calls Resume, which launches the
 * server through pg_ctl. Every PostgreSQL program runs through RunAsOwner, which changes into the
 * folder and, when the process is root, runs as nobody. running_ is the state that Stop and Resume
 * share, so each does nothing when the server is already in the state asked for. Uri and TcpUri
 * build client URIs from the folder and port, and NewDatabase uses the socket URI.
 */
#include "pg_store/postgres_server.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pg_store/pg_connection.h"
#include "support/free_port.h"

namespace kvt::testing {

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
// initdb's --pwfile and the client's passfile both take the password from here, so they agree.
constexpr const char* kPassword = "tests-own-secret";


std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int PostgresServer::RunAsOwner(const std::string& command) const {
  const std::string as = geteuid() == 0 ? "runuser -u nobody -- " : "";
  // The folder is single-quoted for the shell, and the cd makes the relative paths data, password
  // and the logs resolve inside it.
  const std::string line = "cd '" + folder_ + "' && " + as + command;
  return std::system(line.c_str());
}

std::unique_ptr<PostgresServer> PostgresServer::Start(std::string& why) {
  if (!std::filesystem::exists(std::string(kBin) + "/initdb")) {
    why = std::string("PostgreSQL 15 is not installed (") + kBin + ")";
    return nullptr;
  }
  // Under /tmp when run as root: nobody must reach the folder, and a TMPDIR of root's may be
  // closed to others.
  const std::filesystem::path base =
      geteuid() == 0 ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path();
  std::string pattern = (base / "kvt-pg-XXXXXX").string();
  // mkdtemp rewrites the Xs in pattern's own buffer, so pattern then names the folder it created
  // with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) {
    why = "cannot make a temporary folder";
    return nullptr;
  }
  // From here on, every early return destroys server, which stops nothing because running_ is
  // false, and removes the folder.
  std::unique_ptr<PostgresServer> server(new PostgresServer(pattern, FreeLoopbackPort()));
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(pattern.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      why = "cannot hand " + pattern + " to nobody";
      return nullptr;
    }
  }
  // No fsync at initdb (a test's cluster); the server itself commits durably, as in production.
  // The socket trusts its users; loopback TCP asks for the password, which a client reads from
  // the passfile beside the server's data, as a gateway on another host would.
  std::ofstream(pattern + "/password") << kPassword << "\n";
  {
    std::ofstream passfile(pattern + "/pgpass");
    // The line has the libpq form host:port:database:user:password, and * matches any database.
    passfile << "127.0.0.1:" << server->port_ << ":*:kvt:" << kPassword << "\n";
  }
  // libpq ignores a passfile that its group or others can read.
  chmod((pattern + "/pgpass").c_str(), 0600);
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (chown((pattern + "/password").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      why = "cannot hand the password file to nobody";
      return nullptr;
    }
  }
  // Creates the superuser kvt with the password from the file, and sends initdb's output to
  // initdb.log so a failure can quote it.
  if (server->RunAsOwner(std::string(kBin) + "/initdb -D data -U kvt --auth-local=trust " +
                         "--auth-host=scram-sha-256 --pwfile=password -E UTF8 " +
                         "--no-locale --no-sync > initdb.log 2>&1") != 0) {
    why = "initdb failed: " + Contents(pattern + "/initdb.log");
    return nullptr;
  }
  if (!server->Resume()) {
    why = "postgres did not start: " + Contents(pattern + "/server.log");
    return nullptr;
  }
  return server;
}

// Function-local statics run Start once, on the first call, and keep its failure text, so every
// later caller gets the same why. At program exit the server is stopped and its folder removed.
PostgresServer* PostgresServer::Shared(std::string& why) {
  static std::string failure;
  static std::unique_ptr<PostgresServer> server = Start(failure);
  why = failure;
  return server.get();
}

PostgresServer::~PostgresServer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool PostgresServer::Resume() {
  if (running_) return true;
  const std::string options = "-k " + folder_ + " -p " + std::to_string(port_) +
                              " -c listen_addresses=127.0.0.1 -c max_connections=200";
  // pg_ctl -w waits up to 60 seconds for connections. running_ turns true only when pg_ctl exits
  // with 0.
  running_ = RunAsOwner(std::string(kBin) + "/pg_ctl -D data -l server.log -w -t 60 -o '" +
                        options + "' start > /dev/null 2>&1") == 0;
  return running_;
}

bool PostgresServer::Stop() {
  if (!running_) return true;
  // A failed stop leaves running_ true, so a later Stop tries again and Resume still does nothing.
  running_ = RunAsOwner(std::string(kBin) + "/pg_ctl -D data -m fast -w -t 60 stop" +
                        " > /dev/null 2>&1") != 0;
  return !running_;
}

std::string PostgresServer::Uri(const std::string& name) const {
  return "postgresql://kvt@/" + name + "?host=" + folder_ + "&port=" + std::to_string(port_);
}

std::string PostgresServer::TcpUri(const std::string& name) const {
  return "postgresql://kvt@127.0.0.1:" + std::to_string(port_) + "/" + name + "?passfile=" +
         folder_ + "/pgpass";
}

std::string PostgresServer::DatabaseName(const std::string& uri) {
  const std::size_t start = uri.find('/', std::string_view("postgresql://").size()) + 1;
  return uri.substr(start, uri.find('?') - start);
}

std::string PostgresServer::NewDatabase() {
  // The counter advances even when creation fails, so no name is tried twice. The first database
  // is store_1.
  const std::string name = "store_" + std::to_string(++databases_);
  Result<pg::Connection> admin = pg::Connection::Open(Uri("postgres"));
  // A failure to connect to the postgres database, or to create the new one, yields the empty
  // string.
  if (!admin) return {};
  // A name made here, never from input: the one statement whose SQL is put together.
  if (!admin->Run("CREATE DATABASE " + name)) return {};
  return Uri(name);
}

}  // namespace kvt::testing
