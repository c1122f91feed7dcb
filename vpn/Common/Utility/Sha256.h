#ifndef VPN_COMMON_UTILITY_SHA256_H_
#define VPN_COMMON_UTILITY_SHA256_H_

#include <string>

// The SHA-256 digest of data as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const std::string& data);

#endif  // VPN_COMMON_UTILITY_SHA256_H_
