#include "vpn/Common/Utility/Sha256.h"

#include <sha2.h>

std::string Sha256Hex(const std::string& data) {
  // SHA256Data writes the digest as lowercase hex, ending with a NUL.
  char hex[SHA256_DIGEST_STRING_LENGTH];
  SHA256Data(reinterpret_cast<const unsigned char*>(data.data()), data.size(), hex);
  return std::string(hex, SHA256_DIGEST_STRING_LENGTH - 1);
}
