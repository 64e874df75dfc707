#!/usr/bin/env bash
# FEM decks the program refuses: each run stops in order with exit status 2 and says why.
# Usage: stops.sh BINARY CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; cases="$2"; mpiexec="$3"; shift 3
flags=("$@")
suffix="_case_stops_$$"
work="$(mktemp -d)"
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT
fails=0
passes=0

# deck NAME EXTRA_LINE: the slab charging case with one more line in rezedi.call.
deck() {
    local d="$work/$1"
    mkdir -p "$d"
    cp -r "$cases/slab_charging"/. "$d"/
    printf '%s\n' "$2" >>"$d/rezedi.call"
    echo "$d"
}
expect_stop() { # description dir text
    local what="$1" d="$2" text="$3"
    (cd "$d" && "$mpiexec" "${flags[@]}" -np 2 "$bin" --shmem "$suffix" >console.txt 2>&1)
    local st=$?
    if [ "$st" -eq 2 ] && grep -qF -- "$text" "$d/rezedi.out" && grep -qF "Exiting..." "$d/console.txt"; then
        passes=$((passes + 1))
    else
        echo "FAIL: $what (status $st, wanted '$text')"
        tail -n 15 "$d/console.txt"
        fails=$((fails + 1))
    fi
}

d="$(deck norezedi '')"; rm "$d/rezedi.call"
expect_stop "no rezedi.call" "$d" "femRezedi Files Quality Checks Failed"
d="$(deck nomesh '')"; rm "$d/rezedi.elmt"
expect_stop "no element file" "$d" "femRezedi Files Quality Checks Failed"
expect_stop "radiation coupled without a transport geometry" "$(deck coupled 'Source 2 = Coupled')" \
    "G4_model.gdml: the geometry file cannot be opened"
expect_stop "SurfRezedi without surface charging" "$(deck surf 'Boundary 3 = SurfRezedi')" \
    "femRezedi Boundary Checks Failed"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
