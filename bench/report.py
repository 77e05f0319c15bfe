#!/usr/bin/env python3
"""Turns the JSON output of fxjson_text_bench runs into BENCHMARKS.md and its chart.

usage: report.py --markdown OUT.md --chart OUT.png [--dispatch LABEL=DISPATCH.json ...]
                 [--call-chart OUT.png] [--readme README.md] LABEL=RESULTS.json [LABEL=RESULTS.json ...]
       report.py --call-cost LABEL=DISPATCH.json [...]   (the per-call table alone, on stdout)
       report.py --readme README.md --calls-from BENCHMARKS.md [--check]

Every ratio is taken between figures of the same run (same build, same
corpus, same size): ours against memcpy and against the fastest peer whose
output was exact (escapers) or that parsed the text (unescapers). A run is
fxjson_text_bench's (Google Benchmark) or fxjson_text_timing's (the plain
loop of the Windows build under Wine, on the one set it chose). With
--readme, the speed tables between README.md's "speed table" markers are
rewritten from the runs named by --readme-run, in that order, and the
paragraph between its "call figures" markers from the --dispatch runs
i386 and win32-wine. --calls-from writes that paragraph alone from the
figures BENCHMARKS.md shows, or with --check says whether it is there.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap

ESCAPE_CORPORA = ["plain", "prose", "cp1252", "dense", "random"]
UNESCAPE_CORPORA = ["no-backslash", "escaped-prose", "u00XX", "surrogates"]
SIZES = ["64KiB", "1MiB", "64MiB"]
# The three functions as FoxPro names them, their transforms as the benchmarks
# name them, and the side of the benchmarks each is on: the README's order.
FUNCTIONS = [("JSONESCAPESTR", "JsonEscape", "escape"), ("JSONENCODESTR", "JsonEncode", "escape"),
             ("JSONUNESCAPESTR", "JsonUnescape", "unescape")]
OURS = {side: [transform for _, transform, on in FUNCTIONS if on == side] for side in ("escape", "unescape")}


def kernel_sets():
    """The kernel sets as the build lists them (text/kernels/kernel_sets.txt), from the slowest up."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "text", "kernels", "kernel_sets.txt")
    with open(path) as f:
        return [line.strip() for line in f if re.fullmatch("[a-z0-9]+", line.strip())]


KERNEL_ORDER = kernel_sets()[::-1]  # the fastest first: the fastest set a run has is the chosen one


def load(path):
    """{(side, corpus, size, impl): figure}: a figure repeated in the run is its repetitions' median."""
    with open(path) as f:
        data = json.load(f)
    results, medians = {}, {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"]).split("/min_time")[0]
        parts = name.split("/")
        if len(parts) != 4:
            continue
        key = tuple(parts)
        entry = {"error": b.get("error_occurred", False), "mbps": b.get("bytes_per_second", 0) / 1e6,
                 "exact": b.get("exact", 1), "ghz": b.get("core_ghz")}
        if b.get("run_type", "iteration") == "iteration":
            # A repetition that failed fails the figure.
            if key not in results or entry["error"]:
                results[key] = entry
        elif b.get("aggregate_name") == "median":
            medians[key] = entry
    for key, median in medians.items():
        if not results[key]["error"]:
            results[key] = median
    context = dict(data.get("context", {}))
    context.setdefault("repetitions", max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1))
    return context, results


def has_set(results, kernels):
    return any(k[3].endswith("." + kernels + ".reused") for k in results)


def forced(context):
    """The set FXJSON_KERNELS asked for in a run of the Wine loop, or None."""
    return context.get("FXJSON_KERNELS") or None


def clock_range(results):
    """The core clock measured beside the run's figures, as lowest-highest (median) GHz."""
    clocks = sorted(e["ghz"] for e in results.values() if e.get("ghz"))
    if not clocks:
        return ""
    return (f" Core clock beside its figures: {clocks[0]:.2f}-{clocks[-1]:.2f} GHz "
            f"(median {clocks[len(clocks) // 2]:.2f}).")


def run_description(kernels, context, results):
    clock = clock_range(results)
    if context.get("harness") == "plain timing loop":
        asked = forced(context)
        how = f"forced with FXJSON_KERNELS={asked}" if asked == kernels else (
            f"FXJSON_KERNELS={asked} asked for a set this CPU lacks" if asked else "chosen by CPU detection")
        return (f"Kernels: {kernels} ({how}); the other sets of this build have runs of their own. Plain timing "
                f"loop (no Google Benchmark for mingw): each figure the median of {context.get('rounds', '?')} "
                f"interleaved rounds of batches of about {context.get('batch_seconds', '?')} s. "
                f"{context.get('date', '')}.{clock}")
    cpu = f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz"
    repetitions = context.get("repetitions", 1)
    how = (f" Each figure the median of {repetitions} repetitions, interleaved at random with those of every "
           f"other figure." if repetitions > 1 else "")
    return (f"Kernels: every set this CPU runs; the tables show {kernels}, the chosen one.{how} Machine: {cpu}, "
            f"{context.get('date', '')}.{clock}")


