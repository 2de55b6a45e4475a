#!/usr/bin/env python3
"""Checks the program's folders against their order: no file includes a folder above its own,
and no folder's library leaves open a symbol that only a folder above it defines.

Arguments: the layer table the build writes (one line per folder: its name, its library and
the folders it may reach, its own first) and the source root (app/src)."""

import re
import subprocess
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
# Strong definitions only: an inline function or a template instance (W, V, u) is emitted by
# every library that uses it.
STRONG = set("TDBR")


def read_layers(path):
    layers = {}
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if fields:
            layers[fields[0]] = (fields[1], set(fields[2:]))
    return layers


def include_faults(layers, root):
    faults = []
    for folder, (_, reach) in layers.items():
        for source in sorted((root / folder).glob("*.[ch]pp")):
            text = source.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                included = match.group(1)
                if included in layers and included not in reach:
                    line = text.count("\n", 0, match.start()) + 1
                    faults.append(f"{source.relative_to(root)}:{line}: includes {included}/, "
                                  f"which stands above {folder}/")
    return faults


def symbols(library, *flags):
    out = subprocess.run(["nm", "-g", "--format=posix", *flags, library], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and not fields[0].endswith(":") and not line.endswith(":"):
            found[fields[0]] = fields[1]
    return found


def demangle(name):
    return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip()


def link_faults(layers):
    defined = {}
    for folder, (library, _) in layers.items():
        for name, kind in symbols(library, "--defined-only").items():
            if kind in STRONG:
                defined.setdefault(name, folder)
    faults = []
    for folder, (library, reach) in layers.items():
        for name in sorted(symbols(library, "--undefined-only")):
            owner = defined.get(name)
            if owner is not None and owner not in reach:
                faults.append(f"{folder}/ calls {demangle(name)}, defined in {owner}/ above it")
    return faults


def main():
    layers = read_layers(sys.argv[1])
    root = Path(sys.argv[2])
    missing = [f for f in layers if not (root / f).is_dir()]
    unlisted = sorted(p.name for p in root.iterdir() if p.is_dir() and p.name not in layers)
    faults = [f"{f}/ is in the layer table but not in {root}" for f in missing]
    faults += [f"{f}/ has no place in the layer table" for f in unlisted]
    faults += include_faults(layers, root)
    faults += link_faults(layers)
    for fault in faults:
        print(fault)
    print(f"{len(layers)} folders, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
