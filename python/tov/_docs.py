"""The docstrings of tov.velt() and tov.gantor(), in the numpy style: every
option with its default and accepted values, the input variables and the
output columns, as the README gives them (tests/test_report.py checks that
every option of the grammar is listed)."""

# The parameters of the call itself that tov.velt() and tov.gantor() share.
_RUN_PARAMETERS = """memory : int or str, optional
    The memory budget of the run: bytes or a size such as "4G" (0: none).
    Default: TOV_MEMORY, else three quarters of the machine's or the
    process's memory, at most nine tenths of what is available.
progress : callable, bool or None, default None
    Called about ten times a second while the step runs with a
    tov.Progress (networks done of total, the work inside the network
    under way, an estimate of the time left); True: a tqdm progress bar
    (when tqdm is installed); False: none; None: a bar in a notebook where
    tqdm is installed. Ctrl-C stops the step within about a second and
    raises KeyboardInterrupt; so does an exception the callback raises.
errors : {"warn", "raise", "ignore"}, default "warn"
    A step that did not succeed gives a ProcedureWarning (its count of
    ERROR lines and the first), raises ProcedureError, or says nothing.
"""

VELT = """Runs PROC VELT (multi-echelon replenishment planning) on DataFrames.

Parameters
----------
nodes : pandas.DataFrame
    NODEDATA=, one row per SKU-location. Variables (other names):
    NETWORKID (NETID) the network, required; SKULOC (NODEID, ITEMID)
    required, not EXTERNAL; DESCRIPTION (DESC) copied to the output;
    LEADTIME (LT) integer >= 0, required; LEADTIMEMIN, LEADTIMEMAX (LTMIN,
    LTMAX) default LEADTIME; HOLDINGCOST (HC) >= 0, required but in
    PREDICTKPI; SERVICELEVEL (SL) the target, RR and FR 0.00001 to 0.99999,
    BR >= 0.00001, required but in PREDICTKPI; SLTYPE (SERVICETYPE) RR, FR,
    BR or WT (as RR), default RR; PBR periods between replenishments,
    integer >= 1, default 1; FIXEDCOST (FC) >= 0, default 0; POLICY
    (POLICYTYPE) BS or SS, default BS; BATCHSIZE (LOTSIZE) integer >= 1,
    default 1; ORDERMIN, ORDERMAX (MINSIZE, MAXSIZE) default 0 and no limit;
    NEXTREPLENISH (NRP) integer 1 to horizon, default 1; DEMANDINTERVAL
    (DIT) >= 1, default 1.
arcs : pandas.DataFrame, optional
    ARCDATA=, one row per supply relation: NETWORKID; PREDECESSOR (HEAD)
    the supplier, EXTERNAL or a SKU-location; SUCCESSOR (TAIL); QUANTITY
    (QTY) > 0, default 1; PIPELINECOST (PSCOST) >= 0, default 0. Required
    unless singleechelon=True.
demand : pandas.DataFrame
    DEMANDDATA=: NETWORKID; SKULOC; MEAN (AVERAGE) and VARIANCE (VAR) per
    period, >= 0; PERIOD (TIME) integer >= 1, default 1; PERIODDESC a
    number copied to PeriodDesc.
inventory : pandas.DataFrame, optional
    INVENTORYDATA=: NETWORKID; SKULOC; PERIOD (TIME) default 1; AMOUNT (AMT)
    units available in the period, >= 0, default 0; REORDERLEVEL (ROL) and
    ORDERUPTOLEVEL (OUTL) given levels; ORDERFLAG (FLAG) 1 or 0, default 1.
    Required in CREATEORDER, PREDICTKPI, POLICY_ORDER, POLICY_ORDER_KPI,
    ORDER_KPI; optional in OPTPOLICY and OPTIMIZATION; not read in OPTISL,
    EVALISL.
objective : {"optpolicy", "optisl", "evalisl", "optimization", "createorder", \
"predictkpi", "policy_order", "policy_order_kpi", "order_kpi"}, default "optpolicy"
    The run mode: evalisl evaluates the network in steady state; optisl
    chooses the service levels of upstream SKU-locations at the least
    holding cost; optpolicy per-period reorder and order-up-to levels;
    optimization optisl then optpolicy; createorder the orders of period 1;
    policy_order optpolicy then createorder; predictkpi simulates the
    network under given levels; policy_order_kpi and order_kpi
    policy_order or createorder, then predictkpi.
horizon : int >= 1, default 12
    Periods planned.
replications : int >= 1, default 200
    Replications of the simulations (200 also for 2147483647 or more).
networkcnt : int >= 1, default all
    The most networks to process.
maxmessages : int >= 0, default 2147483647
    The most data messages written to the log; messages gets all.
mincv, maxcv : float >= 0, default 0.01 and 1
    Bounds of the coefficient of variation of every demand row (warnings
    1022, 1025).
demandmodel : {"continuous", "discrete"}, default "continuous"
policyparm : {"integer", "double"}, default "integer"
    Levels as whole units (rounded up) or real numbers.
optislsearch : {"local", "wide"}, default "local"
    The service-level search of optisl and optimization: the local search
    alone, or also scans of each upstream target over its whole range and
    restarts of the local search from near pass-through and well-stocked
    upstream targets, keeping the cheapest (at most about ten times the
    trial points of the local search).
singleechelon : bool or {"yes", "no"}, default "no"
    Every SKU-location supplied by EXTERNAL alone; arcs not read.
lookuptable : bool or {"yes", "no"}, default "no"
    A table of the standard normal distribution instead of formulas.
algorithm : {"closeform", "location", "network"}, default "network"
    ALGORITHM$=: how optpolicy, createorder and policy_order find the
    per-period policy (the others always use network).
stationary : float >= 0, default 0.5
    STATIONARY$=: how much demand may vary for the closed form to be used.
forecastinterval : int >= 1, default 1
    Periods per demand forecast bucket.
optimization, evaluation : bool, default False
    Older spellings of objective="optimization" and objective="predictkpi".
out1, out2, timeout, lostsales, backlogs, debug : accepted, no effect
    OUT1=, OUT2= name no data set here; TIMEOUT= sets no limit; DEBUG$=
    YES or NO.
roles : dict, optional
    The NODE /, ARC /, DEMAND / and INVENTORY / statements: the variable
    of a role when it differs from the default name, e.g.
    {"node": {"lt": "lead_days", "sl": "target"}}.
hidden : dict, optional
    The HIDDEN / statement: spo$ "yes" or "no" (default "no": adds
    OptimalReceipt and the order UnitPenaltyCost); amtlength
    "protectioninterval" (default) or "horizon"; pbroverride "yes"
    (default) or "no"; optislbuffer 0 to 1, default 0; randseed >= 0,
    default 0 (the base of the random streams); dist$ "poisson" or "gamma"
    (no effect).
""" + _RUN_PARAMETERS + """jobs : int or None, default None
    How many processes compute the networks, as `tov run --jobs` (None:
    one per available processor; 1: this process only). Results are the
    same whatever it is.

Returns
-------
Result
    out: the OUT= DataFrame, one row per SKU-location (optisl, evalisl,
    createorder) or per SKU-location and period, with NetworkID, SkuLoc,
    Description (when nodes has one), Echelon and _STATUS_ (SUCCESSFUL,
    INVD_VALUE, OUT_OF_MEM). optisl, evalisl: ReadyRate, FillRate,
    BackorderRatio (the target's own column shows the target),
    OrderUpToLevel, ExternalDemandMean/Var, InternalDemandMean/Var,
    PipelineMean/Var, PipelineCost (with PIPELINECOST), OnHandMean/Var,
    BacklogMean/Var, ShortfallMean/Var, DelayMean/Var, SafetyStock,
    OhHoldingCost. The others add Period and PeriodDesc (with PERIODDESC),
    and: optpolicy ReorderLevel, OrderUpToLevel, SafetyStock,
    OptimalReceipt (spo$); optimization ReadyRate, FillRate, BackorderRatio
    and the optpolicy columns; createorder OrderQuantity,
    AllocatedQuantity, UnitPenaltyCost (spo$); policy_order the optpolicy
    columns, OrderQuantity, AllocatedQuantity, ReceiptQuantity,
    UnitPenaltyCost; predictkpi, order_kpi ExternalDemandMean/Var,
    InternalDemandMean/Var, OrderMean/Var, PlannedReceiptMean/Var,
    PipelineMean/Var, OnHandMean/Var, BacklogMean/Var, ShortfallMean/Var,
    ReadyRate, FillRate, BackorderRatio; policy_order_kpi the optpolicy and
    predictkpi columns with AllocatedQuantity and UnitPenaltyCost.
    messages: one row per data message: Msg_SK, Dataset, NetworkID, SkuLoc,
    Predecessor, Successor, Period, MessageNo, Message.
    summary(), report(path), plot(kind): the step summary, the report page
    and its charts.

Raises
------
OptionError
    An option VELT does not know, or a value it does not accept.
ProcedureError
    With errors="raise", when the step did not succeed.
"""

