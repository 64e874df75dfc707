# Shared by the case scripts that run one deck at 1 and 3 processes. The caller sets bin,
# case_dir, mpiexec and flags, sources this file and calls case_begin.

# Sets name, work, suffix and fails; the work folder and the runs' shared memory go on exit.
case_begin() {
    name="$(basename "$case_dir")"
    work="$(mktemp -d)"
    suffix="_case_${name}_$$"
    fails=0
    trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT
}

fail() { echo "FAIL: $name: $*"; fails=$((fails + 1)); }

# case_run NP [LINE...]: runs a copy of the deck in $work/npNP (left in d) on NP processes.
# Fails, showing the console's tail, unless the status is 0 and rezedi.out holds every LINE.
case_run() {
    local np="$1" line status ok=1
    shift
    d="$work/np$np"
    mkdir -p "$d"
    cp -r "$case_dir"/. "$d"/
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "${suffix}_np$np" \
        >console.txt 2>&1)
    status=$?
    [ "$status" -eq 0 ] || ok=0
    for line in "$@"; do
        grep -q "$line" "$d/rezedi.out" 2>/dev/null || ok=0
    done
    if [ "$ok" -eq 0 ]; then
        fail "$np processes: exit status $status"
        tail -n 30 "$d/console.txt"
        return 1
    fi
}
