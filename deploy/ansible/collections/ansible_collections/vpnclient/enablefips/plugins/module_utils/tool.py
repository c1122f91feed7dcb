# -*- coding: utf-8 -*-
# What the collection's modules share: how they find EnableFIPS, the
# arguments they hand it, how they read its JSON status and the JSON outcome
# of its runs that change the machine (never the sentences it prints for
# people), and the marker of an agent restart that is still owed. The
# functions that do not touch the machine are pure, so that unit tests can
# call them directly.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import stat
import tempfile
import time

PROGRAM = "EnableFIPS"
# The marker's name in the state directory: while it exists, the policy in
# the file has not reached the running agent.
RESTART_MARKER = "restart-owed"

# EnableFIPS's exit statuses for --check and --diff.
CHECK_SAME = 0
CHECK_DIFFERS = 1
# Its exit status for every failure of its own (-1 as an unsigned byte).
TOOL_FAILED = 255
# A writing run's outcome object: its result when it did what it was asked,
# and its restart when it handed over to the agent's init script.
SUCCESS = "success"
HANDED_OVER = "handed-over"
AGENT_NOT_INSTALLED = "agent-not-installed"


def policy_value(abbreviation, value):
    """The tool's spelling of one value: booleans in lower case."""
    if value is None:
        raise ValueError("policies.%s has no value" % abbreviation)
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float, str)):
        return str(value)
    raise ValueError("policies.%s: give a single value, not %s" % (abbreviation, type(value).__name__))


def tool_arguments(fips, policies, servers):
    """The abbreviation=value arguments for EnableFIPS, or raises ValueError.
    The tool itself judges abbreviations and values (under --strict); only
    what could not be passed on as one argument is refused here."""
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


def compare_command(executable, args, diff):
    """The read-only run that says whether (--check) or how (--diff) a
    writing run would change the policy file. "--" ends the options, so no
    argument is ever taken for one."""
    return [executable, "--diff" if diff else "--check", "--strict", "--"] + list(args)


def write_command(executable, args, restart):
    """The run that writes the policy file and, unless restart is false,
    restarts the agent; it never asks, and says what it did as one JSON
    outcome object on the first line of its standard output."""
    cmd = [executable, "--strict", "--yes", "--format=json"]
    if not restart:
        cmd.append("--no-restart")
    return cmd + ["--"] + list(args)


def restore_compare_command(executable, diff):
    """The read-only run that says whether (--check) or how (--diff) --restore
    would change the policy file."""
    return [executable, "--restore", "--diff" if diff else "--check"]


def restore_command(executable, restart):
    """The run that puts back the policy that the last write replaced (keeping
    the one it replaces in its turn), with its JSON outcome."""
    cmd = [executable, "--restore", "--yes", "--format=json"]
    if not restart:
        cmd.append("--no-restart")
    return cmd


def restart_command(executable):
    """The run that restarts the agent, leaving the policy file alone, with
    its JSON outcome."""
    return [executable, "--restart-agent", "--format=json"]


def status_command(executable):
    return [executable, "--status", "--format=json"]


def parse_status(text):
    """The object that --status --format=json printed, or raises ValueError
    when the text is not one."""
    try:
        status = json.loads(text)
    except ValueError as e:
        raise ValueError("EnableFIPS --status printed no JSON object: %s" % e)
    if not isinstance(status, dict) or not all(key in status for key in ("fips_mode", "path", "state_directory")):
        raise ValueError("EnableFIPS --status printed no status object")
    return status


def settings_of(status):
    """The policies a status reports, by abbreviation, with the servers as
    the one upal value the tool would take back."""
    settings = {}
    for policy in status.get("policies") or []:
        settings[policy["abbreviation"]] = policy["value"]
    if status.get("servers"):
        settings["upal"] = ",".join(status["servers"])
    return settings


