#!/usr/bin/env bash
# Runs cases/pic_flux_box at 1 and 3 processes: the run ends normally, picFLUX_results.dat
# holds the node tables of steps 3, 6 and 9 only, the first block's average boundary flux is
# positive and none is negative, and no particle escapes twice: at most the population, which
# is the same at both process counts, leaves through the absorbing walls, and most of it does
# (runs are seeded from the clock; between 85 % and all of it has been seen).
# Usage: pic_flux_case.sh BINARY CASE_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; case_dir="$2"; mpiexec="$3"; shift 3
flags=("$@")
source "$(dirname "$0")/case_lib.sh"
case_begin

for np in 1 3; do
    case_run "$np" "FEM Solver Exiting Correctly" || continue
    times="$(grep '^Current time: ' "$d/picFLUX_results.dat" | awk '{ print $3 }' | tr '\n' ' ')"
    if [ "$times" != "2.000000000e-07 5.000000000e-07 8.000000000e-07 " ]; then
        fail "$np processes: flux blocks at times '$times'"
    fi
    averages="$(grep '^Average Flux ' "$d/rezedi.out" | awk '{ print $3 }' | tr '\n' ' ')"
    echo "== $name, $np processes: average flux $averages"
    if ! echo "$averages" | awk '{ exit !(NF == 3 && $1 > 0 && $2 >= 0 && $3 >= 0) }'; then
        fail "$np processes: average flux '$averages'"
    fi
    count="$(grep -m1 '^Particle Count: ' "$d/rezedi.out" | awk '{ print $3 }')"
    escaped="$(grep "Particle-in-Cell Model 'Escaped Particles': " "$d/rezedi.out" | awk '{ print $5 }')"
    if ! awk -v n="$count" -v x="$escaped" 'BEGIN { exit !(n > 0 && x + 0 <= n + 0 && x + 0 > 0.5 * n) }'; then
        fail "$np processes: escaped '$escaped' of '$count'"
    fi
    printf '%s\n' "$count" >"$d/check.txt"
done
if [ "$fails" -eq 0 ] && ! cmp -s "$work/np1/check.txt" "$work/np3/check.txt"; then
    fail "1 and 3 processes disagree"
    diff "$work/np1/check.txt" "$work/np3/check.txt" | head
fi
[ "$fails" -eq 0 ]
