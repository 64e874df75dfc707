#!/usr/bin/env bash
# The particle moments as an ElmerPost file: the Maxwellian box with ELMER_OUT at 1 and 3
# processes. picREZEDI_results.dat must carry one header (nodes, 1 + 5 x rows columns, the
# planned step count), the mesh, and per output step a time line and one row per node with a
# finite number in every column; the headers agree between the process counts.
# Usage: pic_elmer.sh BINARY CASE_DIR MPIEXEC [FLAGS...]
set -u
bin="$1"; case_dir="$2"; mpiexec="$3"; shift 3
flags=("$@")
work="$(mktemp -d)"
trap 'rm -f /dev/shm/*"_case_pic_elmer_$$"* 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: pic_elmer: $*"; fails=$((fails + 1)); }

nodes=$(grep -c . "$case_dir/rezedi.pts")
steps=$(awk -F= '/^Intervals/ { gsub(/ /, "", $2); print $2 }' "$case_dir/rezedi.call")
for np in 1 3; do
    d="$work/np$np"
    mkdir -p "$d"
    cp -r "$case_dir"/. "$d"/
    sed -i '1s/$/ ELMER_OUT/' "$d/globalSim.dat"
    (cd "$d" && timeout 240 "$mpiexec" "${flags[@]}" -np "$np" "$bin" --shmem "_case_pic_elmer_$$_np$np" \
        >console.txt 2>&1)
    status=$?
    f="$d/picREZEDI_results.dat"
    if [ "$status" -ne 0 ] || [ ! -s "$f" ]; then
        fail "$np processes: exit status $status"
        tail -n 30 "$d/console.txt"
        continue
    fi
    # Two environments: rows 0, 1 and 2.
    read -r n _ columns planned rest < "$f"
    [ "$n" = "$nodes" ] || fail "$np processes: $n nodes in the header, the mesh has $nodes"
    [ "$columns" = 16 ] || fail "$np processes: $columns value columns, want 16"
    [ "$planned" = "$steps" ] || fail "$np processes: $planned planned steps, want $steps"
    for name in Rezedi Density0 Temp2; do
        grep -q "^ *[0-9].*scalar: $name " "$f" || fail "$np processes: no '$name' declaration"
    done
    [ "$(grep -c '^#group all' "$f")" = 1 ] || fail "$np processes: not one mesh section"
    blocks=$(grep -c '^#time ' "$f")
    [ "$blocks" -ge 1 ] || fail "$np processes: no time block"
    # Every row after a time line: 16 finite numbers; nodes rows per block.
    awk -v nodes="$nodes" -v blocks="$blocks" '
        /^#time / { inblock = 1; next }
        inblock {
            rows++
            if (NF != 16) { print "row " rows ": " NF " fields"; bad = 1 }
            for (i = 1; i <= NF; i++) if ($i !~ /^[-+]?[0-9]/ || tolower($i) ~ /nan|inf/) { print "row " rows ": " $i; bad = 1 }
        }
        END { if (rows != nodes * blocks) { print rows " rows for " blocks " blocks"; bad = 1 } exit bad }
    ' "$f" | head -n 5 > "$d/rows.txt"
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "$np processes: bad rows: $(cat "$d/rows.txt")"
    sed '/^#time /,$d' "$f" > "$d/header.txt"
    echo "== pic_elmer, $np processes: $blocks time blocks"
done
if [ "$fails" -eq 0 ] && ! cmp -s "$work/np1/header.txt" "$work/np3/header.txt"; then
    fail "the headers at 1 and 3 processes differ"
fi
[ "$fails" -eq 0 ]
