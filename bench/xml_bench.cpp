// Writes and parses a policy-sized document (a few hundred bytes) and a large
// one (thousands of elements) through ZRTSaxWriter and XmlParser, with the
// files in a temporary directory that is removed at the end.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "vpn/Common/Xml/XmlMgr.h"
#include "vpn/Common/Xml/XmlParser.h"
#include "vpn/Common/Xml/ZRTSaxWriter.h"

namespace {

std::string g_directory;  // The temporary directory, ending in "/".

// Counts events, so that the parse is not measured against a manager's work.
class CountingXmlMgr : public XmlMgr {
 public:
  void startElement(const std::string&) override { ++events; }
  void endElement(const std::string&) override { ++events; }
  void setElementValue(const std::string&) override { ++events; }
  void addAttribute(const std::string&, const std::string&) override { ++events; }
  long events = 0;
};

// Fills writer with a policy-like document of elementCount text elements
// inside one group, a few of them holding texts that need CDATA.
void BuildDocument(SaxWriterIfc& writer, int elementCount) {
  const AttributeList rootAttributes = {
      {"xmlns", "http://schemas.example.com/encoding/localpolicy"},
      {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"}};
  writer.startDocument(&rootAttributes);
  writer.startElement("FipsMode", nullptr);
  writer.characters("true");
  writer.endElement("FipsMode");
  writer.startElement("UpdatePolicy", nullptr);
  for (int i = 0; i < elementCount; ++i) {
    writer.startElement("Policy" + std::to_string(i), nullptr);
    writer.characters(i % 10 == 9 ? "a&b<c]]>d" : "server" + std::to_string(i) + ".example.com");
    writer.endElement("Policy" + std::to_string(i));
  }
  writer.endElement("UpdatePolicy");
  writer.endDocument();
}

void BM_Write(benchmark::State& state) {
  const int elementCount = static_cast<int>(state.range(0));
  const std::string fileName = "write" + std::to_string(elementCount) + ".xml";
  size_t bytes = 0;
  for (auto _ : state) {
    ZRTSaxWriter writer(g_directory, fileName, "QuorvalinkLocalPolicy");
    BuildDocument(writer, elementCount);
    if (writer.writeDocument() != 0) state.SkipWithError("writeDocument failed");
    bytes = writer.getDocument().size();
  }
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ParseFile(benchmark::State& state) {
  const int elementCount = static_cast<int>(state.range(0));
  const std::string fileName = "parse" + std::to_string(elementCount) + ".xml";
  ZRTSaxWriter writer(g_directory, fileName, "QuorvalinkLocalPolicy");
  BuildDocument(writer, elementCount);
  if (writer.writeDocument() != 0) state.SkipWithError("writeDocument failed");
  const size_t bytes = writer.getDocument().size();
  for (auto _ : state) {
    CountingXmlMgr mgr;
    if (XmlParser(&mgr).parseFile(g_directory + fileName) != 0) {
      state.SkipWithError("parseFile failed");
    }
    benchmark::DoNotOptimize(mgr.events);
  }
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// 8 elements: a policy file's size (a few hundred bytes); 5000: a large document.
BENCHMARK(BM_Write)->Arg(8)->Arg(5000);
BENCHMARK(BM_ParseFile)->Arg(8)->Arg(5000);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/xml_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_directory = std::string(pattern) + "/";
  benchmark::Initialize(&argc, argv);
  int result = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    result = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return result;
}
