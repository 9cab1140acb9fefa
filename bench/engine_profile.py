#!/usr/bin/env python3
"""Per-read stage costs and work counters from callgrind output files.

Used by engine_profile.sh:
  engine_profile.py stages FULL.cg ONE.cg NREADS [SOURCE:LINE]
  engine_profile.py table SET-FILE...      (the markdown tables of a run)
  engine_profile.py total FULL.cg ONE.cg NREADS   (instructions per read of any program)

Every function's own cost goes to exactly one stage, so the stages add up to
the whole run. A function named in STAGES below starts its stage; any other
function's own cost is shared among its callers' stages in proportion to what
each caller spent in it (callgrind's per-call-site inclusive cost). A SUBSTAGE
function keeps its callers' stage but names a part of it (the neighbourhood
walk serves both the planner and the extension). The cost per read is the
difference between a run over NREADS reads and a one-read run (start-up: the
index load, the @SQ checksums), divided by NREADS - 1.
"""
import json
import re
import sys
from collections import defaultdict

# (stage, part, pattern on the function's qualified name); the first match wins.
STAGES = [
    ("reading and parsing", "", r"(queryinput|queryreader|lineReader)::|alignrun::nextRead|nawm::setread"),
    ("MAPQ and finishing", "", r"alignmentrpt::quality|mapqsingle|mapqpair"),
    ("SAM formatting and output", "", r"(rptSAM|reporter|rptsyncio|rptTranscript)::|samCigarMd|samQname|samflag"
     r"|alignrun::writeText|rptformat"),
    ("read preparation", "decodeBases", r"nawm::decodeBases"),
    ("read preparation", "contextStats", r"nawm::contextStats"),
    ("read preparation", "seedkeys (own)", r"nawm::seedkeys"),
    ("read preparation", "setreverse", r"nawm::setreverse|nawm::reverseContext"),
    ("read preparation", "setwm, trim, clip, views", r"nawm::|se_adapter::|wmsearch::bindviews|wmsearch::seedfromread"),
    ("seed planning", "planner (bounds, attempt, deepen)", r"seedplan::"),
    ("enumeration and index look-ups", "k-mers, index lists (seedextend)", r"wmsearch::seedextend"),
    ("candidate windows", "window fetch", r"wmsearch::(fetchwindow|candidatewindow|ensurewindow)|ksindex::getwindow"
     r"|windowcodes::"),
    ("candidate windows", "kernels", r"shortnw::|nw_[a-z0-9]+::"),
    ("candidate windows", "position and hit bookkeeping", r"wmsearch::(processposition|checkedposition|newhit|addhit"
     r"|addprob)"
     r"|ksindex::findseq"),
    ("hit scoring", "", r"wmsearch::(scorehits|markshadows|hitweight|scorealts)"),
    ("detailed alignment", "DP (banded, scores)", r"dpwork::(detaildp|banded|run|fill)"),
    ("detailed alignment", "traceback", r"dpwork::\w*trace"),
    ("detailed alignment", "softclip, duplicates, order, rest", r"wmsearch::(finishside|detailalign|softclip|isduplicate"
     r"|setamplicon|addSEQCal)|dpwork::|rptorder_single|sortrpt"),
    ("search control", "", r"wmsearch::(searchside|search|searchnormal|setthreshold|trim3|startside|startsingle|clearside"
     r"|alignsingle|resetplans|dropresults)"),
]
# Parts that keep their callers' stage.
SUBSTAGES = [("neighbourhood walk (seedenum)", r"seedenum::")]
OTHER = ("other (job loop, allocation, libc)", "")
ORDER = ["reading and parsing", "read preparation", "seed planning", "enumeration and index look-ups",
         "candidate windows", "hit scoring", "detailed alignment", "MAPQ and finishing",
         "SAM formatting and output", "search control", OTHER[0]]

STAGE_RE = [(s, p, re.compile(r)) for s, p, r in STAGES]
SUB_RE = [(p, re.compile(r)) for p, r in SUBSTAGES]


