#!/usr/bin/env bash
# The networks of one step in N processes (tov run --jobs N): 1,000
# generated networks of 100 SKU-locations each (a root supplying 99
# SKU-locations that face demand), run with --jobs 1, 2, 4 and 8 in the run
# modes PREDICTKPI, OPTPOLICY with ALGORITHM$=CLOSEFORM and with
# ALGORITHM$=NETWORK, and EVALISL. Reports per run the wall time, the
# speed-up over --jobs 1 and that speed-up divided by N, and checks that
# every run wrote the same OUT= as --jobs 1. With BASELINE=path/to/tov the
# serial time of that build is shown too (a build of an earlier version:
# --jobs 1 is to be no slower than it).
#
#   bench/velt/run_jobs.sh [BUILD_DIR] [JOBS...]
#
# NETWORKS, SIZE (SKU-locations per network, a root and SIZE-1 leaves),
# HORIZON, REPLICATIONS and MODES change the cases. The speed-up can only
# reach N on N processors that nothing else uses.
set -euo pipefail
build=${1:-build}
shift || true
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(1 2 4 8)
networks=${NETWORKS:-1000}
size=${SIZE:-100}
horizon=${HORIZON:-12}
replications=${REPLICATIONS:-200}
modes=${MODES:-"PREDICTKPI CLOSEFORM NETWORK EVALISL"}
tov="$build/bin/tov"
gen="$build/bin/velt_netgen"
for f in "$tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f (build targets tov, tovvelt, velt_netgen)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nodes=$((networks * size))
mkdir -p "$work/periods" "$work/stationary"
"$gen" --out "$work/periods" --nodes "$nodes" --depth 2 --fanout $((size - 1)) \
  --horizon "$horizon" --inventory --levels --seed 11 > /dev/null

"$gen" --out "$work/stationary" --nodes "$nodes" --depth 2 --fanout $((size - 1)) \
  --horizon 1 --seed 11 > /dev/null

program() {  # MODE DIR
  local data options
  case $1 in
    PREDICTKPI) data=periods; options="OBJECTIVE=PREDICTKPI INVENTORYDATA=d.inventory" ;;
    CLOSEFORM) data=periods; options='OBJECTIVE=OPTPOLICY ALGORITHM$=CLOSEFORM' ;;
    NETWORK) data=periods; options='OBJECTIVE=OPTPOLICY ALGORITHM$=NETWORK' ;;
    EVALISL) data=stationary; options="OBJECTIVE=EVALISL" ;;
  esac
  [ "$data" = stationary ] || options="$options HORIZON=$horizon REPLICATIONS=$replications"
  cat > "$2/prog.tov" <<PROG
LIBNAME d '$work/$data';
LIBNAME o '$2';
PROC VELT $options NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand OUT=o.out;
RUN;
PROG
}

seconds() {  # TOV ARGS... : wall seconds of one run of prog.tov in the current case
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null 2> "$dir/log" || { cat "$dir/log" >&2; exit 1; }
  t1=$(date +%s.%N)
  if grep -q '^ERROR' "$dir/log"; then grep '^ERROR' "$dir/log" | head -3 >&2; fi
  echo "$t1 - $t0" | bc -l
}

echo "$networks networks of $size SKU-locations, horizon $horizon, $replications replications;" \
     "$(nproc) processors, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-11s %6s %9s %9s %10s\n' mode jobs seconds speed-up per-process
for mode in $modes; do
  dir="$work/$mode"
  mkdir -p "$dir"
  program "$mode" "$dir"
  if [ -n "${BASELINE:-}" ]; then
    s=$(seconds "$BASELINE" run "$dir/prog.tov")
    printf '%-11s %6s %9.2f\n' "$mode" baseline "$s"
  fi
  serial=
  for n in "${jobs[@]}"; do
    s=$(seconds "$tov" run "$dir/prog.tov" --jobs "$n")
    if [ -z "$serial" ]; then
      serial=$s
      cp "$dir/out.csv" "$dir/serial.csv"
    elif ! cmp -s "$dir/out.csv" "$dir/serial.csv"; then
      echo "$mode --jobs $n: OUT= differs from the first run" >&2
      exit 1
    fi
    up=$(echo "$serial / $s" | bc -l)
    printf '%-11s %6s %9.2f %9.2f %10.2f\n' "$mode" "$n" "$s" "$up" "$(echo "$up / $n" | bc -l)"
  done
done
