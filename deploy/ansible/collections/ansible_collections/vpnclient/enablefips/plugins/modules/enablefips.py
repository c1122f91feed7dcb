#!/usr/bin/python
# -*- coding: utf-8 -*-
# Puts the VPN client's FIPS mode and local policy in the state a playbook
# asks for, puts the previous policy back, or restarts the VPN agent, through
# the EnableFIPS program, which alone decides whether the policy file would
# change; the module follows its exit statuses and JSON objects only.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: enablefips
short_description: Set the VPN client's FIPS mode and local policy, restore it, or restart the VPN agent
description:
  - With I(state=present) (the default), converges the VPN client's local
    policy file (the C(path) that C(EnableFIPS --status --format=json)
    reports) to the document that C(EnableFIPS) writes for the given FIPS
    mode, policies and servers, and restarts the VPN agent when the file
    changed.
  - The module first reads C(EnableFIPS --status --format=json), which says
    where the policy file and the tool's state directory are. It then asks
    C(EnableFIPS --check --strict) whether the file holds that document
    already (C(--diff) instead in diff mode, which also shows how it
    differs). When it does, nothing else runs and the task reports C(ok).
    Otherwise the module runs C(EnableFIPS --strict --yes --format=json),
    which rewrites the file and restarts the agent, and reads the state back
    with C(EnableFIPS --status --format=json).
  - With I(state=restored), puts back the policy file that the tool's last
    write (or restore) replaced, which C(EnableFIPS) keeps in its state
    directory. C(EnableFIPS --restore --check) (C(--restore --diff) in diff
    mode) says whether that changes the file, and
    C(EnableFIPS --restore --yes --format=json) puts it back and restarts the
    agent. Each restore keeps the policy it replaced, so restoring twice
    swaps back. When the tool keeps no previous policy the task fails,
    changing nothing.
  - With I(state=restarted), restarts the VPN agent with
    C(EnableFIPS --restart-agent --format=json), leaving the policy file
    alone; the task reports C(changed) when the restart was handed over to
    the agent's init script, and in check mode, where only the status is
    read. The role's C(restart vpn agent) handler does this.
  - Every run that may change the machine prints one JSON outcome object
    (C(--format=json)); the module decides from it and the exit status
    alone. When the tool wrote the file but the agent's restart failed (the
    restart was handed over to the init script, and the status is not 0),
    or the run failed after writing, the task fails and the module leaves a
    marker in I(state_dir). While the marker is there the machine is never
    reported unchanged; the next run restarts the agent with
    C(EnableFIPS --restart-agent --format=json) (or with the write, when the
    file changes anyway), and removes the marker only once a restart was
    handed over with status 0.
  - The file is rewritten from the parameters alone; a policy that no
    parameter names is left out of the file, so the client uses its default.
  - Every write uses C(--strict), so an abbreviation or value that
    C(EnableFIPS) would skip fails the task with the program's message.
version_added: "1.0.0"
author:
  - EnableFIPS developers (@enablefips)
extends_documentation_fragment:
  - vpnclient.enablefips.common
options:
  state:
    description:
      - C(present) converges the policy file to I(fips), I(policies) and
        I(servers).
      - C(restored) puts back the policy file that the tool's last write or
        restore replaced.
      - C(restarted) restarts the VPN agent and leaves the policy file alone;
        I(fips), I(policies), I(servers), I(restart) and I(force_restart)
        do not apply.
    type: str
    choices: [present, restored, restarted]
    default: present
  fips:
    description:
      - Whether FIPS mode is on. C(false) writes C(fm=false).
      - Only with I(state=present).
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
      - Only with I(state=present).
    type: dict
    default: {}
  servers:
    description:
      - The authorised servers, written as one C(upal=) argument with the
        names separated by C(,). An empty list writes no server list.
      - Only with I(state=present).
    type: list
    elements: str
    default: []
  restart:
    description:
      - Whether to restart the VPN agent after rewriting (or restoring) the
        file. With C(false) the new policy takes effect at the agent's next
        start (C(--no-restart)), and a restart still owed from an earlier run
        stays owed.
    type: bool
    default: true
  force_restart:
    description:
      - Restart the VPN agent even when the file needs no change, with
        C(EnableFIPS --restart-agent) (the file is not rewritten). When the
        file changes, the writing run restarts the agent anyway.
    type: bool
    default: false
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
  - Writing, restoring and restarting need root on the managed machine; the
    comparison in check mode needs only read access to the policy file and
    the tool's state directory.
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

