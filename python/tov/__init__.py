"""tov: the VELT and GANTOR inventory-planning procedures on pandas DataFrames.

    import tov
    r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    r.out        # the OUT= data set as a DataFrame
    r.messages   # one row per data message, as MESSAGE= writes them
    r.log        # the log text
    r.status     # "SUCCESSFUL", or "ERROR" when the log holds an ERROR line
                 # (a ProcedureWarning then says so; errors="raise" raises
                 # ProcedureError instead, errors="ignore" stays silent)

    g = tov.gantor(items=items, objective="max", budget=500)
    g.out, g.curve, g.messages, g.status, g.variables["SYS_SL"]

A call runs one procedure step in this process, on the host runtime that
`tov run` uses: the DataFrames are members of an in-memory library, the
options are those of the PROC statement (names as in a program, any case; a
name ending in $ may be written without it), and every output data set comes
back as a DataFrame. An option the procedure does not know, or a value its
statement does not accept, raises OptionError naming it before anything
runs; a DataFrame that cannot be handed over (a column label that is not a
name, a column of dates) raises TypeError or ValueError; problems in the
data come back as the messages DataFrame and the log, as in a program.

A long call shows where it stands through progress= (a callable given a
tov.Progress about ten times a second, or a tqdm bar in a notebook), and
Ctrl-C stops it within about a second with KeyboardInterrupt.

tov.dask.velt() plans many networks across the workers of a Dask cluster.
"""
import importlib
import numbers
import os
import re
import warnings

from . import _tov
from ._frames import frame as _frame
from ._frames import table as _table
from ._program import OptionError, program as _program
from ._progress import Progress, reporter as _reporter

__all__ = ["velt", "gantor", "Result", "OptionError", "ProcedureError", "ProcedureWarning",
           "Progress"]
__version__ = "0.1.0"

# The library the DataFrames and outputs are members of.
_LIBREF = "DF"
_HERE = os.path.dirname(os.path.abspath(__file__))
# A statement the host parser refused: the program text is ours, so this
# can only be an option value that got past the checks of _program.
_PARSE_ERROR = re.compile(r"ERROR: line \d+, column \d+: (.*)")


def _module_path():
    """TOV_MODULE_PATH first, as for the tov command, then the procedure
    modules installed beside this package."""
    dirs = [d for d in os.environ.get("TOV_MODULE_PATH", "").split(":") if d]
    dirs.append(os.path.join(_HERE, "lib"))
    return dirs


class ProcedureWarning(UserWarning):
    """A step that did not succeed (some networks failed, GANTOR's status is
    not SUCCESSFUL): the count of ERROR lines and the first of them."""


class ProcedureError(RuntimeError):
    """Raised by a call with errors="raise" whose step did not succeed.
    result: the Result (outputs, log, messages); messages: its messages
    DataFrame (None without one); the text gives the count and the first
    ERROR lines of the log."""

    def __init__(self, text, result):
        super().__init__(text)
        self.result = result
        self.messages = getattr(result, "messages", None)


# Host variables hold text; those that read as numbers come back as numbers.
_NUMBER = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")
# Columns of the message data sets that hold whole numbers (missing: <NA>).
_INTEGER_COLUMNS = ("Msg_SK", "MessageNo", "Period", "Msg_No")


def _variable_value(text):
    """A host variable's text as a float when it reads as a number (the
    SYS_ values of GANTOR, SYSRANDOM), else the text."""
    if not isinstance(text, str) or not _NUMBER.fullmatch(text.strip()):
        return text
    return float(text)


def _integer_columns(df):
    """The message columns that hold whole numbers as nullable integers."""
    if df is None:
        return df
    for name in _INTEGER_COLUMNS:
        if name in df.columns:
            col = df[name]
            whole = col.dropna()
            if (whole == whole.round()).all():
                df[name] = col.round().astype("Int64")
    return df


def _failure_text(result):
    lines = [line for line in result.log.splitlines() if line.startswith("ERROR")]
    head = f"PROC {result.procedure} ended with status {result.status}"
    if result.errors:
        head += f": {result.errors} ERROR line{'s' if result.errors != 1 else ''} in the log"
    if lines:
        head += "; the first: " + lines[0]
    messages = getattr(result, "messages", None)
    if messages is not None and len(messages):
        head += f" ({len(messages)} rows in r.messages)"
    return head


