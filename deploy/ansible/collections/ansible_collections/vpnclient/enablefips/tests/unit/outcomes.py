# -*- coding: utf-8 -*-
# The objects that EnableFIPS prints with --format=json, as the unit tests'
# stand-ins for it print them.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

POLICY_FILE = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml"


def outcome_line(**keys):
    """An outcome object's line as a writing run prints it: a write that
    succeeded and handed over to the init script, with keys changed."""
    value = dict(schema_version=1, operation="write", path=POLICY_FILE, result="success", reason=None, written=True,
                 sha256_before=None, sha256="0" * 64, fips_mode="enabled", restart="handed-over",
                 init_script="/etc/init.d/halvorend")
    value.update(keys)
    return json.dumps(value) + "\n"


def status_object(**keys):
    """A status object as --status --format=json prints it: FIPS mode
    enabled, with keys changed."""
    value = {
        "schema_version": 1,
        "path": POLICY_FILE,
        "fips_mode": "enabled",
        "policies": [{"abbreviation": "fm", "element": "FipsMode", "value": "true"}],
        "servers": [],
        "error": None,
        "sha256": "1" * 64,
        "origin": "as written",
        "record": None,
        "previous_kept": True,
        "restart_owed": False,
        "state_directory": "/var/lib/enablefips",
    }
    value.update(keys)
    return value
