#!/usr/bin/env python3
"""Keeps the folders a stack: a folder includes only folders below it.

The order is the block between "<!-- layers -->" and "<!-- /layers -->" in
docs/architecture.md: one layer a line, the top first; folders on one line
are peers and may not include each other. A folder may include its own
headers and those of the folders on lower lines. Folders of the tree that the
block does not name (sim/, tools/, tests/) are not part of the program: no
folder of the program may include them.

  check-layers.py [--root DIR] [--order FILE]

Exit status 0 when every include keeps the order, 1 when one does not (one
line "path:line: folder includes folder/header.h, which is not below it" for
each), 2 when the order cannot be read.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".h", ".c")
# Folders of the tree that hold no code of the program.
OUTSIDE = ("sim", "tools", "tests")


def read_order(path):
    """The layers, top first, each a list of folder names."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"<!-- layers -->(.*?)<!-- /layers -->", text, re.S)
    if not match:
        raise ValueError("%s has no <!-- layers --> block" % path)
    layers = []
    for line in match.group(1).splitlines():
        line = line.split("#", 1)[0].strip()
        if not line or line.startswith("```"):
            continue
        layers.append(line.split())
    if not layers:
        raise ValueError("%s: the layers block is empty" % path)
    return layers


def folder_of(path, folders):
    """The longest named folder that path lies in (dfu/engine before dfu)."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def check(root, layers):
    level = {}
    for depth, line in enumerate(layers):
        for folder in line:
            level[folder] = depth
    folders = list(level)
    findings = []
    for folder in folders:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            findings.append("%s: named in the layers but not in the tree" % folder)
            continue
        for dirpath, _dirs, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                if folder_of(os.path.dirname(rel), folders) != folder:
                    continue  # a deeper named folder checks its own files
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        match = INCLUDE.match(text)
                        if not match or "/" not in match.group(1):
                            continue
                        header = match.group(1)
                        top = header.split("/", 1)[0]
                        target = folder_of(os.path.dirname(header), folders)
                        if target is None:
                            if top in OUTSIDE:
                                findings.append("%s:%d: %s includes %s, which is not part of "
                                                "the program" % (rel, number, folder, header))
                            continue
                        if target == folder or level[target] > level[folder]:
                            continue
                        findings.append("%s:%d: %s includes %s, which is not below it"
                                        % (rel, number, folder, header))
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--order", help="file with the layers block "
                                        "(default: ROOT/docs/architecture.md)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    try:
        layers = read_order(args.order or os.path.join(root, "docs", "architecture.md"))
    except (OSError, ValueError) as error:
        print("check-layers: %s" % error, file=sys.stderr)
        return 2
    findings = check(root, layers)
    for line in findings:
        print(line)
    if findings:
        print("check-layers: %d include(s) against the order" % len(findings), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