class Result:
    """What one procedure call gives back.

    Attributes: one DataFrame per output data set (None when the step did
    not write it, as GANTOR writes no OUT= unless its status is SUCCESSFUL);
    log (the text of the log, one line per message); errors and warnings
    (the numbers of ERROR and WARNING lines); variables (the host variables
    after the step, by upper-case name: a float where the text is a number,
    else the text); messages: its Msg_SK, MessageNo, Period (VELT) and
    Msg_No (GANTOR) as nullable integers; status: for GANTOR the status it
    publishes in &GANTOR (SUCCESSFUL, DATA_ERROR, INFEASIBLE, MEMORY_ERROR,
    SYNTAX_ERROR, UNKOWN_ERROR); for VELT SUCCESSFUL when the log holds no
    ERROR line (the exit status 0 of `tov run`), else ERROR, the status of
    each network being the _STATUS_ column of out.
    """

    def __init__(self, procedure, raw, outputs):
        self.procedure = procedure
        self.log = "\n".join(raw["log"])
        self.errors = raw["errors"]
        self.warnings = raw["warnings"]
        self.variables = {k: _variable_value(v) for k, v in dict(raw["variables"]).items()}
        self.outputs = tuple(outputs)
        for name in outputs:
            columns = raw["tables"].get(name)
            df = None if columns is None else _frame(columns)
            setattr(self, name, _integer_columns(df) if name == "messages" else df)
        status = self.variables.get(procedure) if procedure == "GANTOR" else None
        if status is not None and status.startswith("STATUS="):
            self.status = status[len("STATUS="):]
        else:
            self.status = "SUCCESSFUL" if self.errors == 0 else "ERROR"

    def __repr__(self):
        shapes = ", ".join(
            f"{n}={'None' if getattr(self, n) is None else getattr(self, n).shape}"
            for n in self.outputs)
        return (f"<tov.Result {self.procedure} status={self.status} errors={self.errors} "
                f"{shapes}>")


def _jobs(jobs):
    """The jobs= argument as the runtime takes it: 0 for the default (one
    process per available processor), else a whole number from 1."""
    if jobs is None:
        return 0
    if isinstance(jobs, bool) or not isinstance(jobs, numbers.Integral) or not 1 <= jobs <= 4096:
        raise ValueError(f"jobs={jobs!r}: a whole number from 1 to 4096, or None")
    return int(jobs)


def _memory(value):
    """The memory budget as the host reads it: "" for the default (TOV_MEMORY,
    else the host's default from the machine's memory), else a size such as
    "4G" or a number of bytes (0: no budget)."""
    if value is None:
        return os.environ.get("TOV_MEMORY", "")
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise OptionError(f"memory must be a number of bytes or a size such as '4G', "
                          f"not {value!r}")
    if isinstance(value, int):
        if value < 0:
            raise OptionError(f"memory must not be negative, not {value!r}")
        return str(value)
    return value


def _run(procedure, frames, options, statements, outputs, progress, jobs=1):
    fail_alloc = options.pop("_fail_alloc", 0)
    memory = _memory(options.pop("memory", None))
    errors = options.pop("errors", "warn")
    if errors not in ("warn", "raise", "ignore"):
        raise OptionError(f"errors must be 'warn', 'raise' or 'ignore', not {errors!r}")
    callback, finish = _reporter(progress)
    tables = []
    datasets = []
    for option, keyword, df in frames:
        if df is None:
            continue
        tables.append(_table(keyword, keyword, df))
        datasets.append((option, f"{_LIBREF}.{keyword}"))
    for option, member in outputs:
        datasets.append((option, f"{_LIBREF}.{member}"))
    text = _program(procedure, datasets, options, statements)
    try:
        raw = _tov.run(text, tables, _module_path(), _LIBREF, [m for _, m in outputs],
                       int(fail_alloc), jobs, memory, callback)
    except ValueError as e:
        if str(e).startswith("memory:"):
            raise OptionError(f"{procedure.lower()}(): {e}") from None
        raise
    finally:
        if finish is not None:
            finish()
    for line in raw["log"]:
        m = _PARSE_ERROR.match(line)
        if m:
            raise OptionError(f"{procedure.lower()}(): {m.group(1)}")
    result = Result(procedure, raw, [m for _, m in outputs])
    if result.status != "SUCCESSFUL" and errors != "ignore":
        if errors == "raise":
            raise ProcedureError(_failure_text(result), result)
        warnings.warn(_failure_text(result), ProcedureWarning, stacklevel=3)
    return result


