#!/usr/bin/env bash
# Variates per second of our random generators and of DistSample per fitted
# type, side by side with numpy's legacy generator on the same machine.
#
#   bench/distlib/run_random.sh [BUILD_DIR]
#
# Installs python3-numpy (Debian) when it is missing, like scripts/install-deps.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bin/bench_random"
[ -x "$bench" ] || { echo "missing $bench (build target bench_random)" >&2; exit 2; }
if ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  echo "Installing: python3-numpy"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends python3-numpy
fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
"$bench" --benchmark_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true > "$results"
/usr/bin/python3 "$here/numpy_random.py" "$results"
