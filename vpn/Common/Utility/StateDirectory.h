#ifndef VPN_COMMON_UTILITY_STATEDIRECTORY_H_
#define VPN_COMMON_UTILITY_STATEDIRECTORY_H_

// The directory where EnableFIPS keeps what it knows about the policy it
// wrote (the record of its last write, the document that write replaced) and
// where the Ansible collection keeps the marker of a restart it still owes:
// "/var/lib/enablefips". Root owns it; nobody else may write to it.
extern const char kStateDirectory[];

// The name, in the state directory, of the collection's marker of an owed
// agent restart: "restart-owed".
extern const char kRestartMarkerName[];

#endif  // VPN_COMMON_UTILITY_STATEDIRECTORY_H_
