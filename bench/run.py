#!/usr/bin/env python3
"""Runs every benchmark described by bench/*.bench.json and prints one table: each figure beside its goal.

One file per benchmark, so a new benchmark is one new file. A file holds:
  title     what is measured, as the table's first column
  targets   the build targets it needs (scripts/bench.sh builds them)
  run       the command; {build} is the build folder, {data} its generated test data
  desktop   true when it runs inside the test desktop (started once for all of them)
  repeat    runs of the command (default 1); a figure is then the median of the runs, with their range
  figures   a list of {what, value, unit, goal}:
    value   {"benchmark": NAME, "field": "real_time" | "cpu_time" | COUNTER} from Google Benchmark's JSON
            (the runner asks for it), times converted to `unit`;
            {"stdout": REGEX} the first group of the first match in the command's output;
            {"ratio": [VALUE, VALUE]} or {"difference": [VALUE, VALUE]} of two values
    unit    "ns", "µs", "ms", "s" (times), "×" (a ratio), or any other word, shown as it is
    goal    {"max": N} or {"min": N} in the figure's unit, or absent
Usage: run.py --build DIR [--targets] [--only NAME...] [--entries FOLDER]
"""
import argparse
import glob
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "µs": 1e-6, "ms": 1e-3, "s": 1.0}


def load_entries(folder, only):
    entries = []
    for path in sorted(glob.glob(os.path.join(folder, "*.bench.json"))):
        name = os.path.basename(path)[: -len(".bench.json")]
        if only and name not in only:
            continue
        with open(path, encoding="utf-8") as f:
            entry = json.load(f)
        entry["name"] = name
        entries.append(entry)
    return entries


class Run:
    """One run of a benchmark's command: its output and, for Google Benchmark, its JSON report."""

    def __init__(self, stdout, report):
        self.stdout = stdout
        self.report = report


def run_command(entry, build, desktop_run, log):
    argv = [a.replace("{build}", build).replace("{data}", os.path.join(build, "test-data")) for a in entry["run"]]
    report_path = None
    if entry.get("google_benchmark", True):
        fd, report_path = tempfile.mkstemp(suffix=".json")
        os.close(fd)
        argv += ["--benchmark_out=" + report_path, "--benchmark_out_format=json"]
    if entry.get("desktop"):
        argv = [os.path.join(ROOT, "scripts", "in-desktop.sh"), desktop_run] + argv
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    log.write(f"$ {' '.join(argv)}\n{proc.stdout}\n")
    report = None
    if report_path:
        try:
            with open(report_path, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError):
            report = None
        os.unlink(report_path)
    if proc.returncode != 0:
        raise RuntimeError(f"exit status {proc.returncode}")
    return Run(proc.stdout, report)


def read_value(spec, run, unit):
    if "ratio" in spec:
        a, b = (read_value(s, run, unit) for s in spec["ratio"])
        return a / b
    if "difference" in spec:
        a, b = (read_value(s, run, unit) for s in spec["difference"])
        return a - b
    if "stdout" in spec:
        m = re.search(spec["stdout"], run.stdout, re.MULTILINE)
        if not m:
            raise LookupError(f"no line matches {spec['stdout']!r}")
        return float(m.group(1))
    if "benchmark" in spec:
        if not run.report:
            raise LookupError("no benchmark report")
        # The exact name, or the first run of that benchmark whatever its suffixes ("/iterations:10/...").
        named = [b for b in run.report.get("benchmarks", []) if b.get("name") == spec["benchmark"]]
        named = named or [b for b in run.report.get("benchmarks", [])
                          if b.get("name", "").startswith(spec["benchmark"] + "/")]
        for b in named:
            field = spec.get("field", "real_time")
            value = float(b[field])
            if field in ("real_time", "cpu_time") and unit in TIME_UNITS:
                value = value * TIME_UNITS[b.get("time_unit", "ns")] / TIME_UNITS[unit]
            return value
        raise LookupError(f"no benchmark named {spec['benchmark']!r}")
    raise ValueError(f"unknown value {spec!r}")


