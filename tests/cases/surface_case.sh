#!/usr/bin/env bash
# Runs one surface-charging case of cases/ (no FEM model) at 1 and 3 processes in scratch
# folders, checks each run against the case's analytic solution and the two runs against each
# other.
# Usage: surface_case.sh BINARY CHECKER CASE_DIR MODE P1 P2 P3 TOL MPIEXEC [FLAGS...]
# SURFACE_SAME_TOL (default 1e-10) is how closely the two runs must agree; SURFACE_SAME_BYTES
# set asks for the same files to the byte.
set -u
bin="$1"; checker="$2"; case_dir="$3"; mode="$4"; p1="$5"; p2="$6"; p3="$7"; tol="$8"
mpiexec="$9"; shift 9
flags=("$@")
source "$(dirname "$0")/case_lib.sh"
case_begin

for np in 1 3; do
    case_run "$np" "Surface Charging Exiting Correctly" || continue
    if ls /dev/shm | grep -qF -- "${suffix}_np$np"; then
        echo "FAIL: $name at $np processes left shared memory: $(ls /dev/shm | grep -F -- "$suffix")"
        fails=$((fails + 1))
    fi
    echo "== $name, $np processes"
    "$checker" "$mode" "$d" "$p1" "$p2" "$p3" "$tol" || fails=$((fails + 1))
done
if [ "$fails" -eq 0 ]; then
    echo "== $name: 1 and 3 processes"
    "$checker" samesurface "$work/np1" "$work/np3" "${SURFACE_SAME_TOL:-1e-10}" || fails=$((fails + 1))
    # SURFACE_SAME_BYTES: a case whose sums have one order at any process count writes the
    # same characters, the sign of a zero included.
    if [ -n "${SURFACE_SAME_BYTES:-}" ]; then
        for f in simple_plot.dat kirvoSURF_results.dat; do
            if ! cmp -s "$work/np1/$f" "$work/np3/$f"; then
                echo "FAIL: $name: $f differs between 1 and 3 processes:"
                diff "$work/np1/$f" "$work/np3/$f" | head -n 6
                fails=$((fails + 1))
            fi
        done
    fi
fi
[ "$fails" -eq 0 ]
