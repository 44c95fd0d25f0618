"""Many VELT networks across the workers of a Dask cluster.

    import tov.dask
    from distributed import Client
    client = Client("scheduler:8786")        # or a LocalCluster; none: Dask's default
    r = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    r.out.compute(), r.messages.compute(), r.status

This layer holds no procedure logic. It gives every network a place in the
network order (the order in which networks first appear in nodes), cuts that
order into partitions of whole networks, sends each partition's rows of
every table (nodes, arcs, demand, inventory) to one task, which calls
tov.velt() on them, and puts the outputs back together in network order: the
same rows, in the same order and with the same index, as one tov.velt() call
on all the data, the messages numbered (Msg_SK) as that call numbers them.
Within a partition the rows keep the order they had.

One call first checks that the rows of each network stand together in every
table, and plans nothing when they do not (message 1040); then it reads the
tables side by side, a network at a time, and stops where they disagree:
where a table lists another network than nodes at the same place (or none,
or one more), or where a row has no network identifier. The split does
what that call would: where the rows of a network do not stand together,
one partition gets all rows; else the networks before the place where the
call would stop are cut into partitions, and the rest of every table goes
to the last partition, in the order it stands, so that its step meets the
same rows and reports what the one call reports (message 1026 or 1024, the
step stopped early), and no network after them is planned. With
networkcnt= the networks after the first networkcnt are not sent at all. A
step that stops before its first network for what it finds in the tables as
a whole (a data set or a variable missing) does so in every partition; the
result is then that of the first, which reports it once, as one call does.

The partitions are tasks of the Dask graph made from the data itself (pandas
tables are cut here and the pieces put into the graph; Dask DataFrames are
cut by tasks on their partitions), so that the partitions and their outputs
that a worker held when it died are made again on another.

The workers must be able to import tov (the package and its procedure
modules, e.g. PYTHONPATH=build/python on each worker).
"""
import numbers
import os

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask import delayed

import tov as _tov
from ._frames import _is_missing, number_text
from ._program import OptionError, option_text, program as _program

__all__ = ["velt", "DaskResult", "OptionError"]

_TABLES = (("nodes", "NODE"), ("arcs", "ARC"), ("demand", "DEMAND"),
           ("inventory", "INVENTORY"))
# NETWORKCNT= not given: no limit (the step's own bound).
_NO_LIMIT = 2147483647


class DaskResult:
    """The outputs of tov.dask.velt().

    out, messages: Dask DataFrames in network order (None when no partition
    wrote the data set); logs: the log text of each partition, in order; log:
    those joined; errors, warnings: the numbers of ERROR and WARNING lines
    over all partitions; status: SUCCESSFUL when no partition logged an ERROR
    line, else ERROR; variables: the host variables after the steps (those
    of a later partition over those of an earlier one); npartitions: how
    many partitions ran; workers: the process ids of the processes that ran
    them.
    """

    def __init__(self, out, messages, summaries):
        self.out = out
        self.messages = messages
        self.logs = [s["log"] for s in summaries]
        self.log = "\n".join(self.logs)
        self.errors = sum(s["errors"] for s in summaries)
        self.warnings = sum(s["warnings"] for s in summaries)
        self.status = "SUCCESSFUL" if self.errors == 0 else "ERROR"
        self.variables = {}
        for s in summaries:
            self.variables.update(s["variables"])
        self.npartitions = len(summaries)
        self.workers = sorted({s["pid"] for s in summaries})  # the processes that ran them

    def __repr__(self):
        return (f"<tov.dask.DaskResult VELT status={self.status} errors={self.errors} "
                f"npartitions={self.npartitions}>")


def _key(v):
    """A network identifier as text, the way VELT identifies networks
    (network 101 and "101" are one network, and so are " N1" and "N1 "); ""
    for a missing or blank one."""
    if _is_missing(v):
        return ""
    if isinstance(v, bytes):
        return v.decode("utf-8", "surrogateescape").strip(" ")
    if isinstance(v, str):
        return v.strip(" ")
    try:
        return number_text(v)
    except (TypeError, ValueError, OverflowError):
        return str(v).strip(" ")


