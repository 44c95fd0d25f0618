#!/usr/bin/env bash
# The Python package against the tov command: VELT EVALISL on 10,000
# generated networks of 10 SKU-locations (bench/python/python_bench.py).
#
#   bench/python/run_python.sh [BUILD_DIR] [NETWORKS] [SIZE] [REPEATS]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
[ -d "$build/python/tov" ] || { echo "no Python package in $build/python (needs pybind11-dev)" >&2; exit 2; }
PYTHONPATH="$build/python" /usr/bin/python3 "$here/python_bench.py" "$build/bin/tov" \
  "${2:-10000}" "${3:-10}" "${4:-3}"
