#pragma once

// A real slapd of the test's own: a configuration and a database under a temporary folder,
// listening on a Unix socket (ldapi://) and a loopback port, loaded with the tree given, and
// stopped and removed with the object. It runs as whoever runs the test, root included.

#include <string>
#include <vector>
#include <sys/types.h>

namespace kvt::testing {

class SlapdServer {
 public:
  // Whether Debian's slapd is installed; the tests skip without it.
  static bool Installed();

  // A server with the test schemas, the Kalvero schema of dist/ldap and the entries of ldif
  // under dc=example,dc=org, started. extraConfig goes into the database's section (limits,
  // access rules). Fails the test (ADD_FAILURE) and stays stopped when slapd does not come up.
  SlapdServer(const std::string& ldif, const std::string& extraConfig);
  ~SlapdServer();
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  bool Start();
  void Stop();
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  std::string LdapiUri() const;  // ldapi://%2F...%2Fldapi
  std::string LdapUri() const;   // ldap://127.0.0.1:PORT
  const std::string& Folder() const { return folder_; }
  // The CA of the server's certificate (for 127.0.0.1, made with openssl); empty without one.
  const std::string& CaFile() const { return caFile_; }
  // The DN slapd gives this process's connections over ldapi:// with SASL EXTERNAL.
  static std::string PeerCredentialDn();
  // Loads schema LDIF files into a fresh cn=config database (slapadd -n0) and checks it with
  // slaptest; empty when both succeed, else their output.
  static std::string LoadIntoCnConfig(const std::vector<std::string>& schemaFiles);
  // A file in the folder holding text, for password files.
  std::string WriteFile(const std::string& name, const std::string& text) const;

 private:
  std::string folder_;
  std::string caFile_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kvt::testing
