# -*- coding: utf-8 -*-
# The enablefips module's decisions and results, with EnableFIPS replaced by
# a script of its answers: which runs it makes on an unchanged machine, a
# changed one, one that owes an agent restart, and how it reports failures.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import stat

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common import warnings
from ansible_collections.vpnclient.enablefips.plugins.module_utils import tool
from ansible_collections.vpnclient.enablefips.plugins.modules import enablefips, enablefips_info
from ansible_collections.vpnclient.enablefips.tests.unit.outcomes import POLICY_FILE, outcome_line, status_object

# Every case keeps its owed-restart marker in a state directory, which the
# modules trust only when root owns it.
pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the modules trust a state directory only when root owns it; run as root")

STATUS = status_object()
# With --format=json the lines the tool prints for people go to standard
# error. The module must decide nothing from them: the stand-in's say the
# opposite of some outcomes.
SAID = "FIPS Mode has Successfully been Enabled\nRestarting the VPN Agent process...\n"
RESTART_FAILED = SAID + "Agent Restart Failed\nEnableFIPS: error: execv returned -1\n"


class FakeTool(object):
    """Answers each kind of EnableFIPS run from a script; a kind that is
    given a list answers its successive runs in turn. --status answers with
    STATUS unless told otherwise."""

    def __init__(self, **answers):
        self.answers = dict(dict(status=STATUS_OK), **answers)
        self.calls = []
        self.commands = []

    def kind(self, cmd):
        if "--restart-agent" in cmd:
            return "restart"
        if "--restore" in cmd:
            return "restore-check" if "--check" in cmd else "restore-diff" if "--diff" in cmd else "restore"
        for option, kind in (("--check", "check"), ("--diff", "diff"), ("--status", "status")):
            if option in cmd:
                return kind
        return "write"

    def __call__(self, module, cmd, *args, **kwargs):
        kind = self.kind(cmd)
        self.calls.append(kind)
        self.commands.append(cmd)
        answer = self.answers[kind]
        if isinstance(answer, list):
            answer = answer.pop(0)
        return answer


@pytest.fixture
def executable(tmp_path):
    program = tmp_path / "EnableFIPS"
    program.write_text("#!/bin/sh\n")
    program.chmod(0o755)
    return str(program)


def run_module(main, monkeypatch, capsys, fake, params, check_mode=False, diff=False):
    """Runs a module's main with params; returns its result and whether it failed."""
    args = dict(params, _ansible_check_mode=check_mode, _ansible_diff=diff)
    monkeypatch.setattr(basic, "_ANSIBLE_ARGS", json.dumps({"ANSIBLE_MODULE_ARGS": args}).encode())
    monkeypatch.setattr(warnings, "_global_warnings", [])
    # A plain function, so that the module instance binds to it as to run_command.
    monkeypatch.setattr(basic.AnsibleModule, "run_command", lambda module, cmd, *a, **k: fake(module, cmd, *a, **k))
    with pytest.raises(SystemExit) as end:
        main()
    return json.loads(capsys.readouterr().out), end.value.code != 0


SAME = (0, "", "")
DIFFERS = (1, "", "")
STATUS_OK = (0, json.dumps(STATUS), "")
# Writing runs: (exit status, standard output, standard error).
WROTE = (0, outcome_line(), SAID)
WROTE_NO_RESTART = (0, outcome_line(restart="not-requested", init_script=None), SAID)
WROTE_NO_AGENT = (0, outcome_line(restart="agent-not-installed", init_script=None),
                  "FIPS Mode has Successfully been Enabled\nEnableFIPS: the VPN agent is not installed; nothing was restarted\n")
# The init script could not be executed (255) or failed (7).
HANDED_OVER_255 = (255, outcome_line(), RESTART_FAILED)
HANDED_OVER_7 = (7, outcome_line() + "fake init script ran\n", SAID)
NOT_ROOT = (255, outcome_line(result="failed", reason="not-root", written=False, sha256=None, fips_mode=None,
                              restart=None, init_script=None),
            "Sorry, you do not have the privileges to run this tool.\n")