def parse_outcome(stdout):
    """The outcome object that a writing run (a write, --restore or
    --restart-agent, with --format=json) printed as the first line of its
    standard output, or None when it printed none: it was stopped before its
    outcome was known, or its command line was refused. What follows the
    first line is the agent's init script's own output."""
    try:
        outcome = json.loads(stdout.partition("\n")[0])
    except ValueError:
        return None
    if not isinstance(outcome, dict) or not all(key in outcome for key in ("result", "written", "restart")):
        return None
    return outcome


class RunVerdict(object):
    """What a writing run did, read from its exit status and its outcome
    object alone (never from what it says to people):
    outcome: the object, or None when it printed none;
    succeeded: exit 0 and result "success" (a declined question has exit 0
    but result "failed");
    wrote: it replaced the policy file; None when unknown (no outcome);
    handed_over: it handed over to the agent's init script;
    restarted: handed over and exit 0, the one case in which the agent
    surely got the new policy, and an owed restart is paid;
    nothing_to_restart: exit 0 with no agent installed, so no agent runs an
    old policy and an owed restart is void (an agent installed later starts
    with the policy in the file);
    restart_failed: handed over, but the script could not be executed or
    failed (exit not 0); for a write or a restore the policy is written;
    script_output: what followed the outcome on standard output."""

    def __init__(self, rc, stdout):
        self.rc = rc
        self.outcome = parse_outcome(stdout)
        outcome = self.outcome or {}
        self.succeeded = self.outcome is not None and rc == 0 and outcome["result"] == SUCCESS
        self.wrote = bool(outcome["written"]) if self.outcome is not None else None
        self.handed_over = outcome.get("restart") == HANDED_OVER
        self.restarted = self.handed_over and rc == 0
        self.nothing_to_restart = rc == 0 and outcome.get("restart") == AGENT_NOT_INSTALLED
        self.restart_failed = self.handed_over and rc != 0
        self.script_output = stdout.partition("\n")[2] if self.outcome is not None else stdout

    def owes_restart(self, restart_requested):
        """Whether the agent may still run the old policy after this run
        although a restart was asked for: the run failed after writing, or
        its hand-over to the init script failed."""
        return bool(restart_requested and not self.succeeded and (self.wrote or self.restart_failed))

    def reason(self):
        """Why the run failed, in a few words, or None."""
        if self.outcome is None:
            return "it printed no outcome object"
        if self.restart_failed:
            return "the VPN agent's init script %s could not be run or failed" % (self.outcome.get("init_script") or "")
        return self.outcome.get("reason")


def failure_message(cmd, rc, stdout, stderr, wrote=False, reason=None):
    """One line for a failed run: the program, its status, whether the policy
    was written, why when the outcome says it, and what it said (standard
    error, where its warnings and errors are, then standard output)."""
    said = "\n".join(text for text in (stderr.strip(), stdout.strip()) if text)
    return "%s failed with status %d%s%s%s" % (
        cmd[0],
        rc,
        " after writing the policy" if wrote else "",
        " (%s)" % reason if reason else "",
        ": " + said if said else "",
    )


def tool_warnings(stderr):
    """The tool's own warnings and errors among what a run printed on
    standard error: the lines it prefixes with its name. (With --format=json
    the lines meant for standard output come there too, unprefixed.)"""
    prefix = PROGRAM + ": "
    return [line for line in stderr.splitlines() if line.startswith(prefix)]


def marker_path(state_dir):
    return os.path.join(state_dir, RESTART_MARKER)


def restart_owed(state_dir):
    return os.path.exists(marker_path(state_dir))


def state_dir_problem(state_dir):
    """Why state_dir cannot be trusted with the marker of an owed restart,
    or None when it can: it does not exist yet (it is made root's own when
    first needed), or it is a directory, not a symbolic link, owned by root
    and writable by no one else (by its group only when that is root's).
    Whoever can write there can create or remove the marker."""
    try:
        info = os.lstat(state_dir)
    except (FileNotFoundError, NotADirectoryError):
        return None  # Not there; making it later fails if it cannot be made.
    except OSError as e:
        return "cannot be examined: %s" % e.strerror
    if stat.S_ISLNK(info.st_mode):
        return "is a symbolic link"
    if not stat.S_ISDIR(info.st_mode):
        return "is not a directory"
    if info.st_uid != 0:
        return "is owned by uid %d, not by root" % info.st_uid
    if info.st_mode & stat.S_IWOTH or (info.st_mode & stat.S_IWGRP and info.st_gid != 0):
        return "is writable by others than root (mode %04o)" % stat.S_IMODE(info.st_mode)
    return None


