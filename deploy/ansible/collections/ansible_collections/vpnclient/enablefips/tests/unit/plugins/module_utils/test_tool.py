# -*- coding: utf-8 -*-
# The pure functions the modules share: the arguments handed to EnableFIPS,
# the commands built from them, and how the tool's answers are read.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

import pytest

from ansible_collections.vpnclient.enablefips.plugins.module_utils import tool
from ansible_collections.vpnclient.enablefips.tests.unit.outcomes import outcome_line as outcome


@pytest.mark.parametrize(
    "fips, policies, servers, expected",
    [
        (True, {}, [], []),
        (False, {}, [], ["fm=false"]),
        # Sorted by abbreviation; booleans in the tool's lower case, numbers as text.
        (True, {"sct": True, "bd": False, "rtp": "TLS"}, [], ["bd=false", "rtp=TLS", "sct=true"]),
        (True, {"rpc": 0}, [], ["rpc=0"]),
        (True, {}, ["vpn1.example.com", "vpn2.example.com"], ["upal=vpn1.example.com,vpn2.example.com"]),
        (False, {"rtp": "IPSec"}, ["a"], ["fm=false", "rtp=IPSec", "upal=a"]),
        # The module passes on what the tool judges: an unknown abbreviation
        # or value is the tool's to refuse under --strict.
        (True, {"bogus": "x", "rtp": "tlss"}, [], ["bogus=x", "rtp=tlss"]),
    ],
)
def test_tool_arguments(fips, policies, servers, expected):
    assert tool.tool_arguments(fips, policies, servers) == expected


@pytest.mark.parametrize(
    "policies, servers, message",
    [
        ({"fm": True}, [], "fips parameter"),
        ({"upal": "a,b"}, [], "servers parameter"),
        ({"a=b": 1}, [], "is not a policy abbreviation"),
        ({"--yes": 1}, [], "is not a policy abbreviation"),
        ({"": 1}, [], "is not a policy abbreviation"),
        ({"rtp": None}, [], "policies.rtp has no value"),
        ({"rtp": ["TLS"]}, [], "give a single value, not list"),
        ({"rtp": {"x": 1}}, [], "give a single value, not dict"),
        ({}, ["vpn1,vpn2"], "'vpn1,vpn2' is not a server name"),
        ({}, ["vpn1;vpn2"], "is not a server name"),
        ({}, [""], "is not a server name"),
    ],
)
def test_tool_arguments_refuses_what_is_not_one_argument(policies, servers, message):
    with pytest.raises(ValueError, match=message):
        tool.tool_arguments(True, policies, servers)


@pytest.mark.parametrize(
    "build, expected",
    [
        (lambda: tool.compare_command("/x/EnableFIPS", ["rtp=TLS"], False), ["/x/EnableFIPS", "--check", "--strict", "--", "rtp=TLS"]),
        (lambda: tool.compare_command("E", ["--yes"], True), ["E", "--diff", "--strict", "--", "--yes"]),
        (lambda: tool.write_command("E", ["bd=true"], True), ["E", "--strict", "--yes", "--format=json", "--", "bd=true"]),
        (lambda: tool.write_command("E", [], False), ["E", "--strict", "--yes", "--format=json", "--no-restart", "--"]),
        (lambda: tool.status_command("E"), ["E", "--status", "--format=json"]),
        (lambda: tool.restore_compare_command("E", False), ["E", "--restore", "--check"]),
        (lambda: tool.restore_compare_command("E", True), ["E", "--restore", "--diff"]),
        (lambda: tool.restore_command("E", True), ["E", "--restore", "--yes", "--format=json"]),
        (lambda: tool.restore_command("E", False), ["E", "--restore", "--yes", "--format=json", "--no-restart"]),
        (lambda: tool.restart_command("E"), ["E", "--restart-agent", "--format=json"]),
    ],
)
def test_commands(build, expected):
    assert build() == expected


