#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing, and configures and
# builds the project. Sourced by test.sh and run.sh.
set -euo pipefail

KIRVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KIRVO_BUILD="${KIRVO_BUILD:-$KIRVO_ROOT/build}"
KIRVO_PACKAGES=(g++ cmake make openmpi-bin libopenmpi-dev libhdf5-dev libboost-dev
                libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libopenblas-dev
                liblapacke-dev libsundials-dev libxrl-dev util-linux libxml2-utils
                clang libclang-rt-14-dev llvm-14 ninja-build lld)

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

# kirvo_generator DIR: the generator option for a new build tree, Ninja when it is installed
# (it starts a test's compiles while the libraries it links are still being built, where the
# Makefiles wait for them). A configured tree keeps the generator it was made with, and
# CMAKE_GENERATOR in the environment still chooses.
kirvo_generator() {
    if [ ! -f "$1/CMakeCache.txt" ] && [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then
        echo "-GNinja"
    fi
}

# kirvo_test_jobs: how many processors' worth of tests ctest runs at once (KIRVO_TEST_JOBS;
# twice KIRVO_JOBS by default). A case's processes spend much of their time starting up and
# on their files; with twice the slots an eight-core CI run keeps every processor busy.
kirvo_test_jobs() {
    echo "${KIRVO_TEST_JOBS:-$((2 * ${KIRVO_JOBS:-$(nproc)}))}"
}

# kirvo_build [TARGET...] [-- CMAKE_OPTION...]: configures build/ (KIRVO_BUILD_TYPE; a new tree
# is RelWithDebInfo) and builds the targets (all when none is named). run.sh and test.sh may
# start together on one tree: the build is done under a lock on the build folder, so one
# waits for the other instead of both writing it.
kirvo_build() {
    local jobs targets=() options=()
    jobs="${KIRVO_JOBS:-$(nproc)}"
    while [ $# -gt 0 ]; do
        if [ "$1" = "--" ]; then
            shift
            options=("$@")
            break
        fi
        targets+=("$1")
        shift
    done
    mkdir -p "$KIRVO_BUILD"
    # A configured tree keeps its build type unless one is asked for, so run.sh never rebuilds
    # a tree that test.sh configured otherwise.
    local type=()
    if [ -n "${KIRVO_BUILD_TYPE:-}" ]; then
        type=(-DCMAKE_BUILD_TYPE="$KIRVO_BUILD_TYPE")
    elif [ ! -f "$KIRVO_BUILD/CMakeCache.txt" ]; then
        type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    fi
    local gen
    gen="$(kirvo_generator "$KIRVO_BUILD")"
    (
        flock 9
        cmake -S "$KIRVO_ROOT" -B "$KIRVO_BUILD" $gen "${type[@]}" "${options[@]}" >/dev/null
        if [ ${#targets[@]} -gt 0 ]; then
            cmake --build "$KIRVO_BUILD" -j "$jobs" --target "${targets[@]}"
        else
            cmake --build "$KIRVO_BUILD" -j "$jobs"
        fi
    ) 9>"$KIRVO_BUILD/.build.lock"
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
# Waiting processes give up the processor, so an oversubscribed or loaded host still moves.
export OMPI_MCA_mpi_yield_when_idle=1
