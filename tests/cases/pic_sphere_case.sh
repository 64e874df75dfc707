#!/usr/bin/env bash
# Runs cases/pic_sphere_current on a generated mesh (a hexahedral shell 0.1 m .. 1 m, 10 radial
# layers of geometric growth, one body each): protons of kT = 1 eV collected by the inner
# sphere at -X volts (e|V|/kT = X attracting, X = 0, 1, 2) at 3 processes, and X = 2 once more
# at 1 process with fewer particles. Each run ends normally and leaves no shared memory; the
# inner sphere's rate per particle (picFLUX_results.dat over 2..8 transit times b / v0, per
# "By Elements" number) is within 10 % of the rate the model's population gives
# (orbit_current_check expect), and the two runs at X = 2 agree within 3 standard errors of
# their difference.
#
# That population is not the isotropic one of the orbit-limited current pi a^2 n v0 (1 + X):
# every proton leaving through the outer sphere starts again at a random point of the outer
# layer with a random direction, so half the restarts leave at once and the rest come in with
# the weight of their path through the layer (grazing ones heavier). The rate per particle is
# P_hit / <tau> of one restart, about 0.63 of pi a^2 v0 (1 + X) / V here; both are printed.
# The layers below 0.2 m start empty: filled at kT, the protons within r < 0.18 m would start
# bound in the well at X = 2 and leak onto the sphere, 10 to 16 % above the restarted rate.
#
# One particle sub-step per step: only the last sub-step of a step is booked, so each step
# then gives one sample (with about 10 sub-steps per step the density test ends the loop after
# 3 to 5 and one of them is booked: 3 to 5 times the particles for the same spread). The
# spread is what the block-to-block scatter says; a run passes within 10 % or within 4 of its
# standard errors, whichever is wider (3 sigma is about 16 % at X = 0, 14 % at X = 1 and
# 13 % at X = 2 with these counts).
# Usage: pic_sphere_case.sh BINARY MESHGEN CHECK CASE_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; meshgen="$2"; check="$3"; case_dir="$4"; mpiexec="$5"; shift 5
flags=("$@")
source "$(dirname "$0")/case_lib.sh"
case_begin
scale="${KIRVO_TIMEOUT_SCALE:-1}"

a=0.1; b=1.0; v0=13837.9
# The outer layer starts at a (b / a)^(9/10).
c="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.9f", a * exp(0.9 * log(b / a)) }')"
mkdir -p "$work/mesh"
"$meshgen" hex-shell "$work/mesh" a=$a b=$b n=4 nr=10 geometric=1 layers=1 >/dev/null || exit 1

# X, processes, particles, steps (each step one sub-step of 1.95e-6 s; 300 make 8.1 transits).
runs=("0 3 40000 300" "1 3 30000 300" "2 3 20000 300" "2 1 10000 300")
results=()
for run in "${runs[@]}"; do
    read -r x np count steps <<<"$run"
    d="$work/x${x}_np$np"
    mkdir -p "$d"
    cp -r "$case_dir"/. "$d"/
    cp "$work/mesh"/rezedi.* "$d"/
    sed -i "s/^Boundary 1 = .*/Boundary 1 = -$x.0/; s/^Intervals = .*/Intervals = $steps/" "$d/rezedi.call"
    sed -i "s/^Environments 1 [0-9]*/Environments 1 $count/" "$d/environmentsP.dat"
    start=$SECONDS
    (cd "$d" && timeout $((600 * scale)) "$mpiexec" "${flags[@]}" -np "$np" "$bin" \
        --shmem "${suffix}_$x$np" >console.txt 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || ! grep -q "FEM Solver Exiting Correctly" "$d/rezedi.out"; then
        fail "X = $x, $np processes: exit status $status"
        tail -n 30 "$d/console.txt"
        continue
    fi
    if ls /dev/shm | grep -qF -- "${suffix}_$x$np"; then
        fail "X = $x, $np processes left shared memory"
    fi
    if ! read -r rate sigma blocks step < <("$check" measure "$d" $a $b $v0 2 8); then
        fail "X = $x, $np processes: no rate"
        continue
    fi
    read -r expected oml hit tau < <("$check" expect $a $b "$c" "$x" "$step")
    echo "== $name, X = $x, $np processes ($((SECONDS - start)) s): rate $rate +- $sigma per transit" \
         "($blocks blocks), the model's population $expected (P_hit $hit, <tau> $tau)," \
         "isotropic orbit-limited $oml"
    results+=("$x $rate $sigma $expected")
done
if [ "$fails" -eq 0 ]; then
    for x in 0 1 2; do
        args=()
        expected=""
        for r in "${results[@]}"; do
            read -r rx rate sigma e <<<"$r"
            if [ "$rx" = "$x" ]; then
                args+=("$rate" "$sigma")
                expected="$e"
            fi
        done
        "$check" compare "$expected" 0.1 "${args[@]}" || fail "X = $x"
    done
fi
[ "$fails" -eq 0 ]
