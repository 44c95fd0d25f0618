#!/usr/bin/env bash
# Runs the same programs with the tov commands of two builds and compares
# every output file byte for byte: every example program, then generated
# networks in every simulating run mode. For changes that must leave the
# results as they were to the last bit (build the earlier commit in a
# worktree of its own beside this one).
#
#   [SEED=S] [FANOUT=F] [DEPTH=D] bench/velt/compare_builds.sh OLD_BUILD NEW_BUILD [NODES [T [R]]]
#
# The generated networks (velt_netgen of NEW_BUILD: NODES SKU-locations,
# default 120, in trees of depth D, default 3, and fan-out F, default 4, seed S,
# default 11; T periods, default 10; R replications, default 60) come in
# variants: plain; batches, order limits, lead-time ranges and arc
# quantities of 2 on some SKU-locations (and (s, S) policies); the same
# with suppliers holding a third of their levels (rationed in the
# simulation and by CREATEORDER); no AMOUNT (each replication of a
# prediction continues the one before); no INVENTORYDATA at all. Each runs
# OPTISL, EVALISL, OPTPOLICY (ALGORITHM$=LOCATION and NETWORK), OPTIMIZATION, PREDICTKPI,
# CREATEORDER, ORDER_KPI, POLICY_ORDER and POLICY_ORDER_KPI, with
# DEMANDMODEL=CONTINUOUS and DISCRETE and POLICYPARM=INTEGER and DOUBLE
# (DISCRETE with INTEGER only). A run mode that refuses a variant (a data
# set it requires is missing) is compared on its messages all the same.
# The logs are compared without the times they report. SHOW_DIFF=1 shows
# the start of each difference; KEEP=DIR keeps the new build's results;
# EXTRA_OPTS="..." adds options to every PROC VELT statement, examples
# included (EXTRA_OPTS=LOOKUPTABLE=YES: the standard normal table).
# Exit status 0 when every file is the same, 1 otherwise.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OLD_BUILD NEW_BUILD [NODES [T [R]]]" >&2; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
nodes=${3:-120}
periods=${4:-10}
reps=${5:-60}
here=$(cd "$(dirname "$0")/../.." && pwd)
gen="$new/bin/velt_netgen"
for f in "$old/bin/tov" "$new/bin/tov" "$gen"; do
  [ -x "$f" ] || { echo "missing $f" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=0
files=0
differ=0

# Compares every file of two result folders (names and contents).
compare() {
  local a=$1 b=$2 what=$3
  if ! diff -q <(cd "$a" && find . -type f | sort) <(cd "$b" && find . -type f | sort) > /dev/null; then
    echo "DIFFER $what: not the same files"
    differ=$((differ + 1))
    return
  fi
  local f
  while IFS= read -r f; do
    files=$((files + 1))
    if ! cmp -s "$a/$f" "$b/$f"; then
      echo "DIFFER $what: $f"
      [ -n "${SHOW_DIFF:-}" ] && diff "$a/$f" "$b/$f" | head -6
      differ=$((differ + 1))
    fi
  done < <(cd "$a" && find . -type f | sort)
}

# Runs program $1 (run in folder $2) with both builds; results under $3.
run_both() {
  local prog=$1 dir=$2 name=$3 side
  for side in old new; do
    local build=$old
    [ $side = new ] && build=$new
    mkdir -p "$work/res/$side/$name"
    (cd "$dir" && "$build/bin/tov" run "$prog" --lib out="$work/res/$side/$name" \
       --work "$work/w-$side" > "$work/res/$side/$name/log.txt" 2>&1
     echo "status $?" >> "$work/res/$side/$name/log.txt"
     # The log less the times it reports.
     sed -i -E 's/ used [0-9.]+ seconds\./ used (time)./' "$work/res/$side/$name/log.txt")
    rm -rf "$work/w-$side"
  done
  runs=$((runs + 1))
  compare "$work/res/old/$name" "$work/res/new/$name" "$name"
  # KEEP=DIR keeps the new build's results (to see what the runs did).
  [ -n "${KEEP:-}" ] && mkdir -p "$KEEP" && cp -r "$work/res/new/$name" "$KEEP/"
  rm -rf "$work/res/old/$name" "$work/res/new/$name"
}

# Every example program, in a copy of examples/ (they write to out=).
cp -r "$here/examples" "$work/examples"
[ -n "${EXTRA_OPTS:-}" ] && sed -i -E "s/PROC VELT /PROC VELT ${EXTRA_OPTS} /I" "$work"/examples/*.tov
for prog in "$work"/examples/*.tov; do
  run_both "$(basename "$prog")" "$work/examples" "example-$(basename "$prog" .tov)"
done

# The extras of the limits variant, by SKU-location (its index k): a lead
# time range on every third, a batch on every fourth (2, 5 or 10), an order
# minimum on every fifth, (s, S) on every sixth, and on every second leaf
# (SKU-locations with demand rows) an order maximum a third above its mean
# demand, so that it cuts the larger orders. Every fifth arc between
# SKU-locations takes 2 units of the supplier per unit.
add_limits() {
  local dir=$1
  awk -F, -v OFS=, 'FNR == NR { if (FNR > 1) mean[$1 SUBSEP $2] = $4; next }
    FNR == 1 {print $1, $2, $3, "LEADTIMEMIN", "LEADTIMEMAX", $4, $5, $6, $7,
              "POLICY", "BATCHSIZE", "ORDERMIN", "ORDERMAX"; next}
    { k = FNR - 2; lt = $3; lo = lt; hi = lt
      if (k % 3 == 0) { lo = lt > 0 ? lt - 1 : 0; hi = lt + 2 }
      batch = k % 4 == 0 ? (k % 3 == 0 ? 2 : (k % 3 == 1 ? 5 : 10)) : ""
      omin = k % 5 == 0 ? 3 + k % 7 : ""
      omax = (($1, $2) in mean) && k % 2 == 0 ? int(mean[$1, $2] * 1.33) + 12 : ""
      policy = k % 6 == 1 ? "SS" : $8
      print $1, $2, lt, lo, hi, $4, $5, $6, $7, policy, batch, omin, omax }' \
    "$dir/demand.csv" "$dir/nodes.csv" > "$dir/nodes.new" && mv "$dir/nodes.new" "$dir/nodes.csv"
  awk -F, -v OFS=, 'NR > 1 && $2 != "EXTERNAL" && NR % 5 == 0 { $4 = 2 } { print }' "$dir/arcs.csv" \
    > "$dir/arcs.new" && mv "$dir/arcs.new" "$dir/arcs.csv"
}

depth=${DEPTH:-3}
variants=(plain limits short noamount noinventory)
modes=(OPTISL EVALISL "OPTPOLICY ALGORITHM\$=LOCATION" "OPTPOLICY ALGORITHM\$=NETWORK" OPTIMIZATION PREDICTKPI
       CREATEORDER ORDER_KPI POLICY_ORDER POLICY_ORDER_KPI)
for v in "${variants[@]}"; do
  dir="$work/net-$v"
  mkdir -p "$dir"
  opts=(--out "$dir" --nodes "$nodes" --depth $depth --fanout "${FANOUT:-4}" --horizon "$periods" --inventory
        --levels --seed "${SEED:-11}")
  case $v in
    short) opts+=(--stock 0.33) ;;
    noamount) opts+=(--no-amount) ;;
  esac
  "$gen" "${opts[@]}" > /dev/null || { echo "velt_netgen failed" >&2; exit 2; }
  [ $v = limits ] || [ $v = short ] && add_limits "$dir"
  inv="INVENTORYDATA=d.inventory"
  [ $v = noinventory ] && inv=""
  for m in "${modes[@]}"; do
    for model in CONTINUOUS DISCRETE; do
      for parm in INTEGER DOUBLE; do
        # DISCRETE forces whole units: POLICYPARM=DOUBLE adds nothing there.
        [ $model = DISCRETE ] && [ $parm = DOUBLE ] && continue
        name="$v-${m%% *}-${m##*=}-$model-$parm"
        name=${name//\$/}
        cat > "$dir/prog.tov" <<PROG
LIBNAME d '$dir';
PROC VELT OBJECTIVE=$m NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand $inv
     OUT=out.result MESSAGE=out.messages HORIZON=$periods REPLICATIONS=$reps
     DEMANDMODEL=$model POLICYPARM=$parm ${EXTRA_OPTS:-};
  HIDDEN / SPO\$=YES RANDSEED=5;
RUN;
PROG
        run_both prog.tov "$dir" "$name"
      done
    done
  done
done
echo "$runs runs, $files files compared, $differ differing"
[ $differ -eq 0 ]
