#ifndef VPN_TOOLS_ENABLEFIPS_STATEDIRECTORY_H_
#define VPN_TOOLS_ENABLEFIPS_STATEDIRECTORY_H_

// The directory where the tool keeps its own state, root's alone: the record
// of its last write, the document that write replaced, and the copy of the
// old policy while a policy file that cannot be replaced atomically (a
// bind-mounted file) is written in place. The Ansible collection keeps its
// owed-restart marker here too (its default state_dir).
constexpr char kStateDirectory[] = "/var/lib/enablefips";

// The name, in the state directory, of the collection's marker of an agent
// restart it still owes.
constexpr char kRestartMarkerName[] = "restart-owed";

#endif  // VPN_TOOLS_ENABLEFIPS_STATEDIRECTORY_H_
