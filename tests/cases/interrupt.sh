#!/usr/bin/env bash
# SIGINT and SIGTERM in the middle of a run: every process ends in order at the next step,
# the log says "Interrupted", nothing of the run is left in /dev/shm, and a process run
# directly exits with 130 or 143. Usage: interrupt.sh BINARY CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; cases="$2"; mpiexec="$3"; shift 3
flags=("$@")
suffix="_case_interrupt_$$"
work="$(mktemp -d)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -f /dev/shm/*"$suffix"* 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fails=0
passes=0
check() {
    local what="$1"; shift
    if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what"; fails=$((fails + 1)); fi
}
has() { grep -qF -- "$2" "$1"; }
no_shm_left() { [ -z "$(ls /dev/shm | grep -E -- "${suffix}(\.lock)?$")" ]; }

# A slab run far longer than any test waits.
long_slab() {
    local d="$work/$1"
    mkdir -p "$d"
    cp -r "$cases/slab_charging"/. "$d"/
    sed -i 's/^Intervals = .*/Intervals = 1000000/; s/^Output = .*/Output = 1000000/' "$d/rezedi.call"
    echo "$d"
}
# Waits until the run has taken a few steps (generous: the host may be loaded).
wait_for_steps() { # dir
    local k
    for ((k = 0; k < 1200; k++)); do
        [ "$(grep -c '^Current time' "$1/rezedi.out" 2>/dev/null || true)" -ge 3 ] 2>/dev/null &&
            return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# 1. The program run directly (one process) ends with 128 + the signal.
for sig in INT TERM; do
    d="$(long_slab direct_$sig)"
    (cd "$d" && exec "$bin" --shmem "$suffix" >console.txt 2>&1) &
    pid=$!
    check "direct $sig: steps ran" wait_for_steps "$d"
    kill -s "$sig" "$pid"
    timeout 240 tail --pid="$pid" -f /dev/null
    wait "$pid"; st=$?
    pid=""
    want=130; [ "$sig" = TERM ] && want=143
    check "direct $sig exits $want (got $st)" test "$st" -eq "$want"
    check "direct $sig log says Interrupted" has "$d/rezedi.out" "Interrupted by SIG$sig"
    check "direct $sig console says Interrupted" has "$d/console.txt" "Interrupted by SIG$sig"
    check "direct $sig no shm" no_shm_left
done

# 2. SIGTERM to mpirun, which passes it on to its three processes and kills them outright
#    after odls_base_sigkill_timeout seconds (1 by default): a margin for a loaded host.
export OMPI_MCA_odls_base_sigkill_timeout=5
d="$(long_slab mpirun)"
(cd "$d" && exec "$mpiexec" "${flags[@]}" -np 3 "$bin" --shmem "$suffix" >console.txt 2>&1) &
pid=$!
check "mpirun: steps ran" wait_for_steps "$d"
check "mpirun: shared memory in use" test -n "$(ls /dev/shm | grep -E -- "${suffix}(\.lock)?$")"
kill -TERM "$pid"
timeout 240 tail --pid="$pid" -f /dev/null
wait "$pid"; st=$?
pid=""
check "mpirun SIGTERM exits non-zero (got $st)" test "$st" -ne 0
check "mpirun SIGTERM log says Interrupted" has "$d/rezedi.out" "Interrupted by SIGTERM"
check "mpirun SIGTERM no shm" no_shm_left

# 3. Every model, in its set-up and in its stepping: the program run directly ends with
#    128 + the signal within 5 s of it (the figure is printed),
#    and leaves neither shared memory nor a lock behind. The set-up signal goes as soon as the
#    log exists; the stepping signal once the log shows steps. Two rows stop inside one long
#    field step: the events of a transport run of three million protons, and the fluid steps
#    (1e5 of them in the first field step). One row stops in the fill of a particle store of
#    1.7 GB, signalled once the log names its size ("line": the log's line has appeared once).
#    A sanitizer build scales the bound with its other time limits.
#    name | case | edit, run in the deck | signal | when | the log's line of a step
bound=$((5 * ${KIRVO_TIMEOUT_SCALE:-1}))
while IFS='|' read -r name case edit sig when stepline; do
    name="$(echo $name)"; case="$(echo $case)"; sig="$(echo $sig)"; when="$(echo $when)"
    stepline="${stepline# }"
    edit="${edit#"${edit%%[![:space:]]*}"}"; edit="${edit%"${edit##*[![:space:]]}"}"
    d="$work/model_$name"
    mkdir -p "$d"
    cp -r "$cases/$case"/. "$d"/
    [ -n "$edit" ] && (cd "$d" && eval "$edit")
    (cd "$d" && exec "$bin" --shmem "$suffix" </dev/null >console.txt 2>&1) &
    pid=$!
    for ((k = 0; k < 2400; k++)); do
        if [ "$when" = setup ]; then
            [ -s "$d/rezedi.out" ] && break
        elif [ "$when" = line ]; then
            grep -q -- "$stepline" "$d/rezedi.out" 2>/dev/null && break
        else
            n="$(grep -c -- "$stepline" "$d/rezedi.out" 2>/dev/null)"
            [ "${n:-0}" -ge 2 ] && break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    check "$name: still running when signalled" kill -0 "$pid"
    # From the signal to the exit, polled every 20 ms: the run has shown it is in the phase,
    # so only its way out is timed, not a start-up slowed by the host's load.
    start=$(date +%s.%N)
    kill -s "$sig" "$pid"
    for ((k = 0; k < 12000; k++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.02
    done
    took=$(echo "$(date +%s.%N) - $start" | bc)
    # A run that ignored the signal is ended here, so the test fails rather than hangs.
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"; st=$?
    pid=""
    want=130; [ "$sig" = TERM ] && want=143
    echo "$name: SIG$sig in the $when, status $st after ${took} s"
    check "$name exits $want (got $st)" test "$st" -eq "$want"
    check "$name ends within $bound s of the signal (${took} s)" test "$(echo "$took < $bound" | bc)" -eq 1
    check "$name no shm" no_shm_left
    check "$name no lock left" test ! -e "$d/.kirvo_rezedi.lock"
done <<'ROWS'
surface_setup | geo_charging | sed -i 's/numS = 41 /numS = 4100 /' timeSteps.dat | INT | setup | ^Current time
surface_steps | geo_charging | sed -i 's/numS = 41 /numS = 4100 /' timeSteps.dat | TERM | steps | ^Current time
pic_setup | pic_closed_box | sed -i 's/^Intervals = .*/Intervals = 100000/' rezedi.call | TERM | setup | ^Total PIC Time
pic_store | pic_closed_box | sed -i 's/^Intervals = .*/Intervals = 100000/' rezedi.call && sed -i 's/^Environments 1 10000 /Environments 1 1000000 /' environmentsP.dat | TERM | line | ^Approximate shared memory size
pic_steps | pic_closed_box | sed -i 's/^Intervals = .*/Intervals = 100000/' rezedi.call | INT | steps | ^Total PIC Time
fluid_setup | fluid_diffusion | sed -i 's/^Intervals = .*/Intervals = 100000/' rezedi.call | INT | setup | ^Current time
fluid_steps | fluid_diffusion | sed -i 's/^Intervals = .*/Intervals = 100000/' rezedi.call | TERM | steps | ^Current time
transport_setup | proton_slab | sed -i 's/^Intervals = .*/Intervals = 100000/' rezedi.call | TERM | setup | ^Current time
transport_steps | proton_slab | sed -i 's/^Intervals = .*/Intervals = 100000/' rezedi.call | INT | steps | ^Current time
transport_events | proton_slab | sed -i 's/^Intervals = .*/Intervals = 100000/' rezedi.call && sed -i '5s/^300$/3000000/' spectrum.dat | TERM | steps | ^Approximate percent complete
fluid_substeps | fluid_diffusion | sed -i 's/^Intervals = .*/Intervals = 100000/; s/^FluidStep = .*/FluidStep = 1e-5/; s/^FluidInter = .*/FluidInter = 100000000/' rezedi.call | INT | steps | ^Current time
ROWS

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
