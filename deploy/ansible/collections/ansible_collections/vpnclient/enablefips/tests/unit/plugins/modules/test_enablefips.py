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
from ansible_collections.vpnclient.enablefips.plugins.module_utils import tool
from ansible_collections.vpnclient.enablefips.plugins.modules import enablefips, enablefips_info

# Every case keeps its owed-restart marker in a state directory, which the
# modules trust only when root owns it.
pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the modules trust a state directory only when root owns it; run as root")

STATUS = {
    "path": "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml",
    "fips_mode": "enabled",
    "policies": [{"abbreviation": "fm", "element": "FipsMode", "value": "true"}],
    "servers": [],
    "error": None,
}
RESTART_FAILED = "EnableFIPS: error: the policy was written, but the VPN agent was not restarted: Permission denied\n"
WRITTEN = "FIPS Mode has Successfully been Enabled\nRestarting the VPN Agent process...\n"


class FakeTool(object):
    """Answers each kind of EnableFIPS run from a script; a kind that is
    given a list answers its successive runs in turn."""

    def __init__(self, **answers):
        self.answers = answers
        self.calls = []
        self.commands = []

    def kind(self, cmd):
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
    # A plain function, so that the module instance binds to it as to run_command.
    monkeypatch.setattr(basic.AnsibleModule, "run_command", lambda module, cmd, *a, **k: fake(module, cmd, *a, **k))
    with pytest.raises(SystemExit) as end:
        main()
    return json.loads(capsys.readouterr().out), end.value.code != 0


SAME = (0, "", "")
DIFFERS = (1, "", "")
WROTE = (0, WRITTEN, "")
STATUS_OK = (0, json.dumps(STATUS), "")


@pytest.mark.parametrize(
    "case, answers, owed_before, options, calls, changed, failed, owed_after",
    [
        ("unchanged: one run, --check", dict(check=SAME), False, {}, ["check"], False, False, False),
        ("changed: write, then read back", dict(check=DIFFERS, write=WROTE, status=STATUS_OK), False, {},
         ["check", "write", "status"], True, False, False),
        ("owed restart on an unchanged file: rewrite and restart", dict(check=SAME, write=WROTE, status=STATUS_OK), True, {},
         ["check", "write", "status"], True, False, False),
        ("owed restart in check mode: changed, nothing run", dict(check=SAME), True, {"check_mode": True},
         ["check"], True, False, True),
        ("changed in check mode: nothing written", dict(check=DIFFERS), False, {"check_mode": True},
         ["check"], True, False, False),
        ("owed restart with restart false: still owed, never ok", dict(check=SAME), True, {"params": {"restart": False}},
         ["check"], True, False, True),
        ("write without restart leaves an owed restart owed", dict(check=DIFFERS, write=WROTE, status=STATUS_OK), True,
         {"params": {"restart": False}}, ["check", "write", "status"], True, False, True),
        ("forced restart on an unchanged file", dict(check=SAME, write=WROTE, status=STATUS_OK), False,
         {"params": {"force_restart": True}}, ["check", "write", "status"], True, False, False),
        ("restart failed: the tool's reason, owed", dict(check=DIFFERS, write=(255, WRITTEN, RESTART_FAILED)), False, {},
         ["check", "write"], True, True, True),
        ("owed restart failed again: still owed", dict(check=SAME, write=(255, WRITTEN, RESTART_FAILED)), True, {},
         ["check", "write"], True, True, True),
        ("init script failed: written, owed", dict(check=DIFFERS, write=(7, WRITTEN, "")), False, {},
         ["check", "write"], True, True, True),
        ("init script failed on a forced restart: owed", dict(check=SAME, write=(7, WRITTEN, "")), False,
         {"params": {"force_restart": True}}, ["check", "write"], True, True, True),
        ("failed after writing (the file tells): owed", dict(check=[DIFFERS, SAME], write=(255, "", "EnableFIPS: error: x\n")),
         False, {}, ["check", "write", "check"], True, True, True),
        ("failed before writing: nothing owed", dict(check=[DIFFERS, DIFFERS], write=(255, "", "EnableFIPS: error: x\n")),
         False, {}, ["check", "write", "check"], False, True, False),
        ("the tool refuses an argument", dict(check=(255, "", "EnableFIPS: warning: ignoring undefined abbreviation bogus\n")),
         False, {}, ["check"], False, True, False),
        ("diff mode: one --diff run", dict(diff=(1, "--- a\n+++ b\n", ""), write=WROTE, status=STATUS_OK), False, {"diff": True},
         ["diff", "write", "status"], True, False, False),
        ("read back fails", dict(check=DIFFERS, write=WROTE, status=(255, "", "EnableFIPS: error: x\n")), False, {},
         ["check", "write", "status"], True, True, False),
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

    assert fake.calls == calls
    assert result["changed"] == changed
    assert did_fail == failed, result
    assert tool.restart_owed(state_dir) == owed_after
    assert result["restart_owed"] == owed_after


def test_results(monkeypatch, capsys, tmp_path, executable):
    state_dir = str(tmp_path / "state")
    fake = FakeTool(diff=(1, "--- /opt/x\n+++ /opt/x (new)\n@@ -1 +1 @@\n-a\n+b\n", ""), write=WROTE, status=STATUS_OK)
    params = dict(executable=executable, state_dir=state_dir, policies={"rtp": "TLS"}, servers=["vpn1"])

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake, params, diff=True)

    assert not failed
    assert result["diff"] == {"prepared": "--- /opt/x\n+++ /opt/x (new)\n@@ -1 +1 @@\n-a\n+b\n"}
    assert result["cmd"] == [executable, "--strict", "--yes", "--", "rtp=TLS", "upal=vpn1"]
    assert result["fips_mode"] == "enabled"
    assert result["settings"] == {"fm": "true"}
    assert result["status"] == STATUS
    assert result["stdout"] == WRITTEN


@pytest.mark.parametrize(
    "write, message",
    [
        ((255, WRITTEN + "Agent Restart Failed\n", "EnableFIPS: error: execv returned -1\n" + RESTART_FAILED),
         "failed with status 255 after writing the policy: the VPN agent was not restarted: Permission denied; "
         "the next run retries the restart"),
        ((7, WRITTEN + "fake init script ran\n", ""),
         "failed with status 7 after writing the policy: " + WRITTEN + "fake init script ran; the next run retries the restart"),
    ],
)
def test_failed_restart_message(monkeypatch, capsys, tmp_path, executable, write, message):
    state_dir = str(tmp_path / "state")
    fake = FakeTool(check=DIFFERS, write=write)

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake, dict(executable=executable, state_dir=state_dir))

    assert failed
    assert result["msg"] == executable + " " + message
    with open(tool.marker_path(state_dir)) as marker:
        assert json.load(marker)["cmd"] == [executable, "--strict", "--yes", "--"]


