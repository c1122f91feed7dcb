# -*- coding: utf-8 -*-
# The options and requirements that the collection's modules share, in one
# place: where the program is and where the tool keeps its state.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  executable:
    description:
      - Path of the C(EnableFIPS) program on the managed machine, or of a
        program that stands in for it. Without it the module looks for
        C(EnableFIPS) on the search path and in the C(sbin) directories.
    type: path
  state_dir:
    description:
      - Directory on the managed machine where an agent restart that is
        still owed is recorded (a marker file C(restart-owed)).
      - Without it, the directory that C(EnableFIPS --status --format=json)
        names as C(state_directory), where the tool keeps its own state,
        the same directory the tool reports C(restart_owed) from. Set it
        only to keep the marker elsewhere (tests, a machine image).
      - Created when first needed, owned by root with mode C(0700). The task
        fails before anything runs when the directory is a symbolic link, is
        not owned by root, or can be written by others than root, since
        whoever writes there can forge or remove the record.
    type: path
requirements:
  - The C(enablefips) package on the managed machine (the C(EnableFIPS) program).
"""
