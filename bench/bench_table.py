#!/usr/bin/env python3
"""Tabulates the benchmarks' JSON output (--benchmark_out=FILE, format json).

    bench_table.py RUN_DIR_OR_JSON...                   one run
    bench_table.py --before OLD_DIR_OR_JSON RUN...      with an earlier run beside it

A directory stands for every *.json in it. Every run of a row (repetitions,
or one program run several times) counts: the table shows medians. Per row: time per call, GB/s (of the baseline's bytes), the baseline measured in the same
run (label) and its time, and the ratio (ours / baseline; for the FFmpeg rows
ours / theirs). One table per group (the name's first part).
"""
import glob
import json
import os
import statistics
import sys

GROUP_ORDER = ["entry", "core", "post", "mem", "rate", "threads", "stream64", "ffmpeg", "swr", "ffmpeg+swr"]
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def files(paths):
    out = []
    for p in paths:
        out += sorted(glob.glob(os.path.join(p, "*.json"))) if os.path.isdir(p) else [p]
    return out


def load(paths):
    """Rows by name: every run of a row (repetitions, and the same program run
    several times) merged into their medians."""
    runs = {}
    order = []
    for path in files(paths):
        with open(path) as f:
            text = f.read()
        if not text.strip():
            continue  # a program none of whose rows matched the filter
        doc = json.loads(text)
        for b in doc.get("benchmarks", []):
            if b.get("error_occurred") or b.get("run_type") == "aggregate":
                continue
            # Google Benchmark appends the timing mode to the name; rows are named without it.
            name = b.get("run_name", b["name"]).replace("/manual_time", "").replace("/real_time", "")
            if name not in runs:
                runs[name] = []
                order.append(name)
            runs[name].append(b)
    rows = {}
    for name, bs in runs.items():
        merged = dict(bs[0])
        for key, value in bs[0].items():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                merged[key] = statistics.median(b[key] for b in bs if key in b)
        merged["runs"] = len(bs)
        rows[name] = merged
    return rows, order


def ns(b):
    """Time per call: the ns counter, else the row's time (one call per iteration)."""
    if "ns" in b:
        return b["ns"]
    return b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]


def ratio(b):
    return b.get("ratio", b.get("ours_over_theirs"))


def fmt_ns(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


def main(argv):
    before = None
    if len(argv) >= 2 and argv[0] == "--before":
        before, _ = load([argv[1]])
        argv = argv[2:]
    if not argv:
        sys.exit(__doc__)
    rows, order = load(argv)
    rank = {g: i for i, g in enumerate(GROUP_ORDER)}
    order.sort(key=lambda n: rank.get(n.split("/")[0], len(rank)))
    group = None
    for name in order:
        b = rows[name]
        g = name.split("/")[0]
        if g != group:
            if group is not None:
                print()
            word = "ours/theirs" if "ours_over_theirs" in b else "ratio"
            if before is None:
                print(f"| {g} | ns/call | GB/s | baseline | baseline ns | {word} |")
                print("|---|---:|---:|---|---:|---:|")
            else:
                print(f"| {g} | before ns | ns/call | GB/s | baseline | baseline ns | before {word} | {word} |")
                print("|---|---:|---:|---:|---|---:|---:|---:|")
            group = g
        r = ratio(b)
        gbs = b.get("bytes_per_second", 0) / 1e9
        cells = [name, fmt_ns(ns(b)), f"{gbs:.2f}", b.get("label", ""), fmt_ns(b.get("base_ns", 0)),
                 f"{r:.2f}" if r is not None else "-"]
        if before is not None:
            old = before.get(name)
            cells.insert(1, fmt_ns(ns(old)) if old else "-")
            old_r = ratio(old) if old else None
            cells.insert(6, f"{old_r:.2f}" if old_r is not None else "-")
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