def charted(kernels, context):
    """The chart shows each build on the set CPU detection chooses: not the Wine runs forced to a lesser set."""
    return forced(context) in (None, KERNEL_ORDER[0])


def chosen_set(results):
    names = {k[3] for k in results}
    for kernels in KERNEL_ORDER:
        if any(n.endswith("." + kernels + ".reused") for n in names):
            return kernels
    return None


def figure(results, side, corpus, size, impl):
    entry = results.get((side, corpus, size, impl))
    if entry is None or entry["error"]:
        return None
    return entry["mbps"]


def fastest_peer(results, side, corpus, size):
    best = None
    for (s, c, z, impl), entry in results.items():
        if (s, c, z) != (side, corpus, size) or impl.startswith("fxjson.") or impl in ("memcpy", "memchr"):
            continue
        if entry["error"] or (side == "escape" and entry["exact"] != 1):
            continue
        if best is None or entry["mbps"] > best[1]:
            best = (impl, entry["mbps"])
    return best


def fmt(mbps):
    return "n/a" if mbps is None else f"{mbps:,.0f}"


def ratio(a, b):
    return "n/a" if a is None or not b else f"{a / b:.2f}×"


def sizes_of(results):
    return [size for size in SIZES if any(key[2] == size for key in results)]


def side_table(results, side, kernels):
    corpora = ESCAPE_CORPORA if side == "escape" else UNESCAPE_CORPORA
    head = ["corpus", "size", "memcpy", "fastest peer"]
    for t in OURS[side]:
        head += [f"{t} reused", "× memcpy", "× peer", f"{t} fresh"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for corpus in corpora:
        for size in sizes_of(results):
            mem = figure(results, side, corpus, size, "memcpy")
            peer = fastest_peer(results, side, corpus, size)
            row = [corpus, size, fmt(mem), f"{fmt(peer[1])} ({peer[0]})" if peer else "n/a"]
            for t in OURS[side]:
                reused = figure(results, side, corpus, size, f"fxjson.{t}.{kernels}.reused")
                fresh = figure(results, side, corpus, size, f"fxjson.{t}.fresh")
                row += [fmt(reused), ratio(reused, mem), ratio(reused, peer[1] if peer else None), fmt(fresh)]
            lines.append("| " + " | ".join(row) + " |")
    return lines


# (description, side, corpus, transforms, baseline, bound); the second list
# holds for the SSE2 set, which every CPU without AVX2 runs.
TARGETS = [
    ("nothing to escape ≥ 0.8× memcpy", "escape", "plain", ["JsonEscape", "JsonEncode"], "memcpy", 0.8),
    ("prose ≥ 4× fastest peer", "escape", "prose", ["JsonEscape", "JsonEncode"], "peer", 4.0),
    ("Windows-1252 ≥ 5× fastest peer", "escape", "cp1252", ["JsonEscape"], "peer", 5.0),
    ("dense with escapes ≥ 3× fastest peer", "escape", "dense", ["JsonEscape", "JsonEncode"], "peer", 3.0),
    ("random bytes ≥ 3× fastest peer", "escape", "random", ["JsonEscape", "JsonEncode"], "peer", 3.0),
    ("prose ≥ 0.45× memcpy", "escape", "prose", ["JsonEscape", "JsonEncode"], "memcpy", 0.45),
    ("Windows-1252 ≥ 0.6× memcpy", "escape", "cp1252", ["JsonEscape"], "memcpy", 0.6),
    ("Windows-1252 ≥ 0.2× memcpy", "escape", "cp1252", ["JsonEncode"], "memcpy", 0.2),
    ("unescape, no backslashes ≥ 0.75× memcpy", "unescape", "no-backslash", ["JsonUnescape"], "memcpy", 0.75),
    ("unescape, escaped prose ≥ 3× fastest peer", "unescape", "escaped-prose", ["JsonUnescape"], "peer", 3.0),
    ("unescape, escaped prose ≥ 0.35× memcpy", "unescape", "escaped-prose", ["JsonUnescape"], "memcpy", 0.35),
    ("unescape, \\u00XX-dense ≥ 2× fastest peer", "unescape", "u00XX", ["JsonUnescape"], "peer", 2.0),
    ("unescape, surrogate pairs ≥ 1.5× fastest peer", "unescape", "surrogates", ["JsonUnescape"], "peer", 1.5),
]
SSE2_TARGETS = [
    ("SSE2 set: prose ≥ 2× fastest peer", "escape", "prose", ["JsonEscape", "JsonEncode"], "peer", 2.0),
    ("SSE2 set: nothing to escape ≥ 0.75× memcpy", "escape", "plain", ["JsonEscape", "JsonEncode"], "memcpy", 0.75),
]


def target_rows(label, results, kernels, targets):
    rows = []
    for text, side, corpus, transforms, baseline, bound in targets:
        peer = fastest_peer(results, side, corpus, "1MiB")
        base = figure(results, side, corpus, "1MiB", "memcpy") if baseline == "memcpy" else (peer[1] if peer else None)
        for t in transforms:
            ours = figure(results, side, corpus, "1MiB", f"fxjson.{t}.{kernels}.reused")
            if ours is None or not base:
                rows.append(f"| {label} | {text} | {t} | n/a | n/a | |")
                continue
            got = ours / base
            verdict = "met" if got >= bound else f"missed by {(1 - got / bound) * 100:.1f}%"
            against = "memcpy" if baseline == "memcpy" else peer[0]
            ghz = results[(side, corpus, "1MiB", f"fxjson.{t}.{kernels}.reused")].get("ghz")
            clock = f" at {ghz:.2f} GHz" if ghz else ""
            rows.append(f"| {label} | {text} | {t} | {got:.2f}× ({fmt(ours)} vs {fmt(base)} {against}){clock} "
                        f"| {bound}× | {verdict} |")
    return rows


def chart(runs, path):
    """Grouped bars at 1 MiB: memcpy, the fastest peer and our reused and fresh figures."""
    panels = []
    with tempfile.TemporaryDirectory() as tmp:
        for index, (label, results, kernels) in enumerate(runs):
            data = os.path.join(tmp, f"run{index}.dat")
            with open(data, "w") as f:
                f.write("# case memcpy peer reused fresh\n")
                for side, corpora in (("escape", ESCAPE_CORPORA), ("unescape", UNESCAPE_CORPORA)):
                    for corpus in corpora:
                        peer = fastest_peer(results, side, corpus, "1MiB")
                        t = OURS[side][0]
                        values = [figure(results, side, corpus, "1MiB", "memcpy"), peer[1] if peer else None,
                                  figure(results, side, corpus, "1MiB", f"fxjson.{t}.{kernels}.reused"),
                                  figure(results, side, corpus, "1MiB", f"fxjson.{t}.fresh")]
                        name = ("esc " if side == "escape" else "unesc ") + corpus
                        f.write(f'"{name}" ' + " ".join("NaN" if v is None else f"{v:.1f}" for v in values) + "\n")
            panels.append((label, data))
        script = os.path.join(tmp, "chart.gp")
        with open(script, "w") as f:
            f.write(f'set terminal pngcairo size 1400,{420 * len(panels)} font "sans,10"\n')
            f.write(f'set output "{path}"\n')
            f.write(f"set multiplot layout {len(panels)},1\n")
            f.write("set style data histograms\nset style histogram clustered gap 1\n")
            f.write("set style fill solid 0.85 border -1\nset boxwidth 0.9\nset logscale y\n")
            f.write('set ylabel "MB/s (log scale)"\nset yrange [50:*]\nset grid ytics\nset key top left horizontal\n')
            f.write("set xtics rotate by -20 nomirror\n")
            for label, data in panels:
                f.write(f'set title "1 MiB inputs, {label}: JsonEscape / JsonUnescape"\n')
                f.write(f'plot "{data}" using 2:xtic(1) title "memcpy", "" using 3 title "fastest exact peer", '
                        f'"" using 4 title "ours, reused buffer", "" using 5 title "ours, fresh buffer"\n')
            f.write("unset multiplot\n")
        # A filtered run may leave a panel without data; the tables still stand.
        if subprocess.run(["gnuplot", script]).returncode != 0:
            print("report.py: gnuplot drew no chart (too few figures?)", file=sys.stderr)


def load_dispatch_rates(path):
    """{name: items per second} of a dispatch run."""
    with open(path) as f:
        data = json.load(f)
    rate = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred", False):
            rate[b["name"].split("/min_time")[0]] = b.get("items_per_second", 0)
    return rate


def dispatch_section(label, path):
    """Calls per second through DispatchAPI, and the 16-byte call against the handle round trip."""
    rate = load_dispatch_rates(path)
    bare = rate.get("dispatch/bare-request-14")
    pair = rate.get("dispatch/request-2-then-4")
    lines = [f"## Per call through DispatchAPI, {label}", "",
             "The shipped library loaded into the process by a lean host of our own; each call is request 1 on the",
             "function's handler with an argument handle made beforehand, the result's host call 11, and the host's",
             "request 4 that frees the result handle. Arguments: prose (JSONESCAPESTR), Windows-1252 text",
             "(JSONENCODESTR), escaped prose (JSONUNESCAPESTR).", "",
             f"Bare dispatch (request 14): {bare / 1e6:.2f} M calls/s. Handle round trip (request 2 + request 4): "
             f"{pair / 1e6:.2f} M pairs/s." if bare and pair else "Baselines missing.", "",
             "| function | 16 bytes (calls/s) | cost vs request 2 + 4 | 256 bytes | 4096 bytes |", "|---|---|---|---|---|"]
    for name, _, _ in FUNCTIONS:
        r16, r256, r4096 = (rate.get(f"dispatch/{name}/{n}") for n in (16, 256, 4096))
        cost = f"{pair / r16:.2f}×" if pair and r16 else "n/a"
        cells = [f"{r / 1e6:.2f} M" if r else "n/a" for r in (r16, r256, r4096)]
        lines.append(f"| {name} | {cells[0]} | {cost} | {cells[1]} | {cells[2]} |")
    return lines + [""]


CALL_SIZES = [16, 256, 4096, 65536, 1048576]
CALL_CORPORA = ["plain", "prose"]
CALL_PARTS = ["call", "floor", "transform", "copy"]


def load_call_costs(path):
    """{(corpus, size, part): median ns} from the callcost/CORPUS/SIZE/PART figures of a dispatch run."""
    with open(path) as f:
        data = json.load(f)
    costs = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median" or b.get("error_occurred", False):
            continue
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) < 4 or parts[0] != "callcost" or parts[3] not in CALL_PARTS:
            continue
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        costs[(parts[1], int(parts[2]), parts[3])] = b["real_time"] * scale
    return costs


