#!/usr/bin/env bash
# Inputs that once crashed the program, exhausted its memory, overflowed or removed the shared
# memory of a live run: each now gives its message and status, and the live run ends intact.
# Usage: reproducers.sh BINARY CHECKER CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; cases="$3"; mpiexec="$4"; shift 4
flags=("$@")
scale="${KIRVO_TIMEOUT_SCALE:-1}"
suffix="_case_reproducers_$$"
work="$(mktemp -d)"
cleanup() {
    [ -n "${live:-}" ] && kill -CONT "${live_procs[@]}" 2>/dev/null
    rm -f /dev/shm/*"$suffix"* 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fails=0
passes=0
fail() { echo "FAIL: $1"; fails=$((fails + 1)); }

# deck NAME [BASE]: a copy of a case in a folder of its own.
deck() {
    local d="$work/$1"
    mkdir -p "$d"
    cp -r "$cases/${2:-slab_charging}"/. "$d"/
    echo "$d"
}
# expect NAME DIR STATUS TEXT [program arguments]: a run at 2 processes ends with STATUS and
# TEXT in its log or console, and in a bounded time.
expect() {
    local what="$1" d="$2" want="$3" text="$4"; shift 4
    (cd "$d" && { [ -z "${limit_kb:-}" ] || ulimit -v "$limit_kb"; } &&
        timeout $((120 * scale)) "$mpiexec" "${flags[@]}" -np 2 "$bin" --shmem "$suffix" "$@" \
        >console.txt 2>&1)
    local st=$?
    if [ "$st" -eq "$want" ] && grep -qF -- "$text" "$d/rezedi.out" "$d/console.txt"; then
        passes=$((passes + 1))
    else
        fail "$what (status $st, wanted $want and '$text')"
        tail -n 15 "$d/console.txt"
    fi
}

d="$(deck fluidcomps)"; echo "FluidComps = 2147483647" >>"$d/rezedi.call"
expect "FluidComps 2147483647" "$d" 2 "FluidComps '2147483647' is above the limit of 1000 components"

d="$(deck frequencies)"
echo "Field Import Boundary 1 = plane.txt 3" >>"$d/rezedi.call"
printf 'title\nFrequencies 2147483647\n' >"$d/plane.txt"
expect "Frequencies 2147483647" "$d" 2 \
    "Field import file plane.txt line 2: only 0 of the 2147483647 declared frequency blocks"

d="$(deck boundary0)"; echo "Boundary 0 = 5.0" >>"$d/rezedi.call"
expect "Boundary 0" "$d" 2 "boundary number 0 for \"Boundary\" is below 1: Boundary 0 = 5.0"

d="$(deck ground)"
printf 'GLOBAL TRUE\nSurface FALSE 1\nField FALSE\nFlux FALSE FALSE\nThreshold 0.5\n\nFEMSOLVER\nGround -2147483648 Vacuum 2 Layers 2\n' \
    >"$d/globalSim.dat"
expect "Ground INT_MIN" "$d" 2 "globalSim.dat line 8: Ground boundary -2147483648 is below 0"

d="$(deck node)"; sed -i '1s/.*/1 1 808 1 2 5 4 10 11 14 -2147483648/' "$d/rezedi.elmt"
expect "element with node INT_MIN" "$d" 2 "node number -2147483648 is not a node"

d="$(deck unmatched)"; head -c 100000 /dev/zero | tr '\0' 'x' >>"$d/rezedi.call"; echo >>"$d/rezedi.call"
expect "100,000 characters no key matches" "$d" 0 "no key matches the line; it is not used: xxxx"

# A step script of 3.4 KB: a million steps per line, each with its inputs, once took 20 GB.
# Without the FEM model the participant reads it and the run ends at once.
d="$work/steps"; mkdir -p "$d"; cp "$cases/minimal/globalSim.dat" "$d/"
{ for _ in 1 2 3 4; do echo "step 1e-6 1000000"; for _ in $(seq 25); do echo "input vector efield_in 0 0 1"; done; done; } \
    >"$d/syscoupling.steps"
# The expanded script would pass 8 GB; the address-sanitized build reserves more than that
# for itself, so it runs without the limit.
[ -n "${ASAN_OPTIONS:-}" ] || limit_kb=8000000
expect "step script of a million steps a line" "$d" 0 "Finished...total time is" --syscoupling
limit_kb=""

# Two runs with the same names at once in two folders: the second stops and asks for --shmem,
# the first keeps its shared memory and ends intact.
a="$(deck first)"; b="$(deck second)"
# 15 tau: seconds of time loop, so it is caught there, and it is held still while the second
# run tries; a longer run only makes the test slow on a loaded machine.
sed -i 's/^Intervals = 1000$/Intervals = 3000/; s/^Output = 50$/Output = 150/' "$a/rezedi.call"
(cd "$a" && exec "$mpiexec" "${flags[@]}" -np 2 "$bin" --shmem "$suffix" >console.txt 2>&1) &
live=$!
for _ in $(seq $((600 * scale))); do
    grep -qF "Simulation Update" "$a/rezedi.out" 2>/dev/null && break
    kill -0 "$live" 2>/dev/null || break
    sleep 0.1
done
mapfile -t live_procs < <(pgrep -P "$live")
if [ "${#live_procs[@]}" -gt 0 ] && grep -qF "Simulation Update" "$a/rezedi.out"; then
    # Held still while the second run starts, so the first is certainly live.
    kill -STOP "${live_procs[@]}"
    before="$(ls /dev/shm | grep -E -- "${suffix}(\.lock)?$" | sort)"
    (cd "$b" && timeout $((120 * scale)) "$mpiexec" "${flags[@]}" -np 2 "$bin" --shmem "$suffix" \
        >console.txt 2>&1)
    st=$?
    after="$(ls /dev/shm | grep -E -- "${suffix}(\.lock)?$" | sort)"
    kill -CONT "${live_procs[@]}"
    if [ "$st" -eq 2 ] && grep -qF "belong to a run that is still going on this host" "$b/console.txt" &&
        grep -qF -- "--shmem SUFFIX" "$b/console.txt"; then
        passes=$((passes + 1))
    else
        fail "second run on live names (status $st)"; tail -n 15 "$b/console.txt"
    fi
    if [ -n "$before" ] && [ "$before" = "$after" ]; then
        passes=$((passes + 1))
    else
        fail "the live run's shared memory changed: before '$before' after '$after'"
    fi
else
    fail "the first run did not reach its time loop"
fi
wait "$live"; st=$?
live=""
if [ "$st" -eq 0 ] && "$checker" charging "$a" 0.177083756256 125 0.01 0.005 >/dev/null; then
    passes=$((passes + 1))
else
    fail "the first run did not end intact (status $st)"; tail -n 15 "$a/console.txt"
fi

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
