#ifndef TESTS_FUZZ_FUZZSUPPORT_H_
#define TESTS_FUZZ_FUZZSUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the fuzz targets share: how a failed property ends the run, how an
// input is cut into pieces, and the reference rule for text that an XML
// document carries unchanged.
namespace fuzzsupport {

// Prints "property failed: what" with detail to standard error and aborts,
// which libFuzzer records as a crash and the replay test as a failure.
[[noreturn]] void Fail(const char* what, const std::string& detail);

// The bytes cut at every separator byte; n separators give n + 1 pieces.
std::vector<std::string> Split(const uint8_t* data, size_t size, char separator);

// text with every byte outside printable ASCII written as \xNN, for messages.
std::string Printable(const std::string& text);

// True when text is UTF-8 (shortest forms, no surrogates, nothing past
// U+10FFFF) of characters that a document gives back unchanged and that
// break no line: none of the C0 or C1 controls or DEL (tab and line feed
// included), not U+2028, U+2029, U+FFFE or U+FFFF.
// A reference written apart from the catalogue's own check.
bool StorableText(const std::string& text);

}  // namespace fuzzsupport

// Fails the run (see Fail) when condition does not hold.
#define FUZZ_CHECK(condition, detail)                            \
  do {                                                           \
    if (!(condition)) ::fuzzsupport::Fail(#condition, (detail)); \
  } while (0)

#endif  // TESTS_FUZZ_FUZZSUPPORT_H_
