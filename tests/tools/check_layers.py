#!/usr/bin/env python3
"""Fails when a source file of src/ includes a header of a folder above its own.

The folders are layers, lowest first; docs/architecture.md explains the order. A folder
may include its own headers and those of any lower layer; folders that share a layer
(smtp, pop3 and imap, mime/compose and mime/decode) never include each other, and the MIME
folders never include the socket layer or the connection (net, wire).
    check_layers.py SRC_DIR
"""
import re
import sys

from sources import report, sources

LAYERS = [
    ["platform"],
    ["codec"],
    ["config"],
    ["log"],
    ["net"],
    ["wire"],
    ["mime/compose", "mime/decode"],
    ["engine"],
    ["smtp", "pop3", "imap"],
    ["api"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
# Lower folders a layer still never includes: the MIME code works on lines and files it is
# handed, never on the socket or its connection.
NEVER = {"mime/compose": {"net", "wire"}, "mime/decode": {"net", "wire"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The layer folder of a path relative to src/, or None."""
    for folder in sorted(RANK, key=len, reverse=True):
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def main(src):
    problems = []
    for source in sources(src):
        own = folder_of(source.path)
        if own is None:
            problems.append(f"{source.path}: not in any layer folder")
            continue
        # An include in a comment is none; the code has the quoted name blanked out.
        for number, (line, code) in enumerate(zip(source.text.split("\n"), source.code.split("\n")), 1):
            match = INCLUDE.match(line)
            if not match or not code.lstrip().startswith("#") or match.group(1) == "zem.h":
                continue
            target = folder_of(match.group(1))
            if target is None:
                problems.append(f"{source.path}:{number}: includes {match.group(1)}, which is in no layer")
            elif target != own and RANK[target] >= RANK[own]:
                problems.append(f"{source.path}:{number}: {own} includes {match.group(1)} ({target} is not below it)")
            elif target in NEVER.get(own, ()):
                problems.append(f"{source.path}:{number}: {own} includes {match.group(1)} ({own} never uses {target})")
    return report(problems, f"layers: {len(problems)} include(s) against the order")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