def qualname(fn):
    """The name without return type, template arguments' spaces and argument list."""
    fn = re.sub(r"'\d+$", "", fn)  # callgrind's recursion levels
    fn = fn.replace("(anonymous namespace)", "{anonymous}")
    depth, cut = 0, len(fn)
    for i, ch in enumerate(fn):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0 and i > 0:
            cut = i
            break
    head = fn[:cut]
    # drop a return type ("int dpwork::run<short>")
    if " " in head and not head.startswith("operator"):
        parts, depth, last = head, 0, -1
        for i, ch in enumerate(parts):
            if ch == "<":
                depth += 1
            elif ch == ">":
                depth -= 1
            elif ch == " " and depth == 0:
                last = i
        head = head[last + 1:]
    return head


def parse(path, probe=None):
    """Own costs, per-call-site inclusive costs and call counts of a callgrind file,
    and with probe = (source file, line) the executions of that line in the
    neighbourhood walk (a file made with --dump-instr=yes: the count of any one
    instruction of the line, summed over the walk's functions), else None."""
    names = {"fn": {}, "fl": {}, "ob": {}}
    events = None
    npos = 1
    pos = [0, 0]  # the last instruction address and line
    curfile = flfile = None
    probed = defaultdict(lambda: defaultdict(int))
    self_cost = defaultdict(lambda: None)
    edge_cost = {}
    edge_calls = defaultdict(int)
    total = None
    fn = cfn = None
    pending_call = False

    def name_of(kind, value):
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), "?")

    def add(vec, costs):
        for i, c in enumerate(costs):
            vec[i] += c

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            c0 = line[0]
            if c0.isdigit() or c0 in "+-*":
                fields = line.split()
                costs = [int(x) for x in fields[npos:]]
                if probe and npos == 2:
                    for i in range(2):
                        t = fields[i]
                        pos[i] = pos[i] if t == "*" else pos[i] + int(t, 0) if t[0] in "+-" else int(t, 0)
                    if (not pending_call and pos[1] == probe[1] and curfile == probe[0]
                            and "seedenum::walk" in fn):
                        probed[fn][pos[0]] += costs[0] if costs else 0
                if pending_call:
                    key = (fn, cfn)
                    if key not in edge_cost:
                        edge_cost[key] = [0] * len(events)
                    add(edge_cost[key], costs)
                    pending_call = False
                else:
                    if self_cost[fn] is None:
                        self_cost[fn] = [0] * len(events)
                    add(self_cost[fn], costs)
                continue
            key, _, value = line.partition("=")
            if key == "fn":
                fn = name_of("fn", value)
                curfile = flfile
                if self_cost[fn] is None:
                    self_cost[fn] = [0] * len(events)
            elif key == "cfn":
                cfn = name_of("fn", value)
            elif key == "fl":
                flfile = curfile = name_of("fl", value)
            elif key in ("fi", "fe"):
                curfile = name_of("fl", value)
            elif key in ("cfl", "cfi"):
                name_of("fl", value)
            elif key in ("ob", "cob"):
                name_of("ob", value)
            elif key == "calls":
                edge_calls[(fn, cfn)] += int(value.split()[0])
                pending_call = True
            elif line.startswith("positions:"):
                npos = len(line.split()) - 1
            elif line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith("summary:") or line.startswith("totals:"):
                total = [int(x) for x in line.split()[1:]]
    # merge functions under their qualified names
    own, edges, calls = defaultdict(lambda: [0] * len(events)), defaultdict(lambda: [0] * len(events)), defaultdict(int)
    for f, v in self_cost.items():
        if v is not None:
            add(own[qualname(f)], v)
    for (a, b), v in edge_cost.items():
        add(edges[(qualname(a), qualname(b))], v)
    for (a, b), n in edge_calls.items():
        calls[(qualname(a), qualname(b))] += n
    nodes = sum(max(a.values()) for a in probed.values()) if probed else None
    return events, total, dict(own), dict(edges), dict(calls), nodes


