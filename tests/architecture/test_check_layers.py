#!/usr/bin/env python3
"""Runs scripts/check-layers.py over small trees with known includes: a tree
that keeps its order passes, and each planted fault (an include of a folder
above, of a peer, of the simulator) is reported, with its file and line, and
nothing else is."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layers.py")

ORDER = """# Architecture
<!-- layers -->
```
app
dfu
dfu/engine   # below its parent folder
shell
hid serial   # peers
```
<!-- /layers -->
"""

CLEAN = {
    "app/main.cpp": '#include "dfu/panel.h"\n#include "shell/line.h"\n#include <QString>\n',
    "dfu/panel.cpp": '#include "dfu/panel.h"\n#include "dfu/engine/job.h"\n#include "yrversion.h"\n',
    "dfu/panel.h": "#pragma once\n",
    "dfu/engine/job.h": '#pragma once\n#include "hid/proxy.h"\n#include "serial/port.h"\n',
    "shell/line.h": '#pragma once\n#include "serial/port.h"\n',
    "hid/proxy.h": "#pragma once\n",
    "serial/port.h": "#pragma once\n",
    "sim/device.h": '#pragma once\n#include "app/main.h"\n',  # outside: anything goes
}

FAULTS = {
    "dfu/engine/job.cpp": ('#include "dfu/engine/job.h"\n#include "dfu/panel.h"\n',
                           "dfu/engine/job.cpp:2: dfu/engine includes dfu/panel.h"),
    "shell/line.cpp": ('// the line\n#include "app/main.h"\n',
                       "shell/line.cpp:2: shell includes app/main.h"),
    "hid/proxy.cpp": ('#include "serial/port.h"\n', "hid/proxy.cpp:1: hid includes serial/port.h"),
    "serial/port.cpp": ('#include "sim/device.h"\n',
                        "serial/port.cpp:1: serial includes sim/device.h, which is not part"),
}


def make_tree(root, files):
    os.makedirs(os.path.join(root, "docs"))
    with open(os.path.join(root, "docs", "architecture.md"), "w") as f:
        f.write(ORDER)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run(root):
    return subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as clean:
        make_tree(clean, CLEAN)
        result = run(clean)
        if result.returncode != 0 or result.stdout:
            failures.append("clean tree: status %d, output %r" % (result.returncode, result.stdout))
    with tempfile.TemporaryDirectory() as faulty:
        files = dict(CLEAN)
        files.update({path: text for path, (text, _) in FAULTS.items()})
        make_tree(faulty, files)
        result = run(faulty)
        lines = result.stdout.splitlines()
        if result.returncode != 1:
            failures.append("faulty tree: status %d, want 1" % result.returncode)
        for path, (_, want) in FAULTS.items():
            if not any(line.startswith(want) for line in lines):
                failures.append("not reported: %s (output %r)" % (want, lines))
        if len(lines) != len(FAULTS):
            failures.append("want %d findings, got %r" % (len(FAULTS), lines))
    with tempfile.TemporaryDirectory() as unordered:
        os.makedirs(os.path.join(unordered, "docs"))
        open(os.path.join(unordered, "docs", "architecture.md"), "w").write("no block\n")
        result = run(unordered)
        if result.returncode != 2:
            failures.append("no order block: status %d, want 2" % result.returncode)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