def size_name(size):
    return f"{size // 1048576} MiB" if size >= 1048576 else f"{size // 1024} KiB" if size >= 1024 else f"{size} B"


def ns(value):
    return "n/a" if value is None else f"{value:,.0f}" if value >= 100 else f"{value:,.1f}"


def call_cost_table(costs):
    """JSONESCAPESTR's call beside its floor: medians in ns, the ratio, and what the transform adds."""
    lines = ["| argument | call (ns) | floor (ns) | call ÷ floor | transform alone (ns) | its copy (ns) | the rest (ns) |",
             "|---|---|---|---|---|---|---|"]
    for corpus in CALL_CORPORA:
        for size in CALL_SIZES:
            call, floor, transform, copy = (costs.get((corpus, size, part)) for part in CALL_PARTS)
            lines.append(f"| {corpus}, {size_name(size)} | {ns(call)} | {ns(floor)} | {ratio(call, floor)} | "
                         f"{ns(transform)} | {ns(copy)} | {ns(rest_of(call, floor, transform, copy))} |")
    return lines


def rest_of(call, floor, transform, copy):
    """What a call spends beyond the prescribed work and the transform: the floor holds the copy in its place."""
    return None if None in (call, floor, transform, copy) else call - floor - (transform - copy)


def call_cost_section(runs, chart_name):
    lines = ["## A call against its floor", "",
             "JSONESCAPESTR through DispatchAPI (request 1, the result's host call 11, the host's request 4 that",
             "frees it) beside its floor: the platform and heap calls that the host interface prescribes for the",
             "same call, made directly by the benchmark in the handler's order (the argument block's lock and",
             "unlock; the buffer's 2048-byte first block from the standard heap and one growth to its final",
             "capacity; a copy of the result standing in for the transform; a zero-filled movable result block,",
             "locked, filled, unlocked; the TLS read and the host call; the buffer's free and the host's free of",
             "the result). In the i386 Linux build these are the stand-in's services, under Wine the real Win32",
             "calls. \"transform alone\" is JsonEscape on the same arguments into a buffer kept across calls, \"its",
             "copy\" the floor's copy of the result into such a buffer, and \"the rest\" what the call spends beyond",
             "the floor and the transform: call − floor − (transform − copy).",
             "Each figure is the median of repetitions in which call, floor and transform take turns (Google",
             "Benchmark's random interleaving in i386; rounds of batches under Wine); the eight arguments of each",
             "size differ, taken one after another from the corpus.", "",
             "The floor holds a copy where the call runs the transform, so on prose, where escapes make the",
             "transform several times a copy, the ratio holds the transform's own time. The rest is a difference",
             "of medians and moves with the machine's noise, below 0 included.", "",
             f"![Where a small call's time goes]({chart_name})", ""]
    for label, costs in runs:
        lines += [f"### {label}", ""] + call_cost_table(costs) + [""]
        if label == CALL_RUNS[1]:
            lines += call_target_lines(costs) + [""]
    return lines


