#!/usr/bin/env bash
# The full-wave Coulomb-gauge slab against the quasistatic run of the same deck: the deck
# without its full-wave lines is run once at 1 process, then run_case.sh runs the full-wave
# case at 1 and 3 processes and checks the node averages of each against that run.
# Usage: coulomb_case.sh BINARY CHECKER CASE_DIR TOL MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; case_dir="$3"; tol="$4"; mpiexec="$5"; shift 5
flags=("$@")
here="$(cd "$(dirname "$0")" && pwd)"
ref="$(mktemp -d)"
trap 'rm -f /dev/shm/*"_coulomb_ref_$$"* 2>/dev/null; rm -rf "$ref"' EXIT
cp -r "$case_dir"/. "$ref"/
grep -v -e "FullWave" -e "LORENZ" -e "Vector Boundary" "$case_dir/rezedi.call" >"$ref/rezedi.call"
(cd "$ref" && "$mpiexec" "${flags[@]}" -np 1 "$bin" --shmem "_coulomb_ref_$$" >console.txt 2>&1)
status=$?
if [ "$status" -ne 0 ] || ! grep -q "Using Quasistatic Solver" "$ref/rezedi.out"; then
    echo "FAIL: the quasistatic reference run: exit status $status"
    tail -n 30 "$ref/console.txt"
    exit 1
fi
bash "$here/run_case.sh" "$bin" "$checker" "$case_dir" averages "$ref" 0 0 "$tol" "$mpiexec" \
    "${flags[@]}"
