#!/usr/bin/env bash
# Two ./run.sh started at the same moment on one case: each run gets its own folder and its
# own shared-memory suffix, and both finish with complete results.
# Usage: run_together.sh SOURCE_DIR BUILD_DIR
set -u
src="$1"; build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0
passes=0
check() {
    local what="$1"; shift
    if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what"; fails=$((fails + 1)); fi
}

case_dir="$work/slab"
mkdir -p "$case_dir"
cp -r "$src/cases/slab_charging"/. "$case_dir"/
sed -i 's/^Intervals = .*/Intervals = 100/; s/^Output = .*/Output = 10/' "$case_dir/rezedi.call"
export KIRVO_BUILD="$build" KIRVO_RUNS="$work/runs" KIRVO_JOBS=1
# A process count below 1 is refused before anything is built or run.
for np in 0 -2 two; do
    NP="$np" "$src/run.sh" "$case_dir" >"$work/np.txt" 2>&1; st=$?
    check "NP=$np refused (got $st)" test "$st" -eq 2
    check "NP=$np says why" grep -qF "NP must be a whole number of processes, at least 1" "$work/np.txt"
done
check "refused runs made no folder" test ! -e "$work/runs"
export NP=1
"$src/run.sh" "$case_dir" >"$work/a.txt" 2>&1 &
a=$!
"$src/run.sh" "$case_dir" >"$work/b.txt" 2>&1 &
b=$!
wait "$a"; sa=$?
wait "$b"; sb=$?
check "first run exits 0 (got $sa)" test "$sa" -eq 0
check "second run exits 0 (got $sb)" test "$sb" -eq 0
dirs=("$work"/runs/slab-*)
check "two run folders (${#dirs[@]})" test "${#dirs[@]}" -eq 2
for d in "${dirs[@]}"; do
    check "$d complete" grep -qF "FEM Solver Exiting Correctly" "$d/rezedi.out"
    # One line per step and the set-up line.
    check "$d simple_plot_fem.dat has every step" test "$(wc -l <"$d/simple_plot_fem.dat")" -ge 100
done
check "each says its own folder" test "$(grep -h '^Results are in ' "$work/a.txt" "$work/b.txt" | sort -u | wc -l)" -eq 2
if [ "$fails" -ne 0 ]; then
    tail -n 20 "$work/a.txt" "$work/b.txt"
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
