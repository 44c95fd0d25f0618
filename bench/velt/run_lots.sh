#!/usr/bin/env bash
# Runs PROC VELT OBJECTIVE=OPTPOLICY (ALGORITHM$=LOCATION) and
# POLICY_ORDER_KPI end to end on 12 single SKU-locations that order every
# fourth period with an order quantity over 3 periods (SS), demand of 5 to
# 500 a period changing every period, T = 52, R = 100, one run per lot size
# (BATCHSIZE) or order minimum (ORDERMIN), and reports the wall time, the
# most bytes the procedures held at once (--alloc-stats) and the peak
# resident memory. The spread of the position after ordering spans about
# one lot; up to 65,536 units it is held in single-unit cells, beyond in at
# most 65,536 wider ones, so time and memory level off whatever the lot.
#
#   bench/velt/run_lots.sh [BUILD_DIR] [SETTING=VALUE ...]
set -euo pipefail
build=${1:-build}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] ||
  cases=(BATCHSIZE=1000 BATCHSIZE=10000 BATCHSIZE=60000 BATCHSIZE=100000 BATCHSIZE=1000000
         BATCHSIZE=100000000 BATCHSIZE=2147483647 ORDERMIN=100000000 ORDERMIN=1e15)
tov="$build/bin/tov"
[ -x "$tov" ] || { echo "missing $tov (build targets tov, tovvelt)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-22s %-18s %10s %14s %10s\n' setting objective seconds held_bytes peak_MiB
for c in "${cases[@]}"; do
  name=${c%%=*}
  value=${c#*=}
  dir="$work/$name-$value"
  mkdir -p "$dir"
  lot=""
  minimum=""
  [ "$name" = BATCHSIZE ] && lot=$value
  [ "$name" = ORDERMIN ] && minimum=$value
  awk -v lot="$lot" -v minimum="$minimum" -v dir="$dir" 'BEGIN {
    srand(9)
    print "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SERVICETYPE,POLICY,BATCHSIZE,ORDERMIN,PBR" > dir "/nodes.csv"
    print "NETWORKID,PREDECESSOR,SUCCESSOR" > dir "/arcs.csv"
    print "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE" > dir "/demand.csv"
    print "NETWORKID,SKULOC,PERIOD,ORDERFLAG,AMOUNT" > dir "/inventory.csv"
    split("RR FR BR", types, " ")
    split("0.95 0.98 0.02", levels, " ")
    for (k = 0; k < 12; k++) {
      id = sprintf("N%02d", k)
      t = k % 3 + 1
      printf "%s,A,2,1,%s,%s,SS,%s,%s,3\n", id, levels[t], types[t], lot, minimum > dir "/nodes.csv"
      printf "%s,EXTERNAL,A\n", id > dir "/arcs.csv"
      for (p = 1; p <= 52; p++) {
        m = 5 + 495 * rand()
        printf "%s,A,%d,%.2f,%.2f\n", id, p, m, m * (1 + 4 * rand()) > dir "/demand.csv"
        printf "%s,A,%d,%d,%s\n", id, p, (p % 4 == 1), (p == 1 ? 100 : "") > dir "/inventory.csv"
      }
    }
  }'
  for objective in "OPTPOLICY ALGORITHM\$=LOCATION" POLICY_ORDER_KPI; do
    cat > "$dir/prog.tov" <<PROG
LIBNAME d '$dir';
PROC VELT OBJECTIVE=$objective NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand
     INVENTORYDATA=d.inventory OUT=d.out HORIZON=52 REPLICATIONS=100;
RUN;
PROG
    /usr/bin/time -v "$tov" run "$dir/prog.tov" --alloc-stats --work "$dir/work" > "$dir/log" 2> "$dir/time" ||
      { cat "$dir/log" "$dir/time" >&2; exit 1; }
    if grep -q 'ERROR' "$dir/log" "$dir/time"; then grep -h 'ERROR' "$dir/log" "$dir/time" | head -3 >&2; fi
    secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, p, ":"); s = 0;
            for (i = 1; i <= length(p); i++) s = s * 60 + p[i]; print s}' "$dir/time")
    kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time")
    held=$(sed -n 's/.*at most \([0-9]*\) bytes were in use at once.*/\1/p' "$dir/log" "$dir/time")
    printf '%-22s %-18s %10s %14s %10.1f\n' "$c" "${objective%% *}" "$secs" "$held" "$(echo "$kib / 1024" | bc -l)"
  done
  rm -rf "$dir"
done
