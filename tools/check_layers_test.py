#!/usr/bin/env python3
"""The layer check run on small trees of folders: a tree that keeps the order passes, and each
probe, the tree with one fault added, fails naming it."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent / "check_layers.py"
# From the floor up; each folder may reach those below it, as the build's table says.
FOLDERS = ["desktop", "lookup", "display", "platform"]
REACH = {
    "desktop": ["desktop"],
    "lookup": ["lookup", "desktop"],
    "display": ["display", "lookup", "desktop"],
    "platform": ["platform", "desktop"],
}
# A tree that keeps the order: includes of its own folder and those below in every form, and
# each desktop library used by the folder allowed it.
SOUND_FILES = {
    "desktop/ports.hpp": "#pragma once\n",
    "lookup/client.cpp": '#include <curl/curl.h>\n#include "desktop/ports.hpp"\n',
    "display/engine.hpp": "#pragma once\n",
    "display/engine.cpp": ('#include "engine.hpp"\n#include <display/engine.hpp>\n'
                           '#include "../desktop/ports.hpp"\n#include <lookup/client.hpp>\n'
                           "#include <sys/types.h>\n"),
    "platform/x.cpp": "#include <X11/Xlib.h>\n#include <gtk/gtk.h>\n#include <pulse/simple.h>\n",
}
# What each folder's library calls and defines, as C.
SOUND_OBJECTS = {
    "desktop": "int desktop_ports(void) { return 1; }\n",
    "lookup": ("extern void* curl_easy_init(void); extern int desktop_ports(void);\n"
               "void* lookup_fetch(void) { return desktop_ports() ? curl_easy_init() : 0; }\n"),
    "display": ("extern void* lookup_fetch(void);\n"
                "void* display_show(void) { return lookup_fetch(); }\n"),
    "platform": ("extern void* XOpenDisplay(const char*); extern int pa_simple_new(void);\n"
                 "void* platform_open(void) { return pa_simple_new() ? XOpenDisplay(0) : 0; }\n"),
}


LIBRARIES = tempfile.TemporaryDirectory()
BUILT = {}


def library_of(text):
    """A static library of the C `text`, built once for every probe that uses it."""
    if text not in BUILT:
        base = Path(LIBRARIES.name) / str(len(BUILT))
        base.with_suffix(".c").write_text(text)
        subprocess.run(["cc", "-c", str(base.with_suffix(".c")), "-o", str(base.with_suffix(".o"))],
                       check=True)
        subprocess.run(["ar", "rcs", str(base.with_suffix(".a")), str(base.with_suffix(".o"))],
                       check=True)
        BUILT[text] = base.with_suffix(".a")
    return BUILT[text]


def build_tree(work, files, objects):
    root = work / "src"
    table = []
    for folder in FOLDERS:
        (root / folder).mkdir(parents=True, exist_ok=True)
        table.append(" ".join([folder, str(library_of(objects[folder])), *REACH[folder]]))
    for name, text in files.items():
        (root / name).write_text(text)
    (work / "layers.txt").write_text("\n".join(table) + "\n")
    return root


def check(files, objects):
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        root = build_tree(work, files, objects)
        run = subprocess.run([sys.executable, str(CHECKER), str(work / "layers.txt"), str(root)],
                             capture_output=True, text=True)
        return run.returncode, run.stdout


class LayerCheck(unittest.TestCase):
    def test_a_tree_in_order_passes(self):
        code, out = check(SOUND_FILES, SOUND_OBJECTS)
        self.assertEqual(code, 0, out)

    def test_each_include_past_the_order_fails(self):
        probes = [
            # (file, line added, what the fault names)
            ("desktop/ports.hpp", '#include "display/engine.hpp"', "includes display/"),
            ("desktop/ports.hpp", "#include <display/engine.hpp>", "includes display/"),
            ("desktop/ports.hpp", '#include "../display/engine.hpp"', "includes display/"),
            ("desktop/ports.hpp", '  #  include   "display/engine.hpp"', "includes display/"),
            ("lookup/client.cpp", "#include <platform/shell.hpp>", "includes platform/"),
            ("platform/x.cpp", '#include "../display/engine.hpp"', "includes display/"),
            ("display/engine.cpp", "#include <X11/Xlib.h>", "X11/Xlib.h of X11"),
            ("display/engine.cpp", "#include <X11/extensions/XTest.h>", "of X11"),
            ("lookup/client.cpp", "#include <gtk/gtk.h>", "gtk/gtk.h of GTK"),
            ("display/engine.cpp", "#include <webkit2/webkit2.h>", "of WebKit"),
            ("desktop/ports.hpp", "#include <pulse/simple.h>", "of PulseAudio"),
            ("display/engine.cpp", "#include <espeak-ng/speak_lib.h>", "of espeak-ng"),
            ("platform/x.cpp", "#include <curl/curl.h>", "of libcurl, which only lookup/"),
        ]
        for file, line, fault in probes:
            with self.subTest(file=file, line=line):
                files = dict(SOUND_FILES)
                files[file] = files[file] + line + "\n"
                code, out = check(files, SOUND_OBJECTS)
                self.assertEqual(code, 1, out)
                self.assertIn(fault, out)
                self.assertIn(file, out)

    def test_each_call_past_the_order_fails(self):
        probes = [
            # (folder, C added to its library, what the fault names)
            ("display", "extern void* XOpenDisplay(const char*);\n"
             "void* display_open(void) { return XOpenDisplay(0); }\n",
             "display/ calls XOpenDisplay of X11"),
            ("lookup", "extern int gtk_init_check(void*, void*);\n"
             "int lookup_gtk(void) { return gtk_init_check(0, 0); }\n",
             "lookup/ calls gtk_init_check of GTK"),
            ("platform", "extern void* curl_easy_init(void);\n"
             "void* platform_fetch(void) { return curl_easy_init(); }\n",
             "platform/ calls curl_easy_init of libcurl"),
            ("lookup", "extern void* display_show(void);\n"
             "void* lookup_show(void) { return display_show(); }\n",
             "lookup/ calls display_show, defined in display/ above it"),
        ]
        for folder, code_added, fault in probes:
            with self.subTest(folder=folder, fault=fault):
                objects = dict(SOUND_OBJECTS)
                objects[folder] = objects[folder] + code_added
                code, out = check(SOUND_FILES, objects)
                self.assertEqual(code, 1, out)
                self.assertIn(fault, out)


if __name__ == "__main__":
    unittest.main()
