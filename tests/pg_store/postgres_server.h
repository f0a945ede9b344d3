#pragma once

// A PostgreSQL server of the tests' own: Debian's initdb and postgres, on a Unix socket and a
// loopback port under a temporary folder, removed with it. PostgreSQL refuses to run as root:
// a test run as root runs it as nobody, the folder handed over to nobody.

#include <memory>
#include <string>

namespace kvt::testing {

class PostgresServer {
 public:
  // A new server, started; none, with why, when PostgreSQL is not installed or will not start.
  static std::unique_ptr<PostgresServer> Start(std::string& why);
  // The one server of a test program, started on first use and stopped at its end; null when
  // it cannot be (why says).
  static PostgresServer* Shared(std::string& why);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A new, empty database on this server; its postgresql:// URI (the socket).
  std::string NewDatabase();
  // The URI of the database named name, by the Unix socket or by loopback TCP.
  std::string Uri(const std::string& name) const;
  // By TCP the server asks for the password, which the URI's passfile holds.
  std::string TcpUri(const std::string& name) const;
  // The database a URI of Uri's names.
  static std::string DatabaseName(const std::string& uri);

  // Stops the server at once, as an administrator's fast shutdown does (sessions cut off);
  // Resume starts it again on the same data.
  bool Stop();
  bool Resume();

 private:
  PostgresServer(std::string folder, int port) : folder_(std::move(folder)), port_(port) {}
  // Runs a PostgreSQL program as the server's owner; its exit status.
  int RunAsOwner(const std::string& command) const;

  std::string folder_;
  int port_;
  bool running_ = false;
  int databases_ = 0;
};

}  // namespace kvt::testing
