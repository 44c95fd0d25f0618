#!/usr/bin/env bash
# The networks of one step in N processes (tov run --jobs N): 1,000
# generated networks of 100 SKU-locations each (a root supplying 99
# SKU-locations that face demand), run with --jobs 1, 2, 4 and 8 in the run
# modes PREDICTKPI, OPTPOLICY with ALGORITHM$=CLOSEFORM and with
# ALGORITHM$=NETWORK, and EVALISL. Reports per run the wall time, the
# speed-up over --jobs 1 and that speed-up divided by N, and checks that
# every run wrote the same OUT= as --jobs 1. With BASELINE=path/to/tov the
# serial time of that build (run with --jobs 1, which it must know) is shown
# too (a build of an earlier version: --jobs 1 is to be no slower than it).
#
#   bench/velt/run_jobs.sh [BUILD_DIR] [JOBS...]
#
# NETWORKS, SIZE (SKU-locations per network, a root and SIZE-1 leaves),
# HORIZON, REPLICATIONS and MODES change the cases; each figure is the run
# of median wall time among RUNS (default 5). The speed-up can only
# reach N on N processors that nothing else uses. On a busy machine the
# CPU seconds tell more than the wall time: "cpu" is what all the processes
# of the run used, "parent" what the step's own process used alone (with
# perf, where it is installed and allowed): the parent's share of the
# serial run's CPU is the bound of the speed-up that no number of free
# processors lifts ("bound": cpu of --jobs 1 / parent).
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

have_perf=
if command -v perf > /dev/null 2>&1 && perf stat -x, -e task-clock -i -o /dev/null true 2> /dev/null; then
  have_perf=1
fi

# RUNS runs (default 5) of prog.tov in the current case: sets wall and cpu
# (user + system of every process) to those of the run of median wall time,
# and parent (the CPU seconds of the step's own process alone, or nothing
# without perf). The wall and cpu come from runs of their own: starting perf
# takes long enough to swell a run of a fifth of a second.
runs=${RUNS:-5}
measure() {  # TOV ARGS...
  local t0 t1 before after i samples=""
  for ((i = 0; i < runs; i++)); do
    before=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
    t0=$(date +%s.%N)
    "$@" > /dev/null 2> "$dir/log" || { cat "$dir/log" >&2; exit 1; }
    t1=$(date +%s.%N)
    after=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
    if grep -q '^ERROR' "$dir/log"; then grep '^ERROR' "$dir/log" | head -3 >&2; fi
    samples+="$(echo "$t1 - $t0" | bc -l) $(echo "($after - $before) / $(getconf CLK_TCK)" | bc -l)"$'\n'
  done
  read -r wall cpu < <(printf '%s' "$samples" | sort -g | sed -n "$(((runs + 1) / 2))p")
  parent=
  if [ -n "$have_perf" ]; then
    perf stat -x, -e task-clock -i -o "$dir/perf" "$@" > /dev/null 2> "$dir/log" ||
      { cat "$dir/log" >&2; exit 1; }
    parent=$(awk -F, '/task-clock/ {print $1 / 1000}' "$dir/perf")
  fi
}

echo "$networks networks of $size SKU-locations, horizon $horizon, $replications replications;" \
     "$(nproc) processors, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-11s %8s %8s %9s %11s %7s %7s %7s\n' mode jobs seconds speed-up per-process cpu parent bound
for mode in $modes; do
  dir="$work/$mode"
  mkdir -p "$dir"
  program "$mode" "$dir"
  if [ -n "${BASELINE:-}" ]; then
    measure "$BASELINE" run "$dir/prog.tov" --jobs 1
    printf '%-11s %8s %8.2f %9s %11s %7.2f\n' "$mode" baseline "$wall" "" "" "$cpu"
  fi
  serial=
  serial_cpu=
  for n in "${jobs[@]}"; do
    measure "$tov" run "$dir/prog.tov" --jobs "$n"
    if [ -z "$serial" ]; then
      serial=$wall
      serial_cpu=$cpu
      cp "$dir/out.csv" "$dir/serial.csv"
    elif ! cmp -s "$dir/out.csv" "$dir/serial.csv"; then
      echo "$mode --jobs $n: OUT= differs from the first run" >&2
      exit 1
    fi
    up=$(echo "$serial / $wall" | bc -l)
    if [ -n "$parent" ]; then
      bound=$(printf '%.1f' "$(echo "$serial_cpu / $parent" | bc -l)")
      parent=$(printf '%.2f' "$parent")
    else
      parent=-
      bound=-
    fi
    printf '%-11s %8s %8.2f %9.2f %11.2f %7.2f %7s %7s\n' "$mode" "$n" "$wall" "$up" \
      "$(echo "$up / $n" | bc -l)" "$cpu" "$parent" "$bound"
  done
done
