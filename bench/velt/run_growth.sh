#!/usr/bin/env bash
# How the stationary evaluation and the service-level search grow with the
# shape of a network:
#  - PROC VELT OBJECTIVE=EVALISL through tov on one network whose root
#    supplies F successors (F = 1,000, 10,000, 100,000; 1,000,000 with
#    --large), a tenth of them without demand (inactive), arc quantities 0.5
#    to 3; once with the generator's upstream targets (the root rarely
#    short) and once with a short root (targets 0.3 to 0.5, lead time 3 to
#    4), whose backlog every active successor shares;
#  - the same with DEMANDMODEL=DISCRETE for F = 1,000, 3,000, 10,000 and
#    30,000 (100,000 with --large: the fraction makes it minutes);
#  - the search of OBJECTIVE=OPTISL (velt_optisl_bench) on one supplier of
#    1,000, 10,000 and 100,000 successors (1,000,000 with --large) and on
#    serial chains of 100 to 3,000 echelons (10,000 with --large).
# A successor's share of its supplier's backlog is summed term by term up
# to 256 terms and by a rule beyond (a search and an adaptive sum, a few
# hundred terms at most), so the time per successor grows with F while the
# shares take up to 256 terms (F up to about 10^5 at these demands) and
# stays about flat beyond. Under DEMANDMODEL=DISCRETE a term takes
# distribution functions of the negative binomial (incomplete beta
# functions whose shapes are the supplier's level and the fitted count): its
# continued fraction grows with the square root of the level, so the time
# per successor there grows with F on top of the term counts.
# The time per SKU-location (us/node) stays flat where the cost grows with
# the network. On a shared machine the processor seconds are the figures to
# compare.
#
#   bench/velt/run_growth.sh [BUILD_DIR] [--large]
set -euo pipefail
build=${1:-build}
large=${2:-}
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
bench="$build/bin/velt_optisl_bench"
for f in "$tov" "$gen" "$bench"; do
  [ -x "$f" ] || { echo "missing $f (build tov, tovvelt, velt_netgen, velt_optisl_bench)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fanouts=(1000 10000 100000)
discrete_fanouts=(1000 3000 10000 30000)
search_fanouts=(1000 10000 100000)
chains=(100 300 1000 3000)
if [ "$large" = "--large" ]; then
  discrete_fanouts+=(100000)
  fanouts+=(1000000)
  search_fanouts+=(1000000)
  chains+=(10000)
fi

echo "EVALISL, one supplier of F successors (tov run: wall and processor seconds, peak memory)"
printf '%-8s %9s %10s %10s %10s %9s\n' upstream F wall_s cpu_s peak_MiB us/node
for shape in "default:" "short:--upstream-sl 0.3:0.5 --leadtime 3:4" \
  "default/D:" "short/D:--upstream-sl 0.3:0.5 --leadtime 3:4"; do
  name=${shape%%:*}
  extra=${shape#*:}
  model=CONTINUOUS
  sizes=("${fanouts[@]}")
  case $name in */D) model=DISCRETE sizes=("${discrete_fanouts[@]}") ;; esac
  for f in "${sizes[@]}"; do
    dir="$work/${name%/D}$model$f"
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    "$gen" --out "$dir" --nodes $((f + 1)) --depth 2 --fanout "$f" --seed 5 --inactive 0.1 \
      --qty 0.5:3 $extra > /dev/null
    cat > "$dir/prog.tov" <<PROG
LIBNAME d '$dir';
PROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand OUT=d.out OBJECTIVE=EVALISL
  DEMANDMODEL=$model;
RUN;
PROG
    /usr/bin/time -v "$tov" run "$dir/prog.tov" --work "$dir/work" > /dev/null 2> "$dir/time" ||
      { cat "$dir/time" >&2; exit 1; }
    awk -F': ' -v name="$name" -v f="$f" '
      /Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; wall = s}
      /User time/ {cpu += $2} /System time/ {cpu += $2}
      /Maximum resident set size/ {mib = $2 / 1024}
      END {printf "%-8s %9d %10.2f %10.2f %10.1f %9.2f\n", name, f, wall, cpu, mib, cpu * 1e6 / (f + 1)}' \
      "$dir/time"
    rm -rf "$dir"
  done
done

echo
echo "OPTISL search (velt_optisl_bench): one supplier of F successors, and serial chains"
printf '%8s %5s %6s %8s %6s %10s %10s %10s %10s %10s\n' \
  nodes depth fanout upstream passes trials wall_s cpu_s full_eval_s peak_MiB
for f in "${search_fanouts[@]}"; do
  "$bench" --nodes $((f + 1)) --depth 2 --fanout "$f"
done
for n in "${chains[@]}"; do
  "$bench" --nodes "$n" --depth "$n" --fanout 1
done
