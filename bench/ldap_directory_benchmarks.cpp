// The LDAP directory against a real slapd (the tests' fixture, tests/ldap_directory/): one
// message's questions (10 addresses, half of them in the directory) with the cache cold (every
// Find asks the server) and warm, in a directory of 1,000 people and of 100,000. slapd's own CPU
// time per Find is reported beside the wall time ("slapd_cpu_us").

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ldap_directory/ldap_directory.h"
#include "ldap_directory/slapd_server.h"
#include "ldap_directory/test_tree.h"

namespace {

using kvt::ldap_directory::LdapDirectory;

std::string Person(int i) {
  char uid[16];
  std::snprintf(uid, sizeof uid, "p%06d", i);
  std::string entry = std::string("dn: uid=") + uid + ",ou=people,dc=example,dc=org\nobjectClass: inetOrgPerson\n";
  if (i % 2 == 0) entry += "objectClass: kalveroUser\nkalveroAgentName: kal-agent/Calendar/Acme\n";
  entry += std::string("uid: ") + uid + "\ncn: Person " + uid + "\nsn: Person\nmail: " + uid + "@example.org\n";
  if (i % 2 == 0) entry += std::string("kalveroName: Person ") + uid + "/Sales/Acme\n";
  return entry + "\n";
}

// One server per directory size, kept in a function-local static map: the slapd with 100,000
// people is loaded once and reused by both the cold and the warm benchmark, and it lives until the
// program ends.
kvt::testing::SlapdServer& Server(int people) {
  static std::map<int, std::unique_ptr<kvt::testing::SlapdServer>> servers;
  auto& server = servers[people];
  if (!server) {
    std::string ldif =
        "dn: ou=people,dc=example,dc=org\nobjectClass: organizationalUnit\nou: people\n\n"
        "dn: ou=agents,dc=example,dc=org\nobjectClass: organizationalUnit\nou: agents\n\n"
        "dn: cn=kal-agent,ou=agents,dc=example,dc=org\nobjectClass: kalveroAgent\ncn: kal-agent\n"
        "kalveroName: kal-agent/Calendar/Acme\nmail: kal-agent@example.org\n\n";
    for (int i = 0; i < people; ++i) ldif += Person(i);
    server = std::make_unique<kvt::testing::SlapdServer>(ldif, "");
  }
  return *server;
}

// A message's recipients: five people of the directory spread over it, five from outside.
std::vector<kvt::DirectoryQuery> MessageQueries(int people) {
  std::vector<kvt::DirectoryQuery> queries;
  for (int k = 0; k < 5; ++k) {
    char address[32];
    // The five people are spread by (k * 7919 + 13) % people: with 1,000 people this gives
    // p000013, p000932, p000851, p000770 and p000689; with 100,000 it gives 13, 7932, 15851, 23770
    // and 31689.
    std::snprintf(address, sizeof address, "p%06d@example.org", (k * 7919 + 13) % people);
    queries.push_back({kvt::LookupBy::kAddress, address});
    // These outside addresses are in no entry, so a correct Find answers exactly five of the ten
    // queries.
    queries.push_back({kvt::LookupBy::kAddress, "someone" + std::to_string(k) + "@elsewhere.example"});
  }
  return queries;
}

// The CPU time (user and system) a process has used, in microseconds.
double CpuMicroseconds(pid_t pid) {
  // Fields are read after the last ')' because the command name before it may hold spaces or
  // parentheses; skipping ") " makes the first word field 3, and fields 14 and 15 are user and
  // system time in clock ticks. For example, 250 ticks at 100 ticks per second give 2,500,000
  // microseconds. An unreadable file gives 0.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void RunFinds(benchmark::State& state, bool warm) {
  const int people = static_cast<int>(state.range(0));
  auto& server = Server(people);
  if (!server.Running()) {
    state.SkipWithError("slapd did not start");
    return;
  }
  auto settings = kvt::testing::TreeSettings(server);
  settings.pageSize = 500;
  // With no answers cached, each Find in the cold case goes to slapd.
  if (!warm) settings.cache.maxAnswers = 0;
  auto directory = LdapDirectory::Open(settings);
  if (!directory) {
    state.SkipWithError("settings refused");
    return;
  }
  const auto queries = MessageQueries(people);
  // An untimed first Find checks the fixture before measuring, and also serves as the warm-up.
  const auto first = (*directory)->Find(queries);
  int found = 0;
  for (const auto& answer : first) found += answer.found() ? 1 : 0;
  if (found != 5) {
    state.SkipWithError("the directory did not find the five people");
    return;
  }
  // slapd's CPU time is sampled just around the timed loop; the difference divided by the
  // iterations is its cost per Find of all ten queries.
  const double cpuBefore = CpuMicroseconds(server.Pid());
  for (auto _ : state) {
    auto answers = (*directory)->Find(queries);
    benchmark::DoNotOptimize(answers);
  }
  const double cpu = CpuMicroseconds(server.Pid()) - cpuBefore;
  state.counters["slapd_cpu_us"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}

void BM_LdapFindCold(benchmark::State& state) { RunFinds(state, false); }
void BM_LdapFindWarm(benchmark::State& state) { RunFinds(state, true); }

BENCHMARK(BM_LdapFindCold)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdapFindWarm)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
