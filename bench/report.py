#!/usr/bin/env python3
"""Reads the benchmark programs' JSON results, compares each path with its floor and peer as
bench/goals.tsv says, prints the table and one verdict line per goal, and writes the chart."""

import argparse
import datetime
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys

ROLES = ("path", "floor", "peer", "base")
# Benchmark names are PATH:ROLE, to which Google Benchmark may add "/iterations:N",
# "/repeats:N", "/real_time" and the like.
NAME = re.compile(r"^(?P<slug>.+):(?P<role>path|floor|peer|base)(?P<rest>/.*)?$")
# Fields of a result that are not user counters.
STANDARD_FIELDS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
    "aggregate_name", "aggregate_unit", "error_occurred", "error_message", "label",
    "items_per_second", "bytes_per_second",
}
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
COMPARES = ("floor-max", "floor-speedup", "peer-speedup", "base-max")
# An absolute limit on one of the path's counters: "max:COUNTER" (median(counter) <= GOAL, in
# the counter's own unit, e.g. max:peak_rss_mb).
MAX_PREFIX = "max:"


def is_compare(text):
    return text in COMPARES or (text.startswith(MAX_PREFIX) and len(text) > len(MAX_PREFIX))


class Measure:
    """The repetitions of one benchmark."""

    def __init__(self):
        self.times_ns = []
        self.counters = {}
        self.error = None

    def median(self):
        return statistics.median(self.times_ns) if self.times_ns else None


def read_goals(path):
    goals = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) != 3 or not is_compare(fields[1]):
                sys.exit(f"{path}:{number}: expected PATH<tab>"
                         f"{'|'.join(COMPARES)}|{MAX_PREFIX}COUNTER<tab>GOAL")
            try:
                goal = float(fields[2])
            except ValueError:
                sys.exit(f"{path}:{number}: the goal {fields[2]!r} is not a number")
            goals.append((fields[0], fields[1], fields[2], goal))
    return goals


def read_results(folder):
    """{slug: {role: Measure}} and the context of the first file."""
    measures = {}
    context = None
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        if not text.strip():
            continue
        try:
            data = json.loads(text)
        except json.JSONDecodeError as e:
            print(f"report: {name} is not complete JSON ({e}); its results are left out",
                  file=sys.stderr)
            continue
        context = context or data.get("context")
        for result in data.get("benchmarks", []):
            if result.get("run_type", "iteration") != "iteration":
                continue
            match = NAME.match(result.get("run_name", result.get("name", "")))
            if not match:
                continue
            rest = match.group("rest") or ""
            measure = measures.setdefault(match.group("slug"), {}).setdefault(
                match.group("role"), Measure())
            if result.get("error_occurred"):
                measure.error = result.get("error_message", "skipped")
                continue
            # Wall time where the benchmark asked for it (work in other
            # processes), else the process's processor time, which another
            # engineer's build on the same machine disturbs less.
            field = "real_time" if "/real_time" in rest else "cpu_time"
            measure.times_ns.append(result[field] * UNIT_NS[result.get("time_unit", "ns")])
            for key, value in result.items():
                if key not in STANDARD_FIELDS and isinstance(value, (int, float)):
                    measure.counters.setdefault(key, []).append(value)
    return measures, context


def human_time(ns):
    if ns is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def human_number(value):
    if value >= 1e6:
        return f"{value / 1e6:.3g}M"
    if value >= 1e4:
        return f"{value / 1e3:.3g}k"
    return f"{value:.4g}"


def counter_text(roles):
    parts = []
    for role in ROLES:
        measure = roles.get(role)
        if not measure:
            continue
        for key in sorted(measure.counters):
            value = statistics.median(measure.counters[key])
            parts.append(("" if role == "path" else role + ".") + key + "=" + human_number(value))
    return " ".join(parts)


