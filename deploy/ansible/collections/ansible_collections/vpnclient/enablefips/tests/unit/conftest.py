# -*- coding: utf-8 -*-
# Lets pytest, run straight on this folder, import the collection by its
# full name from the tree it lives in (ansible-test units does that itself).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import sys

COLLECTIONS = os.path.abspath(os.path.join(os.path.dirname(__file__), *[os.pardir] * 5))
if COLLECTIONS not in sys.path:
    sys.path.insert(0, COLLECTIONS)
