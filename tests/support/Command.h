#ifndef TESTS_SUPPORT_COMMAND_H_
#define TESTS_SUPPORT_COMMAND_H_

#include <string>

namespace testsupport {

// Runs command through the shell and returns what it wrote on standard
// output and standard error, followed by "exit N" (the wait status) when it
// did not exit with status 0; "popen failed" when it could not be started.
std::string RunCommand(const std::string& command);

// What the JSON Schema (draft 2020-12) in the file schemaPath finds wrong with
// the JSON document json, one message a line, as python3-jsonschema reports
// it after checking the schema itself; empty when json is valid.
std::string JsonSchemaErrors(const std::string& schemaPath, const std::string& json);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_COMMAND_H_
