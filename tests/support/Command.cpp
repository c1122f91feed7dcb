#include "tests/support/Command.h"

#include <cstdio>

namespace testsupport {

std::string RunCommand(const std::string& command) {
  std::string output;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) output += "exit " + std::to_string(status);
  return output;
}

}  // namespace testsupport
