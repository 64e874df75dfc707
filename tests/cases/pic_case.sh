#!/usr/bin/env bash
# Runs a particle case at 1 and 3 processes and checks the conservation report of every
# sub-step in rezedi.out.
#   closed: "By Particles" number and energy never change and agree between the process counts;
#   renorm: "By Elements" number and energy equal "By Particles" at every sub-step, the initial
#           density deviation is at most 1e-12, and the mass totals of every step and the first
#           report agree between the counts.
# Usage: pic_case.sh BINARY CASE_DIR MODE MPIEXEC [FLAGS...]
set -u
bin="$1"; case_dir="$2"; mode="$3"; mpiexec="$4"; shift 4
flags=("$@")
source "$(dirname "$0")/case_lib.sh"
case_begin

# Energy (field 3) and number (field 7) of the report lines of one kind.
report() { grep "^$2 " "$1/rezedi.out" | awk '{ print $3, $7 }'; }

for np in 1 3; do
    case_run "$np" "FEM Solver Exiting Correctly" || continue
    particles="$(report "$d" "By Particles:")"
    elements="$(report "$d" "By Elements:")"
    lines=$(printf '%s\n' "$particles" | grep -c .)
    if [ "$lines" -lt 20 ]; then
        fail "$np processes: only $lines conservation reports"
        continue
    fi
    echo "== $name, $np processes: $lines sub-steps"
    if [ -f "$case_dir/rezedi.scattering.rates" ] &&
        ! grep -q "Summary Scattering Rate Information" "$d/rezedi.out"; then
        fail "$np processes: the scattering rates were not taken"
    fi
    case "$mode" in
    closed)
        if [ "$(printf '%s\n' "$particles" | sort -u | wc -l)" -ne 1 ]; then
            fail "$np processes: the particles' number or energy changed"
            printf '%s\n' "$particles" | sort | uniq -c | head
        fi
        printf '%s\n' "$particles" | head -n 1 >"$d/check.txt"
        ;;
    renorm)
        if [ "$particles" != "$elements" ]; then
            fail "$np processes: elements and particles disagree"
            diff <(printf '%s\n' "$elements") <(printf '%s\n' "$particles") | head
        fi
        deviation="$(grep -o 'Initial Density Distribution Deviation: .*' "$d/rezedi.out" | awk '{ print $5 }')"
        if ! awk -v x="$deviation" 'BEGIN { exit !(x != "" && x + 0 <= 1e-12) }'; then
            fail "$np processes: initial density deviation '$deviation'"
        fi
        # The net charge of the neutral plasma is round-off; the mass is not.
        { grep -E '^Mass Total ' "$d/rezedi.out"; printf '%s\n' "$particles" | head -n 1; } >"$d/check.txt"
        ;;
    esac
done
if [ "$fails" -eq 0 ] && ! cmp -s "$work/np1/check.txt" "$work/np3/check.txt"; then
    fail "1 and 3 processes disagree"
    diff "$work/np1/check.txt" "$work/np3/check.txt" | head
fi
[ "$fails" -eq 0 ]
