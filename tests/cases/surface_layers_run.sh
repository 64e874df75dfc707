#!/usr/bin/env bash
# Surface-charging layers through a whole run, at 1 and 3 processes: a 1 m x 1 m slab 0.1 m
# thick of tetrahedra whose top (boundary 2, "Surf_I_Rezedi") is a Kapton plate of the surface
# model (1.27e-4 m, two sub-layers). The rewritten rezedi.elmt and rezedi.pts hold the slab as
# read and, over each of the 8 top triangles, two wedges reaching 6.35e-5 m and 1.27e-4 m
# above it; the slab's volume is as read to 1e-9 m^3 and the layers' is the coating's.
# Usage: surface_layers_run.sh BINARY MESHGEN CASES_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; meshgen="$2"; cases="$3"; mpiexec="$4"; shift 4
flags=("$@")
suffix="_surface_layers_$$"
work="$(mktemp -d)"
trap 'rm -f /dev/shm/*"$suffix"* 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# The deck: the slab, and its top triangles as the surface mesh (FEM nodes 10 to 18 are the
# surface nodes 1 to 9).
deck() {
    local d="$1"
    mkdir -p "$d"
    "$meshgen" tet-slab "$d" lx=1 ly=1 lz=0.1 nx=2 ny=2 nz=1 side=0 >/dev/null || return 1
    cp "$cases/surface_plate/environments.dat" "$cases/surface_plate/materials_defined.dat" "$d"/
    awk 'BEGIN {print "Surface nodes: the top of the slab"; print "Node X Y Z Flag Name"}
         $5 > 0.05 {printf "%d %s %s %s 0 N\n", $1 - 9, $3, $4, $5}' "$d/rezedi.pts" >"$d/nodes.dat"
    awk '$2 == 2 {n++; l[n] = sprintf("E 303 1 1 0 %d %d %d %d", n, $6 - 9, $7 - 9, $8 - 9)}
         END {print "Surface mesh"; print n " triangles"; print "E Type Body Group Flag Id N1 N2 N3"
              for (i = 1; i <= n; i++) print l[i]}' "$d/rezedi.bnd" >"$d/mesh.dat"
    awk '$2 == 2 {print "Kapton"}' "$d/rezedi.bnd" >"$d/elements_materials.dat"
    printf 'GLOBAL TRUE\nSurface TRUE 1\nField FALSE\nFlux FALSE FALSE\nThreshold 0.5\nPlume FALSE\nFEMSOLVER\nGround 1 Vacuum 2 Layers 2\n' \
        >"$d/globalSim.dat"
    # Body 3 is the layers' volume (one above the larger of ground and vacuum).
    printf 'Intervals = 2\nSizes = 1e-3\nOutput = 1\nTolerance = 1e-10\nMaxIter = 1000\nPrecondition = True\nMaterial 1 = 2.0 1e-10 1e8 0 1\nBody 1 = 0 1\nBody 2 = 0 1\nBody 3 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = Surf_I_Rezedi\n' \
        >"$d/rezedi.call"
    printf 'First Step 1e-3\nMax Step 1e-3\nN S 4\nT T 4e-3\nIntensity = 0.0 Time = 0 numS = 4 Sun = 0 1 0\nDirect 100 1e-10 0 2\n' \
        >"$d/timeSteps.dat"
    cp "$d/rezedi.pts" "$d/pts.read"
    cp "$d/rezedi.elmt" "$d/elmt.read"
}

# Volume of the tetrahedra (type 504) and of the wedges (type 706, three tetrahedra each) of an
# element file over a node file.
volumes() { # pts elmt
    awk 'NR == FNR {x[$1] = $3; y[$1] = $4; z[$1] = $5; next}
         function tet(a, b, c, d,   ux, uy, uz, vx, vy, vz, wx, wy, wz, v) {
             ux = x[b] - x[a]; uy = y[b] - y[a]; uz = z[b] - z[a]
             vx = x[c] - x[a]; vy = y[c] - y[a]; vz = z[c] - z[a]
             wx = x[d] - x[a]; wy = y[d] - y[a]; wz = z[d] - z[a]
             v = (ux * (vy * wz - vz * wy) - uy * (vx * wz - vz * wx) + uz * (vx * wy - vy * wx)) / 6
             return v < 0 ? -v : v }
         $3 == 504 {t += tet($4, $5, $6, $7)}
         $3 == 706 {w += tet($4, $5, $6, $7) + tet($5, $6, $7, $8) + tet($6, $7, $8, $9)}
         END {printf "%.15e %.15e\n", t, w}' "$1" "$2"
}