def number(x):
    if float(x).is_integer():
        return f"{int(x):,}"
    if abs(x) >= 100:
        return f"{x:,.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    if abs(x) >= 1:
        return f"{x:.2f}"
    return f"{x:.3f}"


def figure_number(x, unit):
    # Ratios near 1 need their third decimal: 1.004 is not 1.00.
    if unit == "×" and not float(x).is_integer():
        return f"{x:.3f}"
    return number(x)


def with_unit(x, unit):
    return f"{figure_number(x, unit)}×" if unit == "×" else f"{figure_number(x, unit)} {unit}"


def goal_text(goal, unit):
    if not goal:
        return ""
    if "max" in goal:
        return "under " + with_unit(goal["max"], unit)
    return "at least " + with_unit(goal["min"], unit)


def verdict(goal, value):
    if not goal:
        return ""
    if "max" in goal:
        return "met" if value < goal["max"] else "MISSED"
    return "met" if value >= goal["min"] else "MISSED"


def measure(entry, build, desktop_run, log):
    """The rows of one entry: [title, what, measured, goal, verdict]."""
    runs = []
    failure = None
    for _ in range(int(entry.get("repeat", 1))):
        try:
            runs.append(run_command(entry, build, desktop_run, log))
        except (OSError, RuntimeError) as e:
            failure = str(e)
            break
    rows = []
    for fig in entry["figures"]:
        unit = fig.get("unit", "")
        goal = fig.get("goal")
        if failure:
            rows.append([entry["title"], fig["what"], f"did not run ({failure})", goal_text(goal, unit), "?"])
            continue
        try:
            values = [read_value(fig["value"], r, unit) for r in runs]
        except (LookupError, ValueError, ZeroDivisionError, KeyError) as e:
            rows.append([entry["title"], fig["what"], f"not measured ({e})", goal_text(goal, unit), "?"])
            continue
        value = statistics.median(values)
        shown = with_unit(value, unit)
        if len(values) > 1:
            shown += f" ({figure_number(min(values), unit)}–{figure_number(max(values), unit)})"
        rows.append([entry["title"], fig["what"], shown, goal_text(goal, unit), verdict(goal, value)])
    return rows, failure is None


def table(rows):
    head = ["benchmark", "figure", "measured", "goal", ""]
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    last = None
    for r in rows:
        title = r[0] if r[0] != last else ""
        last = r[0]
        out.append("| " + " | ".join([title] + r[1:]) + " |")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--targets", action="store_true", help="print the build targets and stop")
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--entries", default=HERE, help="the folder of *.bench.json files (default: bench/)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    entries = load_entries(args.entries, set(args.only))
    if args.targets:
        print(" ".join(sorted({t for e in entries for t in e.get("targets", [])})))
        return 0

    # A stop by signal takes the normal way out, so the test desktop is stopped too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    desktop_run = os.path.join(build, "bench-desktop")
    needs_desktop = any(e.get("desktop") for e in entries)
    rows, all_ran = [], True
    log_path = os.path.join(build, "logs", "bench.log")
    os.makedirs(os.path.dirname(log_path), exist_ok=True)
    with open(log_path, "w", encoding="utf-8") as log:
        try:
            if needs_desktop:
                print("[bench] starting the test desktop…", flush=True)
                subprocess.run([os.path.join(ROOT, "scripts", "desktop-up.sh"), desktop_run], check=True,
                               stdout=log, stderr=subprocess.STDOUT)
            for e in entries:
                print(f"[bench] {e['title']}…", flush=True)
                entry_rows, ran = measure(e, build, desktop_run, log)
                rows += entry_rows
                all_ran &= ran
        finally:
            if needs_desktop:
                subprocess.run([os.path.join(ROOT, "scripts", "desktop-down.sh"), desktop_run],
                               stdout=log, stderr=subprocess.STDOUT)
    text = table(rows)
    with open(os.path.join(build, "bench-table.md"), "w", encoding="utf-8") as f:
        f.write(text + "\n")
    print()
    print(text)
    print(f"\n(kept in {os.path.join(build, 'bench-table.md')}; the commands' output in {log_path})")
    return 0 if all_ran else 1


if __name__ == "__main__":
    sys.exit(main())
