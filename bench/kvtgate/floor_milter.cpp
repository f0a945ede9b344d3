// The floor of any milter's cost: a milter that reads nothing and accepts every message at the
// end of its headers, as kvtgate does with a message whose headers rule conversion out. It
// negotiates as kvtgate does (no reply before the end of the headers), so that the mail rate
// through it is what Postfix and libmilter cost alone.
//
//     floor_milter --config FILE    (the "listen = ..." line of a kvtgate.conf)
//     floor_milter --listen inet:8891@127.0.0.1

#include <libmilter/mfapi.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

sfsistat OnNegotiate(SMFICTX*, unsigned long, unsigned long steps, unsigned long, unsigned long,
                     unsigned long* wantActions, unsigned long* wantSteps,
                     unsigned long* reserved1, unsigned long* reserved2) {
  *wantActions = 0;
  *wantSteps = steps & (SMFIP_NOHELO | SMFIP_NOUNKNOWN | SMFIP_NODATA | SMFIP_NOBODY |
                        SMFIP_NR_CONN | SMFIP_NR_MAIL | SMFIP_NR_RCPT | SMFIP_NR_HDR);
  *reserved1 = 0;
  *reserved2 = 0;
  return SMFIS_CONTINUE;
}

sfsistat NoReply(SMFICTX*, char*, _SOCK_ADDR*) { return SMFIS_NOREPLY; }
sfsistat NoReplyArgs(SMFICTX*, char**) { return SMFIS_NOREPLY; }
sfsistat NoReplyHeader(SMFICTX*, char*, char*) { return SMFIS_NOREPLY; }
sfsistat Accept(SMFICTX*) { return SMFIS_ACCEPT; }

// The listen setting of a kvtgate.conf, as the benchmark's fixture writes it.
std::string ListenOf(const std::string& configPath) {
  std::ifstream config(configPath);
  constexpr std::string_view kKey = "listen = ";
  for (std::string line; std::getline(config, line);) {
    if (line.starts_with(kKey)) return line.substr(kKey.size());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string option = argc == 3 ? argv[1] : "";
  const std::string listen = option == "--listen" ? argv[2]
                             : option == "--config" ? ListenOf(argv[2])
                                                    : std::string();
  if (listen.empty()) {
    std::cerr << "usage: floor_milter --listen SOCKET | --config KVTGATE.CONF\n";
    return 2;
  }
  smfiDesc description{};
  description.xxfi_name = const_cast<char*>("floor");
  description.xxfi_version = SMFI_VERSION;
  description.xxfi_connect = NoReply;
  description.xxfi_envfrom = NoReplyArgs;
  description.xxfi_envrcpt = NoReplyArgs;
  description.xxfi_header = NoReplyHeader;
  description.xxfi_eoh = Accept;
  description.xxfi_negotiate = OnNegotiate;
  umask(0);  // a Unix socket open to the mail server's user, whatever its groups
  if (smfi_setconn(const_cast<char*>(listen.c_str())) != MI_SUCCESS ||
      smfi_register(description) != MI_SUCCESS || smfi_opensocket(true) != MI_SUCCESS) {
    std::cerr << "floor_milter: cannot listen on " << listen << "\n";
    return 1;
  }
  return smfi_main() == MI_SUCCESS ? 0 : 1;
}
