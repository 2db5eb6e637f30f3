#!/usr/bin/env python3
"""Fails when a source file of src/ includes a header of a folder above its own.

The folders are layers, lowest first; docs/architecture.md explains the order. A folder
may include its own headers and those of any lower layer; folders that share a layer
(smtp and pop3, mime/compose and mime/decode) never include each other.
    check_layers.py SRC_DIR
"""
import os
import re
import sys

LAYERS = [
    ["platform"],
    ["codec"],
    ["config"],
    ["log"],
    ["net"],
    ["wire"],
    ["mime/compose", "mime/decode"],
    ["engine"],
    ["smtp", "pop3"],
    ["api"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The layer folder of a path relative to src/, or None."""
    for folder in sorted(RANK, key=len, reverse=True):
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def main(src):
    problems = []
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            own = folder_of(path)
            if own is None:
                problems.append(f"{path}: not in any layer folder")
                continue
            with open(os.path.join(root, name), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1) == "zem.h":
                        continue
                    target = folder_of(match.group(1))
                    if target is None:
                        problems.append(f"{path}:{number}: includes {match.group(1)}, which is in no layer")
                    elif target != own and RANK[target] >= RANK[own]:
                        problems.append(f"{path}:{number}: {own} includes {match.group(1)} ({target} is not below it)")
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} include(s) against the order")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
