#!/usr/bin/env bash
# Runs a case of cases/ with the FEM model and surface charging at 1 and 3 processes in
# scratch folders, checks each run with the checker's MODE and the two runs against each other
# (FEM and surface results alike).
# Usage: fem_surface_case.sh BINARY CHECKER CASE_DIR MODE P1 P2 P3 TOL MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; case_dir="$3"; mode="$4"; p1="$5"; p2="$6"; p3="$7"; tol="$8"
mpiexec="$9"; shift 9
flags=("$@")
source "$(dirname "$0")/case_lib.sh"
case_begin

for np in 1 3; do
    case_run "$np" "Surface Charging Exiting Correctly" "FEM Solver Exiting Correctly" || continue
    if ls /dev/shm | grep -qF -- "${suffix}_np$np"; then
        echo "FAIL: $name at $np processes left shared memory: $(ls /dev/shm | grep -F -- "$suffix")"
        fails=$((fails + 1))
    fi
    echo "== $name, $np processes"
    "$checker" "$mode" "$d" "$p1" "$p2" "$p3" "$tol" || fails=$((fails + 1))
done
if [ "$fails" -eq 0 ]; then
    echo "== $name: 1 and 3 processes"
    "$checker" same "$work/np1" "$work/np3" 1e-10 || fails=$((fails + 1))
    "$checker" samesurface "$work/np1" "$work/np3" 1e-10 || fails=$((fails + 1))
fi
[ "$fails" -eq 0 ]
