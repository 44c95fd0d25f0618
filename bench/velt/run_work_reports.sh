#!/usr/bin/env bash
# What the work reports of long computations cost: the same programs run by
# two builds, one without the reports (an older build, or one with them
# turned off) and one with them, alternately, each three times; the least
# processor seconds of each are compared. The programs are those whose inner
# loops report most often: OPTIMIZATION on one deep tree (a report per
# replication block of some hundred network simulations), PREDICTKPI on a
# tree of 1,000 SKU-locations (a report per replication block and per
# SKU-location drawn), EVALISL on 50,000 small networks (a report per
# SKU-location) and GANTOR MAX on 500 items (a report per unit given).
#
#   bench/velt/run_work_reports.sh BASE_BUILD [BUILD]
set -euo pipefail
base=${1:?usage: run_work_reports.sh BASE_BUILD [BUILD]}
build=${2:-build}
gen="$build/bin/velt_netgen"
for f in "$base/bin/tov" "$build/bin/tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/deep" "$work/kpi" "$work/small" "$work/items"
"$gen" --out "$work/deep" --nodes 63 --depth 6 --fanout 2 --horizon 12 --seed 7 > /dev/null
"$gen" --out "$work/kpi" --nodes 1000 --depth 4 --fanout 10 --horizon 52 --inventory --levels \
  --seed 7 > /dev/null
"$gen" --out "$work/small" --nodes 100000 --depth 2 --fanout 1 --horizon 1 --seed 7 > /dev/null
python3 - "$work/items/items.csv" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,MinSL,"
            "MaxStock,Outl\n")
    for i in range(500):
        m = 100000 + 100 * i
        f.write(f"I{i},{m},20000000,1,0.05,1.2,1,0.5,{m * 100},{m * 3}\n")
PY
cat > "$work/deep/prog.tov" <<PROG
libname d '$work/deep';
proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand out=d.out objective=optimization
     horizon=12 replications=1000;
run;
PROG
cat > "$work/kpi/prog.tov" <<PROG
libname d '$work/kpi';
proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand inventorydata=d.inventory
     out=d.out objective=predictkpi horizon=52 replications=1000;
run;
PROG
cat > "$work/small/prog.tov" <<PROG
libname d '$work/small';
proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand out=d.out objective=evalisl;
run;
PROG
cat > "$work/items/prog.tov" <<PROG
libname d '$work/items';
proc gantor data=d.items objective=max budget=1e12 out=d.out;
run;
PROG

# The least processor seconds (user + system) of three runs of tov on prog.
least() {
  local best=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S" -o "$work/time" "$1" run "$2" > /dev/null 2>&1 || true
    local s
    s=$(awk '{print $1 + $2}' "$work/time")
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$s; fi
  done
  echo "$best"
}

printf '%-34s %10s %10s %8s\n' program base_cpu_s cpu_s change
for p in deep kpi small items; do
  case $p in
    deep) name="OPTIMIZATION, 63 deep, R=1000";;
    kpi) name="PREDICTKPI, 1,000, T=52, R=1000";;
    small) name="EVALISL, 50,000 networks";;
    items) name="GANTOR MAX, 500 items";;
  esac
  a=$(least "$base/bin/tov" "$work/$p/prog.tov")
  b=$(least "$build/bin/tov" "$work/$p/prog.tov")
  printf '%-34s %10s %10s %7s%%\n' "$name" "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%+.1f", (b - a) / a * 100}')"
done
