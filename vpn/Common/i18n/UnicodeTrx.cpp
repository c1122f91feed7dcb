/*
 * Converts between multibyte and wide strings with the C library's mbstowcs and wcstombs, which
 * follow the LC_CTYPE locale. Each conversion first sizes its result with a null buffer, then
 * converts into a buffer of exactly that many units and builds the string from the count returned,
 * so no terminator is needed. Failures are logged through CAppLog and give an empty string.
 */
#include "vpn/Common/i18n/UnicodeTrx.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "vpn/Common/Log/CAppLog.h"

namespace {

// The wide text for a log message: characters that the locale can write
// appear as themselves, the others as \uXXXX or \UXXXXXXXX, so that the
// message survives the very failure it reports.
std::string Printable(const std::wstring& input) {
  std::string out;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (wchar_t c : input) {
    // Stops at the first NUL, as wcstombs does.
    if (c == L'\0') break;
    size_t length = std::wcrtomb(bytes, c, &state);
    if (length != static_cast<size_t>(-1)) {
      out.append(bytes, length);
      continue;
    }
    // After a failed wcrtomb the conversion state is unspecified, so it is reset.
    state = std::mbstate_t{};
    char escape[16];
    uint32_t code = static_cast<uint32_t>(c);
    std::snprintf(escape, sizeof(escape), code > 0xFFFF ? "\\U%08X" : "\\u%04X",
                  static_cast<unsigned int>(code));
    out += escape;
  }
  return out;
}

}  // namespace

std::wstring UnicodeTrx::convertMultiByteToWide(const char* input) {
  if (input == nullptr) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "convertMultiByteToWide", GLOBAL_ERROR_BAD_PARAMETER,
                           nullptr, nullptr);
    return std::wstring();
  }
  // The count excludes the terminating NUL; an invalid sequence gives (size_t)-1.
  size_t count = std::mbstowcs(nullptr, input, 0);
  if (count == static_cast<size_t>(-1)) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "UnicodeTrx::convertMultiByteToWide",
                           GLOBAL_ERROR_UNEXPECTED, nullptr,
                           "Unable to convert input to wide character: %s", input);
    return std::wstring();
  }
  if (count == 0) return std::wstring();
  std::vector<wchar_t> buffer(count);
  size_t converted = std::mbstowcs(buffer.data(), input, count);
  // A second pass that fails gives an empty string rather than a partial one.
  if (converted == static_cast<size_t>(-1)) converted = 0;
  return std::wstring(buffer.data(), converted);
}

std::wstring UnicodeTrx::convertMultiByteToWide(const std::string& input) {
  return convertMultiByteToWide(input.c_str());
}

std::string UnicodeTrx::convertWideToMultibyte(const std::wstring& input) {
  size_t count = std::wcstombs(nullptr, input.c_str(), 0);
  if (count == static_cast<size_t>(-1)) {
    CAppLog::LogReturnCode(
        LOG_PLACE, 'E', "UnicodeTrx::convertWideToMultibyte", GLOBAL_ERROR_UNEXPECTED, nullptr,
        "Unable to convert input to multibyte character: %s", Printable(input).c_str());
    return std::string();
  }
  if (count == 0) return std::string();
  std::vector<char> buffer(count);
  size_t converted = std::wcstombs(buffer.data(), input.c_str(), count);
  if (converted == static_cast<size_t>(-1)) converted = 0;
  return std::string(buffer.data(), converted);
}
