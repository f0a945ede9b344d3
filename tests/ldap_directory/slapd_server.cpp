/*
 * Runs a private slapd for tests. The constructor makes a temporary folder, a self-signed
 * certificate with openssl and a slapd.conf with the standard and Kalvero schemas over an mdb
 * database, loads the tree with slapadd, and starts the server. Start forks slapd on an ldapi
 * socket inside the folder and on a loopback port, then polls the socket until it accepts. Stop
 * signals the child, reaps it and removes the socket. The shared state is pid_: Running means pid_
 * > 0, and Start and Stop both check it first, so repeated calls do nothing. The destructor stops
 * the server and deletes the folder.
 */
#include "ldap_directory/slapd_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/source_paths.h"

namespace kvt::testing {
namespace {

constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";


// A successful connect means slapd is listening on the socket; a missing file or a refused connect
// gives false. The path is cut to fit sun_path, leaving its last byte zero.
bool Accepts(const std::string& socketPath) {
  const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

// Encodes only '/', so /tmp/x/ldapi becomes %2Ftmp%2Fx%2Fldapi; every other character passes
// through.
std::string PercentEncoded(const std::string& path) {
  std::string encoded;
  for (const char c : path) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  return encoded;
}

// Runs a program with its output into log; its exit status, -1 when it could not run.
int Run(const std::vector<std::string>& arguments, const std::string& log) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // stdout is reopened in append mode on the log and stderr is pointed at it too, so both go to
    // one log, and several runs can share it.
    if (FILE* out = std::freopen(log.c_str(), "a", stdout)) dup2(fileno(out), STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails. 127 makes the parent see a nonzero status, and _exit skips
    // the child's copy of atexit handlers and stdio buffers.
    _exit(127);
  }
  int status = 0;
  // A fork failure, a failed wait and a death by signal all give -1.
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool SlapdServer::Installed() { return access(kSlapd, X_OK) == 0 && access(kSlapadd, X_OK) == 0; }

// The authorization DN built from this process's real gid and uid; TestTreeConfig grants read on
// ou=people to it.
std::string SlapdServer::PeerCredentialDn() {
  return "gidNumber=" + std::to_string(getgid()) + "+uidNumber=" + std::to_string(getuid()) +
         ",cn=peercred,cn=external,cn=auth";
}

SlapdServer::SlapdServer(const std::string& ldif, const std::string& extraConfig) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvt-slapd-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "no temporary folder for slapd";
    return;
  }
  folder_ = pattern;
  std::filesystem::create_directory(folder_ + "/db");
  port_ = FreeLoopbackPort();
  // A certificate of its own for StartTLS, for 127.0.0.1; it is its own CA.
  const int certified = Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", folder_ + "/key.pem", "-out",
                             folder_ + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1"},
                            folder_ + "/openssl.log");
  // Without openssl, the config gets no TLS lines and CaFile stays empty.
  if (certified == 0) caFile_ = folder_ + "/cert.pem";
  const std::string schema = "/etc/ldap/schema/";
  std::ofstream(folder_ + "/slapd.conf")
      << (caFile_.empty() ? std::string()
                          : "TLSCertificateFile " + caFile_ + "\nTLSCertificateKeyFile " + folder_ + "/key.pem\n")
      << "include " << schema << "core.schema\n"
      << "include " << schema << "cosine.schema\n"
      << "include " << schema << "inetorgperson.schema\n"
      << "include " << KVT_SOURCE_DIR << "/dist/ldap/kalvero.schema\n"
      << "pidfile " << folder_ << "/slapd.pid\n"
      << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
      << "database mdb\nsuffix \"dc=example,dc=org\"\nrootdn \"cn=admin,dc=example,dc=org\"\n"
      << "directory " << folder_ << "/db\nmaxsize 1073741824\n"
      << "index objectClass eq\nindex mail,uid,cn,kalveroMailAlias eq\nindex kalveroName eq,sub\n"
      << extraConfig << "\n";
  // The suffix entry goes ahead of the given LDIF, since slapadd needs parents before children.
  WriteFile("tree.ldif",
            "dn: dc=example,dc=org\nobjectClass: dcObject\nobjectClass: organization\no: Acme\ndc: example\n\n" + ldif);
  const int loaded = Run({kSlapadd, "-q", "-f", folder_ + "/slapd.conf", "-l", folder_ + "/tree.ldif"},
                         folder_ + "/slapadd.log");
  if (loaded != 0) {
    std::ifstream log(folder_ + "/slapadd.log");
    ADD_FAILURE() << "slapadd failed (" << loaded << "): " << std::string(std::istreambuf_iterator<char>(log), {});
    return;
  }
  // Start's result is not kept: a failed start has already added a test failure and left pid_ at
  // -1.
  Start();
}

