#!/usr/bin/env python3
"""Fails when the engine or the connection layer knows a protocol by name: engine/ and
wire/ ask the connection's handler record (engine/handler.h) instead.

A protocol is a folder of src/ that defines a handler record (`const ProtocolHandler
kSmtpHandler{...}`); its name is the folder's, upper-cased (smtp: SMTP). In engine/ and
wire/ the code (comments and literals are none) must name
  - no state of a protocol: a state constant a protocol folder defines, nor one whose
    name carries a protocol's name (`ST_POP3_QUIT` put back into engine/states.h);
  - no handler record or reply form a protocol folder defines (`kSmtpHandler`);
  - no test of which protocol a connection speaks (`protocol == ...`);
and engine/ no code of a protocol (`ZEM_SMTP_ERROR`, `ZEM_POP3_ONLY`), but in a row of
the error text table (`{ZEM_SMTP_ERROR, "..."}`): the texts of every code of zem.h. (wire/
holds the reply readers of the protocols, whose results are their protocols' codes.)
    check_protocol_free.py SRC_DIR
"""
import re
import sys

from sources import report, sources

HANDLER = re.compile(r"\bProtocolHandler\s+(k\w+)\s*\{")
FORM = re.compile(r"\bReplyForm\s+(k\w+)\s*\{")
STATE = re.compile(r"constexpr\s+int32_t\s+(ST_\w+)\s*=")
PROTOCOL_TEST = re.compile(r"\bprotocol\s*[!=]=|[!=]=\s*(?:\w+\s*(?:\.|->)\s*)*protocol\b")
TABLE_ROW = re.compile(r"\{\s*ZEM_\w+\s*,\s*\"")
PROTOCOL_FREE = ("engine", "wire")


def top_folder(path):
    return path.split("/")[0]


def main(src):
    files = list(sources(src))
    protocols = sorted({top_folder(f.path) for f in files if HANDLER.search(f.code)} - set(PROTOCOL_FREE))
    if not protocols:
        return report([f"{src}: no protocol folder defines a handler record"], "protocols: none found")
    names = {}  # what a protocol folder defines -> the folder
    for source in files:
        folder = top_folder(source.path)
        if folder not in protocols:
            continue
        for pattern in (HANDLER, FORM) + ((STATE,) if source.path.endswith(".h") else ()):
            for match in pattern.finditer(source.code):
                names[match.group(1)] = folder
    upper = "|".join(re.escape(p.upper()) for p in protocols)
    own_state = re.compile(r"\bST_\w*(?:" + upper + r")\w*")
    code = re.compile(r"\bZEM_(?:" + upper + r")\w*")
    named = re.compile(r"\b(" + "|".join(sorted(names)) + r")\b") if names else None
    problems = []
    for source in files:
        folder = top_folder(source.path)
        if folder not in PROTOCOL_FREE:
            continue
        found = []
        if named is not None:
            for match in named.finditer(source.code):
                found.append((match.start(), f"names {match.group(1)}, which {names[match.group(1)]}/ defines"))
        for match in own_state.finditer(source.code):
            if match.group(0) not in names:
                found.append((match.start(), f"names {match.group(0)}, a state of a protocol"))
        for match in PROTOCOL_TEST.finditer(source.code):
            found.append((match.start(), "tests which protocol the connection speaks (ask its handler)"))
        if folder == "engine":
            rows = {source.line_of(m.start()) for m in TABLE_ROW.finditer(source.code)}
            for match in code.finditer(source.code):
                if source.line_of(match.start()) not in rows:
                    found.append((match.start(), f"names {match.group(0)}, a code of a protocol"))
        for offset, what in sorted(found):
            problems.append(f"{source.path}:{source.line_of(offset)}: {what}")
    return report(problems, f"protocols: {len(problems)} place(s) where engine/ or wire/ know a protocol")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
