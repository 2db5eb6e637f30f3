#!/usr/bin/env python3
"""Fails when a part of the channel record is written from outside its owner's folder.

Every part of `Channel` (src/engine/channel.h) has one owner folder; the exports in api/
may also fill a job's part before its first step (the request they were given). A write
is an assignment, an increment or the destination of a bounded copy or format.
    check_owners.py SRC_DIR
"""
import os
import re
import sys

OWNERS = {
    "log": {"log"},
    "options": {"api"},
    "conn": {"wire"},
    "driver": {"engine"},
    "counters": {"engine"},
    "request": {"pop3", "api"},
    "send": {"smtp", "api"},
    "download": {"mime/decode", "api"},
}
PART = r"\b\w+(?:\(\))?(?:\.|->)(" + "|".join(OWNERS) + r")\.(\w+)"
ASSIGNMENT = re.compile(PART + r"(?:\[[^\]]*\])?\s*(?:[-+*/|&^]?=(?!=)|\+\+|--)")
INCREMENT = re.compile(r"(?:\+\+|--)\s*" + PART)
DESTINATION = re.compile(
    r"\b(?:CopyString|AppendString|FormatLine|FormatLineV|JoinPath|memcpy|memset|ZeroMemory)\(\s*&?" + PART)


def folder_of(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "mime" else parts[0]


def main(src):
    problems = []
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            own = folder_of(path)
            with open(os.path.join(root, name), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    code = line.split("//", 1)[0]
                    for pattern in (ASSIGNMENT, INCREMENT, DESTINATION):
                        for match in pattern.finditer(code):
                            part, field = match.group(1), match.group(2)
                            if own not in OWNERS[part]:
                                problems.append(f"{path}:{number}: {own} writes {part}.{field} "
                                                f"(owner: {', '.join(sorted(OWNERS[part]))})")
    for problem in problems:
        print(problem)
    print(f"owners: {len(problems)} write(s) from outside a part's owner")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