def shares(own, edges, ev):
    """Per function: {(stage, part): fraction} of its own cost, weighing callers by event ev."""
    callers = defaultdict(list)
    for (a, b), v in edges.items():
        if a != b:
            callers[b].append((a, v))
    fixed, sub = {}, {}
    for f in set(own) | set(callers):
        for s, p, r in STAGE_RE:
            if r.match(f):
                fixed[f] = {(s, p): 1.0}
                break
        else:
            for p, r in SUB_RE:
                if r.match(f):
                    sub[f] = p
                    break
    share = {f: dict(fixed.get(f, {OTHER: 1.0})) for f in set(own) | set(callers)}
    for _ in range(60):
        changed = 0.0
        for f, cs in callers.items():
            if f in fixed:
                continue
            weight = [(a, v[ev] if sum(x[1][ev] for x in cs) > 0 else v[0]) for a, v in cs]
            tot = sum(w for _, w in weight)
            if tot <= 0:
                continue
            new = defaultdict(float)
            for a, w in weight:
                for key, frac in share[a].items():
                    if f in sub:
                        key = (key[0], sub[f])
                    new[key] += frac * w / tot
            old = share[f]
            changed = max(changed, max(abs(new.get(k, 0) - old.get(k, 0)) for k in set(new) | set(old)))
            share[f] = dict(new)
        if changed < 1e-9:
            break
    return share


def stagecosts(path, probe=None):
    events, total, own, edges, calls, nodes = parse(path, probe)
    out = {}
    for ev, name in enumerate(events):
        sh = shares(own, edges, ev)
        acc = defaultdict(float)
        for f, v in own.items():
            for key, frac in sh[f].items():
                acc[key] += v[ev] * frac
        out[name] = dict(acc)
    incl = defaultdict(lambda: [0] * len(events))  # inclusive cost over calls from other functions
    ncalls = defaultdict(int)
    for (a, b), v in edges.items():
        if a != b:
            for i, c in enumerate(v):
                incl[b][i] += c
    for (a, b), n in calls.items():
        if a != b:
            ncalls[b] += n
    return events, total, out, incl, ncalls, calls, nodes, own


# Work counters: (label, function whose calls are counted, caller or None);
# the walk's nodes are the executions of its row test (a source line).
NODES = "neighbourhood walk nodes (row tests, planner and extension)"
# Positions are handled one at a time (processposition) or, after a kernel
# that checks two side by side (checkalign2), each by checkedposition; since
# the windows of a list are fetched together (candidatewindows, inlined into
# seedextend) and only windows with a fit reach checkedposition, by the window
# codes built for seedextend.
POSITIONS = "index positions checked (windows built, checkedposition or processposition)"
KERNELCALLS = "positions through the kernels (checkalign + 2 x checkalign2)"
COUNTERS = [
    ("search passes (wmsearch::search)", "wmsearch::search", None),
    ("seed windows extended (seedextend)", "wmsearch::seedextend", None),
    ("planner neighbourhood counts (seedenum::run)", "seedenum::run", None),
    ("planner walk steps (walk)", "seedenum::walk", "seedenum::run"),
    ("k-mers counted by the planner (kmerat)", "seedenum::kmerat", "seedenum::run"),
    ("neighbourhood steps in extension (step)", "seedenum::step", "wmsearch::seedextend"),
    ("k-mers taken in extension (kmerat)", "seedenum::kmerat", "wmsearch::seedextend"),
    (NODES, None, None),
    (POSITIONS, None, None),
    (KERNELCALLS, None, None),
    ("hits made (newhit)", "wmsearch::newhit", None),
    ("detailed DPs (detaildp)", "dpwork::detaildp", None),
    ("tracebacks (detailtrace)", "dpwork::detailtrace", None),
]
KERNEL_RE = re.compile(r"(nw_[a-z0-9]+::ck|shortnw::checkalign)")
PERCALL = ["nawm::setwm", "nawm::decodeBases", "nawm::seedkeys", "nawm::contextStats", "nawm::setreverse",
           "seedplan::plan", "seedplan::bounds", "seedplan::attempt", "seedplan::deepen", "seedenum::run",
           "seedenum::start", "seedenum::walk", "wmsearch::seedextend", "wmsearch::processposition",
           "wmsearch::fetchwindow", "dpwork::detaildp", "dpwork::banded", "dpwork::run<short>", "dpwork::detailtrace",
           "wmsearch::detailalign", "rptSAM::rptsingle"]


