#!/usr/bin/env bash
# The stop request of an external simulation: proton_slab with az94lgg2y_EMexit.txt present
# ends every one of 3 processes with status 1 at the first run start, well within 60 s, and
# leaves no shared-memory object of the run behind.
# Usage: transport_exit.sh BINARY CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; cases="$2"; mpiexec="$3"; shift 3
flags=("$@")
work="$(mktemp -d)"
suffix="_case_transport_exit_$$"
trap 'rm -f /dev/shm/*"${suffix}"* 2>/dev/null; rm -rf "$work"' EXIT
cp -r "$cases/proton_slab"/. "$work"/
touch "$work/az94lgg2y_EMexit.txt"
(cd "$work" && timeout 60 "$mpiexec" "${flags[@]}" -np 3 "$bin" --shmem "$suffix" >console.txt 2>&1)
status=$?
fails=0
if [ "$status" -ne 1 ]; then
    echo "FAIL: exit status $status, expected 1 (124 is the 60 s guard)"
    tail -n 20 "$work/console.txt"
    fails=1
fi
if ! grep -q "RECEIVED AN EXIT CODE FROM EM SIMULATION" "$work/rezedi.out"; then
    echo "FAIL: no stop message in rezedi.out"
    fails=1
fi
if ls /dev/shm 2>/dev/null | grep -q -- "${suffix}"; then
    echo "FAIL: shared memory left: $(ls /dev/shm | grep -- "${suffix}")"
    fails=1
fi
[ "$fails" -eq 0 ] && echo "== the exit request ends all 3 processes with status 1"
[ "$fails" -eq 0 ]
