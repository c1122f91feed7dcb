// Measures each stage of the policy file against its floor, in one run and on
// the same bytes, at its fixed path:
//   load/N            loadLocalPolicy of a file with N servers (parser and manager)
//   libxml2_sax1/N    libxml2's own SAX1 parse of that file, with callbacks that do nothing
//   libxml2_sax1_list/N  the same parse keeping the server names in a list of
//                     strings, as the settings record keeps them
//   write/N           writeLocalPolicy of every policy and N servers
//   durable_write/N   the same bytes written by hand with the writer's calls: a new
//                     temporary file beside it, write, fsync, rename, directory fsync
//   generate/K        GenerateLocalPolicy from K arguments (valid, then duplicates)
//   ordinary_run      generating and loading fm=true, as the tool's ordinary run does
// After the run a summary gives each stage's CPU time per operation, its ratio to
// its floor and its growth from N/10 to N (the fastest of repetitions when
// --benchmark_repetitions is given). The process first moves into a private
// mount namespace with a tmpfs over /opt, so the machine's /opt is never
// touched and every write goes to memory.

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"

namespace {

using Policies = std::map<std::string, std::string>;

const char kInstallDir[] = "/opt/qelvo/quorvalink/";
const char kPolicyPath[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const int kServerCounts[] = {10, 100, 1000, 10000, 100000};
const int kArgumentCounts[] = {10, 100, 1000, 10000};

// Drops every record: the benchmark measures the policy work, not syslog.
class NullLogger : public ILogger {
 public:
  unsigned int Log(unsigned int, const char*, const char*, unsigned int, char) override {
    return 0;
  }
};

std::string ServerList(int servers) {
  std::string list;
  for (int i = 0; i < servers; ++i) {
    if (i != 0) list += ',';
    list += "vpn" + std::to_string(i) + ".example.com";
  }
  return list;
}

// One argument for every policy of the catalogue, the server list holding
// servers names, and the appended fm=true.
std::vector<std::string> EveryPolicyArguments(int servers) {
  return {"bd=true",    "ecc=true",   "efn=true",   "emn=true",
          "epf=true",   "ewn=true",   "rpc=All",    "rtp=tls",
          "rwl=true",   "sct=true",   "upsu=false", "upcu=false",
          "upvp=false", "upip=false", "upsp=false", "upal=" + ServerList(servers),
          "fm=true"};
}

// The two maps that generation makes from EveryPolicyArguments(servers).
std::pair<Policies, Policies> EveryPolicyMaps(int servers) {
  Policies policies = {{"BypassDownloader", "true"},
                       {"EnableCRLCheck", "true"},
                       {"ExcludeFirefoxNSSCertStore", "true"},
                       {"ExcludeMacNativeCertStore", "true"},
                       {"ExcludePemFileCertStore", "true"},
                       {"ExcludeWinNativeCertStore", "true"},
                       {"FipsMode", "true"},
                       {"RestrictPreferenceCaching", "All"},
                       {"RestrictTunnelProtocols", "TLS"},
                       {"RestrictWebLaunch", "true"},
                       {"StrictCertificateTrust", "true"}};
  Policies updatePolicies = {{"AllowComplianceModuleUpdatesFromAnyServer", "false"},
                             {"AllowNQXProfileUpdatesFromAnyServer", "false"},
                             {"AllowServiceProfileUpdatesFromAnyServer", "false"},
                             {"AllowSoftwareUpdatesFromAnyServer", "false"},
                             {"AllowVPNProfileUpdatesFromAnyServer", "false"},
                             {"AuthorizedServerList", ServerList(servers)}};
  return {std::move(policies), std::move(updatePolicies)};
}

// Writes the policy file with every policy and servers servers; false (and
// the benchmark skipped) when that fails.
bool PreparePolicyFile(benchmark::State& state, XmlLocalQLPolMgr& manager, int servers) {
  const auto maps = EveryPolicyMaps(servers);
  if (!manager.writeLocalPolicy(maps.first, maps.second)) {
    state.SkipWithError("writeLocalPolicy failed");
    return false;
  }
  state.counters["file_bytes"] = static_cast<double>(testsupport::ReadFile(kPolicyPath).size());
  return true;
}

// Each load goes into a fresh manager, as the tool's one load does; the
// manager's destruction, which frees what the load read, is not timed.
void BM_Load(benchmark::State& state) {
  const int servers = static_cast<int>(state.range(0));
  {
    XmlLocalQLPolMgr writer;
    if (!PreparePolicyFile(state, writer, servers)) return;
  }
  for (auto _ : state) {
    auto manager = std::make_unique<XmlLocalQLPolMgr>();
    const uint32_t result = manager->loadLocalPolicy();
    state.PauseTiming();
    const size_t read = manager->getLocalPolicyInfo().getAuthorizedServerList().size();
    manager.reset();
    state.ResumeTiming();
    if (result != 0 || read != static_cast<size_t>(servers)) {
      state.SkipWithError("loadLocalPolicy failed or read the file wrong");
      break;
    }
  }
}

void NoElement(void*, const xmlChar*, const xmlChar**) {}
void NoEnd(void*, const xmlChar*) {}
void NoText(void*, const xmlChar*, int) {}

void BM_Libxml2Sax1(benchmark::State& state) {
  XmlLocalQLPolMgr manager;
  if (!PreparePolicyFile(state, manager, static_cast<int>(state.range(0)))) return;
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof(handler));  // initialized 0: the SAX1 interface.
  handler.startElement = NoElement;
  handler.endElement = NoEnd;
  handler.characters = NoText;
  for (auto _ : state) {
    if (xmlSAXUserParseFile(&handler, nullptr, kPolicyPath) != 0) {
      state.SkipWithError("xmlSAXUserParseFile failed");
      break;
    }
  }
}

// The least a loader of the record must do beyond libxml2's parse: keep each
// server name, in a list of strings as the settings record does.
struct ServerNames {
  std::list<std::string> names;
  std::string text;
  bool inName = false;
};

void StartName(void* ctx, const xmlChar* name, const xmlChar**) {
  ServerNames& s = *static_cast<ServerNames*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  s.inName = std::strcmp(reinterpret_cast<const char*>(name), "ServerName") == 0;
  s.text.clear();
}
void EndName(void* ctx, const xmlChar*) {
  ServerNames& s = *static_cast<ServerNames*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  if (s.inName && !s.text.empty()) s.names.push_back(s.text);
  s.inName = false;
}
void NameText(void* ctx, const xmlChar* text, int length) {
  ServerNames& s = *static_cast<ServerNames*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  if (s.inName) s.text.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

void BM_Libxml2Sax1List(benchmark::State& state) {
  const int servers = static_cast<int>(state.range(0));
  {
    XmlLocalQLPolMgr writer;
    if (!PreparePolicyFile(state, writer, servers)) return;
  }
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof(handler));
  handler.startElement = StartName;
  handler.endElement = EndName;
  handler.characters = NameText;
  for (auto _ : state) {
    auto names = std::make_unique<ServerNames>();
    xmlParserCtxtPtr ctxt = xmlCreateFileParserCtxt(kPolicyPath);
    if (ctxt == nullptr) {
      state.SkipWithError("xmlCreateFileParserCtxt failed");
      break;
    }
    xmlSAXHandlerPtr own = ctxt->sax;
    ctxt->sax = &handler;
    ctxt->_private = names.get();
    const int rc = xmlParseDocument(ctxt);
    ctxt->sax = own;
    xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
    state.PauseTiming();
    const size_t read = names->names.size();
    names.reset();
    state.ResumeTiming();
    if (rc != 0 || read != static_cast<size_t>(servers)) {
      state.SkipWithError("the parse failed or read the file wrong");
      break;
    }
  }
}

void BM_Write(benchmark::State& state) {
  const auto maps = EveryPolicyMaps(static_cast<int>(state.range(0)));
  XmlLocalQLPolMgr manager;
  for (auto _ : state) {
    if (!manager.writeLocalPolicy(maps.first, maps.second)) {
      state.SkipWithError("writeLocalPolicy failed");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(testsupport::ReadFile(kPolicyPath).size());
}

// Replaces path with contents by the writer's sequence of calls, without its
// checks of what is at the path, its signal blocking and its error handling:
// a new temporary file beside path, write, fsync, close, the two names swapped
// (a plain rename when there is no old file), the directory synced, the old
// file removed.
bool WriteDurably(const std::string& directory, const std::string& path,
                  const std::string& contents) {
  struct stat old;
  const bool replacing = lstat(path.c_str(), &old) == 0;
  const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  bool ok = fd >= 0 && fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < contents.size();) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (replacing)
    ok = ok && renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
  else
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  ok = ok && fsync(dirFd) == 0;
  if (fd >= 0 && (replacing || !ok)) unlink(temporary.c_str());
  close(dirFd);
  return ok;
}

void BM_DurableWrite(benchmark::State& state) {
  XmlLocalQLPolMgr manager;
  if (!PreparePolicyFile(state, manager, static_cast<int>(state.range(0)))) return;
  const std::string contents = testsupport::ReadFile(kPolicyPath);
  const std::string path = std::string(kInstallDir) + "baseline.xml";
  for (auto _ : state) {
    if (!WriteDurably(kInstallDir, path, contents)) {
      state.SkipWithError("the durable write failed");
      break;
    }
  }
}

void GenerateFrom(benchmark::State& state, const std::vector<std::string>& arguments) {
  std::vector<const char*> args;
  for (const std::string& a : arguments) args.push_back(a.c_str());
  XmlLocalQLPolMgr manager;
  for (auto _ : state) {
    if (!manager.GenerateLocalPolicy(args.data(), static_cast<int32_t>(args.size()), true)) {
      state.SkipWithError("GenerateLocalPolicy failed");
      break;
    }
  }
}

// count arguments: every policy once (a short server list), then the same
// arguments again and again, each repeat warned about as a duplicate.
void BM_Generate(benchmark::State& state) {
  const std::vector<std::string> every = EveryPolicyArguments(2);
  std::vector<std::string> arguments;
  for (int64_t i = 0; i < state.range(0); ++i) arguments.push_back(every[i % every.size()]);
  GenerateFrom(state, arguments);
}

void BM_OrdinaryRun(benchmark::State& state) {
  const char* const args[] = {"fm=true"};
  XmlLocalQLPolMgr manager;
  for (auto _ : state) {
    if (!manager.GenerateLocalPolicy(args, 1, true) || manager.loadLocalPolicy() != 0) {
      state.SkipWithError("generation or loading failed");
      break;
    }
  }
}

// Prints the usual console lines, then the summary of ratios and growths.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      double& best = m_seconds[run.run_name.function_name][run.run_name.args];
      if (best == 0 || seconds < best) best = seconds;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << "\nSummary: CPU time per operation (user and system, which other work on the machine "
           "disturbs less than wall time); ratio = stage / floor; growth = time at N / time at "
           "N/10\n";
    char line[160];
    std::snprintf(line, sizeof line, "%-9s %7s %12s %17s %12s %7s %8s %8s\n", "stage", "N", "time",
                  "floor", "floor time", "ratio", "growth", "floor gr");
    out << line;
    printStage(out, "load", "libxml2_sax1");
    printStage(out, "load", "libxml2_sax1_list");
    printStage(out, "write", "durable_write");
    printStage(out, "generate", "");
  }

