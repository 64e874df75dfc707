#!/usr/bin/env bash
# Writes tests/test_costs.txt from the timings ctest kept in a sanitizer build and a release
# build (run both with KIRVO_JOBS=8 for figures like the table's): each test's seconds times
# its processors, from the sanitizer build, or from the release build scaled by 2.5 for the
# tests the sanitizer stage skips. Tests under 10 processor-seconds are left out.
# Usage: scripts/test_costs.sh [ASAN_BUILD [RELEASE_BUILD]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
asan="${1:-$root/build-asan}"
release="${2:-$root/build}"
python3 - "$asan" "$release" "$root/scripts/sanitize_skip.txt" >"$root/tests/test_costs.txt" <<'PY'
import json, subprocess, sys

def weights(build):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    procs = {}
    for t in json.loads(listing)["tests"]:
        procs[t["name"]] = next((p["value"] for p in t.get("properties", [])
                                 if p["name"] == "PROCESSORS"), 1)
    out = {}
    with open(build + "/Testing/Temporary/CTestCostData.txt") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 3 and fields[0] in procs:
                out[fields[0]] = float(fields[2]) * procs[fields[0]]
    return out

asan, release = weights(sys.argv[1]), weights(sys.argv[2])
with open(sys.argv[3]) as f:
    skipped = {line.strip() for line in f if line.strip()}
rows = {n: w for n, w in asan.items() if n not in skipped}
rows.update({n: 2.5 * release[n] for n in skipped if n in release})
print("# Processor-seconds of the longer tests (seconds times their processors) under the")
print("# sanitizers on eight cores; for the tests the sanitizer stage skips, the release figure")
print("# times 2.5. ctest starts the largest first; the tests not listed follow by their own")
print("# estimate (the processors of an MPI test). Made by scripts/test_costs.sh.")
for name, w in sorted(rows.items(), key=lambda r: (-r[1], r[0])):
    if w >= 10:
        print(name, round(w))
PY