- name: Put back the policy that the last change replaced, and restart the agent
  vpnclient.enablefips.enablefips:
    state: restored

- name: Restart the VPN agent, leaving the policy file as it is
  vpnclient.enablefips.enablefips:
    state: restarted
"""

RETURN = r"""
policy_file:
  description: Path of the local policy file, as C(EnableFIPS --status --format=json) names it.
  returned: always
  type: str
  sample: /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml
cmd:
  description: The last EnableFIPS command the module ran.
  returned: always
  type: list
  elements: str
  sample: ["/usr/sbin/EnableFIPS", "--strict", "--yes", "--format=json", "--", "rtp=TLS"]
rc:
  description: Exit status of the EnableFIPS run that wrote, restored or restarted.
  returned: changed and not in check mode, or failed
  type: int
  sample: 0
outcome:
  description:
    - The JSON outcome object that the run which wrote, restored or
      restarted printed (C(--format=json)); null when it printed none.
    - Its keys are C(schema_version), C(operation) (C(write), C(restore) or
      C(restart-agent)), C(path), C(result) (C(success) or C(failed)),
      C(reason) (null on success, else a token such as C(not-root),
      C(argument-refused), C(no-previous-policy)), C(written),
      C(sha256_before), C(sha256), C(fips_mode), C(restart) (C(handed-over),
      C(not-requested), C(agent-not-installed), C(no-init-script) or null)
      and C(init_script); C(/usr/share/enablefips/outcome.schema.json)
      describes them.
  returned: when such a run was made
  type: dict
  sample: {"schema_version": 1, "operation": "write", "path": "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml",
           "result": "success", "reason": null, "written": true, "sha256_before": null,
           "sha256": "5f0c...", "fips_mode": "enabled", "restart": "handed-over",
           "init_script": "/etc/init.d/halvorend"}
stdout:
  description:
    - What that run printed on standard output, the outcome object's line
      first, then the output of the agent's init script.
  returned: changed and not in check mode, or failed
  type: str
stderr:
  description:
    - What that run printed on standard error, including the lines it prints
      for people (with C(--format=json) they go there).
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
    - The policies that the file sets, as read back, by abbreviation, with
      the servers as one C(upal) value.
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
           "policies": [], "servers": [], "error": null, "state_directory": "/var/lib/enablefips"}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vpnclient.enablefips.plugins.module_utils.tool import (
    CHECK_DIFFERS,
    CHECK_SAME,
    RunVerdict,
    clear_restart_owed,
    compare_command,
    failure_message,
    record_restart_owed,
    restart_command,
    restart_owed,
    restore_command,
    restore_compare_command,
    run_status,
    settings_of,
    start,
    tool_arguments,
    tool_warnings,
    write_command,
)


def report_status(module, status, rc, result):
    """Adds a status object (of --status --format=json) to result; fails the
    task when there is none or the policy file could not be read (status
    neither 0 nor 1)."""
    if status is None or rc not in (0, 1):
        problem = (status or {}).get("error") or "it printed no status object"
        module.fail_json(msg="reading the state back failed: %s" % problem, **result)
    result.update(fips_mode=status["fips_mode"], settings=settings_of(status), status=status)


