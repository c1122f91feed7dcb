#ifndef SANDBOX_FD_H_
#define SANDBOX_FD_H_

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vpn/Common/Utility/UniqueFd.h"

namespace sandbox {

// A descriptor that closes itself: the project's one holder.
using Fd = ::UniqueFd;

// "what: " and the text of errno, for the sandbox's failure reports.
inline std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace sandbox

#endif  // SANDBOX_FD_H_
