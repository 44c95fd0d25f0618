#!/usr/bin/env bash
# Runs PROC VELT OBJECTIVE=EVALISL on generated networks of 1,000, 10,000 and
# 100,000 SKU-locations and reports wall time and peak memory of each run.
#
#   bench/velt/run_evalisl.sh [BUILD_DIR] [SIZES...]
#
# BUILD_DIR (default build) must hold bin/tov, bin/velt_netgen and the
# module. Extra generator options go in NETGEN_OPTS (default: trees of depth
# 3 and fan-out 10, i.e. networks of 111 SKU-locations). VELT_OBJECTIVE
# (default EVALISL) and VELT_OPTIONS (more PROC VELT options) run another
# run mode on the same networks (run_optpolicy.sh). us/row is the wall time
# per output row.
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
for f in "$tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f (build targets tov, tovvelt, velt_netgen)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
opts=${NETGEN_OPTS:---depth 3 --fanout 10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

objective=${VELT_OBJECTIVE:-EVALISL}
options=${VELT_OPTIONS:-}
printf '%-10s %-28s %10s %12s %9s %8s\n' nodes shape seconds peak_MiB rows us/row
for n in "${sizes[@]}"; do
  dir="$work/n$n"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$gen" --out "$dir" --nodes "$n" --seed 7 $opts > /dev/null
  cat > "$dir/prog.tov" <<PROG
LIBNAME d '$dir';
PROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand OUT=d.out
          OBJECTIVE=$objective $options;
RUN;
PROG
  /usr/bin/time -v "$tov" run "$dir/prog.tov" --work "$dir/work" > "$dir/log" 2> "$dir/time" ||
    { cat "$dir/time" >&2; exit 1; }
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, p, ":"); s = 0;
          for (i = 1; i <= length(p); i++) s = s * 60 + p[i]; print s}' "$dir/time")
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time")
  rows=$(($(wc -l < "$dir/out.csv") - 1))
  if grep -q 'ERROR' "$dir/time"; then grep 'ERROR' "$dir/time" | head -3 >&2; fi
  printf '%-10s %-28s %10s %12.1f %9s %8.2f\n' "$n" "$opts" "$secs" "$(echo "$kib / 1024" | bc -l)" \
    "$rows" "$(echo "$secs * 1000000 / $rows" | bc -l)"
done
