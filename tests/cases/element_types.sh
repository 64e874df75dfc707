#!/usr/bin/env bash
# The charging slab on each element type (the case's hexahedra, and the same cells cut into
# tetrahedra and into wedges): the mid-plane potential and the interior charge density
# -div(eps grad phi) follow their analytic curves, 125 V and s tau = 1.7708e-4 C/m^3 times
# (1 - exp(-t/tau)); tetrahedra also at 3 processes, equal to the 1-process run.
# Usage: element_types.sh BINARY CHECKER MESHGEN CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; checker="$2"; meshgen="$3"; cases="$4"; mpiexec="$5"; shift 5
flags=("$@")
suffix="_element_types_$$"
work="$(mktemp -d)"
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT
tau=0.177083756256
fails=0
check() {
    local what="$1"; shift
    if ! "$@"; then echo "FAIL: $what"; fails=$((fails + 1)); fi
}
run() { # kind np
    local d="$work/$1-np$2"
    mkdir -p "$d"
    cp "$cases/slab_charging/"* "$d/"
    if [ "$1" != hex ]; then
        "$meshgen" "$1-slab" "$d" lx=2 ly=2 lz=0.01 nx=2 ny=2 nz=20 side=0 >/dev/null
    fi
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$2" "$bin" --shmem "${suffix}_$1$2" \
        >console.txt 2>&1)
    local st=$?
    if [ "$st" -ne 0 ]; then
        echo "FAIL: $1 at $2 processes: exit status $st"
        tail -n 20 "$d/console.txt"
        fails=$((fails + 1))
        return
    fi
    echo "== $1, $2 processes"
    check "$1 np$2 potential" "$checker" charging "$d" "$tau" 125 0.01 0.005
    check "$1 np$2 charge density" "$checker" density "$d" "$tau" 1.77083756256e-4 0.01 0.005
}
for kind in hex tet wedge; do
    run "$kind" 1
done
run tet 3
check "tetrahedra at 1 and 3 processes" "$checker" same "$work/tet-np1" "$work/tet-np3" 1e-10
check "no shared memory left" test -z "$(ls /dev/shm | grep -E -- "${suffix}(\.lock)?$")"
[ "$fails" -eq 0 ]
