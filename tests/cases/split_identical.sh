#!/usr/bin/env bash
# The charging slab on 16 x 16 x 16 hexahedra (4,913 nodes: ten blocks of vector rows, cut
# 3 / 3 / 4 over three processes), with the diagonal scaling ("scaled") and without it
# ("plain"), and the same cells cut into tetrahedra ("tet") and wedges ("wedge"): the result
# files of 1 and 3 processes are the same bytes, through the first-, second- and third-order
# steps and the steps on an unchanged matrix. The axis-aligned tetrahedra and wedges give
# element integrals of exactly 0, which the hexahedra never do.
# Usage: split_identical.sh BINARY MESHGEN CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; meshgen="$2"; cases="$3"; mpiexec="$4"; shift 4
flags=("$@")
suffix="_split_identical_$$"
work="$(mktemp -d)"
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT
fails=0
run() { # variant np
    local d="$work/$1-np$2"
    mkdir -p "$d"
    cp "$cases/slab_charging/"* "$d/"
    local mesh=hex-slab
    case "$1" in tet) mesh=tet-slab ;; wedge) mesh=wedge-slab ;; esac
    "$meshgen" "$mesh" "$d" lx=2 ly=2 lz=0.01 nx=16 ny=16 nz=16 side=0 >/dev/null
    sed -i -e 's/^Intervals = .*/Intervals = 12/' -e 's/^Output = .*/Output = 4/' \
        "$d/rezedi.call"
    if [ "$1" = plain ]; then
        sed -i -e '/^Precondition = /d' "$d/rezedi.call"
    fi
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$2" "$bin" --shmem "${suffix}_$1$2" \
        >console.txt 2>&1)
    local st=$?
    if [ "$st" -ne 0 ]; then
        echo "FAIL: $1 at $2 processes: exit status $st"
        tail -n 20 "$d/console.txt"
        fails=$((fails + 1))
    fi
}
for kind in scaled plain tet wedge; do
    run "$kind" 1
    run "$kind" 3
    for f in femREZEDI_results.dat simple_plot_fem.dat; do
        if [ ! -s "$work/$kind-np1/$f" ] || ! cmp "$work/$kind-np1/$f" "$work/$kind-np3/$f"; then
            echo "FAIL: $kind: $f differs between 1 and 3 processes"
            fails=$((fails + 1))
        fi
    done
    echo "== $kind: $(grep -c 'BiCGstab' "$work/$kind-np1/rezedi.out") solver lines at 1 process"
done
test -z "$(ls /dev/shm | grep -E -- "${suffix}")" || { echo "FAIL: shared memory left"; fails=$((fails + 1)); }
[ "$fails" -eq 0 ]