STATUS = {
    "path": "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml",
    "fips_mode": "enabled",
    "policies": [
        {"abbreviation": "fm", "element": "FipsMode", "value": "true"},
        {"abbreviation": "rtp", "element": "RestrictTunnelProtocols", "value": "TLS"},
    ],
    "servers": ["vpn1.example.com", "vpn2.example.com"],
    "error": None,
    "state_directory": "/var/lib/enablefips",
}


@pytest.mark.parametrize(
    "status, settings",
    [
        (STATUS, {"fm": "true", "rtp": "TLS", "upal": "vpn1.example.com,vpn2.example.com"}),
        (dict(STATUS, policies=[], servers=[], fips_mode="not configured"), {}),
        (dict(STATUS, servers=["only"]), {"fm": "true", "rtp": "TLS", "upal": "only"}),
    ],
)
def test_status_and_settings(status, settings):
    parsed = tool.parse_status(json.dumps(status) + "\n")
    assert parsed == status
    assert tool.settings_of(parsed) == settings


@pytest.mark.parametrize(
    "text", ["", "FIPS mode: enabled\n", "[]", '{"path": "/x"}', '{"path": "/x", "fips_mode": null}', "{"]
)
def test_parse_status_refuses_what_is_not_a_status(text):
    with pytest.raises(ValueError):
        tool.parse_status(text)


# What a writing run did, from its exit status and outcome alone: whether it
# succeeded, wrote, restarted the agent (the one case that pays an owed
# restart), and whether it leaves a restart owed when one was asked for.
@pytest.mark.parametrize(
    "case, rc, stdout, succeeded, wrote, restarted, owes, reason",
    [
        ("written, restart handed over", 0, outcome() + "init script output\n", True, True, True, False, None),
        ("written, no restart asked", 0, outcome(restart="not-requested", init_script=None), True, True, False, False,
         None),
        ("written, no agent", 0, outcome(restart="agent-not-installed", init_script=None), True, True, False, False, None),
        ("init script failed", 7, outcome() + "script said\n", False, True, False, True,
         "the VPN agent's init script /etc/init.d/halvorend could not be run or failed"),
        ("init script could not be executed", 255, outcome(), False, True, False, True,
         "the VPN agent's init script /etc/init.d/halvorend could not be run or failed"),
        ("restart-agent's hand-over failed", 255, outcome(operation="restart-agent", written=False, sha256=None), False,
         False, False, True, "the VPN agent's init script /etc/init.d/halvorend could not be run or failed"),
        ("not root", 255, outcome(result="failed", reason="not-root", written=False, restart=None, init_script=None),
         False, False, False, False, "not-root"),
        ("refused", 255, outcome(result="failed", reason="argument-refused", written=False, restart=None,
                                 init_script=None), False, False, False, False, "argument-refused"),
        # Exit 0, yet nothing was done: the question was answered no.
        ("declined", 0, outcome(result="failed", reason="declined", written=False, restart=None, init_script=None),
         False, False, False, False, "declined"),
        ("failed after writing", 255, outcome(result="failed", reason="read-back-failed", restart=None,
                                              init_script=None), False, True, False, True, "read-back-failed"),
        ("no outcome", 255, "", False, None, False, False, "it printed no outcome object"),
        ("no outcome, exit 0", 0, "FIPS Mode has Successfully been Enabled\n", False, None, False, False,
         "it printed no outcome object"),
    ],
)
def test_run_verdict(case, rc, stdout, succeeded, wrote, restarted, owes, reason):
    verdict = tool.RunVerdict(rc, stdout)
    assert (verdict.succeeded, verdict.wrote, verdict.restarted) == (succeeded, wrote, restarted), case
    assert verdict.owes_restart(True) == owes, case
    assert not verdict.owes_restart(False), case
    assert verdict.reason() == reason, case


def test_run_verdict_keeps_the_init_scripts_output_apart():
    verdict = tool.RunVerdict(7, outcome() + "Stopping\nStarting\n")
    assert verdict.outcome["operation"] == "write"
    assert verdict.script_output == "Stopping\nStarting\n"


