"""DataFrames to the columns the extension hands to the in-memory data set
engine, and the engine's columns back to DataFrames.

Type rules (those of the CSV engine, in pandas' terms):

- a column of a numeric dtype (float, integer, unsigned, bool, and pandas'
  nullable Int64, Float64, boolean) is numeric: float64, NaN, None and
  pd.NA missing; the infinities count as missing too, as everywhere in the
  host;
- a column of dtype string is character;
- an object or category column whose values are all numbers (int, float,
  Decimal, numpy numbers) or missing is numeric; otherwise it is character:
  str values as they are, bytes as UTF-8, numbers written as the CSV engine
  writes them ("1000", "0.5"), True/False as text; None, NaN and pd.NA are
  missing (blank). Any other object (a date, a list) raises TypeError;
- other dtypes (datetime, timedelta, complex, ...) raise TypeError.

Column labels must be valid variable names (a letter or underscore, then
letters, digits and underscores, at most 32 characters, unique ignoring
case); anything else raises ValueError naming it.
"""
import decimal
import math
import numbers
import re

import numpy as np
import pandas as pd

# A variable name (and so a column label, or a column named in an option).
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]{0,31}\Z")


def _is_missing(v):
    if v is None or v is pd.NA or v is pd.NaT:
        return True
    if isinstance(v, (float, np.floating)):
        return math.isnan(v)
    if isinstance(v, decimal.Decimal):
        return v.is_nan()
    return False


def _is_number(v):
    return (isinstance(v, (numbers.Real, decimal.Decimal))
            and not isinstance(v, (bool, np.bool_)))


def number_text(x):
    """A number as the CSV engine writes it: whole numbers below 1e16 in
    plain digits, others in the shortest form that reads back the same."""
    if isinstance(x, decimal.Decimal):
        return str(x)
    if isinstance(x, (numbers.Integral, np.integer)):
        return str(int(x))
    f = float(x)
    if f.is_integer() and abs(f) < 1e16:
        return str(int(f))
    return repr(f)


def _label_of(frame, row):
    return str(frame.index[row])


def _character(values, where, frame):
    out = []
    for row, v in enumerate(values):
        if _is_missing(v):
            out.append(None)
            continue
        if isinstance(v, str):
            try:
                out.append(v.encode("utf-8", "surrogateescape"))
            except UnicodeEncodeError:
                raise ValueError(f"{where}, index {_label_of(frame, row)}: the text holds "
                                 "characters that cannot be written as UTF-8") from None
        elif isinstance(v, bytes):
            out.append(v)
        elif isinstance(v, (bool, np.bool_)):
            out.append(str(bool(v)).encode())
        elif _is_number(v):
            out.append(number_text(v).encode())
        else:
            raise TypeError(f"{where}, index {_label_of(frame, row)}: a value of type "
                            f"{type(v).__name__} is neither a number nor text")
    return out


def column(series, where, frame):
    """('N', float64 array), ('C', [bytes or None]) or ('S', [str or None])
    for one column."""
    dtype = series.dtype
    if isinstance(dtype, pd.StringDtype):
        return "S", series.astype(object).where(series.notna(), None).tolist()
    if pd.api.types.is_bool_dtype(dtype) or (
            pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_complex_dtype(dtype)
            and not isinstance(dtype, pd.CategoricalDtype)):
        with np.errstate(over="ignore", invalid="ignore"):
            values = series.to_numpy(dtype=np.float64, na_value=np.nan)
        return "N", np.ascontiguousarray(values)
    if dtype == object or isinstance(dtype, pd.CategoricalDtype):
        if isinstance(dtype, pd.CategoricalDtype):
            series = series.astype(object)
        # pandas tells the usual cases apart in one pass in C; the loops
        # below are for mixed columns.
        inferred = pd.api.types.infer_dtype(series, skipna=True)
        if inferred == "string":
            return "S", series.where(series.notna(), None).tolist()
        if inferred in ("floating", "integer", "mixed-integer-float", "empty"):
            try:
                with np.errstate(over="ignore", invalid="ignore"):
                    return "N", np.ascontiguousarray(
                        series.to_numpy(dtype=np.float64, na_value=np.nan))
            except (OverflowError, TypeError, ValueError):
                pass  # an integer beyond the double range: the loop below
        values = series.tolist()
        if all(_is_missing(v) or _is_number(v) for v in values):
            numbers_ = np.empty(len(values), dtype=np.float64)
            for row, v in enumerate(values):
                if _is_missing(v):
                    numbers_[row] = np.nan
                else:
                    try:
                        numbers_[row] = float(v)
                    except OverflowError:
                        numbers_[row] = math.inf if v > 0 else -math.inf  # counts as missing
            return "N", numbers_
        return "C", _character(values, where, frame)
    raise TypeError(f"{where} has dtype {dtype}, which is neither numbers nor text; "
                    "convert it first (for example with astype(str) or astype(float))")


def table(member, keyword, frame):
    """The table tuple run() takes for the DataFrame passed as keyword=."""
    if not isinstance(frame, pd.DataFrame):
        raise TypeError(f"{keyword}= must be a pandas DataFrame, not {type(frame).__name__}")
    if len(frame.columns) == 0:
        raise ValueError(f"{keyword}: the DataFrame has no columns; a data set needs at least "
                         "one variable")
    columns = []
    seen = {}
    for position, label in enumerate(frame.columns):
        where = f"{keyword}, column {label!r}"
        if not isinstance(label, str) or not NAME.match(label):
            raise ValueError(f"{where}: a column label must be a variable name (a letter or "
                             "underscore, then letters, digits and underscores, at most 32 "
                             "characters)")
        if label.lower() in seen:
            raise ValueError(f"{where}: the name is given twice (column {seen[label.lower()]!r}; "
                             "names are compared ignoring case)")
        seen[label.lower()] = label
        kind, values = column(frame.iloc[:, position], where, frame)
        columns.append((label, kind, values))
    index = frame.index
    if isinstance(index, pd.RangeIndex) and index.start == 0 and index.step == 1:
        labels = None
    else:
        # Only for messages: a label that is not UTF-8 text is shown escaped.
        labels = [str(x).encode("utf-8", "backslashreplace") for x in index]
    return (member, f"the {keyword} DataFrame", labels, columns)


def frame(columns):
    """A DataFrame from the columns run() returns, in their order: numeric
    columns float64 (missing NaN), character columns object (blank None)."""
    data = {}
    for name, kind, _length, _label, values in columns:
        data[name] = (pd.Series(values, dtype=np.float64) if kind == "N"
                      else pd.Series(values, dtype=object))
    if not data:
        return pd.DataFrame()
    return pd.DataFrame(data)
