#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not use.

  check_layers.py [SOURCE_ROOT]

Reads every C/C++ file under src/, tools/ and longread/ of SOURCE_ROOT (default:
the checkout this script sits in), takes its quoted includes and checks each
against the rule table below. Prints one line per wrong include and ends with
status 1 when there is any; status 0 otherwise. Tests and benchmarks may include
anything and are not read.
"""
import os
import re
import sys

# Folder of a library (relative to the source root) -> the include prefix of its
# headers ("core/base/threads.h", "sort/sortkey.h").
LAYERS = {
    "src/core/base": "core/base",
    "src/core/input": "core/input",
    "src/index": "index",
    "src/align": "align",
    "src/report": "report",
    "src/colour": "colour",
    "src/mpi": "mpi",
    "tools/util": "util",
    "tools/sort": "sort",
    "tools/barcode": "barcode",
    "tools/methyl": "methyl",
    "longread": "longread",
}

CORE = ["core/base", "core/input"]

# Layer -> what it may include besides itself. An entry ending in ".h" allows
# that one header; any other entry allows the whole layer.
#   core/base < core/input < {index, align} < report < {colour, mpi}
# index and align do not include each other; the tools and the long-read
# programs stand on the foundation only.
ALLOWED = {
    "core/base": [],
    "core/input": ["core/base"],
    "index": CORE,
    "align": CORE,
    "report": CORE + ["align"],
    "colour": CORE + ["index", "align", "report"],
    "mpi": CORE + ["index", "align", "report", "colour"],
    # genejunctions reads refGene lines with the colour subsystem's record,
    # which stands alone (library teskrefgene).
    "util": ["core/base", "colour/refgene.h"],
    "sort": ["core/base", "util"],
    # The barcode classifier reuses the read input and the engine's read-pair
    # container with its fragment-length objects.
    "barcode": CORE + ["align/wmsearch.h", "align/fragdist.h"],
    # The methylation caller scores bases with the aligner's quality tables.
    "methyl": ["core/base", "core/input/qualtables.h"],
    # The long-read base calls score with the aligner's quality tables.
    "longread": ["core/base", "core/input/qualtables.h"],
}

# Headers the build writes; every layer may include them.
GENERATED = {"tesk_version.h"}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of_header(name):
    """The layer whose include prefix starts `name`, longest prefix first."""
    for prefix in sorted(LAYERS.values(), key=len, reverse=True):
        if name.startswith(prefix + "/"):
            return prefix
    return None


def allowed(layer, header):
    target = layer_of_header(header)
    if target == layer:
        return True
    for entry in ALLOWED[layer]:
        if entry.endswith(".h") and header == entry:
            return True
        if not entry.endswith(".h") and target == entry:
            return True
    return False


def layer_of_file(rel):
    """The layer of a source file (path relative to the root), or None."""
    folder = os.path.dirname(rel)
    while folder:
        if folder in LAYERS:
            return LAYERS[folder]
        folder = os.path.dirname(folder)
    return None


def check(root):
    faults = []
    for top in ("src", "tools", "longread"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for fname in sorted(filenames):
                if not fname.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, fname)
                shown = os.path.relpath(path, root)
                layer = layer_of_file(shown)
                if layer is None:
                    faults.append(f"{shown}: its folder has no layer in the rule table")
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or m.group(1) in GENERATED:
                            continue
                        header = m.group(1)
                        if layer_of_header(header) is None:
                            faults.append(f"{shown}:{lineno}: \"{header}\" is not spelt with a layer's "
                                          f"include prefix")
                        elif not allowed(layer, header):
                            faults.append(f"{shown}:{lineno}: layer {layer} may not include \"{header}\"")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layering")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
