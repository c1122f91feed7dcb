// The round trip: arbitrary bytes cut at every NUL into an argument list, run
// through GenerateLocalPolicy at the policy file's fixed path and loaded back.
// Generation gives the warnings that the independent model of the rules
// expects and writes the file; loading it gives 0, no report, and exactly the
// record the accepted arguments describe. The process moves once, at start,
// into a private mount namespace with a tmpfs over /opt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PolicyModel.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"

namespace {

testsupport::LogCapture& Log() {
  static testsupport::LogCapture log;  // Keeps the reports off the system log.
  return log;
}

std::string Quoted(const std::vector<testsupport::ModelArgument>& arguments) {
  std::string text;
  for (const testsupport::ModelArgument& argument : arguments)
    text += " \"" + fuzzsupport::Printable(argument.text) + "\"";
  return text;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + fuzzsupport::Printable(line) + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string why;
  if (!sandbox::EnterPrivateMountNamespace(&why) ||
      !sandbox::MountTmpfs("/opt", "mode=0755", &why)) {
    std::fprintf(stderr, "no private /opt: %s\n", why.c_str());
    // 77 tells CTest to skip; under CI every test must run.
    std::exit(sandbox::SkipsForbidden() ? 1 : 77);
  }
  Log();
  CStoragePath* storage = nullptr;  // Kept for the life of the process.
  if (CStoragePath::CreateSingletonInstance(storage, "") != 0) {
    std::fprintf(stderr, "no storage path\n");
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<testsupport::ModelPolicy> catalogue = testsupport::ModelCatalogue();
  std::vector<testsupport::ModelArgument> arguments;
  for (std::string& piece : fuzzsupport::Split(data, size, '\0')) {
    const size_t equals = piece.find('=');
    const bool unstorable =
        equals != std::string::npos && !fuzzsupport::StorableText(piece.substr(equals + 1));
    arguments.push_back({std::move(piece), false, unstorable});
  }
  const testsupport::ModelOutcome model = testsupport::ModelGeneration(catalogue, arguments);

  std::vector<const char*> args;
  for (const testsupport::ModelArgument& argument : arguments)
    args.push_back(argument.text.c_str());
  XmlLocalQLPolMgr manager;
  Log().clear();
  const bool generated =
      manager.GenerateLocalPolicy(args.data(), static_cast<int32_t>(args.size()), true);
  const std::vector<std::string> warnings = Log().messages();
  FUZZ_CHECK(generated, "arguments:" + Quoted(arguments) + "\nlog:\n" + Lines(warnings));

  // A record holds at most 1,023 bytes, so a long warning arrives cut short.
  bool sameWarnings = warnings.size() == model.warnings.size();
  for (size_t k = 0; sameWarnings && k < warnings.size(); ++k) {
    const std::string& expected = model.warnings[k];
    sameWarnings = expected.compare(0, warnings[k].size(), warnings[k]) == 0 &&
                   (warnings[k].size() == expected.size() || warnings[k].size() > 512);
  }
  FUZZ_CHECK(sameWarnings, "arguments:" + Quoted(arguments) + "\nexpected warnings:\n" +
                               Lines(model.warnings) + "logged:\n" + Lines(warnings));

  Log().clear();
  const uint32_t loaded = manager.loadLocalPolicy();
  FUZZ_CHECK(loaded == 0, "arguments:" + Quoted(arguments) + "\nlog:\n" + Lines(Log().messages()));
  FUZZ_CHECK(Log().records().empty(),
             "arguments:" + Quoted(arguments) + "\nloading reported:\n" + Lines(Log().messages()));
  const std::string expected = testsupport::Describe(model.record);
  const std::string actual = testsupport::Describe(manager.getLocalPolicyInfo());
  FUZZ_CHECK(expected == actual, "arguments:" + Quoted(arguments) + "\nexpected " +
                                     fuzzsupport::Printable(expected) + "\nloaded   " +
                                     fuzzsupport::Printable(actual));
  return 0;
}
