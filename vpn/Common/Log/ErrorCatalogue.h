#ifndef VPN_COMMON_LOG_ERRORCATALOGUE_H_
#define VPN_COMMON_LOG_ERRORCATALOGUE_H_

#include <array>
#include <cstdint>

// Return codes: an unsigned 32-bit value, 0 for success. An error code is
// 0xFE in bits 24-31, the module number in bits 16-23 and the index of the
// error within its module in bits 0-15. Indexes 0-9 mean the same in every
// module; the last index of a module is its ..._ERROR_UNKNOWN.
//
// Each module's errors are listed once below; the list gives both the named
// constants and the texts of the error-code catalogue (ErrorCatalogue.cpp).

#define VPN_STANDARD_ERRORS(X, M) \
  X(M, SUCCESS)                   \
  X(M, ERROR_NOT_IMPLEMENTED)     \
  X(M, ERROR_BAD_PARAMETER)       \
  X(M, ERROR_BAD_HANDLE)          \
  X(M, ERROR_MEMALLOC_FAILED)     \
  X(M, ERROR_NULL_POINTER)        \
  X(M, ERROR_INSUFFICIENT_BUFFER) \
  X(M, ERROR_NOT_INITIALIZED)     \
  X(M, ERROR_ALREADY_INITIALIZED) \
  X(M, ERROR_UNEXPECTED)

// Module 0: the common errors that every module may return.
#define VPN_GLOBAL_ERRORS(X)     \
  VPN_STANDARD_ERRORS(X, GLOBAL) \
  X(GLOBAL, ERROR_NO_INSTANCE)   \
  X(GLOBAL, ERROR_UNKNOWN)

// Module 87 (0x57): Directory.
#define VPN_DIRECTORY_ERRORS(X)                \
  VPN_STANDARD_ERRORS(X, DIRECTORY)            \
  X(DIRECTORY, ERROR_DIRECTORY_NOT_SPECIFIED)  \
  X(DIRECTORY, ERROR_DIRECTORY_NOT_FOUND)      \
  X(DIRECTORY, ERROR_NO_MORE_FILES)            \
  X(DIRECTORY, ERROR_FAILED_TO_CREATE_DIR)     \
  X(DIRECTORY, ERROR_DIRECTORY_ALREADY_EXISTS) \
  X(DIRECTORY, ERROR_UNKNOWN)

// Module 136 (0x88): CStoragePath.
#define VPN_CSTORAGEPATH_ERRORS(X)          \
  VPN_STANDARD_ERRORS(X, CSTORAGEPATH)      \
  X(CSTORAGEPATH, ERROR_NO_INSTANCE)        \
  X(CSTORAGEPATH, ERROR_GETTEMPPATH_FAILED) \
  X(CSTORAGEPATH, ERROR_TEMPPATH_TOO_BIG)   \
  X(CSTORAGEPATH, ERROR_UNKNOWN)

// Module 162 (0xA2): XmlLocalQLPolMgr.
#define VPN_XMLLOCALQLPOLMGR_ERRORS(X)     \
  VPN_STANDARD_ERRORS(X, XMLLOCALQLPOLMGR) \
  X(XMLLOCALQLPOLMGR, ERROR_NO_INSTANCE)   \
  X(XMLLOCALQLPOLMGR, ERROR_UNKNOWN)

enum : uint32_t {
  GLOBAL_MODULE = 0,
  DIRECTORY_MODULE = 87,
  CSTORAGEPATH_MODULE = 136,
  XMLLOCALQLPOLMGR_MODULE = 162,
};

// The first code of a module: 0xFE000000 + module * 65536.
constexpr uint32_t ErrorBase(uint32_t module) { return 0xFE000000u | (module << 16); }

#define VPN_ERROR_ENUMERATOR(M, name) M##_##name,
enum : uint32_t {
  GLOBAL_BASE_ = ErrorBase(GLOBAL_MODULE) - 1,
  VPN_GLOBAL_ERRORS(VPN_ERROR_ENUMERATOR)
};
enum : uint32_t {
  DIRECTORY_BASE_ = ErrorBase(DIRECTORY_MODULE) - 1,
  VPN_DIRECTORY_ERRORS(VPN_ERROR_ENUMERATOR)
};
enum : uint32_t {
  CSTORAGEPATH_BASE_ = ErrorBase(CSTORAGEPATH_MODULE) - 1,
  VPN_CSTORAGEPATH_ERRORS(VPN_ERROR_ENUMERATOR)
};
enum : uint32_t {
  XMLLOCALQLPOLMGR_BASE_ = ErrorBase(XMLLOCALQLPOLMGR_MODULE) - 1,
  VPN_XMLLOCALQLPOLMGR_ERRORS(VPN_ERROR_ENUMERATOR)
};
#undef VPN_ERROR_ENUMERATOR

// One module's table of the error-code catalogue: count texts, by index.
// An empty slot has count 0 and texts null.
struct LOG_ERROR_TABLE {
  uint32_t count;
  const char* const* texts;
};

// The catalogue: 172 module tables indexed by module number. Modules 0, 87,
// 136 and 162 are filled; 135, 137 and 138 hold one placeholder text; every
// other slot, 171 included, is empty.
constexpr uint32_t kErrorTableCount = 172;
extern const std::array<LOG_ERROR_TABLE, kErrorTableCount> g_errorTables;

#endif  // VPN_COMMON_LOG_ERRORCATALOGUE_H_