SlapdServer::~SlapdServer() {
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool SlapdServer::Start() {
  // Returns true without forking when already running, and false when construction ended before a
  // folder existed.
  if (Running() || folder_.empty()) return Running();
  const std::string socketPath = folder_ + "/ldapi";
  const std::string log = folder_ + "/slapd.log";
  const pid_t child = fork();
  if (child == 0) {
    if (FILE* out = std::freopen(log.c_str(), "a", stdout)) dup2(fileno(out), STDERR_FILENO);
    const std::string listen = LdapiUri() + " " + LdapUri() + "/";
    execl(kSlapd, kSlapd, "-d", "0", "-f", (folder_ + "/slapd.conf").c_str(), "-h", listen.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return false;
  pid_ = child;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls every 20 ms for up to 20 s. A child that exits early is reaped by the WNOHANG wait and
    // ends the loop at once, and the log then shows why.
    if (Accepts(socketPath)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream text(log);
  ADD_FAILURE() << "slapd did not come up: " << std::string(std::istreambuf_iterator<char>(text), {});
  Stop();
  return false;
}

void SlapdServer::Stop() {
  if (!Running()) return;
  // SIGTERM first, then up to 10 s of 10 ms polls, then SIGKILL and a blocking wait.
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  std::error_code ignored;
  // Removes the socket file so it does not linger in the folder.
  std::filesystem::remove(folder_ + "/ldapi", ignored);
}

// Works in a temporary folder of its own, apart from any server object, and removes it whether or
// not the load succeeded.
std::string SlapdServer::LoadIntoCnConfig(const std::vector<std::string>& schemaFiles) {
  std::string folder = (std::filesystem::temp_directory_path() / "kvt-slapd-config-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return "no temporary folder";
  std::filesystem::create_directory(folder + "/slapd.d");
  {
    std::ofstream config(folder + "/config.ldif");
    config << "dn: cn=config\nobjectClass: olcGlobal\ncn: config\n\n"
           << "dn: cn=schema,cn=config\nobjectClass: olcSchemaConfig\ncn: schema\n";
    for (const auto& file : schemaFiles) config << "\ninclude: file://" << file << "\n";
  }
  const std::string log = folder + "/log";
  std::string failure;
  // slaptest runs only after slapadd succeeded. Both append to one log, so the failure text holds
  // the output of whichever ran.
  if (Run({kSlapadd, "-n0", "-F", folder + "/slapd.d", "-l", folder + "/config.ldif"}, log) != 0 ||
      Run({"/usr/sbin/slaptest", "-F", folder + "/slapd.d"}, log) != 0) {
    std::ifstream text(log);
    failure = "cn=config refused: " + std::string(std::istreambuf_iterator<char>(text), {});
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return failure;
}

std::string SlapdServer::LdapiUri() const { return "ldapi://" + PercentEncoded(folder_ + "/ldapi"); }

std::string SlapdServer::LdapUri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

std::string SlapdServer::WriteFile(const std::string& name, const std::string& text) const {
  const std::string path = folder_ + "/" + name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace kvt::testing