def per_read(full, one, n):
    return (full - one) / max(1, n - 1)


def stages_cmd(full_path, one_path, n, probe):
    F = stagecosts(full_path, probe)
    O = stagecosts(one_path, probe)
    events = F[0]
    res = {"events": events, "nreads": n, "sec_per_ir": 0.0}
    res["total"] = {e: per_read(F[1][i], O[1][i], n) for i, e in enumerate(events)}
    st = {}
    for e in events:
        keys = set(F[2][e]) | set(O[2][e])
        st[e] = {"|".join(k): per_read(F[2][e].get(k, 0), O[2][e].get(k, 0), n) for k in keys}
    res["stages"] = st
    cnt = {}
    for label, fn, caller in COUNTERS:
        if fn is None:
            continue
        if caller:
            fc = F[5].get((caller, fn))
            oc = O[5].get((caller, fn), 0)
        else:
            fc = F[4].get(fn)
            oc = O[4].get(fn, 0)
        cnt[label] = None if fc is None else per_read(fc, oc, n)
    cnt[NODES] = None if F[6] is None else per_read(F[6], O[6] or 0, n)

    def calls_of(f):
        return per_read(F[4][f], O[4].get(f, 0), n) if f in F[4] else None
    builders = ("windowcodes::forward", "windowcodes::reversecomplement")
    built = [F[5].get(("wmsearch::seedextend", f)) for f in builders]
    if any(b is not None for b in built):
        one_built = sum(O[5].get(("wmsearch::seedextend", f), 0) for f in builders)
        pos = per_read(sum(b or 0 for b in built), one_built, n)
    else:
        pos = calls_of("wmsearch::checkedposition")
    cnt[POSITIONS] = pos if pos is not None else calls_of("wmsearch::processposition")
    one, two = calls_of("shortnw::checkalign"), calls_of("shortnw::checkalign2")
    cnt[KERNELCALLS] = None if one is None and two is None else (one or 0) + 2 * (two or 0)
    # engine functions named nowhere above that cost a share of a read: their
    # callers' stages got them, which a reader may want to check
    unnamed = {}
    for f, v in F[7].items():
        if "::" not in f or f.startswith(("std::", "__gnu", "{anonymous}")):
            continue
        if any(r.match(f) for _, _, r in STAGE_RE) or any(r.match(f) for _, r in SUB_RE):
            continue
        ir = per_read(v[0], O[7].get(f, [0])[0], n)
        if ir >= 0.01 * res["total"]["Ir"]:
            unnamed[f] = ir
    res["unnamed"] = unnamed
    res["counters"] = cnt
    # calls per read and inclusive instructions per call of the kernels and
    # of the functions that do the work of each stage
    calls = {}
    for f in F[4]:
        if KERNEL_RE.match(f) or f in PERCALL:
            c = per_read(F[4][f], O[4].get(f, 0), n)
            if c > 0:
                calls[f] = (c, per_read(F[3][f][0], O[3][f][0] if f in O[3] else 0, n))
    res["calls"] = calls
    json.dump(res, sys.stdout)


def fmt(v, digits=0):
    if v is None:
        return "-"
    return f"{v:,.{digits}f}"