def act(module, executable, cmd, restart, state_dir, before, result):
    """Makes a run that may change the machine (a write, a restore, or an
    agent restart when before is None) and follows its exit status and
    outcome object alone: success is done, paying an owed restart when the
    agent's restart was handed over with status 0; anything else fails the
    task, recording an owed restart when it wrote the policy or made the
    hand-over but the agent may still run the old policy. A run that
    printed no outcome wrote when the file's digest changed (the status
    before and after)."""
    rc, out, err = module.run_command(cmd)
    verdict = RunVerdict(rc, out)
    result.update(cmd=cmd, rc=rc, stdout=out, stderr=err, outcome=verdict.outcome)
    for line in tool_warnings(err):
        module.warn(line)
    if verdict.outcome is None and before is not None:
        after = run_status(module, executable)[0]
        verdict.wrote = after is not None and after.get("sha256") != before.get("sha256")

    cleared = False
    if verdict.restarted or verdict.nothing_to_restart:
        try:
            cleared = clear_restart_owed(state_dir)
        except OSError as e:
            module.warn("the agent was restarted, but its marker in %s could not be removed: %s" % (state_dir, e))
    message = None
    if not verdict.succeeded:
        message = failure_message(cmd, rc, verdict.script_output, err, verdict.wrote, verdict.reason())
        if verdict.owes_restart(restart):
            try:
                record_restart_owed(state_dir, verdict.reason(), cmd)
                message += "; the next run retries the restart"
            except OSError as e:
                message += "; the owed restart could not be recorded in %s: %s" % (state_dir, e)
    result["restart_owed"] = restart_owed(state_dir)
    # While a restart is owed the machine is not in the wanted state.
    result["changed"] = bool(verdict.wrote or verdict.handed_over or cleared or (restart and result["restart_owed"]))
    if message is not None:
        module.fail_json(msg=message, **result)
    return verdict


def converge(module, executable, status, state_dir, compare, change, result):
    """Brings the policy file to what change writes, when the read-only run
    compare says (exit 1) that it would change it, showing how in diff mode.
    An owed restart, or force_restart, on a file that needs no change is
    made with --restart-agent, never by writing the file again."""
    restart = module.params["restart"]
    owed = result["restart_owed"]
    rc, out, err = module.run_command(compare)
    result["cmd"] = compare
    if rc not in (CHECK_SAME, CHECK_DIFFERS):
        result.update(rc=rc, stdout=out, stderr=err)
        module.fail_json(msg=failure_message(compare, rc, out, err), **result)
    differs = rc == CHECK_DIFFERS
    if differs and module._diff:
        result["diff"] = dict(prepared=out)

    wanted_restart = restart and (owed or module.params["force_restart"])
    if not differs and not wanted_restart:
        if owed:
            # restart: false leaves the owed restart owed; the machine is not
            # in the wanted state until the agent has the file's policy.
            module.warn("the VPN agent still owes a restart (marker in %s); restart is false" % state_dir)
            result["changed"] = True
        return
    if module.check_mode:
        result["changed"] = True
        return
    if not differs:
        act(module, executable, restart_command(executable), True, state_dir, None, result)
        result.update(fips_mode=status["fips_mode"], settings=settings_of(status), status=status)
        return
    act(module, executable, change, restart, state_dir, status, result)
    after, (cmd, rc, out, err) = run_status(module, executable)
    report_status(module, after, rc, result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", default="present", choices=["present", "restored", "restarted"]),
            fips=dict(type="bool", default=True),
            policies=dict(type="dict", default={}),
            servers=dict(type="list", elements="str", default=[]),
            restart=dict(type="bool", default=True),
            force_restart=dict(type="bool", default=False),
            executable=dict(type="path"),
            state_dir=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    state = module.params["state"]
    args = []
    if state == "present":
        try:
            args = tool_arguments(module.params["fips"], module.params["policies"] or {}, module.params["servers"] or [])
        except ValueError as e:
            module.fail_json(msg=str(e))
    executable, status, state_dir = start(module)
    result = dict(changed=False, policy_file=status["path"], restart_owed=restart_owed(state_dir))

    if state == "restarted":
        result["changed"] = True
        if not module.check_mode:
            act(module, executable, restart_command(executable), True, state_dir, None, result)
            result.update(fips_mode=status["fips_mode"], settings=settings_of(status), status=status)
        module.exit_json(**result)
    if state == "restored":
        if not status.get("previous_kept"):
            module.fail_json(
                msg="no previous policy is kept in %s, so there is nothing to restore (EnableFIPS keeps the "
                "policy file that its last write replaced)" % status["state_directory"],
                **result
            )
        converge(module, executable, status, state_dir, restore_compare_command(executable, module._diff),
                 restore_command(executable, module.params["restart"]), result)
    else:
        converge(module, executable, status, state_dir, compare_command(executable, args, module._diff),
                 write_command(executable, args, module.params["restart"]), result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
