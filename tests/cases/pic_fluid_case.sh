#!/usr/bin/env bash
# Runs the particle-fluid coupled box at 1 and 3 processes. Every particle step prints the
# electrons' number and the fluid's before ("density comparisons 3") and after ("... 4") the
# electron rows are scaled to the fluid: before, the particles' own number plus what the
# fluid's chemistry made for them (the scaling never reaches the particles without
# renormalisation); after, both equal the fluid's number. The lines agree between the process
# counts, so every process added the same sources.
# Usage: pic_fluid_case.sh BINARY CASE_DIR BEFORE FLUID MPIEXEC [FLAGS...]
set -u
bin="$1"; case_dir="$2"; before="$3"; fluid="$4"; mpiexec="$5"; shift 5
flags=("$@")
source "$(dirname "$0")/case_lib.sh"
case_begin

for np in 1 3; do
    case_run "$np" "FEM Solver Exiting Correctly" || continue
    grep '^density comparisons [34] ' "$d/console.txt" >"$d/check.txt"
    steps=$(grep -c '^density comparisons 4 ' "$d/check.txt")
    echo "== $name, $np processes: $steps coupled steps"
    if [ "$steps" -lt 10 ]; then
        fail "$np processes: only $steps coupled steps"
        continue
    fi
    if ! awk -v p="$before" -v f="$fluid" '
        function off(x, y) { return (x > y ? x - y : y - x) > 1e-7 * y }
        $3 == 3 && (off($4, p) || off($5, f)) { print "before: " $0; bad = 1 }
        $3 == 4 && (off($4, f) || off($5, f)) { print "after: " $0; bad = 1 }
        END { exit bad }' "$d/check.txt"; then
        fail "$np processes: the numbers are not the particles' (with the sources) and the fluid's"
    fi
done
if [ "$fails" -eq 0 ] && ! cmp -s "$work/np1/check.txt" "$work/np3/check.txt"; then
    fail "1 and 3 processes disagree"
    diff "$work/np1/check.txt" "$work/np3/check.txt" | head
fi
[ "$fails" -eq 0 ]
