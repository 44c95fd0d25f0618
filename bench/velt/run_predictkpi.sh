#!/usr/bin/env bash
# Runs PROC VELT OBJECTIVE=PREDICTKPI end to end on generated networks of
# 100, 1,000 and 10,000 SKU-locations (one tree each, fan-out 10), T = 52
# periods, R = 200 and 1,000 replications, and reports per run the wall time,
# node-periods per second over the whole step (reading, sample paths,
# simulation, writing) and the peak resident memory. The simulation by
# itself is timed by velt_simulate_bench.
#
#   bench/velt/run_predictkpi.sh [BUILD_DIR] [SIZE:R ...]
#
# The inventory rows hold base-stock levels and AMOUNT (every replication
# starts afresh); NETGEN_OPTS=--no-amount makes each replication continue
# the one before. DEMAND=poisson gives every store Poisson demand (variance
# equal to its mean, DEMANDMODEL=DISCRETE) instead of normal demand. Pin it
# to one core for comparable figures: taskset -c 2 bench/velt/run_predictkpi.sh
set -euo pipefail
build=${1:-build}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(100:200 100:1000 1000:200 1000:1000 10000:200 10000:1000)
demand_opts=""
model=""
case "${DEMAND:-normal}" in
  normal) ;;
  poisson) demand_opts="--poisson"; model=" DEMANDMODEL=DISCRETE" ;;
  *) echo "DEMAND is normal or poisson" >&2; exit 2 ;;
esac
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
for f in "$tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f (build targets tov, tovvelt, velt_netgen)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-8s %6s %10s %16s %12s\n' nodes R seconds node_periods/s peak_MiB
for c in "${cases[@]}"; do
  n=${c%%:*}
  r=${c##*:}
  # One tree of n SKU-locations: the depth whose full tree holds n.
  depth=1
  full=1
  while [ "$full" -lt "$n" ]; do depth=$((depth + 1)); full=$((full * 10 + 1)); done
  dir="$work/n$n-r$r"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$gen" --out "$dir" --nodes "$n" --depth "$depth" --fanout 10 --horizon 52 --inventory --levels \
    --seed 7 $demand_opts ${NETGEN_OPTS:-} > /dev/null
  cat > "$dir/prog.tov" <<PROG
LIBNAME d '$dir';
PROC VELT OBJECTIVE=PREDICTKPI NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand
     INVENTORYDATA=d.inventory OUT=d.out HORIZON=52 REPLICATIONS=$r$model;
RUN;
PROG
  /usr/bin/time -v "$tov" run "$dir/prog.tov" --work "$dir/work" > "$dir/log" 2> "$dir/time" ||
    { cat "$dir/time" >&2; exit 1; }
  if grep -q 'ERROR' "$dir/time"; then grep 'ERROR' "$dir/time" | head -3 >&2; fi
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, p, ":"); s = 0;
          for (i = 1; i <= length(p); i++) s = s * 60 + p[i]; print s}' "$dir/time")
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time")
  rate=$(echo "$n * 52 * $r / $secs" | bc -l)
  printf '%-8s %6s %10s %16.3e %12.1f\n' "$n" "$r" "$secs" "$rate" "$(echo "$kib / 1024" | bc -l)"
  rm -rf "$dir"
done
