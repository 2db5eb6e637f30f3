#!/usr/bin/env python3
"""Runs a check of src/ on a fixture tree that breaks it: the check must fail and list
exactly the findings of the fixture's expected.txt (no fewer, none it should not).
    check_fixture.py CHECK FIXTURE_DIR
"""
import os
import subprocess
import sys


def main(check, fixture):
    run = subprocess.run([sys.executable, check, fixture], capture_output=True, text=True)
    with open(os.path.join(fixture, "expected.txt"), encoding="utf-8") as expected_file:
        expected = expected_file.read()
    if run.returncode != 1 or run.stdout != expected:
        print(f"{os.path.basename(check)} on {fixture}: exit {run.returncode}, expected 1")
        print("--- expected\n" + expected + "--- got\n" + run.stdout + run.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
