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

# pic_deck NAME CASE ENVIRONMENTS CALL_LINES: CASE with the particle model switched on, the given
# environmentsP.dat and lines appended to rezedi.call.
pic_deck() {
    local d="$work/$1"
    mkdir -p "$d"
    cp -r "$cases/$2"/. "$d"/
    printf 'P FALSE FALSE\nOrder 1 0\nESD FALSE\nPIC TRUE\n' >>"$d/globalSim.dat"
    printf '%b' "$3" >"$d/environmentsP.dat"
    printf '%b' "$4" >>"$d/rezedi.call"
    echo "$d"
}
one_env='Grid Counts 10 10 10\nEnvironments 1 10000 0 0 0 0\nMaxwellian\nDensity 1e6\nTemperature 1\nKappa 1 0 1 1\n'
two_env='Grid Counts 10 10 10\nEnvironments 2 10000 0 0 0 0\nMaxwellian\nDensity 1e6\nTemperature 1\nKappa 1 0 1 1\nMaxwellian\nDensity 1e6\nTemperature 1\nKappa 2 0 1 1\n'
expect_stop "particle model without a PIC_Body row for its volume" \
    "$(pic_deck picnobody slab_charging "$one_env" '')" "PIC Volume Definition Check Failed"
# Two environments of at least two particles in each of 15360 elements need 61440 slots.
expect_stop "particle store too small for the mesh" \
    "$(pic_deck picsmallstore two_layer_slab "$two_env" 'PIC_Body 1 = Reflect 1 2 0 0\nPIC_Body 2 = Reflect 1 2 0 0\n')" \
    "particle slots, but the store holds 50000"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
