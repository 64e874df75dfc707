#!/usr/bin/env bash
# The charging slab with the discharge model, at 1 and 3 processes, two decks:
# - breakdown field 1 V/m, far below the field of the first step: nodes break down, the log
#   shows the conductivity passes, no plate node is in the discharged set (ArcNode), both
#   process counts discharge the same nodes, and the HDF5 file holds every node table (the
#   passes write tables 1e-8 s apart, whose dataset names collide and are made distinct);
# - breakdown field 1e8 V/m, above every field of the run: nothing breaks down.
# Channel and post-arc conductivities of 1e-6 and 1e-8 S/m keep the re-solves within reach of
# the iterative solver (with the defaults, 1e6 and 1e3 S/m next to 1e-10 S/m, they stall).
# Usage: discharge_case.sh BINARY H5CHECK CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; h5check="$2"; cases="$3"; mpiexec="$4"; shift 4
flags=("$@")
suffix="_case_discharge_$$"
work="$(mktemp -d)"
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Discharged nodes of the last node table: "node z" of every row with ArcNode 1.
arc_nodes() {
    awk '/^Current time:/ { delete a; n = 0 } /^[0-9]+ / && NF == 15 && $13 == 1 { a[n++] = $1 " " $4 }
         END { for (i = 0; i < n; ++i) print a[i] }' "$1/femREZEDI_results.dat"
}

run_deck() { # name breakdown np; sets d
    d="$work/$1_np$3"
    mkdir -p "$d"
    cp -r "$cases/slab_charging"/. "$d"/
    sed -i 's/^Intervals = 1000$/Intervals = 3/; s/^Output = 50$/Output = 1/' "$d/rezedi.call"
    sed -i "s/^Material 1 = 2.0 1e-10 1e8 /Material 1 = 2.0 1e-10 $2 /" "$d/rezedi.call"
    sed -i '1s/$/ SOLN_BIN/' "$d/globalSim.dat"
    printf 'Plume FALSE\nMatrix 0\nDischarge TRUE 0.1 1e-6 0 1e-8\n' >>"$d/globalSim.dat"
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$3" "$bin" --shmem "${suffix}_$1_$3" \
        </dev/null >console.txt 2>&1)
    local st=$?
    [ "$st" -eq 0 ] || { fail "$1 at $3 processes: exit status $st"; tail -n 20 "$d/console.txt"; }
}

for np in 1 3; do
    run_deck low 1 "$np"
    passes="$(grep -c '^Updating Conductivity\.\.\.$' "$d/rezedi.out")"
    [ "$passes" -ge 6 ] || fail "low at $np processes: $passes conductivity passes, wanted 6 or more"
    arc_nodes "$d" >"$work/arc_np$np.txt"
    [ -s "$work/arc_np$np.txt" ] || fail "low at $np processes: no discharged node"
    # The plates lie at z = 0 and z = 0.01.
    if awk '$2 <= 0 || $2 >= 0.00999' "$work/arc_np$np.txt" | grep -q .; then
        fail "low at $np processes: a plate node is discharged"
    fi
    "$h5check" "$d" || fail "low at $np processes: HDF5 file"
    grep -q "a dataset already written; it is stored as TimeStep_" "$d/rezedi.out" ||
        fail "low at $np processes: no renamed dataset logged"

    run_deck high 1e8 "$np"
    ! grep -q '^Updating Conductivity' "$d/rezedi.out" ||
        fail "high at $np processes: a discharge below the breakdown field"
    [ -z "$(arc_nodes "$d")" ] || fail "high at $np processes: discharged nodes"
    "$h5check" "$d" || fail "high at $np processes: HDF5 file"
done
cmp -s "$work/arc_np1.txt" "$work/arc_np3.txt" || fail "1 and 3 processes discharge different nodes"
echo "$(wc -l <"$work/arc_np1.txt") nodes discharged; $fails failed"
[ "$fails" -eq 0 ]
