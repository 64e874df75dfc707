#!/usr/bin/env bash
# The charging slab with adaptive layers on its lower plate, run by the real program at 1 and
# 3 processes: the run completes, keeps the mesh as first read in rezedi_orig.*, rewrites the
# mesh identically at both process counts, and a second run starts again from the copies.
# Usage: adaptive_run.sh BINARY CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; cases="$2"; mpiexec="$3"; shift 3
flags=("$@")
suffix="_adaptive_$$"
fails=0
passes=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
check() {
    local what="$1"; shift
    if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what"; fails=$((fails + 1)); fi
}
for np in 1 3; do
    d="$work/np$np"; mkdir -p "$d"
    cp "$cases/slab_charging/"* "$d/"
    sed -i 's/^Intervals = 1000/Intervals = 20/; s/^Output = 50/Output = 10/' "$d/rezedi.call"
    echo "AdaptMesh = True 1e-4 2 1" >>"$d/rezedi.call"
    for pass in 1 2; do
        (cd "$d" && timeout $((120 * ${KIRVO_TIMEOUT_SCALE:-1})) "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "$suffix" \
            >console$pass.txt 2>&1)
        st=$?
        check "np$np run $pass exits 0" test "$st" -eq 0
        check "np$np run $pass keeps the first mesh" cmp -s "$d/rezedi_orig.pts" "$cases/slab_charging/rezedi.pts"
        check "np$np run $pass keeps the first elements" cmp -s "$d/rezedi_orig.elmt" "$cases/slab_charging/rezedi.elmt"
        check "np$np run $pass adapted" grep -qF "Adaptive Meshing on Boundaries" "$d/rezedi.out"
        cp "$d/rezedi.pts" "$d/adapted$pass.pts"
        cp "$d/simple_plot_fem.dat" "$d/plot$pass.dat"
    done
    check "np$np the mesh changed" bash -c "! cmp -s '$d/rezedi.pts' '$cases/slab_charging/rezedi.pts'"
    check "np$np second run from the copies" cmp -s "$d/adapted1.pts" "$d/adapted2.pts"
    check "np$np no temporary files" test -z "$(ls "$d" | grep -F .tmp)"
done
check "1 and 3 processes rewrite the same nodes" cmp -s "$work/np1/rezedi.pts" "$work/np3/rezedi.pts"
check "1 and 3 processes rewrite the same elements" cmp -s "$work/np1/rezedi.elmt" "$work/np3/rezedi.elmt"
check "1 and 3 processes give the same potentials" cmp -s "$work/np1/plot1.dat" "$work/np3/plot1.dat"
check "no shared memory left" test -z "$(ls /dev/shm | grep -E -- "${suffix}(\.lock)?$")"
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
