#!/usr/bin/env bash
# Runs the benchmarks behind the model-speed table (particles, particle set-up, surface step,
# BEM pair build, E.n, find_element, quasistatic whole run and its PETSc peer, full-wave step),
# at 1, 2, 4 and 8
# processes where the row scales, and prints one markdown table of ours against each row's
# anchor, with the machine it ran on (CPU model, cores, load average before and after).
#
#   bench/perf_table.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build) holds kirvo_rezedi and bench/; WORK_DIR (default a new folder under
# the system's temporary folder) receives every benchmark's JSON report and console text and
# the quasistatic decks. A benchmark that is missing or fails leaves "n/a" in its rows, and the
# script goes on. The benchmarks run at several process counts are run KIRVO_PERF_ROUNDS times
# (default 3), each round over every count in turn, and a row shows the median of its rounds:
# a busy moment of the shared machine then moves one round rather than the row. Every anchor measured in the same run says so; the two quoted ones (the BEM
# pair build of a threaded code, the memory per entry) are the figures the goal names.
#
# The PETSc peer of the quasistatic run (bench_qs_peer) needs libpetsc-real-dev, which only
# this script installs (the build and the tests do without it); when the benchmark is not in
# BUILD_DIR yet, the tree is configured again and that one target built.
set -u

build=$(cd "${1:-build}" && pwd) || exit 2
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/kirvo_perf_XXXXXX")}
mkdir -p "$work" || exit 2
work=$(cd "$work" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
procs="1 2 4 8"
rounds=${KIRVO_PERF_ROUNDS:-3}
limit=${KIRVO_PERF_TIMEOUT:-3600} # seconds per benchmark run, against hangs

mpi=(mpirun --oversubscribe --bind-to none)
if [ "$(id -u)" = 0 ]; then
    mpi+=(--allow-run-as-root)
fi

# Packages of the benchmarks alone.
bench_packages=(libpetsc-real-dev)
missing=()
for p in "${bench_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}" >&2
    { $sudo apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"; } ||
        echo "could not install ${missing[*]}: the PETSc rows stay n/a" >&2
fi
if [ ! -x "$build/bench/bench_qs_peer" ] && [ -f "$build/CMakeCache.txt" ]; then
    { cmake "$build" >/dev/null && cmake --build "$build" --target bench_qs_peer; } >&2 ||
        echo "bench_qs_peer could not be built: the PETSc rows stay n/a" >&2
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)
echo "work folder: $work" >&2

# run TAG NP BENCH FILTER: rank r writes $work/TAG.r.json.
run() {
    local tag=$1 np=$2 exe=$build/bench/$3 filter=$4
    if [ ! -x "$exe" ]; then
        echo "$3: not built" >&2
        return 0
    fi
    echo "$tag: $3 --benchmark_filter=$filter at $np process(es)" >&2
    # In the work folder: some benchmarks leave files where they run.
    (cd "$work" && timeout "$limit" "${mpi[@]}" -np "$np" sh -c \
        'exec "$0" --benchmark_filter="$1" --benchmark_out="$2.${OMPI_COMM_WORLD_RANK:-0}.json" --benchmark_out_format=json' \
        "$exe" "$filter" "$work/$tag" >"$work/$tag.txt" 2>&1) ||
        echo "$tag: exit status $? (see $work/$tag.txt)" >&2
}

run pic_grid 1 bench_pic_grid 'BM_PicLocate/26/'
run surface_step 1 bench_surface_step 'BM_SurfaceStep'
run trees 1 bench_trees 'BM_TreeLocate/[0-9]+/0/6'
for round in $(seq 1 "$rounds"); do
    for np in $procs; do
        run "pic_motion_${np}_r$round" "$np" bench_pic_motion 'BM_PicMotion/'
    done
    for np in $procs; do
        run "surface_geo_${np}_r$round" "$np" bench_surface_geo 'BM_GeoSurfaceSteps'
    done
    for np in $procs; do
        run "surface_matrices_${np}_r$round" "$np" bench_surface_matrices \
            'BM_SurfaceFullMatrices/4'
    done
    for np in $procs; do
        run "fw_step_${np}_r$round" "$np" bench_fw_step 'BM_FWStep/46/'
        run "qs_step_${np}_r$round" "$np" bench_qs_step 'BM_QSStep/46/'
    done
    # The same slab's whole run in one process group, beside PETSc's BiCGStab + Jacobi on its
    # step systems.
    for np in $procs; do
        run "qs_peer_${np}_r$round" "$np" bench_qs_peer 'BM_QSPeer/64/20/'
    done
done

# The quasistatic whole run: the 64^3 charging slab, 20 steps, through the program.
if [ -x "$build/kirvo_rezedi" ] && python3 "$here/slab_deck.py" "$work/qs_deck" 64 20; then
    for np in $procs; do
        rm -rf "$work/qs_run_$np"
        cp -r "$work/qs_deck" "$work/qs_run_$np"
        echo "qs_run_$np: kirvo_rezedi at $np process(es)" >&2
        start=$(date +%s.%N)
        (cd "$work/qs_run_$np" &&
            timeout "$limit" "${mpi[@]}" -np "$np" "$build/kirvo_rezedi" --shmem "_perf_$$_$np" \
                >console.txt 2>&1)
        status=$?
        end=$(date +%s.%N)
        echo "$np $status $start $end" >>"$work/qs_runs.txt"
    done
else
    echo "quasistatic whole run: kirvo_rezedi or the deck missing" >&2
fi

load_after=$(load)
model=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -1)
cores=$(nproc)

