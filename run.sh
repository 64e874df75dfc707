#!/usr/bin/env bash
# Builds the program and runs one case in a fresh run folder: ./run.sh [CASE_DIR]
# NP sets the process count (default 2); arguments after the case go to the program.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"

NP="${NP:-2}"
if ! [[ "$NP" =~ ^[0-9]+$ ]] || [ "$NP" -lt 1 ]; then
    echo "NP must be a whole number of processes, at least 1 (NP=$NP)" >&2
    exit 2
fi
CASE="${1:-$KIRVO_ROOT/cases/slab_charging}"
shift || true
if [ ! -d "$CASE" ]; then
    echo "No case folder: $CASE" >&2
    exit 2
fi
CASE="$(cd "$CASE" && pwd)"

kirvo_install
kirvo_build kirvo_rezedi

# Each run its own folder, also when two start in the same second, and its own shared-memory
# suffix taken from the folder's name.
RUNS="${KIRVO_RUNS:-$KIRVO_ROOT/runs}"
mkdir -p "$RUNS"
RUN_DIR="$(mktemp -d "$RUNS/$(basename "$CASE")-$(date +%Y%m%d-%H%M%S)-XXXXXX")"
SUFFIX="_run_${RUN_DIR##*-}"
cp -r "$CASE"/. "$RUN_DIR"/
cd "$RUN_DIR"

# A --shmem among the arguments comes later and wins.
# shellcheck disable=SC2046
set +e
mpirun $(kirvo_mpi_flags "$NP") -np "$NP" "$KIRVO_BUILD/kirvo_rezedi" --shmem "$SUFFIX" "$@"
status=$?
set -e
echo
echo "Results are in $RUN_DIR"
if [ -f rezedi.out ]; then
    echo "---- tail of rezedi.out ----"
    tail -n 20 rezedi.out
fi
exit $status