def table_cmd(paths):
    sets = [json.load(open(p)) for p in paths]
    names = [s["name"] for s in sets]
    print("Instructions per read by stage (callgrind, one thread; start-up subtracted) and an estimate of "
          "microseconds per read (instructions x the seconds per instruction of the same build's plain one-thread "
          "run on the larger read set, start-up subtracted: a uniform-IPC estimate).")
    print()
    print("| stage | " + " | ".join(f"{n} Ir | {n} us" for n in names) + " |")
    print("|---|" + "---:|---:|" * len(sets))

    def row(label, get):
        cells = []
        for s in sets:
            v = get(s)
            tot = s["prof"]["total"]["Ir"]
            us = v * s["prof"]["sec_per_ir"] * 1e6 if s["prof"]["sec_per_ir"] else None
            cells.append(f"{fmt(v)} ({100 * v / tot:.1f}%) | {fmt(us, 2)}")
        print(f"| {label} | " + " | ".join(cells) + " |")

    for stage in ORDER:
        # parts that are a few instructions in every set are left out
        parts = sorted({k.split("|", 1)[1] for s in sets for k, v in s["prof"]["stages"]["Ir"].items()
                        if k.split("|", 1)[0] == stage and abs(v) >= 50})
        row(f"**{stage}**", lambda s, st=stage: sum(v for k, v in s["prof"]["stages"]["Ir"].items()
                                                     if k.split("|", 1)[0] == st))
        if len(parts) > 1 or (parts and parts[0]):
            for p in parts:
                row(f"&nbsp;&nbsp;{p or '(own)'}", lambda s, st=stage, p=p: s["prof"]["stages"]["Ir"].get(f"{st}|{p}", 0))
    row("**whole read**", lambda s: s["prof"]["total"]["Ir"])
    unnamed = {}
    for s in sets:
        for f, ir in s["prof"].get("unnamed", {}).items():
            unnamed[f] = max(unnamed.get(f, 0), ir)
    if unnamed:
        print()
        print("Engine functions the stage list does not name, each at least 1% of a read somewhere (their "
              "callers' stages have them): " + ", ".join(f"{f} ({fmt(ir)})" for f, ir in
                                                         sorted(unnamed.items(), key=lambda x: -x[1])) + ".")
    print()
    print("Run figures: seconds per instruction from the plain run; minimap2 -ax sr on the same reads, one thread "
          "(CPU seconds of the timed reads and instructions of the callgrind reads, index loading subtracted). "
          "Ir ratio: teskalign's instructions per read over minimap2's (unmoved by the machine's load); time "
          "ratio: the same for CPU time. The last column is the instruction budget per read at which teskalign, "
          "at its own seconds per instruction, would take minimap2's time.")
    print()
    print("| set | reads (callgrind / timed) | Ir per read | ns per Ir | teskalign us/read | teskalign reads/CPU-s "
          "| minimap2 Ir per read | minimap2 ns per Ir | minimap2 us/read | minimap2 reads/CPU-s | Ir ratio | time ratio "
          "| teskalign Ir/read at minimap2's time |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for s in sets:
        p = s["prof"]
        ir = p["total"]["Ir"]
        spi = p["sec_per_ir"]
        t_us = s.get("tesk_us")
        m_us = s.get("mm2_us")
        ratio = f"{t_us / m_us:.2f}x" if t_us and m_us else "-"
        target = fmt(m_us * 1e-6 / spi) if m_us and spi else "-"
        m_ir = s.get("mm2_ir")
        m_ns = fmt(m_us * 1e3 / m_ir, 3) if m_us and m_ir else "-"
        print(f"| {s['name']} | {p['nreads']:,} / {s.get('timed_reads', 0):,} | {fmt(ir)} | {fmt(spi * 1e9 if spi else None, 3)} "
              f"| {fmt(t_us, 1)} | {fmt(1e6 / t_us if t_us else None)} | {fmt(m_ir)} | {m_ns} | {fmt(m_us, 1)} "
              f"| {fmt(1e6 / m_us if m_us else None)} | {f'{ir / m_ir:.2f}x' if m_ir else '-'} | {ratio} | {target} |")
    print()
    print("Work per read (callgrind call counts; '-': not a separate function in this build).")
    print()
    print("| counter | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(sets))
    labels = [c[0] for c in COUNTERS]
    for label in labels:
        print(f"| {label} | " + " | ".join(fmt(s["prof"]["counters"].get(label), 1) for s in sets) + " |")

    def perunit(s, stage_pred, counter):
        c = s["prof"]["counters"].get(counter)
        if not c:
            return None
        return sum(v for k, v in s["prof"]["stages"]["Ir"].items() if stage_pred(k)) / c

    derived = [
        ("Ir per position through the kernels (kernels)", lambda k: k == "candidate windows|kernels", KERNELCALLS),
        ("Ir per position checked (candidate windows)", lambda k: k.startswith("candidate windows|"),
         POSITIONS),
        ("Ir per extension k-mer (enumeration and index look-ups)", lambda k: k.startswith("enumeration and index"),
         "k-mers taken in extension (kmerat)"),
        ("Ir per planner k-mer (seed planning)", lambda k: k.startswith("seed planning"),
         "k-mers counted by the planner (kmerat)"),
        ("Ir per detailed DP (detailed alignment)", lambda k: k.startswith("detailed alignment"), "detailed DPs (detaildp)"),
    ]
    for label, pred, counter in derived:
        print(f"| {label} | " + " | ".join(fmt(perunit(s, pred, counter)) for s in sets) + " |")
    print()
    print("Calls per read / instructions per call (inclusive) of the kernels and of the functions doing each "
          "stage's work (a call made from inside the function itself is not counted again):")
    print()
    order = {f: i for i, f in enumerate(PERCALL)}
    funcs = sorted({k for s in sets for k in s["prof"]["calls"]},
                   key=lambda f: (1, f) if KERNEL_RE.match(f) else (0, order.get(f, 99)))
    print("| function | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(sets))
    for f in funcs:
        cells = []
        for s in sets:
            c = s["prof"]["calls"].get(f)
            cells.append(f"{c[0]:,.2f} / {c[1] / c[0]:,.0f}" if c else "-")
        print(f"| {f} | " + " | ".join(cells) + " |")
    cache = [s for s in sets if "cache" in s]
    for s in cache:
        c = s["cache"]
        ev = c["events"]
        if "DLmr" not in ev:
            continue
        print()
        print(f"Simulated cache misses per read, {s['name']} ({s.get('cache_config', '')}; "
              "misses charged to stages like instructions):")
        print()
        print("| stage | Ir | D1 misses | LL misses (data) |")
        print("|---|---:|---:|---:|")
        for stage in ORDER:
            def tot(e, st=stage):
                return sum(v for k, v in c["stages"][e].items() if k.split("|", 1)[0] == st)
            print(f"| {stage} | {fmt(tot('Ir'))} | {fmt(tot('D1mr') + tot('D1mw'), 1)} | {fmt(tot('DLmr') + tot('DLmw'), 2)} |")
            for part in sorted({k.split("|", 1)[1] for k, v in c["stages"]["Ir"].items()
                                if k.split("|", 1)[0] == stage and abs(v) >= 50}):
                if not part:
                    continue
                def pt(e, st=stage, p=part):
                    return c["stages"][e].get(f"{st}|{p}", 0)
                print(f"| &nbsp;&nbsp;{part} | {fmt(pt('Ir'))} | {fmt(pt('D1mr') + pt('D1mw'), 1)} "
                      f"| {fmt(pt('DLmr') + pt('DLmw'), 2)} |")
        t = c["total"]
        print(f"| **whole read** | {fmt(t['Ir'])} | {fmt(t['D1mr'] + t['D1mw'], 1)} | {fmt(t['DLmr'] + t['DLmw'], 2)} |")


def total_cmd(full_path, one_path, n):
    """Instructions per read of any program: (whole run - one-read run) / (n - 1)."""
    tot = []
    for p in (full_path, one_path):
        with open(p) as f:
            line = next(l for l in f if l.startswith(("summary:", "totals:")))
        tot.append(int(line.split()[1]))
    print(per_read(tot[0], tot[1], n))


if __name__ == "__main__":
    if sys.argv[1] == "total":
        total_cmd(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "stages":
        where = sys.argv[5].rsplit(":", 1) if len(sys.argv) > 5 else None  # FILE:LINE to count
        stages_cmd(sys.argv[2], sys.argv[3], int(sys.argv[4]), (where[0], int(where[1])) if where else None)
    elif sys.argv[1] == "table":
        table_cmd(sys.argv[2:])
    else:
        sys.exit("usage: engine_profile.py stages FULL ONE NREADS [FILE:LINE] | total FULL ONE NREADS | table SET...")
