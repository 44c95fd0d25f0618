#!/usr/bin/env bash
# Runs the simulated policy of OBJECTIVE=OPTPOLICY (ALGORITHM$=NETWORK, the
# default) and of OBJECTIVE=OPTIMIZATION on generated networks of 100, 1,000
# and 10,000 SKU-locations (one tree each, fan-out 10), T = 52 periods and
# R = 200 replications (velt_simpolicy_bench: node and network simulations,
# wall and processor seconds, peak memory), then PROC VELT OBJECTIVE=OPTPOLICY
# through tov on the network of 1,000 SKU-locations (velt_netgen; the whole
# program). On a shared machine the processor seconds are the figures to
# compare.
#
#   bench/velt/run_simpolicy.sh [BUILD_DIR] [SIZES...]
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 1000 10000)
bench="$build/bin/velt_simpolicy_bench"
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
for f in "$bench" "$tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f (build velt_simpolicy_bench, tov, tovvelt, velt_netgen)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }

printf '%8s %5s %6s %-12s %5s %12s %8s %10s %10s %10s\n' \
  nodes depth fanout mode R node_sims net_sims wall_s cpu_s peak_MiB
for n in "${sizes[@]}"; do
  # One tree of n SKU-locations: the depth whose full tree holds n.
  depth=1
  full=1
  while [ "$full" -lt "$n" ]; do depth=$((depth + 1)); full=$((full * 10 + 1)); done
  for mode in "" --optimization; do
    # shellcheck disable=SC2086
    "$bench" --nodes "$n" --depth "$depth" --fanout 10 --horizon 52 $mode
  done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$gen" --out "$work" --nodes 1000 --depth 4 --fanout 10 --horizon 52 --seed 7 > /dev/null
cat > "$work/prog.tov" <<PROG
LIBNAME d '$work';
PROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand OUT=d.out OBJECTIVE=OPTPOLICY
     HORIZON=52;
RUN;
PROG
/usr/bin/time -v "$tov" run "$work/prog.tov" > /dev/null 2> "$work/time" ||
  { cat "$work/time" >&2; exit 1; }
echo "tov OBJECTIVE=OPTPOLICY, one network of 1,000 SKU-locations, depth 4, fan-out 10, T = 52:"
awk -F': ' '/Elapsed \(wall clock\)/ {print "  wall time: " $2}
            /User time/ {print "  user seconds: " $2}
            /Maximum resident set size/ {printf "  peak resident memory: %.1f MiB\n", $2 / 1024}' \
  "$work/time"
