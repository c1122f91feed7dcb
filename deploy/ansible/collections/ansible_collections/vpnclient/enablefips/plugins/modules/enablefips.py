#!/usr/bin/python
# -*- coding: utf-8 -*-
# Puts the VPN client's FIPS mode and local policy in the state a playbook
# asks for, through the EnableFIPS program.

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
  - The module asks C(EnableFIPS --dry-run --strict) for the document and
    compares it byte for byte with the current file. When they are equal
    nothing else runs and the task reports C(ok). Otherwise the module runs
    C(EnableFIPS --strict --yes), which rewrites the file and restarts the
    agent, and reads the FIPS mode back with C(EnableFIPS --status).
  - The file is rewritten from the parameters alone; a policy that no
    parameter names is left out of the file, so the client uses its default.
  - Every call uses C(--strict), so an abbreviation or value that
    C(EnableFIPS) would skip fails the task with the program's message.
version_added: "1.0.0"
author:
  - EnableFIPS developers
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
      - The abbreviations are those of C(EnableFIPS --help) (C(bd), C(rwl),
        C(sct), C(ecc), C(rpc), C(rtp), C(efn), C(epf), C(emn), C(ewn),
        C(upsu), C(upcu), C(upvp), C(upip), C(upsp)). FIPS mode is set with
        I(fips) and the server list with I(servers), not here.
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
        C(false) the new policy takes effect at the agent's next start.
    type: bool
    default: true
  executable:
    description:
      - Path of the C(EnableFIPS) program on the managed machine.
    type: path
    default: /usr/sbin/EnableFIPS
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
    although the new policy is in place.
"""

EXAMPLES = r"""
- name: Turn FIPS mode on with every other policy at its default
  enablefips:

- name: FIPS mode with TLS tunnels only and two authorised servers
  enablefips:
    policies:
      rtp: TLS
      sct: true
    servers:
      - vpn1.example.com
      - vpn2.example.com

- name: Turn FIPS mode off, restarting the agent later
  enablefips:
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
fips_mode:
  description:
    - The FIPS mode read back with C(EnableFIPS --status) after writing
      (C(enabled), C(disabled) or C(not configured)).
  returned: changed and not in check mode
  type: str
  sample: enabled
settings:
  description:
    - The policies that the written file sets, as read back with
      C(EnableFIPS --status), by abbreviation.
  returned: changed and not in check mode
  type: dict
  sample: {"fm": "true", "rtp": "TLS", "upal": "vpn1.example.com,vpn2.example.com"}
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_text

POLICY_FILE = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml"
STATUS_PREFIX = "FIPS mode: "


def policy_value(abbreviation, value):
    """The tool's spelling of one value: booleans in lower case."""
    if value is None:
        raise ValueError("policies.%s has no value" % abbreviation)
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float, str)):
        return str(value)
    raise ValueError(
        "policies.%s: give a single value, not %s" % (abbreviation, type(value).__name__)
    )


def tool_arguments(fips, policies, servers):
    """The abbreviation=value arguments for EnableFIPS, or raises ValueError."""
    args = []
    if not fips:
        args.append("fm=false")  # Without it the tool's own fm=true applies.
    for abbreviation in sorted(policies, key=str):
        key = str(abbreviation)
        if not key or "=" in key or key.startswith("-"):
            raise ValueError("%r is not a policy abbreviation" % key)
        if key == "fm":
            raise ValueError("set FIPS mode with the fips parameter, not policies.fm")
        if key == "upal":
            raise ValueError("give the authorised servers as the servers parameter")
        args.append("%s=%s" % (key, policy_value(key, policies[abbreviation])))
    for server in servers:
        if not server or "," in server or ";" in server:
            raise ValueError("%r is not a server name" % server)
    if servers:
        args.append("upal=" + ",".join(servers))
    return args


def read_policy(module):
    """The current policy file's bytes, or None when there is none."""
    try:
        with open(POLICY_FILE, "rb") as policy:
            return policy.read()
    except FileNotFoundError:
        return None
    except OSError as e:
        module.fail_json(msg="cannot read %s: %s" % (POLICY_FILE, e), policy_file=POLICY_FILE)


