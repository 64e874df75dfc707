#!/usr/bin/env bash
# Runs a two-chassis surface-charging case of cases/ (no FEM model) with its chassis solved
# together (the program) and apart (SEPARATE, the program in separate-chassis mode), each at 1
# and 3 processes in scratch folders: every run writes element tables of 11 columns with each
# element's chassis and floats at -y TE within TOL; the two modes agree to within 1 % and each
# mode's runs at 1 and 3 processes to 1e-10. A short joint run with DEBUG writes 16 columns.
# Usage: chassis_case.sh BINARY SEPARATE CHECKER CASE_DIR TE TOL MPIEXEC [FLAGS...]
set -u
bin="$1"; separate="$2"; checker="$3"; case_dir="$4"; te="$5"; tol="$6"; mpiexec="$7"
shift 7
flags=("$@")
name="$(basename "$case_dir")"
work="$(mktemp -d)"
suffix="_case_${name}_$$"
fails=0
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT

# run LABEL PROGRAM NP: a copy of the case in $work/LABEL, run there; 1 when it failed.
run() {
    local d="$work/$1"
    [ -d "$d" ] || { mkdir -p "$d" && cp -r "$case_dir"/. "$d"/; }
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$3" "$2" --shmem "${suffix}_$1" \
        >console.txt 2>&1)
    local status=$?
    if [ "$status" -ne 0 ] || ! grep -q "Surface Charging Exiting Correctly" "$d/rezedi.out"; then
        echo "FAIL: $name ($1) at $3 processes: exit status $status"
        tail -n 30 "$d/console.txt"
        return 1
    fi
    if ls /dev/shm | grep -qF -- "${suffix}_$1"; then
        echo "FAIL: $name ($1) left shared memory: $(ls /dev/shm | grep -F -- "${suffix}_$1")"
        return 1
    fi
    return 0
}

for np in 1 3; do
    for mode in joint separate; do
        program="$bin"
        [ "$mode" = separate ] && program="$separate"
        if run "${mode}_np$np" "$program" "$np"; then
            echo "== $name, $mode chassis, $np processes"
            "$checker" chassis "$work/${mode}_np$np" 11 "$te" "$tol" || fails=$((fails + 1))
        else
            fails=$((fails + 1))
        fi
    done
    if [ "$fails" -eq 0 ]; then
        echo "== $name, $np processes: separate against joint chassis"
        "$checker" samechassis "$work/separate_np$np" "$work/joint_np$np" 0.01 ||
            fails=$((fails + 1))
    fi
done
if [ "$fails" -eq 0 ]; then
    for mode in joint separate; do
        echo "== $name, $mode chassis: 1 and 3 processes"
        "$checker" samesurface "$work/${mode}_np1" "$work/${mode}_np3" 1e-10 ||
            fails=$((fails + 1))
    done
fi

# DEBUG on line 7 (line 6 the plume line) widens the tables; three steps show it.
d="$work/debug"
mkdir -p "$d" && cp -r "$case_dir"/. "$d"/
printf 'Plume FALSE TRUE\nDebug DEBUG\n' >>"$d/globalSim.dat"
sed -i -e 's/^N S .*/N S 3/' -e 's/numS = [0-9]*/numS = 3/' "$d/timeSteps.dat"
if run debug "$bin" 3; then
    echo "== $name, joint chassis with DEBUG, 3 processes"
    "$checker" chassis "$d" 16 0 0 || fails=$((fails + 1))
else
    fails=$((fails + 1))
fi
[ "$fails" -eq 0 ]