def evaluate(goals, measures, selected):
    """One row per goal: (slug, compare, goal text, ratio or None, verdict, note)."""
    rows = []
    for slug, compare, goal_text, goal in goals:
        if not selected(slug):
            continue
        roles = measures.get(slug, {})
        path = roles.get("path")
        errors = [f"{role}: {m.error}" for role, m in roles.items() if m.error]
        if compare.startswith(MAX_PREFIX):
            counter = compare[len(MAX_PREFIX):]
            values = path.counters.get(counter) if path else None
            if not values:
                note = ("skipped: " + "; ".join(errors)) if errors else "not measured"
                rows.append((slug, compare, goal_text, None, "MISS", note))
                continue
            value = statistics.median(values)
            rows.append((slug, compare, goal_text, value, "ok" if value <= goal else "MISS", ""))
            continue
        other = roles.get({"peer-speedup": "peer", "base-max": "base"}.get(compare, "floor"))
        if path is None or other is None or path.median() is None or other.median() is None:
            note = ("skipped: " + "; ".join(errors)) if errors else "not measured"
            rows.append((slug, compare, goal_text, None, "MISS", note))
            continue
        if compare in ("floor-max", "base-max"):
            ratio = path.median() / other.median()
            ok = ratio <= goal
        else:
            ratio = other.median() / path.median()
            ok = ratio >= goal
        rows.append((slug, compare, goal_text, ratio, "ok" if ok else "MISS", ""))
    return rows


def table_lines(measures, rows, markdown):
    header = ["path", "median", "floor", "path/floor", "peer", "goal", "verdict", "counters"]
    lines = []
    body = []
    shown = set()
    for slug, compare, goal_text, _ratio, verdict, note in rows:
        roles = measures.get(slug, {})
        medians = {role: (roles[role].median() if role in roles else None) for role in ROLES}
        # A path measured against the same work in small pieces shows that
        # in the floor's place.
        below = medians["floor"] or medians["base"]
        direct = medians["path"] / below if medians["path"] and below else None
        if compare.startswith(MAX_PREFIX):
            goal = compare[len(MAX_PREFIX):] + " <= " + goal_text
        else:
            goal = {"floor-max": "path/floor <= ", "floor-speedup": "floor/path >= ",
                    "peer-speedup": "peer/path >= ", "base-max": "path/base <= "}[compare] + goal_text
        if _ratio is not None and compare not in ("floor-max", "base-max"):
            goal += f" (is {_ratio:.3g})" if compare.startswith(MAX_PREFIX) else \
                f" (is {_ratio:.2f})"
        below_text = human_time(below) + ("" if medians["floor"] or not below else " (base)")
        body.append([slug, human_time(medians["path"]), below_text,
                     f"{direct:.2f}" if direct else "-", human_time(medians["peer"]), goal,
                     verdict + (f" ({note})" if note else ""),
                     "" if slug in shown else counter_text(roles)])
        shown.add(slug)
    if markdown:
        lines.append("| " + " | ".join(header) + " |")
        lines.append("|" + "|".join(" --- " for _ in header) + "|")
        for row in body:
            lines.append("| " + " | ".join(c.replace("|", "\\|") or " " for c in row) + " |")
        return lines
    widths = [max(len(str(r[i])) for r in [header] + body) for i in range(len(header) - 1)]
    for row in [header] + body:
        cells = [str(c).ljust(w) for c, w in zip(row, widths)] + [row[-1]]
        lines.append("  ".join(cells).rstrip())
    return lines


def verdict_lines(rows):
    lines = []
    for slug, compare, goal_text, ratio, verdict, note in rows:
        if compare.startswith(MAX_PREFIX):
            name = compare[len(MAX_PREFIX):]
            line = (f"{slug} {name}={'-' if ratio is None else f'{ratio:.3g}'} "
                    f"goal={goal_text} {verdict}")
        else:
            line = (f"{slug} ratio={'-' if ratio is None else f'{ratio:.2f}'} "
                    f"goal={goal_text} {verdict}")
        if note:
            line += f" ({note})"
        lines.append(line)
    return lines


