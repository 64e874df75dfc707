#!/usr/bin/env bash
# Runs the coupled box whose fluid chemistry comes from the particles' collisions, at 1 and 3
# processes. Every particle step prints the electrons' number before the scaling to the fluid
# ("density comparisons 3"): the 1000 particles plus the electrons the last fluid step made from
# the collision tallies. The first step has none yet. Later steps must match the tallies' mean:
# each of the N real electrons collides with probability 0.9 per particle step of dt_e (the
# environment's limit in the log); the tallies are rates per m^3 at the nodes, the fluid step
# (dt_f) adds them to the particle electrons once per fluid component, and the particle step
# takes element means back, so the electrons made are the collisions' number:
#   made = C 0.9 N dt_f / dt_e,
# with C the fluid components. Only the whole tallies give that: a process that read its own
# collisions alone would see a third at 3.
# Usage: pic_fluid_scattering_case.sh BINARY CASE_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; case_dir="$2"; mpiexec="$3"; shift 3
flags=("$@")
source "$(dirname "$0")/case_lib.sh"
case_begin

declare -A mean
for np in 1 3; do
    case_run "$np" "FEM Solver Exiting Correctly" || continue
    grep -q "Summary Scattering Rate Information" "$d/rezedi.out" ||
        fail "$np processes: the rates file was not taken"
    dte=$(awk '/^Environment: 1 / { print $3; exit }' "$d/rezedi.out")
    grep '^density comparisons [34] ' "$d/console.txt" >"$d/check.txt"
    steps=$(grep -c '^density comparisons 4 ' "$d/check.txt")
    echo "== $name, $np processes: $steps coupled steps, dt_e $dte"
    if [ "$steps" -lt 10 ]; then
        fail "$np processes: only $steps coupled steps"
        continue
    fi
    # made = C 0.9 N dt_f / dt_e, C = 2, N = 1000, dt_f = 1e-7.
    out=$(awk -v dte="$dte" '
        function off(x, y, t) { return (x > y ? x - y : y - x) > t * y }
        BEGIN { want = 2 * 0.9 * 1000 * 1e-7 / dte }
        $3 == 4 && off($5, 2000, 1e-7) { print "fluid number: " $0; bad = 1 }
        $3 == 3 { k++
                  if (k == 1) { if (off($4, 1000, 1e-7)) { print "first step: " $0; bad = 1 } }
                  else { made = $4 - 1000; sum += made
                         if (off(made, want, 0.1)) { print "made " made " for " want ": " $0; bad = 1 } } }
        END { printf "%.6g\n", sum / (k - 1); exit bad }' "$d/check.txt")
    status=$?
    echo "$out"
    [ "$status" -eq 0 ] || fail "$np processes: the electrons made are not the tallies' mean"
    mean[$np]=$(echo "$out" | tail -n 1)
done
if [ "$fails" -eq 0 ] && ! awk -v a="${mean[1]}" -v b="${mean[3]}" \
        'BEGIN { exit ((a > b ? a - b : b - a) > 0.05 * a) }'; then
    fail "1 and 3 processes disagree: ${mean[1]} and ${mean[3]} electrons made per step"
fi
[ "$fails" -eq 0 ]
