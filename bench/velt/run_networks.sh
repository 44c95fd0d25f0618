#!/usr/bin/env bash
# Reads, checks, links, evaluates and releases many networks in one step:
# 1,000 networks of 993 SKU-locations (about 1,000,000 node rows) by default.
# Reports wall time, peak resident memory and the most memory the procedure
# held at once, which stays that of the largest network whatever the number
# of networks.
#
#   bench/velt/run_networks.sh [BUILD_DIR] [NODES] [DEPTH] [FANOUT]
set -euo pipefail
build=${1:-build}
nodes=${2:-1000000}
depth=${3:-3}
fanout=${4:-31}
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
for f in "$tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f (build targets tov, tovvelt, velt_netgen)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$gen" --out "$work" --nodes "$nodes" --depth "$depth" --fanout "$fanout" --seed 3
cat > "$work/prog.tov" <<PROG
libname d '$work';
proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand out=d.out objective=evalisl;
run;
PROG
/usr/bin/time -v "$tov" run "$work/prog.tov" --alloc-stats > /dev/null 2> "$work/time"
grep -E "has [0-9]+ observations|memory requests" "$work/time" | sed 's/^NOTE: //'
awk -F': ' '/Elapsed \(wall clock\)/ {print "wall time: " $2}
            /Maximum resident set size/ {printf "peak resident memory: %.1f MiB\n", $2 / 1024}' "$work/time"