def _network_column(keyword, statement, columns, roles):
    """The column holding the network identifier of a table: the one roles
    names for it, else NETWORKID or NETID (any case)."""
    mapping = (roles or {}).get(statement.lower()) or (roles or {}).get(statement) or {}
    for name, column in mapping.items():
        if isinstance(name, str) and name.upper() in ("NETWORKID", "NETID"):
            if column in columns:
                return column
            raise ValueError(f"tov.dask.velt: {keyword} has no column {column!r} "
                             "(roles names it as the network identifier)")
    for wanted in ("NETWORKID", "NETID"):
        for c in columns:
            if isinstance(c, str) and c.upper() == wanted:
                return c
    raise ValueError(f"tov.dask.velt groups the rows by network: {keyword} has no NETWORKID "
                     "column (nor NETID, nor one that roles names)")


def _keys(part, column):
    """The network identifier of each row as text (see _key), as a Series;
    text columns, the usual case, without a loop in Python."""
    s = part[column]
    if s.dtype == object and pd.api.types.infer_dtype(s, skipna=True) == "string":
        return s.where(s.notna(), "").str.strip(" ")
    return pd.Series([_key(v) for v in s.tolist()], index=s.index, dtype=object)


def _sequence(part, column):
    """What the split needs to know of a table (or of a run of its rows):
    its networks in the order they first appear; how many of them appear
    before the first row that has no network identifier (None when every
    row has one); and the runs of rows of one network (rows without an
    identifier left out), as their number and the first and last network."""
    keys = _keys(part, column)
    blank = (keys == "").to_numpy(dtype=bool)
    before = None
    if blank.any():
        before = len(pd.unique(keys.iloc[:int(np.argmax(blank))]))
    named = keys[~blank].to_numpy(dtype=object)
    runs = int((named[1:] != named[:-1]).sum()) + 1 if len(named) else 0
    ends = (named[0], named[-1]) if len(named) else (None, None)
    return pd.unique(named).tolist(), before, runs, ends


def _joined(sequences):
    """_sequence of a table from those of its runs of rows, in order."""
    order, seen, before, runs, last = [], set(), None, 0, None
    for keys, blank_at, part_runs, (head, tail) in sequences:
        for i, k in enumerate(keys):
            if before is None and blank_at == i:
                before = len(order)
            if k not in seen:
                seen.add(k)
                order.append(k)
        if before is None and blank_at is not None:
            before = len(order)
        if part_runs:
            runs += part_runs - (head == last)
            last = tail
    return order, before, runs, (order[0] if order else None, last)


def _whole(sequences):
    """How many networks, from the first in nodes, one call on all the data
    reads whole: none when the rows of a network do not stand together in
    a table (the step checks that first); else it reads the tables side by
    side and stops at the first place where a table lists another network
    than nodes (or none, or one more than nodes), and in the network whose
    rows run into a row without a network identifier (the network the row
    follows, or the first)."""
    if any(runs != len(order) for order, _, runs, _ in sequences.values()):
        return 0
    first = sequences["nodes"][0]
    whole = len(first)
    longest = max(len(order) for order, _, _, _ in sequences.values())
    for i in range(longest):
        here = first[i] if i < len(first) else None
        if any((order[i] if i < len(order) else None) != here
               for order, _, _, _ in sequences.values()):
            whole = i
            break
    for _, before, _, _ in sequences.values():
        if before is not None:
            whole = min(whole, max(before - 1, 0))
    return whole


def _split(part, column, places, parts, rest):
    """The rows of one input partition, by the output partition of their
    network, keeping their order; the rows of networks that have no place
    go to partition rest (none when rest is -1)."""
    where = _keys(part, column).map(places).fillna(rest).to_numpy(dtype=np.int64)
    return [part[where == p] for p in range(parts)]


