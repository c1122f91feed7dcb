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
    key for key, with whether an agent restart is still owed from an
    earlier run of M(vpnclient.enablefips.enablefips).
  - Changes nothing; any user who can read the policy file may run it.
version_added: "1.0.0"
author:
  - EnableFIPS developers (@enablefips)
requirements:
  - The C(enablefips) package on the managed machine (the C(EnableFIPS) program).
options:
  executable:
    description:
      - Path of the C(EnableFIPS) program on the managed machine, or of a
        program that stands in for it. Without it the module looks for
        C(EnableFIPS) on the search path and in the C(sbin) directories.
    type: path
  state_dir:
    description:
      - Directory where M(vpnclient.enablefips.enablefips) records an agent
        restart that is still owed. The task fails when it is a symbolic
        link, is not owned by root, or can be written by others than root.
    type: path
    default: /var/lib/enablefips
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
restart_owed:
  description: Whether an agent restart is still owed (its marker is in I(state_dir)).
  returned: always
  type: bool
  sample: false
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vpnclient.enablefips.plugins.module_utils.tool import (
    DEFAULT_STATE_DIR,
    check_state_dir,
    failure_message,
    find_executable,
    parse_status,
    restart_owed,
    status_command,
)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            executable=dict(type="path"),
            state_dir=dict(type="path", default=DEFAULT_STATE_DIR),
        ),
        supports_check_mode=True,
    )
    check_state_dir(module, module.params["state_dir"])
    cmd = status_command(find_executable(module))
    rc, out, err = module.run_command(cmd)
    result = dict(changed=False, restart_owed=restart_owed(module.params["state_dir"]))
    try:
        result.update(parse_status(out))
        # The status names the marker in the tool's own state directory; the
        # one in state_dir is what this collection owes.
        result["restart_owed"] = restart_owed(module.params["state_dir"])
    except ValueError as e:
        module.fail_json(msg=failure_message(cmd, rc, str(e), err), cmd=cmd, rc=rc, stdout=out, stderr=err, **result)
    # 0 enabled, 1 disabled or no file; anything else is a file that could
    # not be read, which the status's error names.
    if rc not in (0, 1):
        module.fail_json(msg=failure_message(cmd, rc, result.get("error") or "", err), cmd=cmd, rc=rc, **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
