#!/usr/bin/env bash
# Runs a case of cases/ with the FEM model and surface charging at 1 and 3 processes in
# scratch folders, checks each run with the checker's MODE and the two runs against each other
# (FEM and surface results alike).
# Usage: fem_surface_case.sh BINARY CHECKER CASE_DIR MODE P1 P2 P3 TOL MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; case_dir="$3"; mode="$4"; p1="$5"; p2="$6"; p3="$7"; tol="$8"
mpiexec="$9"; shift 9
flags=("$@")
name="$(basename "$case_dir")"
work="$(mktemp -d)"
suffix="_case_${name}_$$"
fails=0
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT

for np in 1 3; do
    d="$work/np$np"
    mkdir -p "$d"
    cp -r "$case_dir"/. "$d"/
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "${suffix}_np$np" \
        >console.txt 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || ! grep -q "Surface Charging Exiting Correctly" "$d/rezedi.out" ||
        ! grep -q "FEM Solver Exiting Correctly" "$d/rezedi.out"; then
        echo "FAIL: $name at $np processes: exit status $status"
        tail -n 30 "$d/console.txt"
        fails=$((fails + 1))
        continue
    fi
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
