#!/usr/bin/env python3
"""tools/check-layers against small trees of its own: each row builds a tree of a few libraries
(CMake, ninja, the host compiler), with one fault planted or none, and checks that the gate
refuses it and names the fault, or lets it be."""
import os
import shutil
import subprocess
import sys
import tempfile

check, graph_cmake = sys.argv[1], sys.argv[2]

TOP = """cmake_minimum_required(VERSION 3.25)
project(layerstest CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_subdirectory(netfw)
include({graph})
zvk_write_graph()
"""

# The clean tree: a low library, a high one over it, a facade with its backend, a test.
BASE = {
    "netfw/CMakeLists.txt": "add_subdirectory(low)\nadd_subdirectory(net)\nadd_subdirectory(high)\n",
    "netfw/low/CMakeLists.txt": (
        "add_library(low STATIC low.cpp)\ntarget_include_directories(low PUBLIC include)\n"
        "add_subdirectory(tests)\n"),
    "netfw/low/include/low.h": "int lowValue();\n",
    "netfw/low/lowInternal.h": "inline int lowSecret() { return 2; }\n",
    "netfw/low/low.cpp": '#include "low.h"\n#include "lowInternal.h"\nint lowValue() { return lowSecret(); }\n',
    "netfw/low/tests/CMakeLists.txt": "add_executable(lowTest lowTest.cpp)\ntarget_link_libraries(lowTest PRIVATE low)\n"
                                      "target_include_directories(lowTest PRIVATE ..)\n",
    "netfw/low/tests/lowTest.cpp": '#include "low.h"\n#include "lowInternal.h"\nint main() { return lowValue() - lowSecret(); }\n',
    "netfw/net/CMakeLists.txt": (
        "add_library(net INTERFACE)\ntarget_include_directories(net INTERFACE include)\n"
        "set_target_properties(net PROPERTIES ZVK_ROLE facade)\n"),
    "netfw/net/include/net.h": "int netSend(int bytes);\n",
    "netfw/high/CMakeLists.txt": (
        "add_library(high STATIC high.cpp)\ntarget_include_directories(high PUBLIC include)\n"
        "target_link_libraries(high PUBLIC low net)\n"
        "set_target_properties(high PROPERTIES ZVK_IMPLEMENTS net)\n"
        "add_subdirectory(engine)\n"),
    "netfw/high/include/high.h": "int highValue();\n",
    "netfw/high/high.cpp": '#include "high.h"\n#include "low.h"\n#include "net.h"\nint netSend(int b) { return b; }\n'
                           'int highValue() { return lowValue() + 1; }\nint highOnly() { return 7; }\n',
    "netfw/high/engine/CMakeLists.txt": (
        "add_library(engine STATIC engine.cpp)\ntarget_include_directories(engine PUBLIC include)\n"
        "target_link_libraries(engine PUBLIC net low)\n"),
    "netfw/high/engine/include/engine.h": "int engineRun();\n",
    "netfw/high/engine/engine.cpp": '#include "engine.h"\n#include "net.h"\n#include "low.h"\n'
                                    'int engineRun() { return netSend(lowValue()); }\n',
}


def plant(**changes):
    files = dict(BASE)
    for path, edit in changes.items():
        path = path.replace("__", "/").replace("_D_", ".")
        files[path] = edit(files.get(path, "")) if callable(edit) else edit
    return files


CASES = [
    # (what, tree, refused, texts the report names)
    ("the clean tree", BASE, False, ["the layers hold"]),
    ("an include through a path to another folder",
     plant(netfw__low__CMakeLists_D_txt=lambda s: s + "target_include_directories(low PRIVATE ../high/include)\n",
           netfw__low__low_D_cpp=lambda s: '#include "high.h"\n' + s),
     True, ["low reaches another folder's headers by path: netfw/high/include",
            "low: low.cpp includes netfw/high/include/high.h (public in high, not linked)"]),
    ("another folder's private header by a relative path",
     plant(netfw__high__high_D_cpp=lambda s: '#include "../low/lowInternal.h"\n' + s),
     True, ["high.cpp includes netfw/low/lowInternal.h (private to its folder)"]),
    ("a call up into a library not linked",
     plant(netfw__low__CMakeLists_D_txt=lambda s: s + "target_sources(low PRIVATE lowUp.cpp)\n",
           netfw__low__lowUp_D_cpp="int highValue();\nint lowUp() { return highValue(); }\n"),
     True, ["low calls into high, which it does not link: _Z9highValuev"]),
    ("a facade's backend reached for a name the facade declares", BASE, False, []),
    ("a facade's backend reached for a name the facade does not declare",
     plant(netfw__high__engine__engine_D_cpp=lambda s: s + "int highOnly();\nint engineMore() { return highOnly(); }\n"),
     True, ["engine calls into high, which it does not link: _Z8highOnlyv"]),
    ("a link cycle",
     plant(netfw__low__CMakeLists_D_txt=lambda s: s + "target_link_libraries(low PRIVATE high)\n"),
     True, ["link cycle:"]),
    ("two libraries in one folder",
     plant(netfw__low__CMakeLists_D_txt=lambda s: s + "add_library(low2 STATIC low.cpp)\n"
           "target_include_directories(low2 PUBLIC include)\n"),
     True, ["netfw/low: one folder, several libraries: low, low2"]),
    ("another library's include folder handed out",
     plant(netfw__high__engine__CMakeLists_D_txt=lambda s: s + "target_include_directories(engine PUBLIC ../include)\n"),
     True, ["engine hands out another library's include folder: netfw/high/include"]),
    ("a test compiling another folder's file",
     plant(netfw__low__tests__CMakeLists_D_txt=lambda s: s + "target_sources(lowTest PRIVATE ../low.cpp)\n",
           netfw__low__tests__lowTest_D_cpp='#include "lowInternal.h"\nint main() { return lowSecret() - 2; }\n'),
     True, ["lowTest: compiles netfw/low/low.cpp, a file of another folder"]),
]


def run(files):
    root = tempfile.mkdtemp(prefix="checkLayersTest-")
    try:
        os.makedirs(os.path.join(root, "tools"))
        shutil.copy(os.path.join(os.path.dirname(check), "firmware-symbols.txt"), os.path.join(root, "tools"))
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write(TOP.format(graph=graph_cmake))
        build = os.path.join(root, "build")
        for step in (["cmake", "-G", "Ninja", "-S", root, "-B", build], ["ninja", "-C", build]):
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                return None, done.stdout + done.stderr
        done = subprocess.run([sys.executable, check, build, "--quiet", "--top", root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr
    finally:
        shutil.rmtree(root, ignore_errors=True)


failed = 0
for what, files, refused, texts in CASES:
    rc, report = run(files)
    ok = rc is not None and (rc != 0) == refused and all(t in report for t in texts)
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failed += 1
        print("  " + report.replace("\n", "\n  "))
print(f"{len(CASES) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
