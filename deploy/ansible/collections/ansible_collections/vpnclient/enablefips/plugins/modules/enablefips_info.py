#!/usr/bin/python
# -*- coding: utf-8 -*-
# Reports the VPN client's FIPS mode and local policy as EnableFIPS reads
# them, changing nothing.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: enablefips_info
short_description: Report the VPN client's FIPS mode and local policy
description:
  - Runs C(EnableFIPS --status --format=json) and returns what it printed,
    key for key, among them C(restart_owed), whether an agent restart is
    still owed from an earlier run of M(vpnclient.enablefips.enablefips)
    (its marker in the tool's C(state_directory)).
  - Changes nothing; any user who can read the policy file may run it.
version_added: "1.0.0"
author:
  - EnableFIPS developers (@enablefips)
extends_documentation_fragment:
  - vpnclient.enablefips.common
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: full
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check mode), when in diff mode.
    support: none
  platform:
    description: Target OS/families that can be operated against.
    support: N/A
    platforms: posix
notes:
  - With I(state_dir), C(restart_owed) tells whether the marker is in that
    directory instead.
  - A policy file that cannot be read or parsed fails the task; its
    C(error) says why.
seealso:
  - module: vpnclient.enablefips.enablefips
"""

EXAMPLES = r"""
- name: Read the FIPS mode of every client
  vpnclient.enablefips.enablefips_info:
  register: vpn

- name: Name the clients where FIPS mode is not enabled
  ansible.builtin.debug:
    msg: "FIPS mode is {{ vpn.fips_mode }}"
  when: vpn.fips_mode != "enabled"
"""

RETURN = r"""
path:
  description: Path of the local policy file.
  returned: always
  type: str
  sample: /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml
fips_mode:
  description: C(enabled), C(disabled) or C(not configured) (no file).
  returned: always
  type: str
  sample: enabled
policies:
  description: The policies the file sets, other than the server list.
  returned: always
  type: list
  elements: dict
  contains:
    abbreviation:
      description: The policy's abbreviation, as C(EnableFIPS --help) lists it.
      type: str
      sample: rtp
    element:
      description: The policy's element in the file.
      type: str
      sample: RestrictTunnelProtocols
    value:
      description: The value the file holds.
      type: str
      sample: TLS
servers:
  description: The authorised servers the file lists.
  returned: always
  type: list
  elements: str
  sample: ["vpn1.example.com"]
error:
  description: Why the file could not be read, or null.
  returned: always
  type: str
  sample: null
sha256:
  description: The policy file's SHA-256, or null when there is no file or it could not be read.
  returned: always
  type: str
  sample: null
origin:
  description: C(as written), C(modified) or C(not written) (by C(EnableFIPS)); null when the file could not be read.
  returned: always
  type: str
  sample: as written
record:
  description: The tool's record of its last write (C(sha256), C(time), C(restored), C(arguments)), or null.
  returned: always
  type: dict
  sample: null
previous_kept:
  description: Whether a previous policy is kept, which I(state=restored) of M(vpnclient.enablefips.enablefips) puts back.
  returned: always
  type: bool
  sample: false
restart_owed:
  description: Whether an agent restart is still owed (its marker is in C(state_directory), or in I(state_dir) when given).
  returned: always
  type: bool
  sample: false
state_directory:
  description: Where the tool keeps its state, and the modules their marker of an owed restart.
  returned: always
  type: str
  sample: /var/lib/enablefips
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vpnclient.enablefips.plugins.module_utils.tool import (
    check_state_dir,
    failure_message,
    find_executable,
    run_status,
    restart_owed,
)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            executable=dict(type="path"),
            state_dir=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    state_dir = module.params["state_dir"]
    if state_dir:
        check_state_dir(module, state_dir)
    status, (cmd, rc, out, err) = run_status(module, find_executable(module))
    if status is None:
        module.fail_json(msg=failure_message(cmd, rc, "", err, reason="it printed no status object"), changed=False,
                         cmd=cmd, rc=rc, stdout=out, stderr=err)
    result = dict(status, changed=False)
    if state_dir:
        result["restart_owed"] = restart_owed(state_dir)
    # 0 enabled, 1 disabled or no file; anything else is a file that could
    # not be read, which the status's error names.
    if rc not in (0, 1):
        module.fail_json(msg=failure_message(cmd, rc, result.get("error") or "", err), cmd=cmd, rc=rc, **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
