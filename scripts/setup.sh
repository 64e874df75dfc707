#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing, and configures and
# builds the project. Sourced by test.sh and run.sh.
set -euo pipefail

KIRVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KIRVO_BUILD="${KIRVO_BUILD:-$KIRVO_ROOT/build}"
KIRVO_PACKAGES=(g++ cmake make openmpi-bin libopenmpi-dev libhdf5-dev libboost-dev
                libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libopenblas-dev
                liblapacke-dev
                clang libclang-rt-14-dev llvm-14)

kirvo_install() {
    local missing=()
    for p in "${KIRVO_PACKAGES[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

kirvo_build() {
    local jobs
    jobs="${KIRVO_JOBS:-$(nproc)}"
    cmake -S "$KIRVO_ROOT" -B "$KIRVO_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$KIRVO_BUILD" -j "$jobs"
}

# mpirun flags for this user and process count.
kirvo_mpi_flags() {
    local np="$1"
    local flags=()
    [ "$(id -u)" -eq 0 ] && flags+=(--allow-run-as-root)
    [ "$np" -gt "$(nproc)" ] && flags+=(--oversubscribe)
    echo "${flags[@]:-}"
}

# Containers often forbid the cross-memory attach OpenMPI's shared-memory transport tries.
export OMPI_MCA_btl_vader_single_copy_mechanism=none
