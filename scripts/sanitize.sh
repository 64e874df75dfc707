#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer (no
# recovery, leak checking on) into build-asan/ and runs the tests and cases there, less the long
# physics cases of scripts/sanitize_skip.txt. Extra arguments go to ctest (e.g. -R case_ to
# run only the cases).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KIRVO_BUILD="${KIRVO_ASAN_BUILD:-$root/build-asan}"
source "$root/scripts/setup.sh"
kirvo_install
jobs="${KIRVO_JOBS:-$(nproc)}"
# -O1, the usual level for the sanitizers: it compiles in two thirds of the time -O2 takes
# under the instrumentation; -g1 keeps the line tables the reports print.
flags="-O1 -g1 -DNDEBUG"
cmake -S "$KIRVO_ROOT" -B "$KIRVO_BUILD" $(kirvo_generator "$KIRVO_BUILD") -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DKIRVO_SANITIZE=ON -DKIRVO_WARNINGS_AS_ERRORS=ON \
      -DKIRVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$KIRVO_BUILD" -j "$jobs"
cd "$KIRVO_BUILD"
# Long physics cases whose code paths the shorter tests and cases already take under the
# sanitizers: run once in the Release stage, not again here at several times the cost.
# KIRVO_SANITIZE_ALL=1 runs them too.
long_physics="${KIRVO_SANITIZE_SKIP:-$(tr '\n' '|' <"$root/scripts/sanitize_skip.txt" | sed 's/|*$//')}"
if [ "${KIRVO_SANITIZE_ALL:-0}" = 1 ] || [ -z "$long_physics" ]; then
    ctest --output-on-failure -j "$(kirvo_test_jobs)" "$@"
else
    ctest --output-on-failure -j "$(kirvo_test_jobs)" -E "^($long_physics)\$" "$@"
fi
