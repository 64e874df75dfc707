#!/usr/bin/env bash
# Runs one transport case of cases/ at 1 and 3 processes in scratch folders, checks each run
# with the given checker mode and the two runs against each other (field results, rezediSum.dat
# and mesh.energy).
# Usage: transport_case.sh BINARY CHECKER CASE_DIR "MODE ARGS..." MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; case_dir="$3"; read -r -a check <<<"$4"; mpiexec="$5"; shift 5
flags=("$@")
source "$(dirname "$0")/case_lib.sh"
case_begin

for np in 1 3; do
    case_run "$np" "FEM Solver Exiting Correctly" || continue
    echo "== $name, $np processes"
    "$checker" "${check[0]}" "$d" "${check[@]:1}" || fails=$((fails + 1))
done
if [ "$fails" -eq 0 ]; then
    echo "== $name: 1 and 3 processes"
    "$checker" same "$work/np1" "$work/np3" 1e-10 || fails=$((fails + 1))
    "$checker" sametransport "$work/np1" "$work/np3" 1e-10 || fails=$((fails + 1))
fi
[ "$fails" -eq 0 ]
