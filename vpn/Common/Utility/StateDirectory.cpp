/*
 * Defines the state directory path and the restart marker's file name.
 */
#include "vpn/Common/Utility/StateDirectory.h"

const char kStateDirectory[] = "/var/lib/enablefips";
const char kRestartMarkerName[] = "restart-owed";
