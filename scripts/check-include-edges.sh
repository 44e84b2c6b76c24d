#!/usr/bin/env bash
# Fails when a print-core module includes a module above it, or another module's private
# headers. Modules sit in layers, lowest first; a module may include its own layer and those
# below. A climb that must stay for a while is listed in `known` with the reason.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec python3 - "$ROOT/libs/print-core" <<'PY'
import os, re, sys

root = sys.argv[1]
layers = [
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
]
rank = {module: level for level, modules in enumerate(layers) for module in modules}
# source module, included module: why the edge still climbs
known = {}

problems = []
for base in ("src", "include/print_core"):
    top = os.path.join(root, base)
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
                    if included.startswith("print_core/"):
                        parts = included.split("/")
                        target = parts[1] if len(parts) > 2 else ""
                    elif "/" in included:
                        target = included.split("/")[0]
                        if base == "src" and target != module:
                            problems.append(f"{where}: private header of module {target}")
                            continue
                    else:
                        continue  # a header beside the file
                    if target == module:
                        continue
                    if module not in rank or target not in rank:
                        problems.append(f"{where}: module without a layer (add it to this script)")
                    elif rank[target] > rank[module] and (module, target) not in known:
                        problems.append(f"{where}: {module or 'print_core'} may not include {target}")

for problem in problems:
    print(problem)
if problems:
    print(f"{len(problems)} include edge(s) climb")
    sys.exit(1)
print("include edges: all point down")
PY