for np in 1 3; do
    d="$work/np$np"
    deck "$d" || { fail "meshgen"; continue; }
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "${suffix}_np$np" \
        >console.txt 2>&1)
    st=$?
    if [ "$st" -ne 0 ] || ! grep -qF "FEM Solver Exiting Correctly" "$d/rezedi.out"; then
        fail "layers run at $np processes: exit status $st"
        tail -n 25 "$d/console.txt"
        continue
    fi
    grep -qxF "Layers 6.3500e-05 1.2700e-04" "$d/rezedi.out" || fail "$np: the layer heights logged"
    # The slab as read: its 18 nodes and 24 tetrahedra, as numbers.
    if ! awk 'NR == FNR {a[FNR] = $0; next} FNR <= 18 {split(a[FNR], r)
              for (k = 1; k <= 5; k++) if (r[k] + 0 != $k + 0) bad = 1} END {exit bad}' \
        "$d/pts.read" "$d/rezedi.pts"; then
        fail "$np: nodes of the slab changed"
    fi
    if ! awk 'NR == FNR {a[FNR] = $0; next} FNR <= 24 {split(a[FNR], r)
              for (k = 1; k <= 7; k++) if (r[k] + 0 != $k + 0) bad = 1} END {exit bad}' \
        "$d/elmt.read" "$d/rezedi.elmt"; then
        fail "$np: elements of the slab changed"
    fi
    # Two layers of 9 nodes over the top, at the two heights (the file's 7 digits: 5e-8 m).
    lines=$(wc -l <"$d/rezedi.pts")
    [ "$lines" -eq 36 ] || fail "$np: $lines nodes, expected 18 + 2 x 9"
    awk 'FNR > 18 {h = (FNR <= 27 ? 6.35e-5 : 1.27e-4); d = $5 - 0.1 - h; if (d < 0) d = -d
                   if (d > 5e-8) {print "node " $1 " at z = " $5 ", expected 0.1 + " h; bad = 1}}
         END {exit bad}' "$d/rezedi.pts" || fail "$np: layer node heights"
    # 16 wedges of volume 3 (0-based 2), two over each top triangle: the lower one on the
    # triangle's own nodes, the upper one on the lower one's outer nodes.
    wedges=$(awk '$3 == 706 && $2 == 3' "$d/rezedi.elmt" | wc -l)
    [ "$wedges" -eq 16 ] || fail "$np: $wedges wedges of volume 3, expected 16"
    awk 'FNR > 24 && FNR <= 32 {outer[FNR] = $7 " " $8 " " $9; if ($4 > 18 || $5 > 18 || $6 > 18) bad = 1}
         FNR > 32 {if ($4 " " $5 " " $6 != outer[FNR - 8]) bad = 1}
         END {exit bad}' "$d/rezedi.elmt" || fail "$np: the wedge stacks"
    read -r before _ < <(volumes "$d/pts.read" "$d/elmt.read")
    read -r slab layers < <(volumes "$d/rezedi.pts" "$d/rezedi.elmt")
    echo "== $np processes: slab volume $slab (read $before), layers $layers"
    awk -v a="$slab" -v b="$before" 'BEGIN {d = a - b; exit (d < 1e-9 && d > -1e-9) ? 0 : 1}' ||
        fail "$np: slab volume $slab, read $before"
    # 1 m^2 of coating 1.27e-4 m thick, to the heights' 5e-8 m.
    awk -v v="$layers" 'BEGIN {d = v - 1.27e-4; exit (d < 5e-8 && d > -5e-8) ? 0 : 1}' ||
        fail "$np: layer volume $layers, expected 1.27e-4"
done
if [ "$fails" -eq 0 ]; then
    for f in rezedi.pts rezedi.elmt; do
        cmp -s "$work/np1/$f" "$work/np3/$f" || fail "$f differs between 1 and 3 processes"
    done
fi
[ "$fails" -eq 0 ]
