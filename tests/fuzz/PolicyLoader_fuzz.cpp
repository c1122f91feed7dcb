// The loader: arbitrary bytes parsed into a policy manager, as loading a
// policy file does. Only the two defined results come back, a failure is
// reported on the log (except for input without any XML, which fails
// silently), and the record left behind is usable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/LogCapture.h"
#include "vpn/Common/Log/ErrorCatalogue.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"
#include "vpn/Common/Xml/XmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::LogCapture log;  // Keeps the reports off the system log.
  log.clear();
  const std::string document(reinterpret_cast<const char*>(data), size);

  XmlLocalQLPolMgr manager;
  XmlParser parser(&manager);
  const uint32_t result = parser.parseBuffer(document);

  FUZZ_CHECK(result == 0 || result == GLOBAL_ERROR_UNEXPECTED, "result " + std::to_string(result));
  const bool onlyWhiteSpace = document.find_first_not_of(" \n\r\t") == std::string::npos;
  FUZZ_CHECK(result == 0 || onlyWhiteSpace || !log.records().empty(),
             "a failed parse without a report");
  const LocalQLPolicyInfo info = manager.getLocalPolicyInfo();
  for (const std::string& server : info.getAuthorizedServerList())
    FUZZ_CHECK(!server.empty(), "an empty server name in the record");
  return 0;
}