# A prose call of the build that ships, at these sizes, against its floor.
CALL_TARGET = ("prose", [4096, 65536], 1.15)


def call_target_lines(costs):
    corpus, sizes, bound = CALL_TARGET
    lines = []
    for size in sizes:
        call, floor = costs.get((corpus, size, "call")), costs.get((corpus, size, "floor"))
        if not call or not floor:
            continue
        measured = call / floor
        verdict = "met" if measured <= bound else f"missed by {(measured / bound - 1) * 100:.1f}%"
        lines.append(f"Target: a {corpus} call of {size_name(size)} ≤ {bound:.2f}× its floor: "
                     f"{measured:.2f}×, {verdict}.")
    return [" ".join(lines)] if lines else []


def call_cost_chart(runs, path):
    """Stacked bars for the small calls: the prescribed work (the floor), the transform, and the rest."""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "calls.dat")
        with open(data, "w") as f:
            f.write("# case floor transform rest\n")
            for label, costs in runs:
                for corpus in CALL_CORPORA:
                    for size in (16, 256):
                        call, floor, transform, copy = (costs.get((corpus, size, part)) for part in CALL_PARTS)
                        if None in (call, floor, transform, copy):
                            continue
                        rest = max(0.0, rest_of(call, floor, transform, copy))
                        transform = max(0.0, transform - copy)
                        f.write(f'"{label} {corpus} {size_name(size)}" {floor:.1f} {transform:.1f} {rest:.1f}\n')
        script = os.path.join(tmp, "calls.gp")
        with open(script, "w") as f:
            f.write('set terminal pngcairo size 1100,480 font "sans,10"\n')
            f.write(f'set output "{path}"\n')
            f.write("set style data histograms\nset style histogram rowstacked\n")
            f.write("set style fill solid 0.85 border -1\nset boxwidth 0.7\nset grid ytics\n")
            f.write('set ylabel "ns per call (median)"\nset yrange [0:*]\nset key top left\n')
            f.write("set xtics rotate by -20 nomirror\n")
            f.write('set title "Where a small JSONESCAPESTR call\x27s time goes"\n')
            f.write(f'plot "{data}" using 2:xtic(1) title "prescribed platform and heap work (the floor, its copy included)", '
                    f'"" using 3 title "the transform beyond that copy", "" using 4 title "the rest (ours)"\n')
        if subprocess.run(["gnuplot", script]).returncode != 0:
            print("report.py: gnuplot drew no per-call chart", file=sys.stderr)


