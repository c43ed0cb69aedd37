#!/usr/bin/env python3
"""The layers of the sources, read from their #include lines: each folder includes only the
folders below it and the Qt modules its layer may use, and no unit (a .h with its .cpp) reaches
itself through the includes of others."""
import glob
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

# What each folder may include of ours, and whether it may use Qt beyond QtCore.
ALLOWED = {
    "catalog": ({"catalog"}, None),  # None: no Qt at all
    "shell": ({"catalog", "shell"}, "core"),
    "catalogue": ({"catalog", "shell", "catalogue"}, "core"),
    "widgets": ({"widgets"}, "any"),
    "dialogs": ({"catalog", "shell", "widgets", "dialogs"}, "any"),
    "commands": ({"catalog", "shell", "catalogue", "dialogs", "widgets", "commands"}, "any"),
    "desktop": ({"catalog", "shell", "catalogue", "widgets", "desktop"}, "any"),
    "views": ({"catalog", "shell", "catalogue", "dialogs", "widgets", "commands", "desktop", "views"}, "any"),
    "app": ({"catalog", "shell", "catalogue", "dialogs", "widgets", "commands", "desktop", "views", "app"}, "any"),
}

OURS = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)


def qt_core_headers():
    for d in glob.glob("/usr/include/*/qt6/QtCore") + glob.glob("/usr/include/qt6/QtCore"):
        return set(os.listdir(d))
    sys.exit("QtCore's headers were not found")


def main():
    core = qt_core_headers()
    faults = []
    graph = {}
    for folder, (ours, qt) in ALLOWED.items():
        for path in sorted(glob.glob(os.path.join(ROOT, folder, "*.[ch]*"))):
            if not path.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(path, ROOT)
            text = open(path, encoding="utf-8").read()
            unit = os.path.splitext(rel)[0]
            for inc in OURS.findall(text):
                top = inc.split("/")[0]
                if top not in ours:
                    faults.append(f"{rel}: includes {inc}, above its layer")
                target = os.path.splitext(inc)[0]
                if target != unit:
                    graph.setdefault(unit, set()).add(target)
            for inc in SYSTEM.findall(text):
                if not inc.startswith("Q") or "/" in inc:
                    continue
                if qt is None:
                    faults.append(f"{rel}: includes <{inc}>, but this layer has no Qt")
                elif qt == "core" and inc not in core:
                    faults.append(f"{rel}: includes <{inc}>, beyond QtCore")

    # Units that reach themselves through others.
    state = {}
    stack = []

    def visit(unit):
        state[unit] = 1
        stack.append(unit)
        for nxt in sorted(graph.get(unit, ())):
            if state.get(nxt) == 1:
                faults.append("include circle: " + " -> ".join(stack[stack.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[unit] = 2

    for unit in sorted(graph):
        if unit not in state:
            visit(unit)

    for f in faults:
        print(f)
    print(f"{len(graph)} units read, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
