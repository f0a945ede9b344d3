/*
 * Hands the milter's unix socket to the run-as user, then gives up root for that user's uid, gid
 * and groups. Both do nothing unless the effective uid is 0, so a daemon started unprivileged runs
 * as it is. The socket is handed over first, because once root is dropped HandSocketTo no longer
 * touches it.
 */
#include "kvtgate/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kvt::gate {
namespace {

struct UserIds {
  uid_t uid;
  gid_t gid;
};

bool LookUp(const std::string& user, UserIds& ids, std::string& error) {
  // An entry larger than this buffer makes getpwnam_r fail, which is reported here as no such
  // user.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    error = "no user \"" + user + "\"";
    return false;
  }
  ids = {found->pw_uid, found->pw_gid};
  return true;
}

std::string SocketPath(const std::string& listen) {
  for (const char* prefix : {"unix:", "local:"}) {
    if (listen.rfind(prefix, 0) == 0) return listen.substr(std::strlen(prefix));
  }
  // A bare absolute path is a socket path too; any other address gives empty and is left alone.
  if (!listen.empty() && listen.front() == '/') return listen;
  return {};
}

}  // namespace

bool HandSocketTo(const std::string& listen, const std::string& user, std::string& error) {
  const std::string path = SocketPath(listen);
  if (path.empty() || user.empty() || geteuid() != 0) return true;
  UserIds ids{};
  if (!LookUp(user, ids, error)) return false;
  if (chown(path.c_str(), ids.uid, ids.gid) != 0 || chmod(path.c_str(), 0660) != 0) {
    error = "socket " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool DropPrivileges(const std::string& user, std::string& error) {
  if (geteuid() != 0) return true;
  if (user.empty()) {
    error = "started as root without a user to run as (setting user)";
    return false;
  }
  UserIds ids{};
  if (!LookUp(user, ids, error)) return false;
  if (ids.uid == 0) {
    error = "user \"" + user + "\" is root";
    return false;
  }
  // Groups and gid go before setuid, which ends the right to change them.
  if (initgroups(user.c_str(), ids.gid) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0) {
    error = "cannot become " + user + ": " + std::strerror(errno);
    return false;
  }
  // Getting root back must now fail.
  if (setuid(0) == 0 || geteuid() == 0) {
    error = "root could be regained after becoming " + user;
    return false;
  }
  return true;
}

}  // namespace kvt::gate
