"""The program text of one procedure call: option names and values checked
against the procedure's grammar (tov/_options.py, generated from the grammar
files) and written so that no value can be read as anything but that value.

Every word that reaches the text is a name, a keyword of the grammar or a
number written by this module: no quote, semicolon, comment or ampersand can
come from a caller, so nothing a caller passes can add a statement.
"""
import math
import numbers

from ._frames import NAME
from ._options import PROCEDURES


class OptionError(ValueError):
    """An option the procedure does not know, or a value it does not accept."""


# Values checked by the procedures themselves rather than by their grammar,
# with the ranges the README gives, so that a call fails before it runs as
# the program would fail at its start.
EXTRA_RANGES = {
    ("GANTOR", "BUDGET"): (0.0, 1e38, True),  # low bound excluded
    ("GANTOR", "SYSTEMSL"): (1e-7, 0.9999999, False),
}


def _find(procedure, statement, name, where):
    options = PROCEDURES[procedure][statement]
    if not isinstance(name, str):
        raise OptionError(f"{where}: option name {name!r} is not a string")
    key = name.upper()
    if key in options:
        return key
    if key + "$" in options:  # ALGORITHM$= may be written algorithm=
        return key + "$"
    known = ", ".join(k.lower() for k in sorted(options) if options[k][0] != "dataset")
    raise OptionError(f"{where}: {name!r} is not an option of {procedure} "
                      f"(known: {known})")


def _number_text(procedure, key, kind, value, low, high):
    shown = f"{key.lower()}={value!r}"
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise OptionError(f"{shown}: {key.lower()} takes a number, "
                          f"not {type(value).__name__}")
    try:
        x = float(value)
    except (OverflowError, ValueError, TypeError):
        raise OptionError(f"{shown}: the value is not a finite number") from None
    if not math.isfinite(x):
        raise OptionError(f"{shown}: the value is not a finite number")
    if kind == "integer":
        if not x.is_integer():
            raise OptionError(f"{shown}: {key.lower()} takes a whole number")
        text = str(int(x)) if isinstance(value, float) else str(int(value))
    else:
        text = repr(x) if not float(x).is_integer() or abs(x) >= 1e16 else str(int(x))
    if low is not None and x < low:
        raise OptionError(f"{shown}: the value must be at least {_g(low)}")
    if high is not None and x > high:
        raise OptionError(f"{shown}: the value must be at most {_g(high)}")
    extra = EXTRA_RANGES.get((procedure, key))
    if extra is not None:
        lo, hi, open_low = extra
        if x < lo or (open_low and x == lo) or x > hi:
            above = "above" if open_low else "at least"
            raise OptionError(f"{shown}: the value must be {above} {_g(lo)} "
                              f"and at most {_g(hi)}")
    return text


def _g(x):
    return str(int(x)) if float(x).is_integer() and abs(x) < 1e16 else repr(x)


def option_text(procedure, statement, name, value, where):
    """The option name=value as the statement writes it, or "" for an option
    left out (value None, a flag set to False). Raises OptionError naming the
    option for an unknown name or a value the grammar does not accept."""
    key = _find(procedure, statement, name, where)
    spec = PROCEDURES[procedure][statement][key]
    kind = spec[0]
    if value is None:
        return ""
    if kind == "dataset":
        raise OptionError(f"{where}: {key.lower()}= names a data set; the DataFrames are "
                          "passed by their own arguments and every output comes back in "
                          "the result")
    if kind == "flag":
        if value is True:
            return key
        if value is False:
            return ""
        raise OptionError(f"{key.lower()}={value!r}: {key.lower()} is a flag: True or False")
    if kind == "keyword":
        words = spec[1]
        if isinstance(value, bool) and set(words) >= {"YES", "NO"}:
            return f"{key}={'YES' if value else 'NO'}"
        if isinstance(value, str) and value.strip().upper() in words:
            return f"{key}={value.strip().upper()}"
        raise OptionError(f"{key.lower()}={value!r}: the value must be one of "
                          f"{', '.join(w.lower() for w in words)}")
    if kind == "variable":
        if isinstance(value, str) and NAME.match(value):
            return f"{key}={value}"
        raise OptionError(f"{where} {key.lower()}={value!r}: the value must be the name "
                          "of a column (a letter or underscore, then letters, digits and "
                          "underscores, at most 32 characters)")
    return f"{key}={_number_text(procedure, key, kind, value, spec[1], spec[2])}"


def statement_text(procedure, statement, options, where):
    """'STATEMENT / opt=value ...;' for a sub-statement such as NODE / or
    HIDDEN /, or "" when options gives nothing."""
    if options is None:
        return ""
    if not isinstance(options, dict):
        raise OptionError(f"{where} must be a dict of option names and values, "
                          f"not {type(options).__name__}")
    words = [option_text(procedure, statement, k, v, where) for k, v in options.items()]
    words = [w for w in words if w]
    return f"  {statement} / {' '.join(words)};\n" if words else ""


def program(procedure, datasets, options, statements):
    """The text of one step: PROC procedure with the data set options given
    (already checked member names), the options (checked here), and the
    sub-statements {STATEMENT: options}."""
    words = [f"{k}={v}" for k, v in datasets]
    for name, value in options.items():
        text = option_text(procedure, "PROC", name, value, f"{procedure.lower()}()")
        if text:
            words.append(text)
    body = "".join(statement_text(procedure, s, o, w) for s, o, w in statements)
    return f"proc {procedure.lower()} {' '.join(words)};\n{body}run;\n"
