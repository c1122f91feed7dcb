#!/usr/bin/python
# -*- coding: utf-8 -*-
# Puts the VPN client's FIPS mode and local policy in the state a playbook
# asks for, through the EnableFIPS program, which alone decides whether the
# policy file would change.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: enablefips
short_description: Set the VPN client's FIPS mode and local policy
description:
  - Converges the VPN client's local policy file
    C(/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml) to the document that
    C(EnableFIPS) writes for the given FIPS mode, policies and servers, and
    restarts the VPN agent when the file changed.
  - The module asks C(EnableFIPS --check --strict) whether the file holds
    that document already (C(--diff) instead in diff mode, which also shows
    how it differs). When it does, nothing else runs and the task reports
    C(ok). Otherwise the module runs C(EnableFIPS --strict --yes), which
    rewrites the file and restarts the agent, and reads the state back with
    C(EnableFIPS --status --format=json).
  - When the tool wrote the file but the agent's restart failed, the task
    fails with the tool's reason and the module leaves a marker in
    I(state_dir). While the marker is there the machine is never reported
    unchanged; the next run rewrites the same file with C(--yes) so that the
    tool restarts the agent, and removes the marker once that succeeded.
  - The file is rewritten from the parameters alone; a policy that no
    parameter names is left out of the file, so the client uses its default.
  - Every call uses C(--strict), so an abbreviation or value that
    C(EnableFIPS) would skip fails the task with the program's message.
version_added: "1.0.0"
author:
  - EnableFIPS developers (@enablefips)
requirements:
  - The C(enablefips) package on the managed machine (the C(EnableFIPS) program).
options:
  fips:
    description:
      - Whether FIPS mode is on. C(false) writes C(fm=false).
    type: bool
    default: true
  policies:
    description:
      - "The other policies to set, as a mapping from abbreviation to value,
        for example C({rtp: TLS, bd: true}). Booleans are written as
        C(true) and C(false)."
      - The abbreviations and their values are those that
        C(EnableFIPS --help) lists; the program judges them. FIPS mode is
        set with I(fips) and the server list with I(servers), not here.
    type: dict
    default: {}
  servers:
    description:
      - The authorised servers, written as one C(upal=) argument with the
        names separated by C(,). An empty list writes no server list.
    type: list
    elements: str
    default: []
  restart:
    description:
      - Whether to restart the VPN agent after rewriting the file. With
        C(false) the new policy takes effect at the agent's next start, and
        a restart still owed from an earlier run stays owed.
    type: bool
    default: true
  force_restart:
    description:
      - Restart the VPN agent even when the file holds the wanted document
        already, by having C(EnableFIPS) rewrite it. The role's
        C(restart vpn agent) handler sets it.
    type: bool
    default: false
  executable:
    description:
      - Path of the C(EnableFIPS) program on the managed machine, or of a
        program that stands in for it. Without it the module looks for
        C(EnableFIPS) on the search path and in the C(sbin) directories.
    type: path
  state_dir:
    description:
      - Directory on the managed machine where the module records an agent
        restart that is still owed. Created when first needed, owned by root
        with mode C(0700).
      - The task fails before anything runs when the directory is a
        symbolic link, is not owned by root, or can be written by others than
        root, since whoever writes there can forge or remove the record.
    type: path
    default: /var/lib/enablefips
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: full
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check mode), when in diff mode.
    support: full
  platform:
    description: Target OS/families that can be operated against.
    support: N/A
    platforms: posix
notes:
  - Writing the policy needs root on the managed machine; the comparison in
    check mode needs only read access to the policy file.
  - When the agent is restarted, the init script replaces C(EnableFIPS) and
    its exit status is the program's; a failed restart fails the task
    although the new policy is in place, and the next run retries it.
seealso:
  - module: vpnclient.enablefips.enablefips_info
"""

EXAMPLES = r"""
- name: Turn FIPS mode on with every other policy at its default
  vpnclient.enablefips.enablefips:

- name: FIPS mode with TLS tunnels only and two authorised servers
  vpnclient.enablefips.enablefips:
    policies:
      rtp: TLS
      sct: true
    servers:
      - vpn1.example.com
      - vpn2.example.com

- name: Turn FIPS mode off, restarting the agent later
  vpnclient.enablefips.enablefips:
    fips: false
    restart: false
"""

RETURN = r"""
policy_file:
  description: Path of the local policy file.
  returned: always
  type: str
  sample: /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml
cmd:
  description: The last EnableFIPS command the module ran.
  returned: always
  type: list
  elements: str
  sample: ["/usr/sbin/EnableFIPS", "--strict", "--yes", "--", "rtp=TLS"]
rc:
  description: Exit status of the EnableFIPS run that wrote the policy.
  returned: changed and not in check mode, or failed
  type: int
  sample: 0
stdout:
  description: What EnableFIPS printed when it wrote the policy.
  returned: changed and not in check mode, or failed
  type: str
  sample: "FIPS Mode has Successfully been Enabled\nRestarting the VPN Agent process...\n"
stderr:
  description: What EnableFIPS printed on standard error.
  returned: changed and not in check mode, or failed
  type: str
  sample: ""
restart_owed:
  description:
    - Whether an agent restart is still owed (its marker is in I(state_dir)).
  returned: always
  type: bool
  sample: false
fips_mode:
  description:
    - The FIPS mode read back with C(EnableFIPS --status --format=json)
      after writing (C(enabled), C(disabled) or C(not configured)).
  returned: changed and not in check mode
  type: str
  sample: enabled
