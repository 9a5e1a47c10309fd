#!/usr/bin/env python3
"""Tabulates frame_decode_bench JSON output (run with --benchmark_format=json
or --benchmark_out=FILE; with repetitions, medians are used).

    frame_decode_table.py RUN.json            one run
    frame_decode_table.py BEFORE.json AFTER.json

For every decode row: input GB/s, and the ratio to memcpy of the same bytes in
the same run (decode rate / memcpy rate, i.e. memcpy time / decode time), for
the input bytes and for the output bytes. 1.0 means as fast as copying.
"""
import json
import sys


def load(path):
    with open(path) as f:
        doc = json.load(f)
    rows = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        rows[name] = b
    copy = {}
    decode = {}
    for name, b in rows.items():
        if name.startswith("memcpy/"):
            copy[int(b["bytes"])] = b["bytes_per_second"]
        elif name.startswith("decode/"):
            decode[name] = b
    table = {}
    for name, b in decode.items():
        in_b, out_b = int(b["in_bytes"]), int(b["out_bytes"])
        rate = b["bytes_per_second"]
        out_rate = b["out_bytes_per_second"]
        table[name] = (rate / 1e9, rate / copy[in_b], out_rate / copy[out_b])
    return doc.get("context", {}), table


def order(name):
    """Registration order: width, channels, layout, byte order, address."""
    _, fmt, ch, layout, where = name.split("/")
    return (int(ch[:-2]), int(fmt[:-2]), layout != "interleaved", fmt.endswith("be"), where != "aligned")


def main():
    runs = [load(p) for p in sys.argv[1:]]
    if not runs:
        sys.exit(__doc__)
    names = sorted(runs[-1][1].keys(), key=order)
    cols = "in GB/s | x memcpy(in) | x memcpy(out)"
    if len(runs) == 1:
        print("| configuration | " + cols + " |")
        print("|---|---:|---:|---:|")
    else:
        print("| configuration | before " + cols.replace(" | ", " | before ") + " | after " +
              cols.replace(" | ", " | after ") + " |")
        print("|---|" + "---:|" * 6)
    for name in names:
        cells = []
        for _, table in runs:
            if name in table:
                g, ri, ro = table[name]
                cells += [f"{g:.2f}", f"{ri:.2f}", f"{ro:.2f}"]
            else:
                cells += ["-", "-", "-"]
        print(f"| {name[len('decode/'):]} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