def _velt_statements(roles, hidden):
    """The sub-statements of PROC VELT from the roles and hidden arguments,
    as _program.program() takes them."""
    statements = []
    if roles is not None:
        if not isinstance(roles, dict):
            raise OptionError("roles must be a dict such as {'node': {'lt': 'lead_days'}}")
        for name, mapping in roles.items():
            statement = name.upper() if isinstance(name, str) else None
            if statement not in ("NODE", "ARC", "DEMAND", "INVENTORY"):
                raise OptionError(f"roles: {name!r} is not one of node, arc, demand, inventory")
            statements.append((statement, mapping, f"roles[{name!r}]"))
    statements.append(("HIDDEN", hidden, "hidden"))
    return statements


def velt(nodes=None, arcs=None, demand=None, inventory=None, *, roles=None, hidden=None,
         progress=None, jobs=None, **options):
    """Runs PROC VELT on DataFrames.

    nodes, arcs, demand, inventory: the NODEDATA=, ARCDATA=, DEMANDDATA= and
    INVENTORYDATA= data sets (None: not given). options: the PROC VELT
    options, e.g. objective="optpolicy", horizon=12, replications=200,
    singleechelon=True, algorithm="closeform" (ALGORITHM$=); flags such as
    optimization=True. roles: the NODE /, ARC /, DEMAND / and INVENTORY /
    statements, e.g. roles={"node": {"lt": "lead_days"}}; hidden: the
    HIDDEN / statement, e.g. hidden={"spo$": "yes", "randseed": 7}.
    memory: the memory budget of the run, bytes or a size such as "4G"
    (0: none; default TOV_MEMORY, else three quarters of the machine's or
    the process's memory, at most nine tenths of what is available); a
    network whose simulation needs more fails
    with _STATUS_ OUT_OF_MEM (message 1042).
    progress: a callable called about ten times a second while the step
    runs with a tov.Progress (networks done of total, the work inside the
    network under way, an estimate of the time left); True for a progress
    bar (tqdm, when installed); False for none; None (the default) shows a
    bar in a notebook where tqdm is installed. Ctrl-C stops the step within
    about a second and raises KeyboardInterrupt; so does an exception the
    callback raises, which is raised again here.
    jobs: how many processes compute the networks, as `tov run --jobs`
    (None: one per available processor, 1: this process only); the results
    are the same whatever it is.

    Returns a Result with out and messages. errors="warn" (the default)
    gives a ProcedureWarning when the step did not succeed, errors="raise"
    raises ProcedureError, errors="ignore" leaves it to r.status.
    """
    jobs = _jobs(jobs)
    if options.get("_fail_alloc"):
        jobs = 1  # memory requests are counted in one process
    statements = _velt_statements(roles, hidden)
    frames = [("NODEDATA", "nodes", nodes), ("ARCDATA", "arcs", arcs),
              ("DEMANDDATA", "demand", demand), ("INVENTORYDATA", "inventory", inventory)]
    return _run("VELT", frames, options, statements,
                [("OUT", "out"), ("MESSAGE", "messages")], progress, jobs)


def gantor(items=None, *, progress=None, **options):
    """Runs PROC GANTOR on a DataFrame of items (DATA=).

    options: the PROC GANTOR options, e.g. objective="max", budget=500,
    systemsl=0.95, servicetype="fr", demandmodel="continuous".
    progress: as for velt(); memory= as for velt().

    Returns a Result with out (MAX, MIN), curve, sysout and indout (EVAL)
    and messages; an output the run did not write is None. errors= as for
    velt(). A SkuLoc column of numbers (item codes such as 1000) is passed
    as text, whole numbers without a decimal point.
    """
    return _run("GANTOR", [("DATA", "items", _text_skuloc(items))], options, [],
                [("OUT", "out"), ("CURVE", "curve"), ("SYSOUT", "sysout"),
                 ("INDOUT", "indout"), ("MESSAGE", "messages")], progress)


def _text_skuloc(items):
    """items with a numeric SkuLoc column turned into text (GANTOR reads
    SkuLoc as character); other frames as they are."""
    if items is None or not hasattr(items, "columns"):
        return items
    import pandas as pd
    for name in items.columns:
        if not (isinstance(name, str) and name.upper() == "SKULOC"):
            continue
        col = items[name]
        if not pd.api.types.is_numeric_dtype(col.dtype) or pd.api.types.is_bool_dtype(col.dtype):
            continue

        def text(v):
            if pd.isna(v):
                return None
            f = float(v)
            return str(int(f)) if f.is_integer() else repr(f)

        items = items.copy()
        items[name] = col.astype(object).map(text)
    return items


def __getattr__(name):
    # tov.dask is imported on first use: Dask is slow to import and not every
    # caller needs it.
    if name == "dask":
        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'tov' has no attribute {name!r}")
