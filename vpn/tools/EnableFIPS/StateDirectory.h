#ifndef VPN_TOOLS_ENABLEFIPS_STATEDIRECTORY_H_
#define VPN_TOOLS_ENABLEFIPS_STATEDIRECTORY_H_

// The directory where the tool keeps its own state, root's alone: the copy
// of the old policy while a policy file that cannot be replaced atomically
// (a bind-mounted file) is written in place. The Ansible collection keeps
// its owed-restart marker here too (its default state_dir).
constexpr char kStateDirectory[] = "/var/lib/enablefips";

#endif  // VPN_TOOLS_ENABLEFIPS_STATEDIRECTORY_H_