GANTOR = """Runs PROC GANTOR (budgeted order-up-to levels for single-echelon items)
on a DataFrame of items.

Parameters
----------
items : pandas.DataFrame
    DATA=, one row per item: SkuLoc (text, not blank); DemandMean and
    DemandVar per period (> 1e-8); UnitCost (> 1e-8; max, eval);
    HoldingCost and PenaltyCost per unit and period (> 1e-8; min, eval);
    Leadtime (>= 0); WeightFactor (> 0, default DemandMean); MinSL (1e-7
    to 0.9999999, default 1e-7; max, min); MaxStock (> 0; max); Flag (0 or
    1; max); Outl (the level to evaluate, 0 to 1e38; eval).
objective : {"max", "min", "eval"}, default "max" (note 3005)
    max spends the budget where it raises the system ready rate most; min
    reaches systemsl at the least holding and penalty cost; eval evaluates
    the levels in Outl.
servicetype : {"rr", "fr", "br"}, default "rr"
    How MinSL is read; min always uses rr.
demandmodel : {"discrete", "continuous"}, default "discrete"
budget : float, > 0 and <= 1e38, required with objective="max"
    Purchase budget: the sum of UnitCost times level.
systemsl : float, 1e-7 to 0.9999999, default 0 (no target)
    System ready-rate target of objective="min".
maxmessages : int >= 0, default 2147483647
    The most counted messages written to the log.
mincv, maxcv : float >= 0, default 0.01 and 1
    Bounds of the coefficient of variation of the protection-interval demand.
maxunits : int >= 1, default 10000000
    The most units max and min add above the item minima (one at a time,
    each a curve row); a run that needs more ends with message 3021.
""" + _RUN_PARAMETERS + """
Returns
-------
Result
    out (max, min): SKULOC, ORDERUPTOLEVEL, READYRATE; for max also
    BACKORDERRATIO, FILLRATE, PURCHASECOST; _STATUS_. curve: SYS_READYRATE
    and SYS_PURCHASECOST (max) or SYS_INVCOST (min). sysout (eval): SYS_RR,
    SYS_BUDGET, SYS_COST, SYS_BR, SYS_FR. indout (eval): SKULOC, ORDERQTY,
    RR, D_TYPE, TOTAL_COST, BUDGET, BR, FR. messages: Msg_No, SKULOC, MSG.
    An output the run did not write is None. status: SUCCESSFUL,
    DATA_ERROR, INFEASIBLE, MEMORY_ERROR, SYNTAX_ERROR or UNKOWN_ERROR;
    variables: SYS_SL, SYS_INVCOST, SYS_BR, SYS_FR, SYS_PURCHASECOST.
    summary(), report(path), plot("curve"): the step summary, the report
    page and the service-against-cost chart.

Raises
------
OptionError
    An option GANTOR does not know, or a value it does not accept.
ProcedureError
    With errors="raise", when the step did not succeed.
"""