def test_marker_that_cannot_be_written_is_said(monkeypatch, capsys, tmp_path, executable):
    blocker = tmp_path / "file"
    blocker.write_text("")
    fake = FakeTool(check=DIFFERS, write=(255, WRITTEN, RESTART_FAILED))

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake,
                                dict(executable=executable, state_dir=str(blocker / "state")))

    assert failed
    assert "the owed restart could not be recorded in %s" % (blocker / "state") in result["msg"]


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
    fake = FakeTool(check=DIFFERS, write=(255, WRITTEN, RESTART_FAILED), status=STATUS_OK)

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
    fake = FakeTool(check=DIFFERS, write=(255, WRITTEN, RESTART_FAILED))

    result, failed = run_module(enablefips.main, monkeypatch, capsys, fake, dict(executable=executable, state_dir=str(state_dir)))

    assert failed and fake.calls == ["check", "write"], case
    assert result["restart_owed"], result["msg"]
    info = os.lstat(str(state_dir))
    assert (stat.S_IMODE(info.st_mode), info.st_uid) == (mode, os.geteuid()), case


@pytest.mark.parametrize(
    "answer, owed, failed, expected",
    [
        ((0, json.dumps(STATUS), ""), False, False, dict(STATUS, restart_owed=False)),
        ((1, json.dumps(dict(STATUS, fips_mode="not configured", policies=[])), ""), True, False,
         dict(STATUS, fips_mode="not configured", policies=[], restart_owed=True)),
        ((255, json.dumps(dict(STATUS, fips_mode=None, error="the file cannot be read or parsed")), "EnableFIPS: error: x\n"),
         False, True, None),
        ((0, "FIPS mode: enabled\n", ""), False, True, None),
    ],
)
def test_info(monkeypatch, capsys, tmp_path, executable, answer, owed, failed, expected):
    state_dir = str(tmp_path / "state")
    if owed:
        tool.record_restart_owed(state_dir, "earlier", [])
    fake = FakeTool(status=answer)

    result, did_fail = run_module(enablefips_info.main, monkeypatch, capsys, fake,
                                  dict(executable=executable, state_dir=state_dir), check_mode=True)

    assert fake.calls == ["status"]
    assert did_fail == failed
    assert not result["changed"]
    if expected is not None:
        for key, value in expected.items():
            assert result[key] == value, key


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
