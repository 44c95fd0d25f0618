#!/usr/bin/env bash
# Runs PROC VELT OBJECTIVE=CREATEORDER and POLICY_ORDER_KPI end to end on
# generated networks of 1,000 and 10,000 SKU-locations (one tree each,
# fan-out 10), T = 12 periods, R = 200 replications, and reports per run the
# wall time and the peak resident memory. Every SKU-location holds half its
# base-stock level in period 1 (velt_netgen --stock 0.5), so every one of
# them orders and every supplier rations its stock among its successors.
#
#   bench/velt/run_orders.sh [BUILD_DIR] [SIZE:OBJECTIVE ...]
set -euo pipefail
build=${1:-build}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] ||
  cases=(1000:CREATEORDER 10000:CREATEORDER 1000:POLICY_ORDER_KPI 10000:POLICY_ORDER_KPI)
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
for f in "$tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f (build targets tov, tovvelt, velt_netgen)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-8s %-18s %10s %12s %10s\n' nodes objective seconds peak_MiB rationed
for c in "${cases[@]}"; do
  n=${c%%:*}
  objective=${c##*:}
  depth=1
  full=1
  while [ "$full" -lt "$n" ]; do depth=$((depth + 1)); full=$((full * 10 + 1)); done
  dir="$work/n$n-$objective"
  mkdir -p "$dir"
  "$gen" --out "$dir" --nodes "$n" --depth "$depth" --fanout 10 --horizon 12 --inventory --levels \
    --stock 0.5 --seed 7 > /dev/null
  cat > "$dir/prog.tov" <<PROG
LIBNAME d '$dir';
PROC VELT OBJECTIVE=$objective NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand
     INVENTORYDATA=d.inventory OUT=d.out HORIZON=12 REPLICATIONS=200;
  HIDDEN / SPO$=YES;
RUN;
PROG
  /usr/bin/time -v "$tov" run "$dir/prog.tov" --work "$dir/work" > "$dir/log" 2> "$dir/time" ||
    { cat "$dir/time" >&2; exit 1; }
  if grep -q 'ERROR' "$dir/time"; then grep 'ERROR' "$dir/time" | head -3 >&2; fi
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, p, ":"); s = 0;
          for (i = 1; i <= length(p); i++) s = s * 60 + p[i]; print s}' "$dir/time")
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time")
  # SKU-locations that got less than they ordered in period 1.
  rationed=$(awk -F, 'NR == 1 {for (i = 1; i <= NF; i++) { if ($i == "OrderQuantity" || $i == "OrderMean") o = i;
                        if ($i == "AllocatedQuantity") a = i; if ($i == "Period") p = i } next}
                      a && $p == 1 && $a < $o {r++} END {print r + 0}' "$dir/out.csv")
  printf '%-8s %-18s %10s %12.1f %10s\n' "$n" "$objective" "$secs" "$(echo "$kib / 1024" | bc -l)" "$rationed"
  rm -rf "$dir"
done
