/*
 * Runs shell commands for tests, capturing their combined output, and uses this to have python3's
 * jsonschema check a JSON string written to a temporary file.
 */
#include "tests/support/Command.h"

#include <cstdio>

#include "tests/support/TestFiles.h"

namespace testsupport {

std::string RunCommand(const std::string& command) {
  std::string output;
  // Appending 2>&1 merges standard error into the pipe, so the one read loop captures both
  // streams.
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // The raw wait status from pclose is appended right after the output, with no separator.
  if (status != 0) output += "exit " + std::to_string(status);
  return output;
}

std::string JsonSchemaErrors(const std::string& schemaPath, const std::string& json) {
  // The directory must outlive the command, which reads the instance file from it.
  TempDir dir;
  const std::string instance = dir.Write("instance.json", json);
  return RunCommand(
      "python3 -c 'import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator.check_schema(schema)\n"
      "for e in "
      "jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2]))):\n"
      "    print(e.message)' '" +
      schemaPath + "' '" + instance + "'");
}

}  // namespace testsupport
