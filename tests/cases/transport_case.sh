#!/usr/bin/env bash
# Runs one transport case of cases/ at 1 and 3 processes in scratch folders, checks each run
# with the given checker mode and the two runs against each other (field results, rezediSum.dat
# and mesh.energy).
# Usage: transport_case.sh BINARY CHECKER CASE_DIR "MODE ARGS..." MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; case_dir="$3"; read -r -a check <<<"$4"; mpiexec="$5"; shift 5
flags=("$@")
name="$(basename "$case_dir")"
work="$(mktemp -d)"
fails=0
cleanup() {
    rm -f /dev/shm/*"_case_${name}_$$"* 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

for np in 1 3; do
    d="$work/np$np"
    mkdir -p "$d"
    cp -r "$case_dir"/. "$d"/
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "_case_${name}_$$_np$np" \
        >console.txt 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || ! grep -q "FEM Solver Exiting Correctly" "$d/rezedi.out"; then
        echo "FAIL: $name at $np processes: exit status $status"
        tail -n 30 "$d/console.txt"
        fails=$((fails + 1))
        continue
    fi
    echo "== $name, $np processes"
    "$checker" "${check[0]}" "$d" "${check[@]:1}" || fails=$((fails + 1))
done
if [ "$fails" -eq 0 ]; then
    echo "== $name: 1 and 3 processes"
    "$checker" same "$work/np1" "$work/np3" 1e-10 || fails=$((fails + 1))
    "$checker" sametransport "$work/np1" "$work/np3" 1e-10 || fails=$((fails + 1))
fi
[ "$fails" -eq 0 ]
