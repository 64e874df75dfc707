#!/usr/bin/env bash
# A benchmark ended by SIGTERM to mpirun leaves nothing of its own in /dev/shm.
# Usage: interrupted_bench.sh BENCH FILTER NAME MPIEXEC [FLAGS...]; NAME is the bench's
# shared-memory name, its objects end with "_NAME_<root's process id>".
set -u
bench="$1"; filter="$2"; name="$3"; mpiexec="$4"; shift 4
flags=("$@")
work="$(mktemp -d)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The objects of this run: names that end with the suffix of one of mpirun's children, or carry
# it before "_block_".
objects() {
    local p
    for p in $children; do
        ls /dev/shm | grep -E -- "_${name}_${p}(\$|_block_)"
    done
}

# As in a run: mpirun passes SIGTERM on and kills outright after this many seconds.
export OMPI_MCA_odls_base_sigkill_timeout=5
# Repeated far longer than any test waits.
(cd "$work" && exec "$mpiexec" "${flags[@]}" -np 3 "$bench" --benchmark_filter="$filter" \
    --benchmark_repetitions=1000000 >"$work/out.txt" 2>&1) &
pid=$!
# Waits until the bench has created its shared objects (generous: the host may be loaded).
children=""
found=""
for ((k = 0; k < 3000; k++)); do
    children="$(pgrep -P "$pid" | tr '\n' ' ')"
    if [ -n "$children" ] && [ -n "$(objects)" ]; then
        found=yes
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$found" ]; then
    echo "FAIL: the bench never created a shared object"
    cat "$work/out.txt"
    exit 1
fi
echo "in use: $(objects | tr '\n' ' ')"
kill -TERM "$pid"
timeout 240 tail --pid="$pid" -f /dev/null
wait "$pid"
st=$?
pid=""
left="$(objects)"
if [ "$st" -eq 0 ]; then
    echo "FAIL: the bench was not interrupted (status 0)"
    exit 1
fi
if [ -n "$left" ]; then
    echo "FAIL: left in /dev/shm: $left"
    grep -v "^\[vm" "$work/out.txt" | tail -30
    for f in $left; do rm -f "/dev/shm/$f"; done
    exit 1
fi
echo "interrupted with status $st; nothing left"
