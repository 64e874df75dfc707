#!/usr/bin/env bash
# Builds the program and runs one case in a fresh run folder: ./run.sh [CASE_DIR]
# NP sets the process count (default 2); arguments after the case go to the program.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
kirvo_install
kirvo_build

CASE="${1:-$KIRVO_ROOT/cases/slab_charging}"
shift || true
if [ ! -d "$CASE" ]; then
    echo "No case folder: $CASE" >&2
    exit 2
fi
CASE="$(cd "$CASE" && pwd)"
NP="${NP:-2}"
RUN_DIR="$KIRVO_ROOT/runs/$(basename "$CASE")-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$RUN_DIR"
cp -r "$CASE"/. "$RUN_DIR"/
cd "$RUN_DIR"

# shellcheck disable=SC2046
set +e
mpirun $(kirvo_mpi_flags "$NP") -np "$NP" "$KIRVO_BUILD/kirvo_rezedi" "$@"
status=$?
set -e
echo
echo "Results are in $RUN_DIR"
if [ -f rezedi.out ]; then
    echo "---- tail of rezedi.out ----"
    tail -n 20 rezedi.out
fi
exit $status
