# -*- coding: utf-8 -*-
# The pure functions the modules share: the arguments handed to EnableFIPS,
# the commands built from them, and how the tool's answers are read.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

import pytest

from ansible_collections.vpnclient.enablefips.plugins.module_utils import tool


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
        (lambda: tool.write_command("E", ["bd=true"], True), ["E", "--strict", "--yes", "--", "bd=true"]),
        (lambda: tool.write_command("E", [], False), ["E", "--strict", "--yes", "--no-restart", "--"]),
        (lambda: tool.status_command("E"), ["E", "--status", "--format=json"]),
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


@pytest.mark.parametrize("text", ["", "FIPS mode: enabled\n", "[]", '{"path": "/x"}', "{"])
def test_parse_status_refuses_what_is_not_a_status(text):
    with pytest.raises(ValueError):
        tool.parse_status(text)


@pytest.mark.parametrize(
    "rc, stderr, reason",
    [
        (
            255,
            "EnableFIPS: error: execv returned -1\n"
            "EnableFIPS: error: the policy was written, but the VPN agent was not restarted: Permission denied\n",
            "Permission denied",
        ),
        (255, "EnableFIPS: error: the policy was written, but the VPN agent was not restarted: Exec format error", "Exec format error"),
        # Another failure of the tool's own, before anything was written.
        (255, "EnableFIPS: warning: ignoring undefined abbreviation bogus\n", None),
        # The init script's status: the tool's message cannot be there.
        (7, "the policy was written, but the VPN agent was not restarted: x\n", None),
        (0, "", None),
    ],
)
def test_restart_failure(rc, stderr, reason):
    assert tool.restart_failure(rc, stderr) == reason


@pytest.mark.parametrize(
    "stdout, stderr, wrote, expected",
    [
        ("", "EnableFIPS: warning: bad\n", False, "/x/EnableFIPS failed with status 255: EnableFIPS: warning: bad"),
        ("Agent Restart Failed\n", "", True, "/x/EnableFIPS failed with status 255 after writing the policy: Agent Restart Failed"),
        ("", "", False, "/x/EnableFIPS failed with status 255"),
    ],
)
def test_failure_message(stdout, stderr, wrote, expected):
    assert tool.failure_message(["/x/EnableFIPS", "--check"], 255, stdout, stderr, wrote) == expected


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
