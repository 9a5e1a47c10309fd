#!/usr/bin/env python3
"""The README's speed tables from one ARM count and one x86-64 run.

    speed_summary.py --arm ROWS.tsv --x86 RESULTS_DIR [--aarch64 ROWS.tsv] [--arm-clang ROWS.tsv] [--aarch64-clang ROWS.tsv]
                     [--arm-before ROWS.tsv] [--x86-before RESULTS_DIR]

ROWS.tsv: scripts/arm_icount.sh's rows (case, instructions per call,
baseline, its instructions per call, ratio). RESULTS_DIR: bench/run_bench.sh's
JSON output. Prints markdown: the paths both measure side by side with the
goal for each ratio, the memory functions as a matrix, then the x86-64-only
rows (frame size, threads, 64 MiB stream, FFmpeg).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_table  # noqa: E402


def load_tsv(path):
    rows = {}
    if not path:
        return rows
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 5:
                rows[parts[0]] = (float(parts[1]), parts[2], float(parts[3]), float(parts[4]))
    return rows


def channels(part):
    return int(part[:-2])


def goal(name, arch):
    """The ratio each path should reach (None: no goal)."""
    p = name.split("/")
    arm = arch != "x86"
    if p[0] in ("entry", "rate"):
        if p[1] == "framed":
            if p[2] == "noise":
                return 1.0 if arm else 2.0
            return 2.0 if arm else 1.5
        if p[1] == "s16le" and p[2] == "2ch":
            return 1.3
        if channels(p[2]) <= 2:
            return 2.0 if arm else 1.5
        return 2.5 if arm else 2.0
    if p[0] == "core":
        small = channels(p[2]) <= 2
        if small:
            return 2.0 if arm else 1.5
        if p[3] == "planar":
            return 3.0 if arm else 2.0
        return 2.5 if arm else 2.0
    if p[0] == "post":
        return 2.5 if arm else 2.0
    if p[0] == "mem" and p[3] == "aligned":
        if arm:
            return 1.5
        return 1.5 if "memset" in p[1] and int(p[2]) > 32 else 1.2
    if p[0] == "stream64":
        return 1.2
    return None


def mark(ratio, g):
    if ratio is None:
        return "-"
    text = f"{ratio:.2f}"
    return text if g is None or ratio <= g else f"**{text}**"


def fmt_goal(g):
    return f"≤ {g:g}" if g is not None else ""


def x86_ns(b):
    return bench_table.ns(b)


def print_grid(title, configs, columns, header, cell):
    """One line per stream, one column per value of the other parameter."""
    print()
    print(title)
    print()
    print("| stream | " + " | ".join(header(v) for v in columns) + " |")
    print("|---|" + "---:|" * len(columns))
    for c in configs:
        print("| " + " | ".join([c] + [cell(c, v) for v in columns]) + " |")


def print_rate_table(rows, target, unit, cell):
    """The rate/<format>/<channels>/<Hz> rows as one line per stream, one column per frame rate."""
    names = [n for n in rows if n.startswith("rate/")]
    if not names:
        return
    configs, rates = [], []
    for n in names:
        c, r = "/".join(n.split("/")[1:3]), int(n.split("/")[3])
        if c not in configs:
            configs.append(c)
        if r not in rates:
            rates.append(r)

    def text(c, r):
        row = rows.get(f"rate/{c}/{r}")
        return cell(row) if row else "-"

    print_grid(f"{target}, cost against frame size (decode call through the entry record; {unit}, ratio to"
               " memcpy of the output):", configs, rates, lambda r: f"{r / 1000:g} kHz", text)


def print_floor_table(rows):
    """Each kernel beside its floor row (a loop of only the loads and stores its
    layout forces), both timed in the same run; with the 32-byte floor beside
    them where the run has it (floor32/ rows, CPUs with AVX2)."""
    wide = any(n.startswith("floor32/") for n in rows)
    print()
    print("x86-64, kernels beside their floors (a loop of only the 16-byte loads and stores the layout forces"
          + ("; the same loop 32 bytes wide, for the layouts of the core" if wide else "")
          + "; all ratios to memcpy of the same output, measured in one run):")
    print()
    if wide:
        print("| path | kernel ratio | floor ratio | kernel / floor | 32-byte floor ratio |")
        print("|---|---:|---:|---:|---:|")
    else:
        print("| path | kernel ratio | floor ratio | kernel / floor |")
        print("|---|---:|---:|---:|")
    for n in rows:
        if not n.startswith("floor/"):
            continue
        path = n[len("floor/"):]
        k, f = rows.get(path), rows[n]
        if not k:
            continue
        line = f"| {path} | {bench_table.ratio(k):.2f} | {bench_table.ratio(f):.2f} | {x86_ns(k) / x86_ns(f):.2f} |"
        if wide:
            w = rows.get("floor32/" + path)
            line += f" {bench_table.ratio(w):.2f} |" if w else " - |"
        print(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arm", required=True)
    ap.add_argument("--x86", required=True)
    ap.add_argument("--aarch64")
    ap.add_argument("--arm-clang", help="rows.tsv of the 32-bit ARM module built by clang")
    ap.add_argument("--aarch64-clang", help="rows.tsv of the AArch64 module built by clang")
    ap.add_argument("--arm-before", help="an earlier ARM rows.tsv: its ratios beside")
    ap.add_argument("--x86-before", help="an earlier x86-64 results directory: its ratios beside")
    ap.add_argument("--x86-floors", help="an x86-64 results directory with floor/ rows and their kernels' rows,"
                    " run together")
    a = ap.parse_args()
    arm = load_tsv(a.arm)
    a64 = load_tsv(a.aarch64)
    arm_clang = load_tsv(a.arm_clang)
    a64_clang = load_tsv(a.aarch64_clang)
    x86, _ = bench_table.load([a.x86])
    arm_old = load_tsv(a.arm_before)
    x86_old = bench_table.load([a.x86_before])[0] if a.x86_before else {}

    # 1. Paths measured on both.
    shared = [n for n in arm if n.split("/")[0] not in ("mem", "rate")]
    head = "| path | ARM instr/call |"
    rule = "|---|---:|"
    if arm_old:
        head += " ARM before |"
        rule += "---:|"
    head += " ARM ratio | ARM goal |"
    rule += "---:|---|"
    if arm_clang:
        head += " ARM clang ratio |"
        rule += "---:|"
    if a64:
        head += " AArch64 ratio |"
        rule += "---:|"
    if a64_clang:
        head += " AArch64 clang ratio |"
        rule += "---:|"
    head += " x86-64 ns/call |"
    rule += "---:|"
    if x86_old:
        head += " x86-64 before |"
        rule += "---:|"
    head += " x86-64 ratio | x86-64 goal |"
    rule += "---:|---|"
    print(head)
    print(rule)
    for n in shared:
        ours, base, _, r = arm[n]
        ga, gx = goal(n, "arm"), goal(n, "x86")
        cells = [n, f"{ours:,.0f}"]
        if arm_old:
            cells.append(f"{arm_old[n][3]:.2f}" if n in arm_old else "-")
        cells += [mark(r, ga) + ("" if base.startswith("memcpy/") else f" ({base.split('/')[0]})"), fmt_goal(ga)]
        if arm_clang:
            cells.append(mark(arm_clang[n][3], ga) if n in arm_clang else "-")
        # AArch64 is held to the 32-bit ARM goals: most devices run it.
        for table in (a64, a64_clang):
            if table:
                cells.append(mark(table[n][3], ga) if n in table else "-")
        b = x86.get(n)
        cells.append(f"{x86_ns(b):,.0f}" if b else "-")
        if x86_old:
            old = x86_old.get(n)
            cells.append(f"{bench_table.ratio(old):.2f}" if old else "-")
        cells += [mark(bench_table.ratio(b), gx) if b else "-", fmt_goal(gx)]
        print("| " + " | ".join(cells) + " |")

    # 2. Memory functions: ratio to memcpy / memset of the same bytes.
    sizes = sorted({int(n.split("/")[2]) for n in arm if n.startswith("mem/")})
    funcs = []
    for n in arm:
        if n.startswith("mem/") and n.split("/")[1] not in funcs:
            funcs.append(n.split("/")[1])
    print()
    print("Bounds-checked copies and fills, ratio to memcpy / memset of the same bytes, ARM | x86-64"
          " (bold: above the goal; the goals are for aligned blocks):")
    print()
    print("| function | where | " + " | ".join(f"{s} B" for s in sizes) + " |")
    print("|---|---|" + "---:|" * len(sizes))
    for f in funcs:
        for where in ("aligned", "odd"):
            cells = [f, where]
            for s in sizes:
                n = f"mem/{f}/{s}/{where}"
                ra = arm[n][3] if n in arm else None
                b = x86.get(n)
                rx = bench_table.ratio(b) if b else None
                cells.append(mark(ra, goal(n, "arm")) + " \\| " + mark(rx, goal(n, "x86")))
            print("| " + " | ".join(cells) + " |")

    # 3. Cost against frame size.
    print_rate_table(arm, "ARM", "instructions per call", lambda row: f"{row[0]:,.0f} ({row[3]:.2f})")

    # 4. x86-64 only.
    print_rate_table(x86, "x86-64", "ns per call", lambda b: f"{x86_ns(b):,.0f} ({bench_table.ratio(b):.2f})")

    thread_rows = [n for n in x86 if n.startswith("threads/")]
    if thread_rows:
        configs, counts = [], []
        for n in thread_rows:
            p = n.split("/")
            c = "/".join(p[1:3])
            t = int([x for x in p if x.startswith("threads:")][0].split(":")[1])
            if c not in configs:
                configs.append(c)
            if t not in counts:
                counts.append(t)

        def text(c, t):
            b = x86.get(f"threads/{c}/threads:{t}")
            return f"{b['bytes_per_second'] / 1e9:.1f} ({bench_table.ratio(b):.2f})" if b else "-"

        print_grid("x86-64, throughput on separate handles (output GB/s of all threads; mean ratio to memcpy, each"
                   " thread timing its own memcpy):", configs, counts,
                   lambda t: f"{t} thread{'s' if t > 1 else ''}", text)

    stream_rows = [n for n in x86 if n.startswith("stream64/")]
    if stream_rows:
        print()
        print("x86-64, a 64 MiB stream decoded frame by frame, beside memcpy of the 64 MiB (one-buffer: the host's"
              " PCM buffer reused for every frame; stream: 64 MiB of output written):")
        print()
        print("| run | ms | memcpy ms | ratio | goal |")
        print("|---|---:|---:|---:|---|")
        for n in stream_rows:
            b = x86[n]
            g = goal(n, "x86")
            print(f"| {n} | {x86_ns(b) / 1e6:.2f} | {b['base_ns'] / 1e6:.2f} | {mark(bench_table.ratio(b), g)} |"
                  f" {fmt_goal(g)} |")

    if a.x86_floors:
        print_floor_table(bench_table.load([a.x86_floors])[0])

    ff_rows = [n for n in x86 if n.split("/")[0] in ("ffmpeg", "swr", "ffmpeg+swr")]
    if ff_rows:
        print()
        print("x86-64, beside FFmpeg on the same frames (ours / theirs below 1: we are faster):")
        print()
        print("| job | ours ns | FFmpeg ns | ours/theirs |")
        print("|---|---:|---:|---:|")
        for n in ff_rows:
            b = x86[n]
            r = bench_table.ratio(b)
            print(f"| {n} | {x86_ns(b):,.0f} | {b['base_ns']:,.0f} | {mark(r, 1.0)} |")


if __name__ == "__main__":
    main()