REFUSED = (255, outcome_line(result="failed", reason="argument-refused", written=False, sha256=None, fips_mode=None,
                             restart=None, init_script=None), "EnableFIPS: warning: tlss is not an allowed value\n")
DECLINED = (0, outcome_line(result="failed", reason="declined", written=False, sha256=None, fips_mode=None, restart=None,
                            init_script=None), "Local policies have already been configured on this computer.\n")
# Success, whatever the English on standard error says.
WROTE_DESPITE_WORDS = (0, outcome_line(), "EnableFIPS: error: the policy was written, but the VPN agent was not restarted\n")
NO_OUTCOME = (255, "", "EnableFIPS: error: x\n")
RESTARTED = (0, outcome_line(operation="restart-agent", written=False, sha256=None, fips_mode=None),
             "Restarting the VPN Agent process...\n")
RESTART_NO_AGENT = (0, outcome_line(operation="restart-agent", written=False, sha256=None, fips_mode=None,
                                    restart="agent-not-installed", init_script=None), "")
RESTART_HANDED_OVER_7 = (7, outcome_line(operation="restart-agent", written=False, sha256=None, fips_mode=None), "")
RESTART_NOT_ROOT = (255, outcome_line(operation="restart-agent", result="failed", reason="not-root", written=False,
                                      sha256=None, fips_mode=None, restart=None, init_script=None), "")
RESTORED = (0, outcome_line(operation="restore"), SAID)
RESTORED_HANDED_OVER_255 = (255, outcome_line(operation="restore"), RESTART_FAILED)
STATUS_CHANGED = (0, json.dumps(status_object(sha256="2" * 64)), "")
NO_PREVIOUS = (1, json.dumps(status_object(previous_kept=False)), "")