def print_call_costs(runs):
    for label, costs in runs:
        print(f"JSONESCAPESTR call against its floor, {label}:")
        print("\n".join(call_cost_table(costs)))


README_ROWS = [  # (input, corpus of the escapers, corpus of the unescaper)
    ("nothing to escape", "plain", "no-backslash"),
    ("ASCII prose, an escape every ~80 bytes", "prose", "escaped-prose"),
    ("Windows-1252 prose, 8% high bytes", "cp1252", None),
    ("ASCII, an escape after every word", "dense", None),
    ("random bytes", "random", None),
    ("`\\u00XX` every ~8 bytes", None, "u00XX"),
    ("a surrogate pair every ~18 bytes", None, "surrogates"),
]


def readme_cell(results, side, corpus, transform, kernels):
    if corpus is None:
        return ""
    ours = figure(results, side, corpus, "1MiB", f"fxjson.{transform}.{kernels}.reused")
    if corpus in ("plain", "no-backslash"):
        base, name = figure(results, side, corpus, "1MiB", "memcpy"), "memcpy"
    else:
        peer = fastest_peer(results, side, corpus, "1MiB")
        base, name = (peer[1] if peer else None), "peer"
    return f"{fmt(ours)} ({ratio(ours, base)} {name})"


def readme_table(label, results, kernels):
    title = label if f"{kernels} set" in label else f"{label}, {kernels} set"
    lines = [f"{title}:", "",
             "| Input | " + " | ".join(f"`{name}`" for name, _, _ in FUNCTIONS) + " | memcpy / fastest peer |",
             "|---" * (len(FUNCTIONS) + 2) + "|"]
    for text, escaping, unescaping in README_ROWS:
        side, corpus = ("escape", escaping) if escaping else ("unescape", unescaping)
        peer = fastest_peer(results, side, corpus, "1MiB")
        basis = f"{fmt(figure(results, side, corpus, '1MiB', 'memcpy'))} / {fmt(peer[1]) if peer else 'n/a'}"
        corpora = {"escape": escaping, "unescape": unescaping}
        cells = [readme_cell(results, on, corpora[on], transform, kernels) for _, transform, on in FUNCTIONS]
        lines.append(f"| {text} | {' | '.join(cells)} | {basis} |")
    return lines + [""]