def write_chart(measures, rows, data_path, chart_path):
    """Each measured path's median beside its floor and peer, on a log scale."""
    slugs = []
    for row in rows:
        if row[0] not in slugs and "path" in measures.get(row[0], {}):
            slugs.append(row[0])
    with open(data_path, "w", encoding="utf-8") as f:
        f.write("# path\tpath_ns\tfloor_ns\tpeer_ns\tbase_ns\n")
        for slug in slugs:
            values = []
            for role in ROLES:
                measure = measures[slug].get(role)
                median = measure.median() if measure else None
                values.append(f"{median:.6g}" if median else "NaN")
            f.write(slug + "\t" + "\t".join(values) + "\n")
    if not slugs:
        return "no path was measured: no chart"
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        return "gnuplot is not installed: no chart"
    height = 180 + 26 * len(slugs)
    largest = max(m.median() for slug in slugs for m in measures[slug].values() if m.median())
    # Decades from 1 ns to past the slowest median, so that no bar is cut.
    top = 10 ** math.ceil(math.log10(largest * 2))
    script = f"""
set terminal svg size 900,{height} dynamic enhanced font 'sans,11' background '#ffffff'
set output '{chart_path}'
set datafile separator '\\t'
set datafile missing 'NaN'
set title 'Median time per call: each path beside its floor and peer (log scale)'
set logscale x 10
set format x '10^{{%L}}'
set xlabel 'nanoseconds'
set grid xtics mxtics
set key outside top center horizontal
set xrange [1:{top}]
# The first path at the top.
set yrange [{len(slugs) - 0.3}:-0.7]
set ytics scale 0 font 'monospace,10'
set style fill solid 0.85 border -1
h = 0.26
plot '{data_path}' using (column(2)):($0 - h):(1):(column(2)):($0 - h - h/2):($0 - h + h/2):ytic(1) \\
       with boxxyerror lc rgb '#c0392b' title 'path', \\
     '' using (column(3)):($0):(1):(column(3)):($0 - h/2):($0 + h/2) \\
       with boxxyerror lc rgb '#7f8c8d' title 'floor', \\
     '' using (column(4)):($0 + h):(1):(column(4)):($0 + h - h/2):($0 + h + h/2) \\
       with boxxyerror lc rgb '#2980b9' title 'peer'
"""
    result = subprocess.run([gnuplot], input=script, text=True, capture_output=True)
    if result.returncode != 0:
        return "gnuplot failed: " + result.stderr.strip()
    return None


def machine_text(context):
    model = ""
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in lscpu.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    cpus = context.get("num_cpus", "?") if context else "?"
    load = context.get("load_avg", []) if context else []
    load_text = ", ".join(f"{x:.2f}" for x in load) if load else "unknown"
    when = context.get("date") if context else None
    if not when:
        when = f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%dT%H:%M%z}"
    return (f"{model or 'unknown processor'}, {cpus} logical processors, load average "
            f"{load_text} when the first program started at {when}")


def update_doc(doc_path, table, machine):
    """Replaces the text between the table markers of the document."""
    with open(doc_path, encoding="utf-8") as f:
        text = f.read()
    start, end = "<!-- bench/run table -->", "<!-- end of bench/run table -->"
    if start not in text or end not in text:
        return f"{doc_path} has no table markers: not updated"
    before, rest = text.split(start, 1)
    _old, after = rest.split(end, 1)
    block = "\n".join([start, "", "Measured on: " + machine + ".", ""] + table + ["", end])
    with open(doc_path, "w", encoding="utf-8") as f:
        f.write(before + block + after)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True, help="folder of the programs' JSON files")
    parser.add_argument("--goals", required=True)
    parser.add_argument("--filter", default="", help="only the paths whose PATH:path matches")
    parser.add_argument("--data", help="data file of the chart")
    parser.add_argument("--chart", help="SVG file of the chart")
    parser.add_argument("--doc", help="Markdown file whose table is replaced")
    args = parser.parse_args()

    goals = read_goals(args.goals)
    measures, context = read_results(args.results)
    pattern = re.compile(args.filter) if args.filter else None
    rows = evaluate(goals, measures, lambda slug: not pattern or pattern.search(slug + ":path"))
    machine = machine_text(context)

    print("Machine: " + machine)
    print()
    print("\n".join(table_lines(measures, rows, markdown=False)))
    print()
    notes = []
    if args.chart and args.data:
        notes.append(write_chart(measures, rows, args.data, args.chart))
    if args.doc:
        notes.append(update_doc(args.doc, table_lines(measures, rows, markdown=True), machine))
    for note in notes:
        if note:
            print("report: " + note)
    # The verdicts stay the last lines, one per goal, for scripts to read.
    print("\n".join(verdict_lines(rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
