#!/usr/bin/env bash
# A time loop longer than the master macro: proton_slab with three steps for its two run
# blocks. The third block is empty: the run goes on with "ERROR processing next run info",
# publishes zeros and adds nothing, so rezediSum.dat and mesh.energy hold the two runs alone.
# Usage: transport_blocks.sh BINARY CHECKER CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; cases="$3"; mpiexec="$4"; shift 4
flags=("$@")
work="$(mktemp -d)"
suffix="_case_transport_blocks_$$"
trap 'rm -f /dev/shm/*"${suffix}"* 2>/dev/null; rm -rf "$work"' EXIT
fails=0
for np in 1 3; do
    d="$work/np$np"
    mkdir -p "$d"
    cp -r "$cases/proton_slab"/. "$d"/
    sed -i 's/^Intervals = 2$/Intervals = 3/' "$d/rezedi.call"
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "${suffix}_np$np" >console.txt 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || ! grep -q "ERROR processing next run info" "$d/rezedi.out" ||
        ! grep -q "ERROR transport block 3 made no run" "$d/rezedi.out"; then
        echo "FAIL: $np processes: status $status or no message for the empty block"
        tail -n 20 "$d/console.txt"
        fails=$((fails + 1))
        continue
    fi
    "$checker" proton "$d" 4e-11 1e-5 6.32e-4 0.03 3e-9 3 || fails=$((fails + 1))
done
[ "$fails" -eq 0 ] && echo "== an empty block adds nothing, at 1 and 3 processes"
[ "$fails" -eq 0 ]
