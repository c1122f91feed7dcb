#include "vpn/Common/Utility/Sha256.h"

#include <sha2.h>

#include <cstdint>

std::string CSha256::Hex(const std::string& bytes) {
  char digest[SHA256_DIGEST_STRING_LENGTH];
  SHA256Data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  return digest;
}