@pytest.mark.parametrize(
    "case, answers, owed_before, options, calls, changed, failed, owed_after",
    [
        # state: present
        ("unchanged: --status, then --check", dict(check=SAME), False, {}, ["status", "check"], False, False, False),
        ("changed: write, then read back", dict(check=DIFFERS, write=WROTE), False, {},
         ["status", "check", "write", "status"], True, False, False),
        ("English on standard error decides nothing", dict(check=DIFFERS, write=WROTE_DESPITE_WORDS), True, {},
         ["status", "check", "write", "status"], True, False, False),
        ("owed restart on an unchanged file: --restart-agent, no rewrite", dict(check=SAME, restart=RESTARTED), True, {},
         ["status", "check", "restart"], True, False, False),
        ("owed restart in check mode: changed, nothing run", dict(check=SAME), True, {"check_mode": True},
         ["status", "check"], True, False, True),
        ("changed in check mode: nothing written", dict(check=DIFFERS), False, {"check_mode": True},
         ["status", "check"], True, False, False),
        ("owed restart with restart false: still owed, never ok", dict(check=SAME), True, {"params": {"restart": False}},
         ["status", "check"], True, False, True),
        ("write without restart leaves an owed restart owed", dict(check=DIFFERS, write=WROTE_NO_RESTART), True,
         {"params": {"restart": False}}, ["status", "check", "write", "status"], True, False, True),
        ("an owed restart is paid by the write's restart", dict(check=DIFFERS, write=WROTE), True, {},
         ["status", "check", "write", "status"], True, False, False),
        ("no agent to restart: an owed restart is void", dict(check=DIFFERS, write=WROTE_NO_AGENT), True, {},
         ["status", "check", "write", "status"], True, False, False),
        ("no agent to restart, nothing owed", dict(check=DIFFERS, write=WROTE_NO_AGENT), False, {},
         ["status", "check", "write", "status"], True, False, False),
        ("forced restart on an unchanged file: --restart-agent", dict(check=SAME, restart=RESTARTED), False,
         {"params": {"force_restart": True}}, ["status", "check", "restart"], True, False, False),
        ("forced restart on a changed file: the write's restart", dict(check=DIFFERS, write=WROTE), False,
         {"params": {"force_restart": True}}, ["status", "check", "write", "status"], True, False, False),
        ("hand-over failed with 255: written, owed", dict(check=DIFFERS, write=HANDED_OVER_255), False, {},
         ["status", "check", "write"], True, True, True),
        ("init script failed: written, owed", dict(check=DIFFERS, write=HANDED_OVER_7), False, {},
         ["status", "check", "write"], True, True, True),
        ("owed restart failed again: still owed", dict(check=SAME, restart=RESTART_HANDED_OVER_7), True, {},
         ["status", "check", "restart"], True, True, True),
        ("owed restart, no agent: void, the marker goes", dict(check=SAME, restart=RESTART_NO_AGENT), True, {},
         ["status", "check", "restart"], True, False, False),
        ("init script failed on a forced restart: owed", dict(check=SAME, restart=RESTART_HANDED_OVER_7), False,
         {"params": {"force_restart": True}}, ["status", "check", "restart"], True, True, True),
        ("not root: nothing written, nothing owed", dict(check=DIFFERS, write=NOT_ROOT), False, {},
         ["status", "check", "write"], False, True, False),
        ("refused by the writing run", dict(check=DIFFERS, write=REFUSED), False, {},
         ["status", "check", "write"], False, True, False),
        ("declined (exit 0) is a failure", dict(check=DIFFERS, write=DECLINED), False, {},
         ["status", "check", "write"], False, True, False),
        ("no outcome, and the file changed: owed", dict(check=DIFFERS, write=NO_OUTCOME, status=[STATUS_OK, STATUS_CHANGED]),
         False, {}, ["status", "check", "write", "status"], True, True, True),
        ("no outcome, and the file is as it was: nothing owed", dict(check=DIFFERS, write=NO_OUTCOME), False, {},
         ["status", "check", "write", "status"], False, True, False),
        ("the tool refuses an argument", dict(check=(255, "", "EnableFIPS: warning: ignoring undefined abbreviation bogus\n")),
         False, {}, ["status", "check"], False, True, False),
        ("diff mode: one --diff run", dict(diff=(1, "--- a\n+++ b\n", ""), write=WROTE), False, {"diff": True},
         ["status", "diff", "write", "status"], True, False, False),
        ("read back fails", dict(check=DIFFERS, write=WROTE, status=[STATUS_OK, (255, "", "EnableFIPS: error: x\n")]),
         False, {}, ["status", "check", "write", "status"], True, True, False),
        ("no status object: nothing else runs", dict(status=(255, "", "EnableFIPS: error: x\n")), False, {},
         ["status"], False, True, False),
        # state: restored
        ("restore: no previous policy fails, nothing else runs", dict(status=NO_PREVIOUS), False,
         {"params": {"state": "restored"}}, ["status"], False, True, False),
        ("restore changes the file", dict(**{"restore-check": DIFFERS, "restore": RESTORED}), False,
         {"params": {"state": "restored"}}, ["status", "restore-check", "restore", "status"], True, False, False),
        ("restore onto the same policy: ok", dict(**{"restore-check": SAME}), False, {"params": {"state": "restored"}},
         ["status", "restore-check"], False, False, False),
        ("restore in check mode: nothing written", dict(**{"restore-check": DIFFERS}), False,
         {"params": {"state": "restored"}, "check_mode": True}, ["status", "restore-check"], True, False, False),
        ("restore in diff mode", dict(**{"restore-diff": (1, "--- a\n+++ b\n", ""), "restore": RESTORED}), False,
         {"params": {"state": "restored"}, "diff": True}, ["status", "restore-diff", "restore", "status"], True, False,
         False),
        ("restore whose restart failed: owed", dict(**{"restore-check": DIFFERS, "restore": RESTORED_HANDED_OVER_255}),
         False, {"params": {"state": "restored"}}, ["status", "restore-check", "restore"], True, True, True),
        ("restore onto the same policy pays an owed restart", dict(**{"restore-check": SAME, "restart": RESTARTED}), True,
         {"params": {"state": "restored"}}, ["status", "restore-check", "restart"], True, False, False),
        # state: restarted
        ("restarted: --restart-agent, an owed restart paid", dict(restart=RESTARTED), True,
         {"params": {"state": "restarted"}}, ["status", "restart"], True, False, False),
        ("restarted in check mode: changed, nothing run", {}, True, {"params": {"state": "restarted"}, "check_mode": True},
         ["status"], True, False, True),
        ("restarted, init script failed: owed", dict(restart=RESTART_HANDED_OVER_7), False,
         {"params": {"state": "restarted"}}, ["status", "restart"], True, True, True),
        ("restarted, not root: nothing owed", dict(restart=RESTART_NOT_ROOT), False, {"params": {"state": "restarted"}},
         ["status", "restart"], False, True, False),
        ("restarted without an agent: nothing done", dict(restart=RESTART_NO_AGENT), False,
         {"params": {"state": "restarted"}}, ["status", "restart"], False, False, False),
    ],
)
def test_decisions(monkeypatch, capsys, tmp_path, executable, case, answers, owed_before, options, calls, changed, failed,
                   owed_after):
    state_dir = str(tmp_path / "state")
    if owed_before:
        tool.record_restart_owed(state_dir, "earlier", [])
    fake = FakeTool(**answers)
    params = dict(executable=executable, state_dir=state_dir, **options.get("params", {}))

    result, did_fail = run_module(enablefips.main, monkeypatch, capsys, fake, params,
                                  check_mode=options.get("check_mode", False), diff=options.get("diff", False))

    assert fake.calls == calls, case
    assert result["changed"] == changed, case
    assert did_fail == failed, result
    assert tool.restart_owed(state_dir) == owed_after, case
    assert result.get("restart_owed", False) == owed_after, case
    if "write" in calls or "restore" in calls:
        # Each writing run makes no restart of its own when restart is false.
        assert ("--no-restart" in fake.commands[calls.index("write" if "write" in calls else "restore")]) == (
            options.get("params", {}).get("restart") is False), case


