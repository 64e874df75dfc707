#!/usr/bin/env bash
# spaceREZEDI_results.dat of the charging slab (two steps) with a "PIC_Barometric" source, in
# both result forms, at 1 and 3 processes, against golden files checked once by hand: count
# line (189 nodes, 88 elements and faces, one value column, two steps, "scalar: Barometric"),
# mesh, then one block per output step numbered as the femREZEDI block; the node tables skip
# nothing (every node is in an element).
# Usage: space_results.sh BINARY CASES_DIR GOLDEN_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; cases="$2"; golden="$3"; mpiexec="$4"; shift 4
flags=("$@")
suffix="_case_space_$$"
work="$(mktemp -d)"
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT
fails=0
for form in table elmer; do
    for np in 1 3; do
        d="$work/${form}_np$np"
        mkdir -p "$d"
        cp -r "$cases/slab_charging"/. "$d"/
        sed -i 's/^Intervals = 1000$/Intervals = 2/; s/^Output = 50$/Output = 1/' "$d/rezedi.call"
        echo "Source 2 = PIC_Barometric" >>"$d/rezedi.call"
        [ "$form" = elmer ] && sed -i '1s/$/ ELMER_OUT/' "$d/globalSim.dat"
        (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$np" "$bin" \
            --shmem "${suffix}_${form}_$np" </dev/null >console.txt 2>&1)
        st=$?
        if [ "$st" -ne 0 ]; then
            echo "FAIL: $form at $np processes: exit status $st"
            tail -n 20 "$d/console.txt"
            fails=$((fails + 1))
        elif ! diff -q "$golden/space_barometric_$form.dat" "$d/spaceREZEDI_results.dat" >/dev/null; then
            echo "FAIL: $form at $np processes differs from the golden file:"
            diff "$golden/space_barometric_$form.dat" "$d/spaceREZEDI_results.dat" | head -n 10
            fails=$((fails + 1))
        fi
    done
done
echo "$fails failed"
[ "$fails" -eq 0 ]
