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
Within a partition the rows keep the order they had. Rows whose network does
not appear in nodes go to the last partition, where VELT reports them.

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
from ._program import OptionError, program as _program

__all__ = ["velt", "DaskResult", "OptionError"]

_TABLES = (("nodes", "NODE"), ("arcs", "ARC"), ("demand", "DEMAND"),
           ("inventory", "INVENTORY"))


class DaskResult:
    """The outputs of tov.dask.velt().

    out, messages: Dask DataFrames in network order (None when no partition
    wrote the data set); logs: the log text of each partition, in order; log:
    those joined; errors, warnings: the numbers of ERROR and WARNING lines
    over all partitions; status: SUCCESSFUL when no partition logged an ERROR
    line, else ERROR; npartitions: how many partitions ran; workers: the
    process ids of the processes that ran them.
    """

    def __init__(self, out, messages, summaries):
        self.out = out
        self.messages = messages
        self.logs = [s["log"] for s in summaries]
        self.log = "\n".join(self.logs)
        self.errors = sum(s["errors"] for s in summaries)
        self.warnings = sum(s["warnings"] for s in summaries)
        self.status = "SUCCESSFUL" if self.errors == 0 else "ERROR"
        self.npartitions = len(summaries)
        self.workers = sorted({s["pid"] for s in summaries})  # the processes that ran them

    def __repr__(self):
        return (f"<tov.dask.DaskResult VELT status={self.status} errors={self.errors} "
                f"npartitions={self.npartitions}>")


def _key(v):
    """A network identifier as text, the way VELT identifies networks
    (network 101 and "101" are one network); "" for a missing one."""
    if _is_missing(v):
        return ""
    if isinstance(v, bytes):
        return v.decode("utf-8", "surrogateescape")
    if isinstance(v, str):
        return v
    try:
        return number_text(v)
    except (TypeError, ValueError, OverflowError):
        return str(v)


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
        return s.where(s.notna(), "")
    return pd.Series([_key(v) for v in s.tolist()], index=s.index, dtype=object)


def _keys_in_order(part, column):
    return pd.unique(_keys(part, column)).tolist()


def _split(part, column, places, parts):
    """The rows of one input partition, by the output partition of their
    network, keeping their order; unknown networks go to the last one."""
    where = _keys(part, column).map(places).fillna(parts - 1).to_numpy(dtype=np.int64)
    return [part[where == p] for p in range(parts)]


def _concat(pieces, meta):
    pieces = [p for p in pieces if len(p)]
    if not pieces:
        return meta.iloc[0:0]
    return pd.concat(pieces) if len(pieces) > 1 else pieces[0]


def _run_partition(tables, options):
    r = _tov.velt(**tables, **options)
    return {"out": r.out, "messages": r.messages, "log": r.log, "errors": r.errors,
            "warnings": r.warnings, "pid": os.getpid()}


def _summary(result):
    """What the client needs to put the outputs together: small."""
    s = {k: result[k] for k in ("log", "errors", "warnings", "pid")}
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


def _client():
    """The distributed Client that dask.compute() would use now, or None."""
    try:
        from distributed import Client
    except ImportError:
        return None
    scheduler = dask.base.get_scheduler()
    owner = getattr(scheduler, "__self__", None)
    return owner if isinstance(owner, Client) else None


def _as_dask(df, npartitions):
    """df (None, a Dask or a pandas DataFrame, as velt() checked) as a Dask
    DataFrame."""
    if df is None or isinstance(df, dd.DataFrame):
        return df
    return dd.from_pandas(df, npartitions=max(1, min(npartitions or 1, max(len(df), 1))),
                          sort=False)


def velt(nodes=None, arcs=None, demand=None, inventory=None, *, npartitions=None, roles=None,
         hidden=None, **options):
    """Runs PROC VELT on Dask DataFrames (or pandas ones), each partition of
    whole networks on a worker.

    nodes, arcs, demand, inventory, roles, hidden and options: as for
    tov.velt(). npartitions: how many partitions to run (default: those of
    nodes, or 1 for a pandas nodes). Option errors raise OptionError at once,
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

    # The network order: first appearance in nodes.
    if local:
        keys = [_keys_in_order(nodes, columns["nodes"])]
    else:
        frames = {k: _as_dask(df, npartitions) for k, df in given.items()}
        keys = dask.compute(*[delayed(_keys_in_order)(p, columns["nodes"])
                              for p in frames["nodes"].to_delayed()])
    order = {}
    for part_keys in keys:
        for k in part_keys:
            order.setdefault(k, len(order))
    parts = max(1, min(npartitions, len(order)))
    places = {k: i * parts // len(order) for k, i in order.items()} if order else {}

    if local:
        # pandas tables are cut here, and on a cluster sent straight to the
        # workers rather than inside the task graph.
        cut = {k: _split(df, columns[k], places, parts) for k, df in given.items()
               if df is not None}
        tables = [{k: cut[k][q] for k in cut} for q in range(parts)]
        client = _client()
        if client is not None:
            tables = client.scatter(tables)
    else:
        places = delayed(places, traverse=False)
        split = {}
        for keyword, _statement in _TABLES:
            ddf = frames[keyword]
            if ddf is None:
                continue
            meta = ddf._meta
            pieces = [delayed(_split, nout=parts)(p, columns[keyword], places, parts)
                      for p in ddf.to_delayed()]
            split[keyword] = [delayed(_concat)([pc[q] for pc in pieces], meta)
                              for q in range(parts)]
        tables = [{k: split[k][q] for k in split} for q in range(parts)]

    call = dict(options, roles=roles, hidden=hidden)
    results = [delayed(_run_partition)(tables[q], call) for q in range(parts)]
    results = dask.persist(*results)
    summaries = dask.compute(*[delayed(_summary)(r) for r in results])
    return DaskResult(_assemble(results, summaries, "out"),
                      _assemble(results, summaries, "messages"), summaries)

