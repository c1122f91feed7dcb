// Generates and loads the local policy file at its fixed path, as the tool
// does: the ordinary run (fm=true alone) and a run that names every policy
// with a long server list. The process first moves into a private mount
// namespace with a tmpfs over /opt, so the machine's /opt is never touched.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/sandbox/PrivateMounts.h"
#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"

namespace {

// Drops every record: the benchmark measures the policy work, not syslog.
class NullLogger : public ILogger {
 public:
  unsigned int Log(unsigned int, const char*, const char*, unsigned int, char) override {
    return 0;
  }
};

std::vector<std::string> FullArguments(int servers) {
  std::vector<std::string> args = {"bd=true",    "ecc=true",   "efn=true",   "emn=true",
                                   "epf=true",   "ewn=true",   "rpc=All",    "rtp=tls",
                                   "rwl=true",   "sct=true",   "upsu=false", "upcu=false",
                                   "upvp=false", "upip=false", "upsp=false"};
  std::string list;
  for (int i = 0; i < servers; ++i)
    list += (i ? "," : "") + std::string("vpn") + std::to_string(i) + ".example.com";
  args.push_back("upal=" + list);
  args.push_back("fm=true");
  return args;
}

void GenerateAndLoad(benchmark::State& state, const std::vector<std::string>& arguments) {
  std::vector<const char*> args;
  for (const std::string& a : arguments) args.push_back(a.c_str());
  XmlLocalQLPolMgr manager;
  for (auto _ : state) {
    if (!manager.GenerateLocalPolicy(args.data(), static_cast<int32_t>(args.size()), true) ||
        manager.loadLocalPolicy() != 0) {
      state.SkipWithError("generation or loading failed");
      break;
    }
    benchmark::DoNotOptimize(manager.getLocalPolicyInfo().getFipsMode());
  }
}

void BM_OrdinaryRun(benchmark::State& state) { GenerateAndLoad(state, {"fm=true"}); }
BENCHMARK(BM_OrdinaryRun);

void BM_EveryPolicy(benchmark::State& state) {
  GenerateAndLoad(state, FullArguments(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_EveryPolicy)->Arg(2)->Arg(200);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!sandbox::EnterPrivateMountNamespace(&why) ||
      !sandbox::MountTmpfs("/opt", "mode=0755", &why)) {
    std::fprintf(stderr, "policy_bench: no private /opt: %s\n", why.c_str());
    return 1;
  }
  unsigned long rc = 0;
  CAppLog log(rc, "policy_bench", new NullLogger);
  CStoragePath* storagePath = nullptr;
  if (CStoragePath::CreateSingletonInstance(storagePath, "") != 0) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CStoragePath::ReleaseInstance(storagePath);
  return 0;
}
