#!/usr/bin/env bash
# The numpy yardstick (numpy_two_echelon.py) with Debian's python3-numpy,
# installed by scripts/install-deps when missing.
#
#   bench/velt/run_numpy.sh [NODES:R ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
if ! "$python" -c 'import numpy' 2> /dev/null; then
  bash "$here/../../scripts/install-deps"
fi
exec "$python" "$here/numpy_two_echelon.py" "$@"