python3 - "$work" "$procs" "$model" "$cores" "$load_before" "$load_after" "$rounds" <<'PY'
import json, math, os, re, sys

work, procs = sys.argv[1], [int(p) for p in sys.argv[2].split()]
model, cores, before, after, rounds = sys.argv[3:8]


def rounds_of(tag):
    """The reports of a benchmark run once (TAG) or in rounds (TAG_r1, TAG_r2, ...)."""
    if os.path.exists(os.path.join(work, tag + ".0.json")):
        return [tag]
    found, k = [], 1
    while os.path.exists(os.path.join(work, "%s_r%d.0.json" % (tag, k))):
        found.append("%s_r%d" % (tag, k))
        k += 1
    return found


def median(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    m = len(values) // 2
    return values[m] if len(values) % 2 else 0.5 * (values[m - 1] + values[m])


def bench(tag, pattern):
    """The first benchmark of rank 0's report whose name matches, or None."""
    path = os.path.join(work, tag + ".0.json")
    try:
        with open(path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return None
    for b in report.get("benchmarks", []):
        if re.search(pattern, b.get("name", "")) and b.get("run_type", "iteration") == "iteration":
            return b
    return None


def one_value(tag, pattern, key):
    b = bench(tag, pattern)
    if b is None or key not in b:
        return None
    v = b[key]
    return v if isinstance(v, (int, float)) and math.isfinite(v) else None


def value(tag, pattern, key):
    """The counter, or its median over the rounds."""
    return median(one_value(t, pattern, key) for t in rounds_of(tag))


def one_real_seconds(tag, pattern):
    b = bench(tag, pattern)
    if b is None:
        return None
    scale = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}.get(b.get("time_unit", "ns"), 1e-9)
    return b["real_time"] * scale


def real_seconds(tag, pattern):
    return median(one_real_seconds(t, pattern) for t in rounds_of(tag))


def fmt(v, digits=3):
    if v is None:
        return "n/a"
    if v == 0:
        return "0"
    return "%.*g" % (digits, v)


def ratio(a, b):
    return a / b if a is not None and b not in (None, 0) else None


rows = []


def row(work_, np, ours, anchor, r, goal):
    rows.append((work_, str(np), ours, anchor, fmt(r), goal))


# Particles: push, position advance and relocation of 1e6 particles; the anchor is the plain
# push and face walk of the same particles in the same run.
# Slot layout 0 puts each slot at a random element (every process's particles spread over the
# whole mesh); layout 1 holds the same particles in element order, as the renormalisation
# writes the population; layout 2 deals the ordered particles so that each process's slots
# hold one band of elements, as if particles followed their elements' owners.
random_slots = r"^BM_PicMotion/\d+/\d+/\d+/0/"
ordered_slots = r"^BM_PicMotion/\d+/\d+/\d+/1/"
banded_slots = r"^BM_PicMotion/\d+/\d+/\d+/2/"
for pattern, slots in ((random_slots, "slots at random elements"),
                       (ordered_slots, "slots in element order"),
                       (banded_slots, "slots in element order, one band of elements a process")):
    rate = {np: value("pic_motion_%d" % np, pattern, "particle_steps_per_s") for np in procs}
    x_ref = value("pic_motion_1", pattern, "x_reference")
    ns = 1e9 / rate[1] if rate[1] else None
    row("particle push + location, 1e6 particles, %s (ns per particle-step)" % slots, 1,
        fmt(ns), fmt(ratio(ns, x_ref)) + " (reference loop, same run)", x_ref, "<= 150 ns")
    for np in procs[1:]:
        speedup = ratio(rate[np], rate[1])
        row("particles, %s, speed-up over 1 process (particle-steps/s)" % slots, np,
            fmt(speedup), "%d (ideal)" % np, ratio(speedup, np), ">= 3.4x at 4, >= 6x at 8")

# Particle set-up: the grid map's share of a run of 20 steps, as the motion bench measures it.
for np in procs:
    share = value("pic_motion_%d" % np, random_slots, "grid_setup_share_20")
    row("particle set-up: the grid map's share of a 20-step run", np, fmt(share),
        "1 (the whole run)", share, "< 0.10 of the run")

# Surface step: ns per element and environment of the whole step (yields and currents kept
# per material and potential), against one evaluation of every element's flux without them in
# the same run; and that evaluation against the reference loop over the same kernels.
step = value("surface_step", r"^BM_SurfaceStep", "step_ns_per_element_species")
flux = value("surface_step", r"^BM_SurfaceStep", "flux_ns_per_element_species")
reference = value("surface_step", r"^BM_SurfaceStep", "reference_ns_per_element_species")
row("surface step, 5120 triangles, 3 environments (us per element-environment)", 1,
    fmt(step / 1e3 if step else None),
    fmt(flux / 1e3 if flux else None) + " us (element flux evaluated afresh, same run)",
    ratio(step, flux), ">= 20x faster (<= 0.05)")
row("surface element flux against the reference loop (us per element-environment)", 1,
    fmt(flux / 1e3 if flux else None),
    fmt(reference / 1e3 if reference else None) + " us (kept-yield reference, same run)",
    value("surface_step", r"^BM_SurfaceStep", "ratio_program_to_reference"), "about 1")

# The GEO example through the surface driver: yields shared per material and potential, their
# Maxwellian integrals over the laws' tables (within 1e-8 of the integrals over the laws),
# against every element evaluated afresh with the per-call laws, same run.
for np in procs:
    tag = "surface_geo_%d" % np
    ours = value(tag, r"^BM_GeoSurfaceSteps", "ours_us_per_element_step")
    direct = value(tag, r"^BM_GeoSurfaceSteps", "direct_us_per_element_step")
    row("surface step, GEO example (us per element-step)", np, fmt(ours),
        fmt(direct) + " us (every element afresh, same run)", ratio(ours, direct),
        ">= 20x faster (<= 0.05)")

# BEM: the pair build per entry and process, and E.n = F C^-1 against LAPACK.
for np in procs:
    tag = "surface_matrices_%d" % np
    pair = value(tag, r"^BM_SurfaceFullMatrices/4", "pair_ns_per_entry")
    per_core = pair * np if pair is not None else None
    row("BEM pair build, 5120 triangles (ns per entry-core)", np, fmt(per_core),
        "18 (threaded code, quoted)", ratio(per_core, 18.0), "<= 25 ns per entry-core")
for np in procs:
    tag = "surface_matrices_%d" % np
    root = value(tag, r"^BM_SurfaceFullMatrices/4", "root_peak_pair_build_matrices")
    others = value(tag, r"^BM_SurfaceFullMatrices/4", "others_peak_pair_build_matrices")
    if root is not None and (np == 1 or others is not None):
        total = 8.0 * (root + (np - 1) * (others or 0.0))
    else:
        total = None
    # Each process's peak over what it held before the matrices were made.
    row("BEM pair build memory over the processes' baselines, summed (bytes per entry)", np,
        fmt(total),
        "16 (goal)", ratio(total, 16.0), "16 bytes per entry")
for np in procs:
    tag = "surface_matrices_%d" % np
    # The same, with the pages the host's processes share (the source tables) counted once.
    distinct = value(tag, r"^BM_SurfaceFullMatrices/4", "summed_distinct_pair_build_bytes_per_entry")
    row("BEM pair build memory, shared pages once, summed (bytes per entry)", np,
        fmt(distinct), "16 (goal)", ratio(distinct, 16.0), "16 bytes per entry")
for np in procs:
    tag = "surface_matrices_%d" % np
    en = value(tag, r"^BM_SurfaceFullMatrices/4", "En_s")
    lapack = value(tag, r"^BM_SurfaceFullMatrices/4", "lapack_s")
    threads = value(tag, r"^BM_SurfaceFullMatrices/4", "lapack_threads")
    row("E.n = F C^-1, 5120 triangles (s)", np, fmt(en),
        fmt(lapack) + " s (LAPACK on %s threads, same run)" % fmt(threads),
        value(tag, r"^BM_SurfaceFullMatrices/4", "En_over_lapack"), "<= 1.1x LAPACK")

# find_element: the octree of depth 6 the program builds, on blocks of 6e3 to 1e6 tetrahedra;
# the anchor is the previous search (node-box hierarchy, climb on shared faces) on the same
# points in the same run.
finds = {}
for n, label in ((10, "6e3"), (20, "4.8e4"), (30, "1.6e5"), (55, "1e6")):
    us = value("trees", r"^BM_TreeLocate/%d/0/6" % n, "us_per_find")
    prev = value("trees", r"^BM_TreeLocate/%d/0/6" % n, "prev_us")
    climb = value("trees", r"^BM_TreeLocate/%d/0/6" % n, "climb_us")
    elements = 6.0 * n ** 3  # six tetrahedra per cell of the block
    finds[n] = (us, prev, elements)
    row("find_element, %s tetrahedra (us per find)" % label, 1, fmt(us),
        fmt(prev) + " us (previous search; climb alone " + fmt(climb) + " us, same run)",
        ratio(us, prev), "<= 1 us at 1e6")
(u0, p0, e0), (u1, p1, e1) = finds[10], finds[55]
if None not in (u0, e0, u1, e1) and e0 > 1 and e1 > 1:
    growth = u1 / u0
    logs = math.log(e1) / math.log(e0)
    row("find_element growth, 6e3 -> 1e6 tetrahedra (time ratio)", 1, fmt(growth),
        fmt(logs) + " (ratio of log N; previous search " + fmt(ratio(p1, p0)) + ")",
        growth / logs, "<= log N")
else:
    row("find_element growth, 6e3 -> 1e6 tetrahedra (time ratio)", 1, "n/a", "ratio of log N",
        None, "<= log N")

# Quasistatic whole run: the 64^3 slab through the program.
walls = {}
try:
    with open(os.path.join(work, "qs_runs.txt")) as f:
        for line in f:
            np, status, start, end = line.split()
            walls[int(np)] = float(end) - float(start) if status == "0" else None
except OSError:
    pass
for np in procs:
    wall = walls.get(np)
    speedup = ratio(walls.get(1), wall)
    row("quasistatic whole run, 64^3 hexahedra, 20 steps (s; speed-up)", np,
        "%s s; %sx" % (fmt(wall), fmt(speedup)), "%d (ideal)" % np, ratio(speedup, np),
        ">= 3.5x at 8")

# The whole run against the same run with PETSc's BiCGStab + Jacobi doing the potential
# solves (same systems, start, tolerance and norm), and the solves alone.
for np in procs:
    tag = "qs_peer_%d" % np
    ours = value(tag, r"^BM_QSPeer/64/20/", "ours_whole_s")
    solve = value(tag, r"^BM_QSPeer/64/20/", "ours_solve_s")
    petsc = value(tag, r"^BM_QSPeer/64/20/", "petsc_solve_s")
    peer = ours - solve + petsc if None not in (ours, solve, petsc) else None
    row("quasistatic whole run against PETSc BiCGStab + Jacobi, 64^3, 20 steps (s)", np,
        fmt(ours), fmt(peer) + " s (the run with PETSc's solves, same run)", ratio(ours, peer),
        "<= 1 (no slower)")
for np in procs:
    tag = "qs_peer_%d" % np
    solve = value(tag, r"^BM_QSPeer/64/20/", "ours_solve_s")
    petsc = value(tag, r"^BM_QSPeer/64/20/", "petsc_solve_s")
    row("its 20 potential solves against PETSc KSPBCGS + PCJACOBI (s)", np, fmt(solve),
        fmt(petsc) + " s (PETSc, MPI AIJ, same systems)", ratio(solve, petsc), "<= 1")

# Full-wave step against the quasistatic step on the same 46^3 hexahedra.
for np in procs:
    fw = real_seconds("fw_step_%d" % np, r"^BM_FWStep/46/")
    qs = real_seconds("qs_step_%d" % np, r"^BM_QSStep/46/")
    row("full-wave step, 46^3 hexahedra (s)", np, fmt(fw),
        fmt(qs) + " s (quasistatic step, same mesh and run)", ratio(fw, qs), "<= 4x")

print("Machine: %s, %s cores; load average %s before, %s after; the benchmarks at several "
      "process counts as the median of %s rounds." % (model, cores, before, after, rounds))
print()
print("| work | processes | ours | anchor | ours / anchor | goal |")
print("|---|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
PY
