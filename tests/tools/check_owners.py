#!/usr/bin/env python3
"""Fails when a part of the channel record is written from outside its owner's folder.

Every part of `Channel` (src/engine/channel.h) has one owner folder; the exports in api/
may also fill a job's part before its first step (the request they were given). A write
is an assignment, an increment or the destination of a bounded copy or format, through
the record (`channel.conn.response[0] = 0`, `ChannelAt(i)->send.rcptCount++`, members of
members too) or through a reference or pointer to a part or one of its records
(`Connection &conn = channel.conn; conn.replyCode = 0`), or a member handed to a function
of another folder whose parameter may write it (`FormatDateHeader(channel.log.line, n)`:
the log line is the log's, not a scratch buffer). Comments and literals are no code.
    check_owners.py SRC_DIR
"""
import re
import sys

from sources import arguments, report, sources

OWNERS = {
    "log": {"log"},
    "options": {"api"},
    "conn": {"wire"},
    "driver": {"engine"},
    "counters": {"engine"},
    "request": {"pop3", "api"},
    "pop3": {"pop3", "api"},
    "commandText": {"api"},
    "send": {"smtp", "api"},
    "download": {"mime/decode", "api"},
    "imap": {"imap", "api"},
    "imapRequest": {"imap", "api"},
}
# The types of the parts, and of the records within them, by the part they belong to.
PART_TYPES = {
    "LogSink": "log",
    "Options": "options",
    "Connection": "conn",
    "Capabilities": "conn",
    "DriverState": "driver",
    "Counters": "counters",
    "Request": "request",
    "Pop3Session": "pop3",
    "Pop3Capabilities": "pop3",
    "SendJob": "send",
    "Download": "download",
    "PartHeader": "download",
    "ImapSession": "imap",
    "ImapRequest": "imapRequest",
}
# The members after the part: `.field`, `->field`, `[index]`, any number of them.
CHAIN = r"((?:\s*(?:\.|->)\s*\w+|\s*\[[^\];]*\])+)"
WRITE = r"\s*(?:<<=|>>=|[-+*/%|&^]?=(?!=)|\+\+|--)"
COPIES = r"\b(?:CopyString|AppendString|FormatLine|FormatLineV|JoinPath|memcpy|memmove|memset|ZeroMemory|WipeMemory)\s*\(\s*&?\s*"
# A part reached through the record: `x.part`, `x->part`, `f(...)->part`.
THROUGH_RECORD = r"\b\w+(?:\([^();]*\))?\s*(?:\.|->)\s*(" + "|".join(OWNERS) + r")\b"
# A writable reference or pointer to a part type: a parameter or a local.
ALIAS = re.compile(r"(?<!const )\b(" + "|".join(PART_TYPES) + r")\s*[&*]\s*(\w+)")
DECLARATION = re.compile(r"\b(\w+)\s*\(([^;{}()]*)\)\s*(?:;|\{|const|__attribute__)")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch"}
# An argument that is a part or a member of one: `channel.log.line`, `&c->conn`.
PART_ARGUMENT = re.compile(r"\s*&?\s*" + THROUGH_RECORD + r"((?:\s*(?:\.|->)\s*\w+|\s*\[[^\];]*\])*)\s*")


def folder_of(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "mime" else parts[0]


def field_of(chain):
    return re.sub(r"\s+", "", chain).lstrip(".->").split("[")[0].replace("->", ".")


def writable_parameters(files):
    """Function name -> (the folders that declare it, the positions of its parameters
    that are writable pointers or references)."""
    found = {}
    for source in files:
        for match in DECLARATION.finditer(source.code):
            if match.group(1) in KEYWORDS:
                continue
            params = [p.strip() for p in match.group(2).split(",")]
            writable = {index for index, param in enumerate(params)
                        if re.search(r"[*&]", param.split("=")[0]) and not re.match(r"const\b", param)}
            folders, positions = found.setdefault(match.group(1), (set(), set()))
            folders.add(folder_of(source.path))
            positions.update(writable)
    return found


def main(src):
    problems = []
    files = list(sources(src))
    functions = writable_parameters(files)
    calls = re.compile(r"(?<![\w.>:])(" + "|".join(sorted(functions)) + r")\s*\(")
    for source in files:
        own = folder_of(source.path)
        code = source.code
        found = {}

        def note(offset, part, chain):
            if own in OWNERS[part]:
                return
            line = source.line_of(offset)
            field = field_of(chain)
            found[(line, part, field)] = (f"{source.path}:{line}: {own} writes {part}.{field} "
                                          f"(owner: {', '.join(sorted(OWNERS[part]))})")

        for match in re.finditer(THROUGH_RECORD + CHAIN + WRITE, code):
            note(match.start(), match.group(1), match.group(2))
        for match in re.finditer(r"(?:\+\+|--)\s*" + THROUGH_RECORD + CHAIN, code):
            note(match.start(), match.group(1), match.group(2))
        for match in re.finditer(COPIES + THROUGH_RECORD + CHAIN, code):
            note(match.start(), match.group(1), match.group(2))
        # A member of a part handed to a function that may write it: only a function of
        # the part's owner may be given it. (A whole part may be handed on: what the
        # function does with it is checked in its own file, through its parameter.)
        for match in calls.finditer(code):
            folders, positions = functions[match.group(1)]
            for index, (arg, offset) in enumerate(arguments(code, match.end() - 1)):
                given = PART_ARGUMENT.fullmatch(arg)
                if index not in positions or given is None or not given.group(2):
                    continue
                if folders & OWNERS[given.group(1)]:
                    continue
                lead = len(arg) - len(arg.lstrip())
                note(offset + lead, given.group(1), given.group(2))
        aliases = {}
        for match in ALIAS.finditer(code):
            aliases[match.group(2)] = PART_TYPES[match.group(1)]
        if aliases:
            names = r"\b(" + "|".join(sorted(aliases)) + r")"
            member = r"(?<![\w.>])" + names + CHAIN
            for pattern in (member + WRITE, r"(?:\+\+|--)\s*" + member, COPIES + member):
                for match in re.finditer(pattern, code):
                    part = aliases[match.group(1)]
                    note(match.start(), part, match.group(2))
        problems.extend(found[key] for key in sorted(found))
    return report(problems, f"owners: {len(problems)} write(s) from outside a part's owner")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