def test_results(monkeypatch, capsys, tmp_path, executable):
    state_dir = str(tmp_path / "state")
    fake = FakeTool(diff=(1, "--- /opt/x\n+++ /opt/x (new)\n@@ -1 +1 @@\n-a\n+b\n", ""), write=WROTE,
                    status=[(1, json.dumps(status_object(path="/elsewhere/policy.xml")), ""), STATUS_OK])
    params = dict(executable=executable, state_dir=state_dir, policies={"rtp": "TLS"}, servers=["vpn1"])

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake, params, diff=True)

    assert not failed
    assert result["diff"] == {"prepared": "--- /opt/x\n+++ /opt/x (new)\n@@ -1 +1 @@\n-a\n+b\n"}
    assert result["cmd"] == [executable, "--strict", "--yes", "--format=json", "--", "rtp=TLS", "upal=vpn1"]
    # The policy file is where the tool's status says, not where the module thinks.
    assert result["policy_file"] == "/elsewhere/policy.xml"
    assert result["outcome"] == json.loads(WROTE[1])
    assert result["fips_mode"] == "enabled"
    assert result["settings"] == {"fm": "true"}
    assert result["status"] == STATUS
    assert result["stdout"] == WROTE[1]


@pytest.mark.parametrize(
    "write, message",
    [
        (HANDED_OVER_255,
         "failed with status 255 after writing the policy (the VPN agent's init script /etc/init.d/halvorend could not "
         "be run or failed): " + RESTART_FAILED.strip() + "; the next run retries the restart"),
        (HANDED_OVER_7,
         "failed with status 7 after writing the policy (the VPN agent's init script /etc/init.d/halvorend could not "
         "be run or failed): " + SAID + "fake init script ran; the next run retries the restart"),
        (NOT_ROOT, "failed with status 255 (not-root): Sorry, you do not have the privileges to run this tool."),
        (DECLINED, "failed with status 0 (declined): Local policies have already been configured on this computer."),
    ],
)
def test_failure_messages(monkeypatch, capsys, tmp_path, executable, write, message):
    state_dir = str(tmp_path / "state")
    fake = FakeTool(check=DIFFERS, write=write)

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake, dict(executable=executable, state_dir=state_dir))

    assert failed
    assert result["msg"] == executable + " " + message
    if tool.restart_owed(state_dir):
        with open(tool.marker_path(state_dir)) as marker:
            assert json.load(marker)["cmd"] == [executable, "--strict", "--yes", "--format=json", "--"]


