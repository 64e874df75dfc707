#!/usr/bin/env bash
# Runs one case of cases/ at 1 and 3 processes in scratch folders, checks each run against the
# case's analytic solution and the two runs against each other.
# Usage: run_case.sh BINARY CHECKER CASE_DIR MODE P1 P2 P3 TOL MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; case_dir="$3"; mode="$4"; p1="$5"; p2="$6"; p3="$7"; tol="$8"
mpiexec="$9"; shift 9
flags=("$@")
name="$(basename "$case_dir")"
work="$(mktemp -d)"
fails=0
cleanup() {
    # The models are let go at the end of a run, not destroyed; their named shared-memory
    # objects carry this run's suffix.
    rm -f /dev/shm/*"_case_${name}_$$"* 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

for np in 1 3; do
    d="$work/np$np"
    mkdir -p "$d"
    cp -r "$case_dir"/. "$d"/
    (cd "$d" && "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "_case_${name}_$$_np$np" \
        >console.txt 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || ! grep -q "FEM Solver Exiting Correctly" "$d/rezedi.out"; then
        echo "FAIL: $name at $np processes: exit status $status"
        tail -n 30 "$d/console.txt"
        fails=$((fails + 1))
        continue
    fi
    echo "== $name, $np processes: $(grep -o 'total time is .* seconds' "$d/console.txt")"
    "$checker" "$mode" "$d" "$p1" "$p2" "$p3" "$tol" || fails=$((fails + 1))
done
if [ "$fails" -eq 0 ]; then
    echo "== $name: 1 and 3 processes"
    "$checker" same "$work/np1" "$work/np3" 1e-10 || fails=$((fails + 1))
fi
[ "$fails" -eq 0 ]