def write_readme_tables(path, runs):
    """The tables between the speed-table markers: each run on the set it shows, in the order given."""
    begin, end = "<!-- speed table: begin -->", "<!-- speed table: end -->"
    with open(path) as f:
        text = f.read()
    if begin not in text or end not in text:
        raise SystemExit(f"report.py: {path} has no {begin} ... {end}")
    tables = []
    for label, results, kernels, context in runs:
        if has_set(results, kernels):
            tables += readme_table(label, results, kernels)
    head, rest = text.split(begin, 1)
    with open(path, "w") as f:
        f.write(head + begin + "\n" + "\n".join(tables) + end + rest.split(end, 1)[1])


# The README's paragraph on a whole call, between its "call figures" markers:
# what it quotes of each --dispatch run, by label.
CALL_BEGIN, CALL_END = "<!-- call figures: begin -->", "<!-- call figures: end -->"
CALL_RUNS = ("i386", "win32-wine")  # the second is the build that ships, quoted against its floor


def call_figures(rates, costs):
    """{"rate": JSONESCAPESTR's 16-byte calls a second, (corpus, size): (call ns, floor ns, call ÷ floor)}."""
    figures = {"rate": rates.get("dispatch/JSONESCAPESTR/16")}
    for corpus in CALL_CORPORA:
        for size in CALL_SIZES:
            call, floor = costs.get((corpus, size, "call")), costs.get((corpus, size, "floor"))
            if call and floor:
                figures[(corpus, size)] = (call, floor, call / floor)
    return figures


def call_figures_in_markdown(path):
    """{label: call_figures} as BENCHMARKS.md shows them: what the paragraph quotes, read back."""
    with open(path) as f:
        lines = f.read().splitlines()
    sizes = {size_name(size): size for size in CALL_SIZES}
    figures, section, floors = {}, None, False
    for line in lines:
        if line.startswith("## "):
            floors = line == "## A call against its floor"
            section = line.split(", ", 1)[1] if line.startswith("## Per call through DispatchAPI, ") else None
            if section:
                figures.setdefault(section, {})
        elif floors and line.startswith("### "):
            section = line[4:]
            figures.setdefault(section, {})
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if section is None or len(cells) < 4:
            continue
        if not floors and cells[0] == "JSONESCAPESTR" and cells[1].endswith(" M"):
            figures[section]["rate"] = float(cells[1][:-2]) * 1e6
        elif floors and ", " in cells[0] and cells[0].split(", ")[1] in sizes and "n/a" not in cells[1:4]:
            corpus, size = cells[0].split(", ")
            call, floor = (float(cell.replace(",", "")) for cell in cells[1:3])
            figures[section][(corpus, sizes[size])] = (call, floor, float(cells[3].rstrip("×")))
    return figures


def call_paragraph(figures):
    """The README's lines on a whole call: calls a second in each build, and the shipped build against its floor."""
    linux, wine = (figures.get(label, {}) for label in CALL_RUNS)
    plain = [wine[("plain", size)][2] for size in CALL_SIZES if ("plain", size) in wine]
    if not (linux.get("rate") and wine.get("rate") and ("plain", 16) in wine and ("prose", 65536) in wine):
        raise SystemExit(f"report.py: the README's call figures need the runs --dispatch {' and '.join(CALL_RUNS)}, "
                         f"the second with its floors")
    call, floor, _ = wine[("plain", 16)]
    text = (f"A whole call of `JSONESCAPESTR` through `DispatchAPI`, with a 16-byte argument and the result's "
            f"handle, runs about {linux['rate'] / 1e6:.2f} million times a second in the i386 Linux build and "
            f"{wine['rate'] / 1e6:.2f} million under Wine. Under Wine a call on plain text took {min(plain):.2f}× "
            f"to {max(plain):.2f}× its floor in this run, the platform and heap calls that the host interface "
            f"prescribes for it made directly (16 bytes: {ns(call)} ns against {ns(floor)} ns); on prose the "
            f"escaping itself adds to that, {wine[('prose', 65536)][2]:.2f}× at 64 KiB (BENCHMARKS.md, \"A call "
            f"against its floor\").")
    return textwrap.fill(text, width=84, break_long_words=False, break_on_hyphens=False)


