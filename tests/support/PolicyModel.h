#ifndef TESTS_SUPPORT_POLICYMODEL_H_
#define TESTS_SUPPORT_POLICYMODEL_H_

#include <functional>
#include <string>
#include <vector>

#include "vpn/Common/Xml/LocalQLPolicyInfo.h"

namespace testsupport {

// An independent model of policy generation and loading, written from the
// rules rather than from the code: for an argument list it tells which
// warnings generation gives and which record the written file reads back as.
// Shared by the round-trip property test and the round-trip fuzz target.

// One policy as the model knows it.
struct ModelPolicy {
  const char* abbreviation;
  const char* element;
  std::vector<std::string> allowed;  // Empty for the server list.
  // Sets what the stored value means in a record read back from the file.
  std::function<void(LocalQLPolicyInfo&, const std::string&)> apply;
};

// The 17 policies.
std::vector<ModelPolicy> ModelCatalogue();

// One entry of an argument list.
struct ModelArgument {
  std::string text;
  bool isNull = false;  // Passed as a null entry.
  // Its value holds what no server name may: text that a document does not
  // carry unchanged, or that breaks a line (a control character, tab and line
  // feed included, U+2028, U+2029).
  bool unstorable = false;
};

// What generation should do with an argument list.
struct ModelOutcome {
  std::vector<std::string> warnings;  // The messages, in order.
  LocalQLPolicyInfo record;           // What loading the written file gives.
  int accepted = 0;                   // Arguments whose value was stored.
  int refused = 0;                    // Arguments whose value was not allowed.
};

ModelOutcome ModelGeneration(const std::vector<ModelPolicy>& catalogue,
                             const std::vector<ModelArgument>& arguments);

// Every field of a record, for comparing whole records with a readable diff.
std::string Describe(const LocalQLPolicyInfo& record);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_POLICYMODEL_H_
