"""The notebook-style example of the README runs as a script."""
import os
import subprocess
import sys

from conftest import EXAMPLES


def test_the_python_example_runs():
    done = subprocess.run([sys.executable, str(EXAMPLES / "python" / "planning.py")],
                          capture_output=True, text=True, timeout=300, env=os.environ.copy())
    assert done.returncode == 0, done.stderr
    assert "OptionError: horizon=0: the value must be at least 1" in done.stdout
    assert "rows: 1600" in done.stdout  # 400 networks of 4 SKU-locations