 private:
  static std::string Duration(double seconds) {
    char text[32];
    if (seconds <= 0) return "-";
    if (seconds < 1e-3)
      std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else
      std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
  }
  static std::string Ratio(double a, double b) {
    if (a <= 0 || b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
  }

  double find(const std::string& stage, long n) const {
    const auto s = m_seconds.find(stage);
    if (s == m_seconds.end()) return 0;
    const auto t = s->second.find(std::to_string(n));
    return t == s->second.end() ? 0 : t->second;
  }

  void printStage(std::ostream& out, const std::string& stage, const std::string& floor) const {
    const auto s = m_seconds.find(stage);
    if (s == m_seconds.end()) return;
    std::vector<long> sizes;
    for (const auto& entry : s->second) sizes.push_back(std::stol(entry.first));
    std::sort(sizes.begin(), sizes.end());
    for (long n : sizes) {
      const double time = find(stage, n);
      const double floorTime = floor.empty() ? 0 : find(floor, n);
      const std::string floorName = floor.empty() ? "-" : floor;
      char line[200];
      std::snprintf(line, sizeof line, "%-9s %7ld %12s %17s %12s %7s %8s %8s\n", stage.c_str(), n,
                    Duration(time).c_str(), floorName.c_str(), Duration(floorTime).c_str(),
                    Ratio(time, floorTime).c_str(), Ratio(time, find(stage, n / 10)).c_str(),
                    Ratio(floorTime, floor.empty() ? 0 : find(floor, n / 10)).c_str());
      out << line;
    }
  }

  // Fastest time per operation by stage and argument.
  std::map<std::string, std::map<std::string, double>> m_seconds;
};

// Each stage beside its floor, size by size, so that both see the same
// machine load.
void RegisterBenchmarks() {
  for (int servers : kServerCounts) {
    benchmark::RegisterBenchmark("load", BM_Load)->Arg(servers);
    benchmark::RegisterBenchmark("libxml2_sax1", BM_Libxml2Sax1)->Arg(servers);
    benchmark::RegisterBenchmark("libxml2_sax1_list", BM_Libxml2Sax1List)->Arg(servers);
    benchmark::RegisterBenchmark("write", BM_Write)->Arg(servers);
    benchmark::RegisterBenchmark("durable_write", BM_DurableWrite)->Arg(servers);
  }
  for (int count : kArgumentCounts)
    benchmark::RegisterBenchmark("generate", BM_Generate)->Arg(count);
  benchmark::RegisterBenchmark("ordinary_run", BM_OrdinaryRun);
}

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
  int result = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    result = 1;
  } else {
    RegisterBenchmarks();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  CStoragePath::ReleaseInstance(storagePath);
  return result;
}
