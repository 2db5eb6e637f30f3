"""What the checks of src/ share: the walk over its C++ files and their code without
comments or the text of literals (so a quoted "channel.conn.x = 1" or a commented-out
line is no finding), with the line of each offset."""
import bisect
import os


def code_of(text):
    """The text with comments and the insides of string and character literals blanked
    out; line breaks stay where they are, so offsets keep their lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Source:
    """One file of the tree: its path relative to the root, its text, its code."""

    def __init__(self, root, path):
        self.path = path
        with open(os.path.join(root, path), encoding="utf-8") as source:
            self.text = source.read()
        self.code = code_of(self.text)
        self._starts = [0] + [k + 1 for k, ch in enumerate(self.text) if ch == "\n"]

    def line_of(self, offset):
        return bisect.bisect_right(self._starts, offset)


def sources(root):
    """Every .h and .cpp file below root, in a fixed order."""
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield Source(root, os.path.relpath(os.path.join(folder, name), root))


def arguments(code, start):
    """The top-level arguments of the call whose '(' is at start, with their offsets."""
    depth, args, begin = 0, [], start + 1
    for k in range(start, len(code)):
        ch = code[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                args.append((code[begin:k], begin))
                return args
        elif ch == "," and depth == 1:
            args.append((code[begin:k], begin))
            begin = k + 1
    return args


def report(problems, what):
    for problem in problems:
        print(problem)
    print(f"{what}")
    return 1 if problems else 0
