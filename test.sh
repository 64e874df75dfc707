#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
kirvo_install
kirvo_build -- -DKIRVO_WARNINGS_AS_ERRORS=ON
cd "$KIRVO_BUILD"
ctest --output-on-failure -j "$(kirvo_test_jobs)" "$@"
