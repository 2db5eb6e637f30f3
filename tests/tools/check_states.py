#!/usr/bin/env python3
"""Fails when the states break their rules: every state constant (the engine's of
engine/states.h, each protocol's of its folder's state_numbers.h: any header that defines
one) has one row of the state table (api/state_table.cpp) under its own name, and the
table no row for an unknown constant; `SetState` is the only writer of the next state; and no state is
named by its number in the code (an argument that takes a state, a comparison with one).
    check_states.py SRC_DIR
"""
import re
import sys

from sources import arguments, report, sources

# Constants of states.h that are markers, not states with a function.
NOT_STATES = {"ST_FINISHED", "ST_BETWEEN_STEPS", "ST_NO_STEP_YET"}
STATE_NAME = re.compile(r"(?:\w*[sS]tate|afterConnect|tlsResume)$")
DECLARATION = re.compile(r"\b(\w+)\s*\(([^;{}()]*)\)\s*(?:;|\{|const)")
NUMBER = r"-?\d+"


def state_positions(files):
    """Function name -> the argument positions that take a state, from their declarations."""
    positions = {}
    for source in files:
        for match in DECLARATION.finditer(source.code):
            params = [p.strip() for p in match.group(2).split(",")]
            for index, param in enumerate(params):
                words = re.findall(r"\w+", param.split("=")[0])
                if len(words) >= 2 and words[-2] == "int32_t" and STATE_NAME.search(words[-1]):
                    positions.setdefault(match.group(1), set()).add(index)
    return positions


def main(src):
    files = list(sources(src))
    by_path = {source.path: source for source in files}
    problems = []
    states = by_path.get("engine/states.h")
    table = by_path.get("api/state_table.cpp")
    if states is None or table is None:
        return report([f"{src}: engine/states.h or api/state_table.cpp missing"], "states: no table")
    # Where each state constant is defined: engine/states.h first, then the other headers.
    defined = {}
    for source in [states] + [f for f in files if f.path.endswith(".h") and f is not states]:
        for name in re.findall(r"constexpr\s+int32_t\s+(ST_\w+)\s*=", source.code):
            if name not in NOT_STATES:
                defined.setdefault(name, source.path)
    constants = set(defined)
    homes = ", ".join(sorted(set(defined.values()) | {states.path}))
    rows = {}
    for match in re.finditer(r"\{\s*(ST_\w+)\s*,\s*\"", table.code):
        name = table.text[match.end():table.text.find('"', match.end())]
        if match.group(1) in rows:
            problems.append(f"{table.path}:{table.line_of(match.start())}: a second row for {match.group(1)}")
        rows[match.group(1)] = name
        if match.group(1) not in constants:
            problems.append(f"{table.path}:{table.line_of(match.start())}: a row for {match.group(1)}, "
                            f"which is no state of {homes}")
        elif name != match.group(1)[3:]:
            problems.append(f"{table.path}:{table.line_of(match.start())}: {match.group(1)} named \"{name}\"")
    for constant in sorted(constants - set(rows)):
        problems.append(f"{defined[constant]}: {constant} has no row in {table.path}")

    positions = state_positions(files)
    calls = re.compile(r"\b(" + "|".join(sorted(positions)) + r")\s*\(") if positions else None
    for source in files:
        code = source.code
        for match in re.finditer(r"\bnextState\s*(?:[-+*/|&^]?=(?!=)|\+\+|--)|(?:\+\+|--)\s*\w+(?:\.|->)driver\.nextState", code):
            if source.path != "engine/driver.cpp" or not re.search(
                    r"void\s+SetState\s*\([^)]*\)\s*\{[^}]*$", code[:match.start()]):
                problems.append(f"{source.path}:{source.line_of(match.start())}: nextState written outside SetState")
        for match in re.finditer(r"\b\w*(?:[sS]tate)\b\s*(?:==|!=|=(?!=)|<=|>=|<|>)\s*(" + NUMBER + r")\b", code):
            if match.group(1) not in ("0", "-1", "-2"):
                problems.append(f"{source.path}:{source.line_of(match.start())}: state number {match.group(1)} "
                                f"in the code (name its constant)")
        if calls is None:
            continue
        for match in calls.finditer(code):
            for index, (arg, offset) in enumerate(arguments(code, match.end() - 1)):
                if index in positions[match.group(1)] and re.fullmatch(r"\s*" + NUMBER + r"\s*", arg):
                    lead = len(arg) - len(arg.lstrip())
                    problems.append(f"{source.path}:{source.line_of(offset + lead)}: {match.group(1)} given state "
                                    f"number {arg.strip()} (name its constant)")
    return report(problems, f"states: {len(problems)} problem(s) with the states")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
