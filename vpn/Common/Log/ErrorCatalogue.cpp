/*
 * Builds the error-code catalogue. Each module's error list macro is expanded again, this time
 * into an array of names, and BuildTables puts each array in its module's slot of a constant
 * 172-entry table array. A code's module byte and low 16 bits then pick its text.
 */
#include "vpn/Common/Log/ErrorCatalogue.h"

#include <iterator>

namespace {

// Module and name are joined by an underscore, e.g. X(DIRECTORY, ERROR_NO_MORE_FILES) gives
// "DIRECTORY_ERROR_NO_MORE_FILES". The order matches the header's enumerators, so a text's index
// equals code & 0xFFFF.
#define VPN_ERROR_TEXT(M, name) #M "_" #name,
const char* const kGlobalTexts[] = {VPN_GLOBAL_ERRORS(VPN_ERROR_TEXT)};
const char* const kDirectoryTexts[] = {VPN_DIRECTORY_ERRORS(VPN_ERROR_TEXT)};
const char* const kStoragePathTexts[] = {VPN_CSTORAGEPATH_ERRORS(VPN_ERROR_TEXT)};
const char* const kXmlLocalQLPolMgrTexts[] = {VPN_XMLLOCALQLPOLMGR_ERRORS(VPN_ERROR_TEXT)};
#undef VPN_ERROR_TEXT

const char* const kPlaceholderTexts[] = {"DUMMY_ERROR_NOT_IMPLEMENTED"};

template <size_t N>
constexpr LOG_ERROR_TABLE Table(const char* const (&texts)[N]) {
  return {static_cast<uint32_t>(N), texts};
}

constexpr std::array<LOG_ERROR_TABLE, kErrorTableCount> BuildTables() {
  // Value-initialised, so every slot not assigned below keeps count 0 and null texts.
  std::array<LOG_ERROR_TABLE, kErrorTableCount> tables{};
  tables[GLOBAL_MODULE] = Table(kGlobalTexts);
  tables[DIRECTORY_MODULE] = Table(kDirectoryTexts);
  tables[CSTORAGEPATH_MODULE] = Table(kStoragePathTexts);
  tables[XMLLOCALQLPOLMGR_MODULE] = Table(kXmlLocalQLPolMgrTexts);
  // These three slots share the one-text placeholder array; with count 1, only index 0 may be read
  // there.
  for (uint32_t slot : {135u, 137u, 138u}) tables[slot] = Table(kPlaceholderTexts);
  return tables;
}

}  // namespace

const std::array<LOG_ERROR_TABLE, kErrorTableCount> g_errorTables = BuildTables();
