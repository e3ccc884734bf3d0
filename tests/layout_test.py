#!/usr/bin/env python3
"""Checks that the rooms of src/ include one another only downwards, as the
README's Layout shows: driver -> report -> output -> platform, with header
beside them, used by report; and check (arcinspect-check) on header, output
and platform, never on report or driver.

    layout_test.py SOURCE_DIR
"""
import os
import re
import sys

# The rooms each room may include, besides itself.
MAY_INCLUDE = {
    "driver": {"report", "output", "platform"},
    "report": {"output", "platform", "header"},
    "check": {"header", "output", "platform"},
    "output": {"platform"},
    "platform": set(),
    "header": set(),
}

src = os.path.join(sys.argv[1], "src")
failures = []
rooms = sorted(os.listdir(src))
if set(rooms) != set(MAY_INCLUDE):
    failures.append("the rooms are %s, not %s" % (rooms, sorted(MAY_INCLUDE)))
for room in rooms:
    for name in sorted(os.listdir(os.path.join(src, room))):
        if not name.endswith((".h", ".cpp")):
            continue
        text = open(os.path.join(src, room, name), encoding="utf-8").read()
        for included in re.findall(r'^#include "([a-z_]+)/', text, re.M):
            if included != room and included not in MAY_INCLUDE.get(room, set()):
                failures.append("src/%s/%s includes %s/, which %s/ may not use" % (room, name, included, room))
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
