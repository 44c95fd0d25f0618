#!/usr/bin/env bash
# The report page of a large plan: a PREDICTKPI run of SKU-locations over
# periods (2,000 and 52 by default) from the synthetic network generator.
# Prints the page's size and how long headless chromium takes to open it
# and draw every chart (the goal: under 20 MB and 3 s).
#
#   bench/report/run_report.sh [BUILD_DIR] [NODES] [PERIODS] [REPLICATIONS]
set -euo pipefail
build=${1:-build}
nodes=${2:-2000}
periods=${3:-52}
reps=${4:-20}
here=$(cd "$(dirname "$0")" && pwd)
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
for f in "$tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f (build targets tov, tovvelt, velt_netgen)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$gen" --out "$work" --nodes "$nodes" --depth 3 --fanout 10 --horizon "$periods" \
       --inventory --levels --seed 5 > /dev/null
cat > "$work/prog.tov" <<PROG
libname d '$work';
proc velt objective=predictkpi horizon=$periods replications=$reps
          nodedata=d.nodes arcdata=d.arcs demanddata=d.demand inventorydata=d.inventory
          out=d.out;
run;
PROG
start=$(date +%s.%N)
"$tov" run "$work/prog.tov" --report "$work/report.html" 2> "$work/log"
end=$(date +%s.%N)
grep -E "has [0-9]+ observations|The report" "$work/log" | sed 's/^NOTE: //'
awk -v a="$start" -v b="$end" 'BEGIN {printf "run and report: %.2f s\n", b - a}'
bytes=$(stat -c %s "$work/report.html")
awk -v b="$bytes" 'BEGIN {printf "report size: %.2f MB (%d bytes)\n", b / 1e6, b}'
node "$here/open_page.mjs" "$work/report.html" 3