def _concat(pieces, meta):
    pieces = [p for p in pieces if len(p)]
    if not pieces:
        return meta.iloc[0:0]
    return pd.concat(pieces) if len(pieces) > 1 else pieces[0]


def _worker_jobs():
    """Processes one task may use: the processors this worker process may
    run on shared among the tasks it runs at once (its threads), so that a
    worker uses no more cores than it was given; 1 outside a distributed
    worker (the local schedulers run a task per processor already)."""
    try:
        from distributed import get_worker
        worker = get_worker()
    except (ImportError, ValueError):
        return 1
    state = getattr(worker, "state", worker)
    threads = getattr(state, "nthreads", None) or getattr(worker, "nthreads", 1) or 1
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, cores // threads)


def _run_partition(tables, options):
    if options.get("jobs") is None:
        options = dict(options, jobs=_worker_jobs())
    # The caller sees the assembled result; no partition warns on its own.
    r = _tov.velt(**tables, errors="ignore", **options)
    return {"out": r.out, "messages": r.messages, "log": r.log, "errors": r.errors,
            "warnings": r.warnings, "variables": r.variables, "pid": os.getpid()}


def _summary(result):
    """What the client needs to put the outputs together: small."""
    s = {k: result[k] for k in ("log", "errors", "warnings", "variables", "pid")}
    for name in ("out", "messages"):
        df = result[name]
        s[name] = None if df is None else (len(df), df.iloc[0:0])
    return s


def _piece(result, name, meta, offset, renumber):
    df = result[name]
    df = meta.copy() if df is None else df.copy()
    df.index = pd.RangeIndex(offset, offset + len(df))
    if renumber and "Msg_SK" in df.columns:
        df["Msg_SK"] = df["Msg_SK"] + offset
    return df


def _assemble(results, summaries, name):
    metas = [s[name][1] for s in summaries if s[name] is not None]
    if not metas:
        return None
    meta = metas[0]
    pieces, divisions, offset = [], [], 0
    for r, s in zip(results, summaries):
        rows = 0 if s[name] is None else s[name][0]
        pieces.append(delayed(_piece)(r, name, meta, offset, name == "messages"))
        divisions.append(offset)
        offset += rows
    # Divisions hold only when every partition has a row: an empty one would
    # repeat its neighbour's first index.
    known = all(s[name] is not None and s[name][0] > 0 for s in summaries)
    return dd.from_delayed(pieces, meta=meta,
                           divisions=divisions + [offset - 1] if known else None,
                           verify_meta=False)


def _network_limit(options):
    """NETWORKCNT=: how many networks the step plans at most."""
    for name, value in options.items():
        text = option_text("VELT", "PROC", name, value, "tov.dask.velt()")
        if text.startswith("NETWORKCNT="):
            return min(int(text[len("NETWORKCNT="):]), _NO_LIMIT)
    return _NO_LIMIT


def _as_dask(df, npartitions):
    """df (None, a Dask or a pandas DataFrame, as velt() checked) as a Dask
    DataFrame."""
    if df is None or isinstance(df, dd.DataFrame):
        return df
    return dd.from_pandas(df, npartitions=max(1, min(npartitions or 1, max(len(df), 1))),
                          sort=False)