settings:
  description:
    - The policies that the written file sets, as read back, by
      abbreviation, with the servers as one C(upal) value.
  returned: changed and not in check mode
  type: dict
  sample: {"fm": "true", "rtp": "TLS", "upal": "vpn1.example.com,vpn2.example.com"}
status:
  description:
    - The whole object that C(EnableFIPS --status --format=json) printed
      after writing; see M(vpnclient.enablefips.enablefips_info).
  returned: changed and not in check mode
  type: dict
  sample: {"path": "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml", "fips_mode": "enabled",
           "policies": [], "servers": [], "error": null}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vpnclient.enablefips.plugins.module_utils.tool import (
    CHECK_DIFFERS,
    CHECK_SAME,
    DEFAULT_STATE_DIR,
    TOOL_FAILED,
    check_state_dir,
    clear_restart_owed,
    compare_command,
    failure_message,
    find_executable,
    parse_status,
    record_restart_owed,
    restart_failure,
    restart_owed,
    settings_of,
    status_command,
    tool_arguments,
    write_command,
)

POLICY_FILE = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml"


def read_status(module, executable, result):
    """Adds the state that --status --format=json reads back to result."""
    cmd = status_command(executable)
    rc, out, err = module.run_command(cmd)
    try:
        status = parse_status(out)
        problem = status.get("error") or ""
    except ValueError as e:
        status, problem = None, str(e)
    if status is None or rc not in (0, 1):
        result.update(rc=rc, stdout=out, stderr=err, cmd=cmd)
        module.fail_json(msg="the policy was written but %s" % failure_message(cmd, rc, problem, err), **result)
    result.update(fips_mode=status["fips_mode"], settings=settings_of(status), status=status)


def write(module, executable, args, differs, state_dir, result):
    """Runs the writing EnableFIPS; on a failed agent restart records the
    owed restart and fails the task with the tool's reason."""
    restart = module.params["restart"]
    cmd = write_command(executable, args, restart)
    rc, out, err = module.run_command(cmd)
    result.update(cmd=cmd, rc=rc, stdout=out, stderr=err)
    if rc != 0:
        reason = restart_failure(rc, err)
        # The tool's reason alone, not its other lines about the same failure.
        said = err if reason is None else "the VPN agent was not restarted: " + reason
        if reason is None and rc != TOOL_FAILED:
            # Any status but 0 and 255 is the init script's, which replaced
            # the tool after it had written the policy.
            reason = "the init script failed with status %d" % rc
        wrote = reason is not None
        if not wrote and differs:
            # A failure of the tool's own: its verdict on the file tells
            # whether it got as far as writing.
            wrote = module.run_command(compare_command(executable, args, False))[0] == CHECK_SAME
            reason = "%s failed with status %d after writing the policy" % (cmd[0], rc)
        result["changed"] = wrote
        message = failure_message(cmd, rc, out, said, wrote)
        if wrote and restart:
            try:
                record_restart_owed(state_dir, reason, cmd)
                result["restart_owed"] = True
                message += "; the next run retries the restart"
            except OSError as e:
                message += "; the owed restart could not be recorded in %s: %s" % (state_dir, e)
        module.fail_json(msg=message, **result)

    result["changed"] = True
    if restart:
        try:
            clear_restart_owed(state_dir)
            result["restart_owed"] = False
        except OSError as e:
            module.warn("the agent was restarted, but its marker in %s could not be removed: %s" % (state_dir, e))
    for line in err.splitlines():
        if line.strip():
            module.warn(line)
    read_status(module, executable, result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            fips=dict(type="bool", default=True),
            policies=dict(type="dict", default={}),
            servers=dict(type="list", elements="str", default=[]),
            restart=dict(type="bool", default=True),
            force_restart=dict(type="bool", default=False),
            executable=dict(type="path"),
            state_dir=dict(type="path", default=DEFAULT_STATE_DIR),
        ),
        supports_check_mode=True,
    )
    try:
        args = tool_arguments(module.params["fips"], module.params["policies"] or {}, module.params["servers"] or [])
    except ValueError as e:
        module.fail_json(msg=str(e))
    state_dir = module.params["state_dir"]
    check_state_dir(module, state_dir)
    executable = find_executable(module)
    owed = restart_owed(state_dir)

    cmd = compare_command(executable, args, module._diff)
    rc, out, err = module.run_command(cmd)
    result = dict(changed=False, policy_file=POLICY_FILE, cmd=cmd, restart_owed=owed)
    if rc not in (CHECK_SAME, CHECK_DIFFERS):
        result.update(rc=rc, stdout=out, stderr=err)
        module.fail_json(msg=failure_message(cmd, rc, out, err), **result)
    differs = rc == CHECK_DIFFERS
    if differs and module._diff:
        result["diff"] = dict(prepared=out)

    restart = module.params["restart"]
    wanted_restart = restart and (owed or module.params["force_restart"])
    if not differs and not wanted_restart:
        if owed:
            # restart: false leaves the owed restart owed; the machine is not
            # in the wanted state until the agent has the file's policy.
            module.warn("the VPN agent still owes a restart (marker in %s); restart is false" % state_dir)
            result["changed"] = True
        module.exit_json(**result)
    if module.check_mode:
        result["changed"] = True
        module.exit_json(**result)
    write(module, executable, args, differs, state_dir, result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
