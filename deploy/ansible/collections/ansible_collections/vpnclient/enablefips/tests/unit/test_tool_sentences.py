# -*- coding: utf-8 -*-
# The collection decides from EnableFIPS's exit statuses and JSON objects
# only, never from the sentences it prints for people, which may be reworded
# or translated. None of them may appear in the collection's code, role or
# integration targets (these unit tests excepted: their stand-in for the tool
# prints them to show that they change nothing).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

import pytest

COLLECTION = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
UNIT_TESTS = os.path.join(COLLECTION, "tests", "unit")
# The tool's sources, when the collection is in the project's tree.
TOOL_SOURCES = os.path.join(COLLECTION, *[os.pardir] * 6 + ["vpn", "tools", "EnableFIPS"])

# What the tool prints about a writing run's outcome, as its sources spell it.
SENTENCES = [
    "the policy was written",
    "FIPS Mode has",
    "Restarting the VPN Agent",
    "Agent Restart Failed",
    "Sorry, you do not have",
    "Local policies have already",
    "the VPN agent was not restarted",
    "the VPN agent is not installed",
    "Could not locate the agent init path",
    "An Error Occurred While",
]


def collection_files():
    for folder, dirs, files in os.walk(COLLECTION):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) != UNIT_TESTS and d not in ("output", "__pycache__")]
        for name in files:
            if name.endswith((".py", ".yml", ".yaml")):
                yield os.path.join(folder, name)


def test_no_sentence_of_the_tool_is_in_the_collection():
    found = []
    for path in collection_files():
        with open(path) as f:
            text = f.read()
        found += ["%s: %r" % (os.path.relpath(path, COLLECTION), s) for s in SENTENCES if s.lower() in text.lower()]
    assert found == []


@pytest.mark.skipif(not os.path.isdir(TOOL_SOURCES), reason="the tool's sources are not beside the collection")
def test_the_sentences_are_the_tools():
    sources = ""
    for name in sorted(os.listdir(TOOL_SOURCES)):
        if name.endswith(".cpp") and not name.endswith("_test.cpp"):
            with open(os.path.join(TOOL_SOURCES, name)) as f:
                sources += f.read()
    assert [s for s in SENTENCES if s not in sources] == []
