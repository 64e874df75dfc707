#!/usr/bin/env bash
# The charging slab on 16 x 16 x 16 hexahedra with the source kinds of the divided source
# evaluation: two layers of different materials, a constant source in the lower layer, a
# time-table source in the upper one, a node-based source at a few interior nodes and a
# "Power" plate below. The result files of 1 and 3 processes are the same bytes.
# Usage: split_sources.sh BINARY MESHGEN CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; meshgen="$2"; cases="$3"; mpiexec="$4"; shift 4
flags=("$@")
suffix="_split_sources_$$"
work="$(mktemp -d)"
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT
fails=0
run() { # np
    local d="$work/np$1"
    mkdir -p "$d"
    cp "$cases/slab_charging/globalSim.dat" "$d/"
    "$meshgen" hex-slab "$d" lx=2 ly=2 lz=0.01 nx=16 ny=16 nz=16 side=0 >/dev/null
    # Elements are numbered layer by layer from z = 0: the upper half is body 2.
    awk '{ if ($1 > 2048) $2 = 2; print }' "$d/rezedi.elmt" >"$d/elmt" && mv "$d/elmt" "$d/rezedi.elmt"
    printf '0 1e-4\n4e-3 4e-3\n8e-3 -1e-3\n1 -1e-3\n' >"$d/ramp.dat"
    cat >"$d/rezedi.call" <<'CALL'
Intervals = 12
Sizes = 8.8541878128e-4
Output = 4
Tolerance = 1e-12
MaxIter = 1000
Precondition = True
Source 1 = Analytic 1e-3
Source 2 = Analytic ramp.dat
Source 3 = NodeBased 2e-6 1500 1501 1520 2400 2401 3300
Material 1 = 2.0 1e-10 1e8 0 1
Material 2 = 5.0 3e-11 1e8 0 1
Body 1 = 1 1
Body 2 = 2 2
Boundary 1 = 1.0 Power 250
Boundary 2 = 0.0
CALL
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$1" "$bin" --shmem "${suffix}_$1" \
        >console.txt 2>&1)
    local st=$?
    if [ "$st" -ne 0 ]; then
        echo "FAIL: $1 processes: exit status $st"
        tail -n 20 "$d/console.txt"
        fails=$((fails + 1))
    fi
}
run 1
run 3
for f in femREZEDI_results.dat simple_plot_fem.dat RezediIntegral.dat TransportIntegral.dat; do
    if [ ! -s "$work/np1/$f" ] || ! cmp "$work/np1/$f" "$work/np3/$f"; then
        echo "FAIL: $f differs between 1 and 3 processes"
        fails=$((fails + 1))
    fi
done
tail -n 2 "$work/np1/simple_plot_fem.dat"
test -z "$(ls /dev/shm | grep -E -- "${suffix}")" || { echo "FAIL: shared memory left"; fails=$((fails + 1)); }
[ "$fails" -eq 0 ]