def check_state_dir(module, state_dir):
    """Fails the task, before anything is run or touched, when state_dir
    cannot be trusted (state_dir_problem)."""
    problem = state_dir_problem(state_dir)
    if problem is not None:
        module.fail_json(
            msg="refusing the state directory %s: it %s; whoever can write there can forge or remove the "
            "record of an owed agent restart" % (state_dir, problem)
        )


def sync_directory(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def record_restart_owed(state_dir, reason, cmd):
    """Leaves the marker of an owed restart, whole or not at all, and on
    disk before it returns: a temporary file in state_dir, synced, renamed
    to the marker, then the directory synced. A missing state_dir is made,
    root's own (0700). Raises OSError when it cannot, or when state_dir
    cannot be trusted (state_dir_problem)."""
    if not os.path.isdir(state_dir):
        os.makedirs(state_dir, 0o700)
    problem = state_dir_problem(state_dir)
    if problem is not None:
        raise OSError("%s %s" % (state_dir, problem))
    record = {"since": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), "reason": reason, "cmd": cmd}
    fd, temporary = tempfile.mkstemp(prefix=".%s." % RESTART_MARKER, dir=state_dir)
    try:
        with os.fdopen(fd, "w") as out:
            json.dump(record, out)
            out.write("\n")
            out.flush()
            os.fsync(out.fileno())
        os.rename(temporary, marker_path(state_dir))
    except BaseException:
        os.unlink(temporary)
        raise
    sync_directory(state_dir)


def clear_restart_owed(state_dir):
    """Removes the marker, for good once it returns (the directory is
    synced): True when there was one; raises OSError when it is there and
    cannot go."""
    try:
        os.unlink(marker_path(state_dir))
    except FileNotFoundError:
        return False
    sync_directory(state_dir)
    return True


def run_status(module, executable):
    """Runs --status --format=json: (its status object, or None when it
    printed none, and the run's (cmd, rc, stdout, stderr))."""
    cmd = status_command(executable)
    rc, out, err = module.run_command(cmd)
    try:
        return parse_status(out), (cmd, rc, out, err)
    except ValueError:
        return None, (cmd, rc, out, err)


def start(module):
    """What every module does first: checks the state_dir parameter when
    given (before anything runs), finds the program and reads its status,
    whose path and state_directory say where the policy file and the tool's
    state are. Returns (executable, status, state_dir): the state directory
    given, else the one the status names, checked in its turn. Fails the
    task when the program prints no status object."""
    state_dir = module.params.get("state_dir")
    if state_dir:
        check_state_dir(module, state_dir)
    executable = find_executable(module)
    status, (cmd, rc, out, err) = run_status(module, executable)
    if status is None:
        module.fail_json(
            msg=failure_message(cmd, rc, "", err, reason="it printed no status object"), changed=False, cmd=cmd, rc=rc,
            stdout=out, stderr=err
        )
    if not state_dir:
        state_dir = status["state_directory"]
        check_state_dir(module, state_dir)
    return executable, status, state_dir


def find_executable(module):
    """The executable parameter, or EnableFIPS on the search path (with the
    sbin directories); fails the task when neither is a program."""
    executable = module.params.get("executable")
    if not executable:
        executable = module.get_bin_path(PROGRAM)
        if executable is None:
            module.fail_json(msg="%s was not found on the search path; is enablefips installed?" % PROGRAM)
    elif not os.access(executable, os.X_OK):
        module.fail_json(msg="%s is not an executable program; is enablefips installed?" % executable)
    return executable
