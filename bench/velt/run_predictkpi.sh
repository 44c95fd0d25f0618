#!/usr/bin/env bash
# Runs PROC VELT OBJECTIVE=PREDICTKPI end to end on generated networks of
# 100, 1,000 and 10,000 SKU-locations (one tree each, fan-out 10), T = 52
# periods, R = 200 and 1,000 replications, and reports per run the wall and
# CPU time, node-periods per second over the whole step (reading, sample
# paths, simulation, writing), the peak resident memory and that memory per
# node-period-replication (bytes/npr). The simulation by itself is timed by
# velt_simulate_bench.
#
#   bench/velt/run_predictkpi.sh [BUILD_DIR] [SIZE:R ...]
#
# The inventory rows hold base-stock levels and AMOUNT (every replication
# starts afresh); NETGEN_OPTS=--no-amount makes each replication continue
# the one before. DEMAND=poisson gives every store Poisson demand (variance
# equal to its mean, DEMANDMODEL=DISCRETE) instead of normal demand.
# TREE=DEPTH:FANOUT cuts the SKU-locations into many networks, trees of that
# depth and fan-out (TREE=2:20: networks of 21), in one step.
#
# NUMPY=1 sets each case beside the numpy yardstick (run_numpy.sh, the same
# node count, R and kind of demand): np_whole_s is the CPU time of its whole
# process (drawing the demand and simulating) and whole_x that over the
# step's CPU time; np_loop_s is its simulation loop alone and sim_x the
# simulation alone (velt_simulate_bench, the same tree afresh with its
# orders planned first, normal demand) against that loop, both as
# node-periods per second. Pin it to one core for comparable figures:
# taskset -c 2 bench/velt/run_predictkpi.sh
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

here=$(cd "$(dirname "$0")" && pwd)
numpy=${NUMPY:-}
simbench="$build/bin/velt_simulate_bench"
if [ -n "$numpy" ]; then
  printf '%-8s %6s %8s %8s %14s %10s %9s %10s %8s %9s %12s %7s\n' nodes R seconds cpu_s \
    node_periods/s peak_MiB bytes/npr np_whole_s whole_x np_loop_s sim_np/s sim_x
else
  printf '%-8s %6s %8s %8s %14s %10s %9s\n' nodes R seconds cpu_s node_periods/s peak_MiB bytes/npr
fi
for c in "${cases[@]}"; do
  n=${c%%:*}
  r=${c##*:}
  # One tree of n SKU-locations: the depth whose full tree holds n.
  depth=1
  full=1
  fanout=10
  while [ "$full" -lt "$n" ]; do depth=$((depth + 1)); full=$((full * 10 + 1)); done
  if [ -n "${TREE:-}" ]; then depth=${TREE%%:*}; fanout=${TREE##*:}; fi
  dir="$work/n$n-r$r"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$gen" --out "$dir" --nodes "$n" --depth "$depth" --fanout "$fanout" --horizon 52 --inventory --levels \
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
  cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {print u + s}' "$dir/time")
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time")
  rate=$(echo "$n * 52 * $r / $secs" | bc -l)
  per=$(echo "$kib * 1024 / ($n * 52 * $r)" | bc -l)
  rm -rf "$dir"
  if [ -z "$numpy" ]; then
    printf '%-8s %6s %8s %8.2f %14.3e %10.1f %9.2f\n' "$n" "$r" "$secs" "$cpu" "$rate" \
      "$(echo "$kib / 1024" | bc -l)" "$per"
    continue
  fi
  poisson=""
  [ "${DEMAND:-normal}" = poisson ] && poisson="--poisson"
  # shellcheck disable=SC2086
  read -r np_loop np_whole < <(bash "$here/run_numpy.sh" $poisson "$n:$r" | awk 'NR == 2 {print $3, $6}')
  sim_rate=nan
  if [ -x "$simbench" ]; then
    sim_rate=$("$simbench" --benchmark_filter="BM_SimulateNetwork/nodes:$n/R:$r/afresh:1/planned:1/" \
      --benchmark_format=json 2> /dev/null | awk -F': ' '/"node_periods\/s"/ {sub(/,$/, "", $2); print $2}')
    [ -n "$sim_rate" ] || sim_rate=nan
  fi
  loop_rate=$(echo "$n * 52 * $r / $np_loop" | bc -l)
  printf '%-8s %6s %8s %8.2f %14.3e %10.1f %9.2f %10.3f %8.2f %9.3f %12.3e %7.2f\n' "$n" "$r" "$secs" \
    "$cpu" "$rate" "$(echo "$kib / 1024" | bc -l)" "$per" "$np_whole" "$(echo "$np_whole / $cpu" | bc -l)" \
    "$np_loop" "$sim_rate" "$(awk -v a="$sim_rate" -v b="$loop_rate" 'BEGIN {print a / b}')"
done
