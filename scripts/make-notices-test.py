#!/usr/bin/env python3
"""Tests how scripts/make-notices.py reads the licences a copyright text names:
in its fields and in its prose, each to its text in /usr/share/common-licenses,
and a name without such a text fails the build."""
import importlib.util
import sys
from pathlib import Path

spec = importlib.util.spec_from_file_location("make_notices", Path(__file__).with_name("make-notices.py"))
notices = importlib.util.module_from_spec(spec)
spec.loader.exec_module(notices)

# (what it shows, copyright text, the texts it names, or the start of the build's failure)
CASES = [
    ("fields", "License: GPL-2+ and LGPL-2.1\n", {"GPL-2", "LGPL-2.1"}),
    ("a licence named only in prose",
     "License for redistribution is by either the Artistic License or\nthe GNU General Public License (v1).\n",
     {"Artistic", "GPL-1"}),
    ("a version further on in the name's sentence",
     "under the terms of the GNU Free Documentation License, Version 1.3 or\nany later version.\n", {"GFDL-1.3"}),
    ("a version past the sentence's end is another's",
     "See the GNU General Public License. Version 2 of the library is faster.\n", {"GPL-3"}),
    ("a name without a version means the version named beside it",
     "the GNU General Public License; either version 2 of the License. See the GNU General Public License.\n",
     {"GPL-2"}),
    ("an abbreviated version", "Mozilla Public License, v. 2.0.\n", {"MPL-2.0"}),
    ("a family with one text", "the CC0 Public Domain Dedication\n", {"CC0-1.0"}),
    ("words that are no licence", "artistic freedom, GNU tools\n", set()),
    ("a licence without its text", "the GNU Affero General Public License, version 3\n",
     "make-notices: a names AGPL 3, and"),
    ("a version without its text", "either the Artistic License 2.0 or\n", "make-notices: a names Artistic 2.0, and"),
]

failures = 0
for name, text, expected in CASES:
    try:
        got = notices.prose_licences(text, "a")
    except SystemExit as exit:
        got = str(exit)
    ok = got.startswith(expected) if isinstance(expected, str) and isinstance(got, str) else got == expected
    if not ok:
        failures += 1
        print(f"FAIL: {name}: {got!r}, expected {expected!r}")
print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
sys.exit(1 if failures else 0)
