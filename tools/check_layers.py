#!/usr/bin/env python3
"""Checks the program's folders against their order: no file includes a folder above its own, in
any form the compiler reads ("core/x.hpp", <core/x.hpp>, "../core/x.hpp"), no folder includes
or calls a desktop library that only another folder may use, and no folder's library leaves open
a symbol that only a folder above it defines.

Arguments: the layer table the build writes (one line per folder: its name, its library and
the folders it may reach, its own first) and the source root (app/src)."""

import os
import re
import subprocess
import sys
from pathlib import Path

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
# Strong definitions only: an inline function or a template instance (W, V, u) is emitted by
# every library that uses it.
STRONG = set("TDBR")

# The desktop's libraries, each used by the folders named: its headers' folders (or names) and
# the prefix of its C functions.
GUI = ("platform",)
SYSTEM_LIBRARIES = [
    ("X11", GUI, ("X11/",), re.compile(r"X[A-Za-z]")),
    ("GTK", GUI, ("gtk/", "gdk/", "gdk-pixbuf/"), re.compile(r"(gtk|gdk)_")),
    ("GLib", GUI, ("glib.h", "glib/", "glib-object.h", "gobject/", "gio/"),
     re.compile(r"g_[a-z]")),
    ("WebKit", GUI, ("webkit2/", "webkit/", "jsc/"), re.compile(r"(webkit|jsc)_")),
    ("the indicator", GUI, ("libayatana-appindicator/",), re.compile(r"app_indicator_")),
    ("PulseAudio", GUI, ("pulse/",), re.compile(r"pa_")),
    ("espeak-ng", GUI, ("espeak-ng/",), re.compile(r"espeak_")),
    ("libcurl", ("lookup",), ("curl/",), re.compile(r"curl_")),
]


def read_layers(path):
    layers = {}
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if fields:
            layers[fields[0]] = (fields[1], set(fields[2:]))
    return layers


def included_path(source, root, bracket, target):
    """The file an include names, as the compiler looks for it: a quoted name beside the file
    first, then (either form) in the source root, which is on the include path."""
    if bracket == '"':
        beside = Path(os.path.normpath(source.parent / target))
        if beside.exists():
            return beside
    return Path(os.path.normpath(root / target))


def folder_in(root, path):
    try:
        parts = path.relative_to(root).parts
    except ValueError:
        return None
    return parts[0] if len(parts) > 1 else None


def system_library(target):
    for name, folders, headers, _ in SYSTEM_LIBRARIES:
        if any(target.startswith(h) if h.endswith("/") else target == h for h in headers):
            return name, folders
    return None


def include_faults(layers, root):
    faults = []
    for folder, (_, reach) in layers.items():
        for source in sorted((root / folder).glob("*.[ch]pp")):
            text = source.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                bracket, target = match.group(1), match.group(2).strip()
                where = f"{source.relative_to(root)}:{text.count(chr(10), 0, match.start()) + 1}"
                included = folder_in(root, included_path(source, root, bracket, target))
                if included in layers:
                    if included not in reach:
                        faults.append(f"{where}: includes {included}/, which stands above "
                                      f"{folder}/")
                    continue
                library = system_library(target)
                if library is not None and folder not in library[1]:
                    faults.append(f"{where}: includes {target} of {library[0]}, which only "
                                  f"{', '.join(f + '/' for f in library[1])} may use")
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
            if owner is not None:
                if owner not in reach:
                    faults.append(f"{folder}/ calls {demangle(name)}, defined in {owner}/ above it")
                continue
            for system, folders, _, functions in SYSTEM_LIBRARIES:
                if folder not in folders and functions.match(name):
                    faults.append(f"{folder}/ calls {name} of {system}, which only "
                                  f"{', '.join(f + '/' for f in folders)} may use")
    return faults


def main():
    layers = read_layers(sys.argv[1])
    root = Path(sys.argv[2]).resolve()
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
