#!/usr/bin/env bash
# Runs the program with recording doubles of the models (run_sequence_program) in scratch
# folders: a coupled run on the System Coupling stand-in, set-ups that fail on one process
# only, the object-cast run. Usage: sequence_cases.sh BINARY MPIEXEC [FLAGS...]
set -u
bin="$1"; mpiexec="$2"; shift 2
flags=("$@")
suffix="_sequence_$$"
fails=0
passes=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run() { # dir np args...
    local d="$1" np="$2"; shift 2
    (cd "$d" && timeout $((60 * ${KIRVO_TIMEOUT_SCALE:-1})) "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "$suffix" "$@" \
        >console.txt 2>&1)
}
check() { # description condition...
    local what="$1"; shift
    if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what"; fails=$((fails + 1)); fi
}
has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
count() { grep -cxF -- "$2" "$1"; }

fem_on='GLOBAL TRUE
Surface FALSE 1
Field TRUE
Flux FALSE FALSE
Threshold 0.5'

# 1. A coupled run: 3 steps of 1e-6 s on 2 processes.
d="$work/coupled"; mkdir -p "$d"
printf '%s\n' "$fem_on" >"$d/globalSim.dat"
printf 'mesh tet 1\nfullWave 1\nintervals 1\nsizes 1e-3\noutputs 1\nsyscVectorIn 1\nsyscVectorOut 1\n' \
    >"$d/double.cfg"
printf 'record sysc.record\nstep 1e-6 3\ninput vector efield_in 0 0 1\noutput vector efield_out\n' \
    >"$d/syscoupling.steps"
run "$d" 2 --syscoupling --schost localhost --scport 8080 --scname kirvo; st=$?
check "coupled exits 0" test "$st" -eq 0
check "coupled log on" has "$d/rezedi.out" "SYSTEMS COUPLING: ON"
check "coupled log port" grep -qx "Port: 8080" "$d/rezedi.out"
check "coupled log initialize" has "$d/rezedi.out" "initializeAnalysis() for System Coupling"
check "coupled log end" has "$d/rezedi.out" "FEM Solver Exiting Correctly"
check "coupled console end" grep -qE "^Finished\.\.\.total time is .* seconds $" "$d/console.txt"
for r in 0 1; do
    rec="$d/sysc.record.$r"
    check "coupled $r record exists" test -f "$rec"
    check "coupled $r participant" has "$rec" "port 8080 display Sytems Coupling for KIRVO_Rezedi"
    check "coupled $r mesh" grep -qE "^mesh region Volume nodes 8 elements 6 tetrahedra 6 " "$rec"
    check "coupled $r three inputs" test "$(grep -c '^updateInputs ' "$rec")" -eq 3
    check "coupled $r three outputs" test "$(grep -c '^updateOutputs .* status 2$' "$rec")" -eq 3
    check "coupled $r loop ends" has "$rec" "doTimeStep false"
    check "coupled $r disconnect before MPI ends" test "$(tail -n 1 "$rec")" = "disconnect mpi active"
    check "coupled $r steps of 1e-6" test "$(count "$d/trace.$r.txt" "SolveFields 1e-06 0")" -eq 3
done
check "coupled sends the fields" grep -qE "^output efield_out 0.1 0.2 0.3 1.1 1.2 1.3 " "$d/sysc.record.0"

# 2. Set-up failing on one process only ends every process with status 2.
fail_case() { # name cfg-line globalSim-line9 message
    local name="$1" cfg="$2" line9="$3" msg="$4"
    d="$work/$name"; mkdir -p "$d"
    printf '%s\nPlume FALSE\nOrder\nESD FALSE\n%s\n' "$fem_on" "$line9" >"$d/globalSim.dat"
    printf 'mesh tet 1\nintervals 1\nsizes 1e-6\noutputs 1\n%s\n' "$cfg" >"$d/double.cfg"
    run "$d" 3; st=$?
    check "$name exits 2 on every process in time" test "$st" -eq 2
    check "$name message" has "$d/rezedi.out" "$msg"
    check "$name console" has "$d/console.txt" "Exiting..."
    check "$name no loop" lacks "$d/trace.0.txt" "SolveFields 1e-06 0"
    for r in 0 1 2; do
        check "$name process $r finished" test -f "$d/trace.$r.txt"
    done
}
fail_case mesh "failSetupMesh 1" "Models" "femRezedi Files Quality Checks Failed"
fail_case pic "failPicVolume 2" "PIC TRUE" "PIC Volume Definition Check Failed"
fail_case fluid "failReactor 1" "fluid TRUE" "Fluid Files Quality Checks Failed"
fail_case adapt "$(printf 'adaptMesh 1\nfailAdaptMesh 2')" "Models" "femRezedi Adaptive Meshing Failed"

# A model that stops the run from inside: on every process at once the run ends in order;
# on one process alone the others wait in a collective, so the run is aborted, still with 2.
for who in -2 1; do
    d="$work/stop$who"; mkdir -p "$d"
    printf '%s\n' "$fem_on" >"$d/globalSim.dat"
    printf 'mesh tet 1\nintervals 1\nsizes 1e-6\noutputs 1\nstopBuildMatrices %s\n' "$who" >"$d/double.cfg"
    run "$d" 3; st=$?
    check "model stop $who exits 2 in time" test "$st" -eq 2
    check "model stop $who message" grep -qF "BuildMatrices stopped by the test double" "$d/rezedi.out" "$d/console.txt"
done
check "collective model stop ends in order" has "$work/stop-2/console.txt" "Exiting..."

# 3. OBJECT CAST wins over "femRezedi TRUE".
d="$work/cast"; mkdir -p "$d"
printf '%s\nPlume FALSE\nOrder\nESD FALSE\nOBJECT CAST\n' "$fem_on" >"$d/globalSim.dat"
: >"$d/double.cfg"
run "$d" 2; st=$?
check "cast exits 0" test "$st" -eq 0
check "cast builds the export only" test "$(cat "$d/trace.0.txt" | grep -v createResultsWriter)" = \
    "$(printf 'createStandaloneG4Control\nSurfaceStart\ndestroyTransportObjects')"
check "cast exiting" has "$d/rezedi.out" "Exiting..."
check "cast no FEM" lacks "$d/rezedi.out" "FEM Solver Exiting Correctly"

# 4. A participant without its step script stops in order.
d="$work/noscript"; mkdir -p "$d"
printf '%s\n' "$fem_on" >"$d/globalSim.dat"
: >"$d/double.cfg"
run "$d" 2 --syscoupling; st=$?
check "no script exits 2" test "$st" -eq 2
check "no script named" has "$d/console.txt" "syscoupling.steps"
check "no script no model" lacks "$d/trace.0.txt" "createModel"

check "no shared memory left" test -z "$(ls /dev/shm | grep -E -- "${suffix}(\.lock)?$")"
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
