#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
kirvo_install
kirvo_build
cd "$KIRVO_BUILD"
ctest --output-on-failure -j "${KIRVO_JOBS:-$(nproc)}" "$@"