def test_marker_that_cannot_be_written_is_said(monkeypatch, capsys, tmp_path, executable):
    blocker = tmp_path / "file"
    blocker.write_text("")
    fake = FakeTool(check=DIFFERS, write=HANDED_OVER_255)

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake,
                                dict(executable=executable, state_dir=str(blocker / "state")))

    assert failed
    assert "the owed restart could not be recorded in %s" % (blocker / "state") in result["msg"]


def test_tool_warnings_are_passed_on(monkeypatch, capsys, tmp_path, executable):
    fake = FakeTool(check=DIFFERS, write=WROTE_NO_AGENT)

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake,
                                dict(executable=executable, state_dir=str(tmp_path / "state")))

    assert not failed
    assert result["warnings"] == ["EnableFIPS: the VPN agent is not installed; nothing was restarted"]


# Without state_dir the modules keep the marker in the directory that the
# status names, which they check in their turn.
def test_state_directory_comes_from_the_status(monkeypatch, capsys, tmp_path, executable):
    named = tmp_path / "named"
    fake = FakeTool(check=DIFFERS, write=HANDED_OVER_7, status=(1, json.dumps(status_object(state_directory=str(named))), ""))

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake, dict(executable=executable))

    assert failed and result["restart_owed"]
    assert tool.restart_owed(str(named))

    named.chmod(0o777)
    fake = FakeTool(status=(1, json.dumps(status_object(state_directory=str(named))), ""))
    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake, dict(executable=executable))
    assert failed and fake.calls == ["status"]
    assert result["msg"].startswith("refusing the state directory %s: it is writable by others" % named)


def make_state_dir(path, mode, uid=0, gid=0, marker=False):
    path.mkdir()
    if marker:
        (path / tool.RESTART_MARKER).write_text("{}\n")
    os.chown(str(path), uid, gid)
    path.chmod(mode)


# State directories that others than root could write to, each with a
# marker planted in it or not: both modules fail before running anything,
# and the directory is left as it was.
@pytest.mark.parametrize("main", [enablefips.main, enablefips_info.main])
@pytest.mark.parametrize(
    "case, prepare, problem",
    [
        ("writable by all", lambda d: make_state_dir(d, 0o777), "is writable by others than root (mode 0777)"),
        ("writable by all, sticky, with a forged marker", lambda d: make_state_dir(d, 0o1777, marker=True),
         "is writable by others than root (mode 1777)"),
        ("writable by a group other than root's", lambda d: make_state_dir(d, 0o770, gid=1000),
         "is writable by others than root (mode 0770)"),
        ("owned by another user, with a forged marker", lambda d: make_state_dir(d, 0o700, uid=1000, marker=True),
         "is owned by uid 1000, not by root"),
        ("a symbolic link to a good directory",
         lambda d: (make_state_dir(d.with_name("real"), 0o700), d.symlink_to(d.with_name("real"))),
         "is a symbolic link"),
        ("a file", lambda d: d.write_text(""), "is not a directory"),
    ],
)
def test_untrusted_state_dir_fails_before_anything_runs(monkeypatch, capsys, tmp_path, executable, main, case, prepare,
                                                        problem):
    if os.geteuid() != 0:
        pytest.skip("giving a directory to another owner needs root")
    state_dir = tmp_path / "state"
    prepare(state_dir)
    before = os.lstat(str(state_dir))
    contents = sorted(os.listdir(str(state_dir))) if stat.S_ISDIR(before.st_mode) else None
    fake = FakeTool(check=DIFFERS, write=HANDED_OVER_255)

    result, failed = run_module(main, monkeypatch, capsys, fake, dict(executable=executable, state_dir=str(state_dir)))

    assert failed, case
    assert fake.calls == [], case
    assert result["msg"].startswith("refusing the state directory %s: it %s;" % (state_dir, problem)), result["msg"]
    after = os.lstat(str(state_dir))
    assert (after.st_mode, after.st_uid, after.st_gid) == (before.st_mode, before.st_uid, before.st_gid), case
    if contents is not None:
        assert sorted(os.listdir(str(state_dir))) == contents, case