def put_call_paragraph(path, figures, check=False):
    """Writes the paragraph between README.md's markers, or with `check` only says whether it is there."""
    with open(path) as f:
        text = f.read()
    if CALL_BEGIN not in text or CALL_END not in text:
        raise SystemExit(f"report.py: {path} has no {CALL_BEGIN} ... {CALL_END}")
    head, rest = text.split(CALL_BEGIN, 1)
    current, tail = rest.split(CALL_END, 1)
    made = call_paragraph(figures)
    if check:
        if current.strip() != made:
            print(f"report.py: {path}'s call figures are not those of the run in BENCHMARKS.md, which give:\n{made}")
            return 1
        print(f"report.py: {path}'s call figures are those of BENCHMARKS.md")
        return 0
    with open(path, "w") as f:
        f.write(head + CALL_BEGIN + "\n" + made + "\n" + CALL_END + tail)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--markdown")
    parser.add_argument("--chart")
    parser.add_argument("--call-chart", help="the chart of a small call's time (default: callcost.png beside --chart)")
    parser.add_argument("--command", default="make bench")
    parser.add_argument("--dispatch", action="append", default=[], help="LABEL=results.json of fxjson_dispatch_bench")
    parser.add_argument("--call-cost", action="append", default=[],
                        help="LABEL=results.json: print the call-against-floor table alone")
    parser.add_argument("--readme", help="README.md, whose speed tables are rewritten from the --readme-run runs")
    parser.add_argument("--readme-run", action="append", default=[], help="LABEL of a run for the README, in order")
    parser.add_argument("--calls-from", metavar="BENCHMARKS.md",
                        help="with --readme: the call figures alone, from the run BENCHMARKS.md was made from")
    parser.add_argument("--check", action="store_true", help="with --calls-from: only check the README's call figures")
    parser.add_argument("runs", nargs="*", help="LABEL=results.json")
    args = parser.parse_args()

    if args.calls_from:
        if not args.readme:
            parser.error("--calls-from needs --readme")
        return put_call_paragraph(args.readme, call_figures_in_markdown(args.calls_from), args.check)

    if args.call_cost:
        print_call_costs([(run.split("=", 1)[0], load_call_costs(run.split("=", 1)[1])) for run in args.call_cost])
        return 0
    if not (args.markdown and args.chart and args.runs):
        parser.error("--markdown, --chart and at least one run are needed")

    runs = []
    for run in args.runs:
        label, path = run.split("=", 1)
        context, results = load(path)
        runs.append((label, results, chosen_set(results), context))

    out = ["# Benchmarks", "",
           "Throughput of the three text transforms next to memcpy and the peer JSON libraries, all measured in",
           "one run per build on the same machine. Reproduce with:", "", "```", args.command, "```", "",
           "MB/s are millions of input bytes per second. Ratios compare figures of the same run. \"reused\" writes",
           "into one buffer kept across calls (the speed of the kernel); \"fresh\" makes a new buffer per call",
           "(what a call pays, allocator included). The fastest peer is the fastest whose escaped output is exact",
           "(no raw control byte, and our unescaper gives the input back) or, for unescaping, that parsed the text.",
           "Peers write the enclosing quotation marks and, when unescaping, decode \\u00XX to UTF-8; ours do neither.",
           "", "Corpora (fixed seeds, bench/corpora.cpp): plain ASCII words; ASCII prose with one quote, backslash,",
           "newline or tab per ~80 bytes; Windows-1252 prose with ~8% bytes from 0x80 up and a newline every ~80",
           "bytes; ASCII words each followed by a quote, backslash, newline or tab (dense, one escape per ~7",
           "bytes); uniformly random bytes; for unescaping, ASCII without backslashes, the prose after JsonEscape,",
           "Windows-1252 text with 30% high bytes after JsonEncode (a \\u00XX every ~8 bytes), and words with a",
           "surrogate pair every ~18 bytes.", "",
           "Every contender cycles through 16 different texts of each corpus and size, so that no branch",
           "predictor learns the text: before each iteration the next text is copied into the one input buffer",
           "(a 64 MiB text is an order of 64 pieces of 1 MiB), and only the work on it is timed.", "",
           "The win32 build, the one that ships, runs under Wine with the same bodies and inputs in a plain timing",
           "loop (there is no Google Benchmark for mingw), once per kernel set forced with FXJSON_KERNELS, beside",
           "the peers that build with mingw (RapidJSON, nlohmann/json) and memcpy; at 64 KiB and 1 MiB only. Each",
           "of its figures is the median of rounds in which every contender runs one batch, after a warm-up call.",
           "The Linux builds run every kernel set in one Google Benchmark run, each figure the median of its",
           "repetitions, which run interleaved at random with those of every other figure.", "",
           f"![1 MiB throughput]({os.path.basename(args.chart)})", "",
           "Reading the figures:", "",
           "- The machine is shared; figures move by 10-30% between runs as a rule, ratios within a run much",
           "  less. At times, for minutes, the machine runs the same code at half its speed or less with its",
           "  clock unchanged (most likely another load on the same core); a whole run in such a spell has been",
           "  seen to cost the SIMD kernels up to about 60% and the scalar peers about 30%, so that the ratios",
           "  to the peers fall too.",
           "- Its core clock moves too, between runs and within one (a target row gives the clock measured",
           "  beside its figure, a run its range). A figure bound by the core's own work, such as a scan with",
           "  nothing to escape, moves with the clock; memcpy, bound by memory, moves much less, so such a",
           "  ratio to memcpy is lower at a lower clock.",
           "- RapidJSON's SSE2/SSE4.2 writer leaves bytes 0x1A-0x1F raw, so it is not exact on random bytes;",
           "  nlohmann/json replaces bytes that are not UTF-8, so it is not exact on 8-bit text; simdjson holds",
           "  UTF-8 only and sits out those corpora, and its i386 library has no SIMD kernels.",
           "- \"fresh\" on i386 includes the allocator: glibc's 32-bit malloc serves blocks above 512 KiB with a",
           "  new mapping each time, so a fresh 1 MiB or 64 MiB result pays its page faults on every call.",
           "- JsonEncode escapes every byte from 0x80 up, which the peers (JsonEscape-like) pass: on Windows-1252",
           "  and random bytes it writes up to six times the output of the peers it is compared with.",
           "- memchr over the unescape corpora, stopping at every backslash, is in the full list below: it is",
           "  the cost of finding the escapes alone.", ""]
    out += ["## Targets at 1 MiB", "", "| build | target | transform | measured | bound | |", "|---|---|---|---|---|---|"]
    for label, results, kernels, context in runs:
        if charted(kernels, context):  # not the Wine runs forced to a lesser set
            out += target_rows(label, results, kernels, TARGETS)
    for label, results, kernels, _ in runs:
        if has_set(results, "sse2"):
            out += target_rows(label, results, "sse2", SSE2_TARGETS)
    out.append("")
    for label, results, kernels, context in runs:
        out += [f"## {label}", "", run_description(kernels, context, results), ""]
        for side in ("escape", "unescape"):
            out += [f"### {'Escaping' if side == 'escape' else 'Unescaping'} (MB/s)", ""]
            out += side_table(results, side, kernels)
            out.append("")
        out += ["<details><summary>Every figure of this run (MB/s)</summary>", "",
                "| benchmark | MB/s | exact |", "|---|---|---|"]
        for (side, corpus, size, impl), entry in sorted(results.items()):
            value = "error" if entry["error"] else fmt(entry["mbps"])
            exact = "" if side == "unescape" else ("yes" if entry["exact"] == 1 else "no")
            out.append(f"| {side}/{corpus}/{size}/{impl} | {value} | {exact} |")
        out += ["", "</details>", ""]
    call_runs, figures = [], {}
    for run in args.dispatch:
        label, path = run.split("=", 1)
        out += dispatch_section(label, path)
        call_runs.append((label, load_call_costs(path)))
        figures[label] = call_figures(load_dispatch_rates(path), call_runs[-1][1])
    call_chart = args.call_chart or os.path.join(os.path.dirname(args.chart), "callcost.png")
    if any(costs for _, costs in call_runs):
        out += call_cost_section(call_runs, os.path.relpath(call_chart, os.path.dirname(args.markdown) or "."))
        call_cost_chart(call_runs, call_chart)
        print_call_costs(call_runs)
    with open(args.markdown, "w") as f:
        f.write("\n".join(out))
    chart([(label, results, kernels) for label, results, kernels, context in runs if charted(kernels, context)],
          args.chart)
    if args.readme:
        by_label = {run[0]: run for run in runs}
        write_readme_tables(args.readme, [by_label[label] for label in args.readme_run])
        put_call_paragraph(args.readme, figures)


if __name__ == "__main__":
    sys.exit(main())
