// The unified diff of --diff between two policy documents of N servers (one
// line each), for the changes an administrator makes: one server changed in
// the middle, every thousandth changed, a policy added, the file missing,
// every server replaced, and the list reversed (where the search stops at its
// work limit and gives the rest as removed and added whole).

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"
#include "vpn/tools/EnableFIPS/PolicyDiff.h"

namespace {

enum Change { kOneServer, kEveryThousandth, kPolicyAdded, kNoOldFile, kAllServers, kReversed };

std::string Document(const std::vector<std::string>& servers, bool withPolicy) {
  std::map<std::string, std::string> policies = {{"FipsMode", "true"}};
  if (withPolicy) policies["RestrictTunnelProtocols"] = "TLS";
  std::string list;
  for (const std::string& server : servers) list += (list.empty() ? "" : ",") + server;
  return XmlLocalQLPolMgr::renderLocalPolicy(policies, {{"AuthorizedServerList", list}});
}

void BM_Diff(benchmark::State& state, Change change) {
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<std::string> servers;
  for (size_t i = 0; i < count; ++i) servers.push_back("vpn" + std::to_string(i) + ".example.com");
  std::vector<std::string> changed = servers;
  if (change == kOneServer) changed[count / 2] = "changed.example.com";
  if (change == kEveryThousandth)
    for (size_t i = 0; i < count; i += 1000) changed[i] = "changed" + std::to_string(i);
  if (change == kAllServers)
    for (std::string& server : changed) server = "new-" + server;
  if (change == kReversed) std::reverse(changed.begin(), changed.end());
  const std::string oldText = change == kNoOldFile ? "" : Document(servers, false);
  const std::string newText = Document(changed, change == kPolicyAdded);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string diff = UnifiedDiff(oldText, newText, "old", "new");
    benchmark::DoNotOptimize(diff.data());
    bytes = diff.size();
  }
  state.counters["diff_bytes"] = static_cast<double>(bytes);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)
      ->Arg(1000)
      ->Arg(10000)
      ->Arg(100000)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime();
}

BENCHMARK_CAPTURE(BM_Diff, one_server, kOneServer)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Diff, every_thousandth, kEveryThousandth)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Diff, policy_added, kPolicyAdded)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Diff, no_old_file, kNoOldFile)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Diff, all_servers, kAllServers)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Diff, reversed, kReversed)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
