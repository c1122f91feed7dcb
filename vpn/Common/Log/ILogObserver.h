#ifndef VPN_COMMON_LOG_ILOGOBSERVER_H_
#define VPN_COMMON_LOG_ILOGOBSERVER_H_

#include "vpn/Common/Log/LogReport.h"

// Receives each report that the log facade makes while it is registered
// (CAppLog::AddObserver), after the installed logger has taken its record.
class ILogObserver {
 public:
  virtual ~ILogObserver() = default;
  virtual void Observe(const LogReport& report) = 0;
};

#endif  // VPN_COMMON_LOG_ILOGOBSERVER_H_