# State directories that only root can write to are used; a missing one is
# made root's own, 0700, when a restart is owed.
@pytest.mark.parametrize(
    "case, prepare, mode",
    [
        ("missing", lambda d: None, 0o700),
        ("root's, readable by all", lambda d: make_state_dir(d, 0o755), 0o755),
        ("root's, writable by root's group", lambda d: make_state_dir(d, 0o770), 0o770),
    ],
)
def test_trusted_state_dir_records_an_owed_restart(monkeypatch, capsys, tmp_path, executable, case, prepare, mode):
    state_dir = tmp_path / "state"
    prepare(state_dir)
    fake = FakeTool(check=DIFFERS, write=HANDED_OVER_255)

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake, dict(executable=executable, state_dir=str(state_dir)))

    assert failed and fake.calls == ["status", "check", "write"], case
    assert result["restart_owed"], result["msg"]
    info = os.lstat(str(state_dir))
    assert (stat.S_IMODE(info.st_mode), info.st_uid) == (mode, os.geteuid()), case


# The info module returns the status key for key; restart_owed is the
# status's own unless state_dir names another directory.
@pytest.mark.parametrize(
    "answer, owed, given, failed, expected",
    [
        ((0, json.dumps(STATUS), ""), False, True, False, dict(STATUS, restart_owed=False)),
        ((1, json.dumps(dict(STATUS, fips_mode="not configured", policies=[])), ""), True, True, False,
         dict(STATUS, fips_mode="not configured", policies=[], restart_owed=True)),
        ((0, json.dumps(dict(STATUS, restart_owed=True)), ""), False, False, False, dict(STATUS, restart_owed=True)),
        ((0, json.dumps(dict(STATUS, restart_owed=True)), ""), False, True, False, dict(STATUS, restart_owed=False)),
        ((255, json.dumps(dict(STATUS, fips_mode=None, error="the file cannot be read or parsed")), "EnableFIPS: error: x\n"),
         False, True, True, None),
        ((0, "FIPS mode: enabled\n", ""), False, True, True, None),
    ],
)
def test_info(monkeypatch, capsys, tmp_path, executable, answer, owed, given, failed, expected):
    state_dir = str(tmp_path / "state")
    if owed:
        tool.record_restart_owed(state_dir, "earlier", [])
    fake = FakeTool(status=answer)
    params = dict(executable=executable, state_dir=state_dir) if given else dict(executable=executable)

    result, did_fail = run_module(enablefips_info.main, monkeypatch, capsys, fake, params, check_mode=True)

    assert fake.calls == ["status"]
    assert did_fail == failed
    assert not result["changed"]
    if expected is not None:
        assert {key: result[key] for key in expected} == expected


@pytest.mark.parametrize("main", [enablefips.main, enablefips_info.main])
def test_executable_that_is_not_a_program_fails(monkeypatch, capsys, tmp_path, main):
    fake = FakeTool()

    result, failed = run_module(main, monkeypatch, capsys, fake, dict(executable=str(tmp_path / "missing")))

    assert failed
    assert fake.calls == []
    assert "is not an executable program" in result["msg"]


def test_program_is_found_on_the_search_path(monkeypatch, capsys, tmp_path, executable):
    monkeypatch.setenv("PATH", str(tmp_path))
    fake = FakeTool(status=STATUS_OK)

    result, failed = run_module(enablefips_info.main, monkeypatch, capsys, fake, dict(state_dir=str(tmp_path / "s")))

    assert not failed
    assert fake.commands == [[executable, "--status", "--format=json"]]
    assert result["fips_mode"] == "enabled"
