#ifndef VPN_COMMON_UTILITY_SHA256_H_
#define VPN_COMMON_UTILITY_SHA256_H_

#include <string>

// The SHA-256 digest of a byte string, computed by libmd, for naming a file's
// exact content in records (the audit record of a policy change, say). The
// library is loaded at the first digest (dlopen) and kept for the life of
// the process, so that a run that needs none does not pay for loading it.
class CSha256 {
 public:
  // The 64 lower-case hexadecimal digits of the digest of bytes; empty only
  // when libmd cannot be loaded.
  static std::string Hex(const std::string& bytes);
};

#endif  // VPN_COMMON_UTILITY_SHA256_H_
