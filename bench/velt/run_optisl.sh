#!/usr/bin/env bash
# Runs the service-level search of OBJECTIVE=OPTISL on generated networks of
# 100, 1,000, 10,000 and (with --large) 100,000 SKU-locations, each shape a
# single network of depth 2 to 5 (velt_optisl_bench: trial points, passes,
# seconds, peak memory), then PROC VELT OBJECTIVE=OPTISL through tov on the
# network of 10,000 SKU-locations and depth 3 (velt_netgen; wall and
# processor time and peak memory of the whole program), then both searches
# on random small trees against a brute-force grid of their upstream targets
# (velt_optisl_trees_bench, TREES of them, default 36). On a shared machine
# the processor seconds are the figures to compare.
#
#   [TREES=N] bench/velt/run_optisl.sh [BUILD_DIR] [--large]
set -euo pipefail
build=${1:-build}
large=${2:-}
bench="$build/bin/velt_optisl_bench"
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
trees="$build/bin/velt_optisl_trees_bench"
for f in "$bench" "$tov" "$gen" "$trees"; do
  [ -x "$f" ] || { echo "missing $f (build velt_optisl_bench, velt_optisl_trees_bench, tov, tovvelt, velt_netgen)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }

# nodes depth fan-out: the fan-out is the smallest that reaches the size at
# that depth (within 2 to 50 where the depth allows; a network of 10,000
# SKU-locations and depth 3 needs about 100).
cases=(
  "100 2 99" "100 3 10" "100 5 3"
  "1000 3 32" "1000 4 10" "1000 5 6"
  "10000 3 100" "10000 4 22" "10000 5 10"
)
[ "$large" = "--large" ] && cases+=("100000 3 317" "100000 4 47" "100000 5 18")

for search in local wide; do
  echo "OPTISLSEARCH=${search^^}:"
  printf '%8s %5s %6s %8s %6s %10s %10s %10s %10s %10s %14s\n' \
    nodes depth fanout upstream passes trials wall_s cpu_s full_eval_s peak_MiB holding_cost
  for c in "${cases[@]}"; do
    # shellcheck disable=SC2086
    set -- $c
    if [ "$search" = wide ]; then
      "$bench" --nodes "$1" --depth "$2" --fanout "$3" --wide
    else
      "$bench" --nodes "$1" --depth "$2" --fanout "$3"
    fi
  done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$gen" --out "$work" --nodes 10000 --depth 3 --fanout 100 --seed 7 > /dev/null
cat > "$work/prog.tov" <<PROG
LIBNAME d '$work';
PROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand OUT=d.out OBJECTIVE=OPTISL
  OPTISLSEARCH=@SEARCH@;
RUN;
PROG
for search in LOCAL WIDE; do
  sed "s/@SEARCH@/$search/" "$work/prog.tov" > "$work/run.tov"
  /usr/bin/time -v "$tov" run "$work/run.tov" > /dev/null 2> "$work/time" ||
    { cat "$work/time" >&2; exit 1; }
  echo "tov OBJECTIVE=OPTISL OPTISLSEARCH=$search, one network of 10,000 SKU-locations, depth 3, fan-out 100:"
  awk -F': ' '/Elapsed \(wall clock\)/ {print "  wall time: " $2}
              /User time/ {print "  user seconds: " $2}
              /Maximum resident set size/ {printf "  peak resident memory: %.1f MiB\n", $2 / 1024}' \
    "$work/time"
done

echo "OPTISLSEARCH=LOCAL and WIDE on ${TREES:-36} random small trees against a grid:"
"$trees" --trees "${TREES:-36}"
