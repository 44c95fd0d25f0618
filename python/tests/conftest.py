"""Shared helpers of the Python package's tests: the example data, and runs
of the tov command on CSV files, the path that the in-process calls must
agree with."""
import os
import pathlib
import subprocess

import numpy as np
import pandas as pd
import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
EXAMPLES = pathlib.Path(os.environ.get("TOV_EXAMPLES", ROOT / "examples"))
TOV = pathlib.Path(os.environ.get("TOV_BINARY", ROOT / "build" / "bin" / "tov"))


def example(name, **read_csv):
    return pd.read_csv(EXAMPLES / "data" / f"{name}.csv", **read_csv)


def run_cli(tmp_path, statement, frames, outputs, text_columns=()):
    """Writes frames ({member: DataFrame}) as CSV files, runs `tov run` on a
    program whose step is statement (data sets named d.member), and returns
    ({member: DataFrame or None} for outputs, log text)."""
    data = tmp_path / "data"
    data.mkdir(exist_ok=True)
    for member, df in frames.items():
        df.to_csv(data / f"{member}.csv", index=False)
    text = f" text=({' '.join(text_columns)})" if text_columns else ""
    program = tmp_path / "prog.tov"
    program.write_text(f"libname d '{data}'{text};\n{statement}\nrun;\n")
    done = subprocess.run([str(TOV), "run", str(program)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode in (0, 1), done.stderr
    result = {}
    for member in outputs:
        path = data / f"{member}.csv"
        result[member] = (pd.read_csv(path, keep_default_na=False, dtype=str)
                          if path.exists() else None)
    return result, done.stderr


def assert_same_table(ours, csv):
    """ours (a DataFrame from tov) holds the same columns and values as csv
    (the same data set written by the tov command, read as text): numbers
    compared as the doubles the CSV text stands for, text as text, missing
    as missing."""
    assert list(ours.columns) == list(csv.columns)
    assert len(ours) == len(csv)
    for name in ours.columns:
        mine = ours[name].tolist()
        theirs = csv[name].tolist()
        if ours[name].dtype == np.float64 or str(ours[name].dtype) == "Int64":
            expected = [np.nan if t == "" else float(t) for t in theirs]
            got = ours[name].astype("float64").to_numpy(na_value=np.nan)
            np.testing.assert_array_equal(got, np.array(expected), err_msg=name)
        else:
            assert [("" if v is None else v) for v in mine] == theirs, name


@pytest.fixture
def velt_example():
    return example("velt_nodes"), example("velt_arcs"), example("velt_demand")
