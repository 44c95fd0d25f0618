"""Progress of a running call: what the progress callback receives, and the
progress bar a notebook shows.

    tov.velt(..., progress=lambda p: print(p.text))

The runtime calls back about ten times a second while a step runs (and once
more when its last network is done), from the thread that called
tov.velt(); an exception the callback raises stops the run, as Ctrl-C does,
and is raised again by tov.velt().
"""
import sys


class Progress:
    """Where a running step stands.

    procedure: "VELT" or "GANTOR". unit: what the step counts ("networks";
    "" before it has said). done, total: units done of the total (total 0
    when unknown). phases: the work inside the unit under way, outermost
    first, as (phase, done, total) tuples, e.g. (("network simulations", 12,
    0), ("replications", 120, 200)); total 0 when unknown. seconds: time
    the step has run. seconds_left: an estimate of the time left, or None.
    text: the line `tov run` shows on a terminal. workers: the worker
    processes computing the step's networks (jobs=N), 0 when it runs in one
    process; running: the networks they compute now, and phases then holds
    their work added up (a phase the running networks share, its done and
    totals summed; none where their phases differ). fraction: the share of
    the step done (0 to 1), or None without a total.
    """

    __slots__ = ("procedure", "unit", "done", "total", "phases", "seconds", "seconds_left",
                 "text", "workers", "running", "fraction")

    def __init__(self, raw):
        (self.procedure, self.unit, self.done, self.total, self.phases, self.seconds,
         self.seconds_left, self.text, self.workers, self.running, self.fraction) = raw
        self.phases = tuple(tuple(p) for p in self.phases)

    def __repr__(self):
        return f"<tov.Progress {self.text!r}>"


def _in_notebook():
    shell = sys.modules.get("IPython")
    if shell is None:
        return False
    try:
        ip = shell.get_ipython()
    except Exception:  # an IPython too old or half imported
        return False
    return ip is not None and type(ip).__name__ == "ZMQInteractiveShell"


class _Bar:
    """A tqdm progress bar over the units of a step (networks); the work
    inside the unit under way shows after it."""

    def __init__(self, tqdm):
        self._tqdm = tqdm
        self._bar = None

    def __call__(self, p):
        if self._bar is None:
            self._bar = self._tqdm(total=p.total if p.total > 0 else None,
                                   desc=f"PROC {p.procedure}", unit=f" {p.unit or 'units'}",
                                   leave=True)
        bar = self._bar
        if p.total > 0 and bar.total != p.total:
            bar.total = p.total
        bar.n = p.done
        bar.set_postfix_str(", ".join(
            f"{name} {d}" + (f" of {t}" if t > 0 else "") for name, d, t in p.phases),
            refresh=False)
        bar.refresh()

    def close(self):
        if self._bar is not None:
            self._bar.close()
            self._bar = None


def reporter(progress):
    """The callable the runtime calls for the progress argument of a call,
    or None, and a function to call when the run has ended.

    progress: a callable (called with a Progress); True: a progress bar
    (tqdm, when it is installed); False: nothing; None (the default): a
    progress bar in a notebook where tqdm is installed, else nothing.
    """
    if progress is None or progress is True:
        if progress is None and not _in_notebook():
            return None, None
        try:
            from tqdm.auto import tqdm
        except ImportError:
            return None, None
        bar = _Bar(tqdm)
        return (lambda raw: bar(Progress(raw))), bar.close
    if progress is False:
        return None, None
    if callable(progress):
        return (lambda raw: progress(Progress(raw))), None
    raise TypeError("progress must be a callable, True, False or None, "
                    f"not {type(progress).__name__}")
