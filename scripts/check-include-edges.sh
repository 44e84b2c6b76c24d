#!/usr/bin/env bash
# Fails when a module includes a module above it, or another module's private headers, or when
# a public header includes a private one (its users could not build it).
# Three trees, lowest first: print-core, print-desktop, the application. A tree may include its
# own modules and the trees below it; inside a tree modules sit in layers, lowest first, and a
# module may include its own layer and those below. A climb that must stay for a while is
# listed in `known` with the reason.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec python3 - "$ROOT" <<'PY'
import os, re, sys

root = sys.argv[1]
# tree: (prefix of its public headers, folders searched, layers of its modules, rank of the tree)
trees = {
    "print_core": ("print_core/", ["libs/print-core/src", "libs/print-core/include/print_core"], [
        [""],  # result.hpp
        ["util"],
        ["sanitize"],
        ["model"],
        ["uri", "json", "raster", "document"],
        ["store", "net"],
        ["tofu"],
        ["ipp_client", "escl", "raw_print"],
        ["discovery", "snmp"],
        ["wsd"],
    ], 0),
    "print_desktop": ("print_desktop/", ["libs/print-desktop/src", "libs/print-desktop/include/print_desktop"], [
        ["text", "files", "sources"],
        ["proc_group"],
        ["arp", "cups", "sane", "usb", "gs", "apple_bridge"],
        ["discovery", "orchestrator"],
        ["studio"],
    ], 1),
    # The application's headers are included as "lib/..." and "platform/..."; the command
    # layer is tested without a window, so it never includes the platform layer.
    "desktop": ("", ["apps/desktop/src"], [
        [""],  # main.cpp
        ["lib"],
        ["platform"],
    ], 2),
}
# Apart from main.cpp, which starts both, the command layer sits below the window host.
desktop_order = {"lib": 0, "platform": 1, "": 2}
# (tree, source module, included module): why the edge still climbs
known = {}

def tree_of_include(included):
    for name, (prefix, _, _, _) in trees.items():
        if prefix and included.startswith(prefix):
            parts = included[len(prefix):].split("/")
            return name, parts[0] if len(parts) > 1 else ""
    # The application's headers have no prefix of their own; a library that names one climbs.
    first = included.split("/")[0]
    if "/" in included and first in desktop_order and first:
        return "desktop", first
    return None, None

problems = []
for tree, (prefix, folders, layers, tree_rank) in trees.items():
    rank = {module: level for level, modules in enumerate(layers) for module in modules}
    if tree == "desktop":
        rank = desktop_order
    for base in folders:
        top = os.path.join(root, base)
        is_private = base.endswith("/src") and tree != "desktop"
        is_public = not is_private and tree != "desktop"
        for folder, _, files in os.walk(top):
            for name in files:
                if not name.endswith((".cpp", ".hpp")):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, top)
                module = relative.split("/")[0] if "/" in relative else ""
                with open(path, encoding="utf-8") as text:
                    for number, line in enumerate(text, 1):
                        found = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                        if not found:
                            continue
                        included = found.group(1)
                        where = f"{os.path.relpath(path, root)}:{number}: {included}"
                        other, target = tree_of_include(included)
                        if other is None:
                            if "/" not in included:
                                continue  # a header beside the file
                            target = included.split("/")[0]
                            if is_public:
                                problems.append(f"{where}: public header includes a private one")
                                continue
                            if tree == "desktop":
                                if target not in rank:
                                    problems.append(f"{where}: module without a layer (add it to this script)")
                                    continue
                            elif is_private and target != module:
                                problems.append(f"{where}: private header of module {target}")
                                continue
                            else:
                                continue
                        elif other != tree:
                            if trees[other][3] > tree_rank:
                                problems.append(f"{where}: {tree} may not include {other}")
                            continue
                        if target == module:
                            continue
                        if module not in rank or target not in rank:
                            problems.append(f"{where}: module without a layer (add it to this script)")
                        elif rank[target] > rank[module] and (tree, module, target) not in known:
                            problems.append(f"{where}: {module or tree} may not include {target}")

for problem in problems:
    print(problem)
if problems:
    print(f"{len(problems)} include edge(s) break the layering")
    sys.exit(1)
print("include edges: all point down")
PY
