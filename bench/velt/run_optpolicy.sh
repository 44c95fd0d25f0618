#!/usr/bin/env bash
# Runs PROC VELT OBJECTIVE=OPTPOLICY ALGORITHM$=CLOSEFORM with a 52-period
# horizon on generated networks of 1,000, 10,000 and 100,000 SKU-locations
# (trees of 111 SKU-locations; 52 demand rows per SKU-location facing
# demand) and reports wall time, peak memory and the time per output row
# (one row per SKU-location and period), which stays flat when the cost
# grows linearly with SKU-locations times periods.
#
#   bench/velt/run_optpolicy.sh [BUILD_DIR] [SIZES...]
here=$(cd "$(dirname "$0")" && pwd)
VELT_OBJECTIVE=OPTPOLICY VELT_OPTIONS='ALGORITHM$=CLOSEFORM HORIZON=52' \
  NETGEN_OPTS=${NETGEN_OPTS:---depth 3 --fanout 10 --horizon 52} exec "$here/run_evalisl.sh" "$@"