@pytest.mark.parametrize(
    "stdout, stderr, wrote, reason, expected",
    [
        ("", "EnableFIPS: warning: bad\n", False, None, "/x/EnableFIPS failed with status 255: EnableFIPS: warning: bad"),
        ("Agent Restart Failed\n", "", True, None,
         "/x/EnableFIPS failed with status 255 after writing the policy: Agent Restart Failed"),
        ("", "", False, None, "/x/EnableFIPS failed with status 255"),
        ("script said\n", "Restarting\n", True, "the script failed",
         "/x/EnableFIPS failed with status 255 after writing the policy (the script failed): Restarting\nscript said"),
        ("", "", False, "not-root", "/x/EnableFIPS failed with status 255 (not-root)"),
    ],
)
def test_failure_message(stdout, stderr, wrote, reason, expected):
    assert tool.failure_message(["/x/EnableFIPS", "--check"], 255, stdout, stderr, wrote, reason) == expected


def test_tool_warnings_are_its_prefixed_lines():
    stderr = "FIPS Mode has Successfully been Enabled\nEnableFIPS: the VPN agent is not installed\nEnableFIPSx: no\n"
    assert tool.tool_warnings(stderr) == ["EnableFIPS: the VPN agent is not installed"]


@pytest.mark.skipif(os.geteuid() != 0, reason="the modules trust a state directory only when root owns it; run as root")
def test_restart_marker_lifecycle(tmp_path):
    state_dir = str(tmp_path / "state" / "enablefips")
    assert not tool.restart_owed(state_dir)
    tool.clear_restart_owed(state_dir)  # Nothing owed: nothing to remove, no error.

    tool.record_restart_owed(state_dir, "Permission denied", ["E", "--yes"])
    assert tool.restart_owed(state_dir)
    with open(tool.marker_path(state_dir)) as marker:
        record = json.load(marker)
    assert record["reason"] == "Permission denied"
    assert record["cmd"] == ["E", "--yes"]
    # Only the marker: no temporary file is left beside it.
    assert sorted(p.name for p in (tmp_path / "state" / "enablefips").iterdir()) == [tool.RESTART_MARKER]

    tool.clear_restart_owed(state_dir)
    assert not tool.restart_owed(state_dir)


def test_record_restart_owed_fails_where_it_cannot_write(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    with pytest.raises(OSError):
        tool.record_restart_owed(str(blocker / "state"), "x", [])


@pytest.mark.skipif(os.geteuid() != 0, reason="the modules trust a state directory only when root owns it; run as root")
def test_marker_is_on_disk_before_it_counts(monkeypatch, tmp_path):
    """The marker's contents are synced before the rename makes it count,
    and the directory after it, so that a crash leaves the old state or the
    whole new one; its removal is synced too."""
    state_dir = str(tmp_path / "state")
    events = []
    sync, rename, unlink = os.fsync, os.rename, os.unlink

    def logged_sync(fd):
        events.append(("fsync", os.readlink("/proc/self/fd/%d" % fd)))
        sync(fd)

    monkeypatch.setattr(os, "fsync", logged_sync)
    monkeypatch.setattr(os, "rename", lambda a, b: (events.append(("rename", b)), rename(a, b)))
    monkeypatch.setattr(os, "unlink", lambda a: (events.append(("unlink", a)), unlink(a)))

    tool.record_restart_owed(state_dir, "x", [])
    tool.clear_restart_owed(state_dir)

    marker = tool.marker_path(state_dir)
    assert [kind for kind, _ in events] == ["fsync", "rename", "fsync", "unlink", "fsync"], events
    assert os.path.dirname(events[0][1]) == state_dir and events[0][1] != marker, events
    assert events[1:] == [("rename", marker), ("fsync", state_dir), ("unlink", marker), ("fsync", state_dir)], events