def run_tool(module, cmd, wanted=None):
    """Runs EnableFIPS; fails the task with its messages unless it exits 0.
    wanted is the document a writing run puts in place, to tell whether a
    failed run (a failed agent restart, say) has changed the file."""
    rc, out, err = module.run_command(cmd, encoding=None)
    if rc != 0:
        # Warnings and errors are on standard error; without them the
        # outcome line on standard output says what went wrong.
        message = to_text(err or out, errors="surrogate_or_replace").strip()
        changed = wanted is not None and read_policy(module) == wanted
        module.fail_json(
            msg="%s failed with status %d%s%s"
            % (
                cmd[0],
                rc,
                " after writing the policy" if changed else "",
                ": " + message if message else "",
            ),
            changed=changed,
            cmd=cmd,
            rc=rc,
            stdout=to_text(out, errors="surrogate_or_replace"),
            stderr=to_text(err, errors="surrogate_or_replace"),
            policy_file=POLICY_FILE,
        )
    return out, err


def read_status(module, executable):
    """The FIPS mode and the policies that EnableFIPS --status reports."""
    cmd = [executable, "--status"]
    rc, out, err = module.run_command(cmd)
    lines = out.splitlines()
    if rc not in (0, 1) or not lines or not lines[0].startswith(STATUS_PREFIX):
        module.fail_json(
            msg="the policy was written but %s --status failed with status %d: %s"
            % (executable, rc, err.strip()),
            cmd=cmd,
            rc=rc,
            stdout=out,
            stderr=err,
            policy_file=POLICY_FILE,
        )
    mode = lines[0][len(STATUS_PREFIX):]
    if mode.startswith("not configured"):
        mode = "not configured"
    settings = {}
    for line in lines[1:]:
        key, sep, value = line.partition("=")
        if sep:
            settings[key] = value
    return mode, settings


def main():
    module = AnsibleModule(
        argument_spec=dict(
            fips=dict(type="bool", default=True),
            policies=dict(type="dict", default={}),
            servers=dict(type="list", elements="str", default=[]),
            restart=dict(type="bool", default=True),
            executable=dict(type="path", default="/usr/sbin/EnableFIPS"),
        ),
        supports_check_mode=True,
    )
    executable = module.params["executable"]
    try:
        args = tool_arguments(
            module.params["fips"], module.params["policies"] or {}, module.params["servers"] or []
        )
    except ValueError as e:
        module.fail_json(msg=str(e))
    if not os.access(executable, os.X_OK):
        module.fail_json(msg="%s is not an executable program; is enablefips installed?" % executable)

    # "--" ends the options, so no argument is ever taken for one.
    preview_cmd = [executable, "--dry-run", "--strict", "--"] + args
    wanted = run_tool(module, preview_cmd)[0]
    current = read_policy(module)
    result = dict(changed=False, policy_file=POLICY_FILE, cmd=preview_cmd)
    if current == wanted:
        module.exit_json(**result)

    result["changed"] = True
    if module._diff:
        result["diff"] = dict(
            before=to_text(current or b"", errors="surrogate_or_replace"),
            after=to_text(wanted, errors="surrogate_or_replace"),
            before_header=POLICY_FILE if current is not None else "%s (absent)" % POLICY_FILE,
            after_header=POLICY_FILE,
        )
    if module.check_mode:
        module.exit_json(**result)

    cmd = [executable, "--strict", "--yes"]
    if not module.params["restart"]:
        cmd.append("--no-restart")
    cmd += ["--"] + args
    out, err = run_tool(module, cmd, wanted)
    result.update(
        cmd=cmd,
        rc=0,
        stdout=to_text(out, errors="surrogate_or_replace"),
        stderr=to_text(err, errors="surrogate_or_replace"),
    )
    for line in result["stderr"].splitlines():
        if line.strip():
            module.warn(line)
    if read_policy(module) != wanted:
        module.warn("%s does not hold the document that the preview showed" % POLICY_FILE)
    result["fips_mode"], result["settings"] = read_status(module, executable)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
