#include "vpn/Common/Utility/Sha256.h"

#include <dlfcn.h>
#include <sha2.h>

#include <cstdint>

std::string CSha256::Hex(const std::string& bytes) {
  static const auto digestOf = [] {
    void* library = dlopen("libmd.so.0", RTLD_NOW | RTLD_LOCAL);
    return library == nullptr
               ? nullptr
               : reinterpret_cast<decltype(&SHA256Data)>(dlsym(library, "SHA256Data"));
  }();
  if (digestOf == nullptr) return std::string();
  char digest[SHA256_DIGEST_STRING_LENGTH];
  digestOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  return digest;
}