def velt(nodes=None, arcs=None, demand=None, inventory=None, *, npartitions=None, roles=None,
         hidden=None, jobs=None, **options):
    """Runs PROC VELT on Dask DataFrames (or pandas ones), each partition of
    whole networks on a worker.

    nodes, arcs, demand, inventory, roles, hidden and options: as for
    tov.velt(). npartitions: how many partitions to run (default: those of
    nodes, or 1 for a pandas nodes). jobs: processes each task may use, as
    for tov.velt(); None: the processors of its worker shared among the
    worker's threads, 1 under a local scheduler. Option errors raise OptionError at once,
    before anything is scheduled. The work is computed by the current Dask
    scheduler (a distributed Client when one is set up) before this returns;
    the outputs stay on the workers until used.
    """
    if nodes is None:
        raise TypeError("tov.dask.velt needs nodes=: the networks are taken from it")
    # The same checks as tov.velt(), here, so that a bad option fails before
    # any task is scheduled.
    checked = dict(options)
    _tov._memory(checked.pop("memory", None))  # the run's budget, not a PROC option
    _program("VELT", [], checked, _tov._velt_statements(roles, hidden))
    given = {"nodes": nodes, "arcs": arcs, "demand": demand, "inventory": inventory}
    for keyword, df in given.items():
        if df is not None and not isinstance(df, (pd.DataFrame, dd.DataFrame)):
            raise TypeError(f"{keyword}= must be a Dask or pandas DataFrame, "
                            f"not {type(df).__name__}")
    local = all(df is None or isinstance(df, pd.DataFrame) for df in given.values())
    if npartitions is None:
        npartitions = 1 if isinstance(nodes, pd.DataFrame) else nodes.npartitions
    if (not isinstance(npartitions, numbers.Integral) or isinstance(npartitions, bool)
            or npartitions < 1):
        raise ValueError(f"npartitions={npartitions!r}: a whole number of at least 1")
    npartitions = int(npartitions)

    columns = {}
    for keyword, statement in _TABLES:
        if given[keyword] is not None:
            columns[keyword] = _network_column(keyword, statement, list(given[keyword].columns),
                                               roles)

    # The networks of each table in the order they first appear; the network
    # order is that of nodes.
    if local:
        sequences = {k: _sequence(given[k], columns[k]) for k in columns}
    else:
        frames = {k: _as_dask(df, npartitions) for k, df in given.items()}
        runs = {k: [delayed(_sequence)(p, columns[k]) for p in frames[k].to_delayed()]
                for k in columns}
        computed = dask.compute(runs)[0]
        sequences = {k: _joined(computed[k]) for k in columns}
    order = sequences["nodes"][0]
    # The networks one call reads whole, of those it plans: these are cut
    # into partitions. Where that call stops early, the rest of every table
    # goes to the last partition, to stop its step in the same place; where
    # the network limit stops it, the rest is not read.
    whole = _whole(sequences)
    limit = _network_limit(checked)
    planned = min(whole, limit)
    parts = max(1, min(npartitions, planned))
    places = {k: i * parts // planned for i, k in enumerate(order[:planned])}
    rest = parts - 1 if whole < limit else -1

    if local:
        cut = {k: _split(df, columns[k], places, parts, rest) for k, df in given.items()
               if df is not None}
        # The pieces are put into the task graph, so that a lost partition
        # (a worker that died) can be made again from them.
        tables = [{k: cut[k][q] for k in cut} for q in range(parts)]
    else:
        places = delayed(places, traverse=False)
        split = {}
        for keyword, _statement in _TABLES:
            ddf = frames[keyword]
            if ddf is None:
                continue
            meta = ddf._meta
            pieces = [delayed(_split, nout=parts)(p, columns[keyword], places, parts, rest)
                      for p in ddf.to_delayed()]
            split[keyword] = [delayed(_concat)([pc[q] for pc in pieces], meta)
                              for q in range(parts)]
        tables = [{k: split[k][q] for k in split} for q in range(parts)]

    _tov._jobs(jobs)  # a bad value fails here, before anything is scheduled
    call = dict(options, roles=roles, hidden=hidden, jobs=jobs)
    results = [delayed(_run_partition)(tables[q], call) for q in range(parts)]
    results = dask.persist(*results)
    summaries = dask.compute(*[delayed(_summary)(r) for r in results])
    if all(s["out"] is None for s in summaries):
        # No step got to its networks: what stopped them (a data set or a
        # variable missing) lies in the tables as a whole, which every
        # partition finds alike, and one call reports it once.
        results, summaries = results[:1], summaries[:1]
    r = DaskResult(_assemble(results, summaries, "out"),
                   _assemble(results, summaries, "messages"), summaries)
    r.npartitions = parts
    return r
