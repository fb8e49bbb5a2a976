#!/usr/bin/env python3
"""Prints Google Benchmark results (JSON, median aggregates) as a table with
the ratio of each benchmark to its baseline from the same run."""
import json
import re
import sys

# benchmark name pattern -> (baseline name template, per-item divisor of the benchmark)
RULES = [
    (r"^Codec/(Encode|Decode)/(.+)$", "Codec/CopyFrame/{1}", 1),
    (r"^Codec/ReadBatch256/(.+)$", "Codec/CopyFrame/{0}", 256),
    (r"^(OnMouseMoveRemote|OnMouseMoveLocal|OnMouseButtonRemote|OnKeyRemote|DesktopStep)$", "LockedSinkCall", 1),
    (r"^ConnRoundTrip/(\d+)/real_time$", "TcpRoundTrip/{0}/real_time", 1),
    (r"^ConnStream/(\d+)/real_time$", "TcpStream/{0}/real_time", 1),
    (r"^CoalesceMoves/(\d+)$", "CopyBatch/{0}", 1),
    (r"^QueueHandoff$", "CopyBatch/0", 1),
]
COUNTERS = ["allocs/msg", "allocs/op", "echo allocs/op", "allocs/batch", "read allocs/msg", "sent/op", "kept", "items_per_second"]


def main(path):
    with open(path) as f:
        data = json.load(f)
    med = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            print(f"{b.get('run_name', b['name']):44} skipped: {b.get('error_message', '')}")
            continue
        if b.get("aggregate_name", "median") != "median":
            continue
        name = b.get("run_name", b["name"])
        med[name] = b
    ctx = data.get("context", {})
    print(f"machine: {ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, "
          f"load average {' '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))}")
    print(f"{'benchmark':44} {'time':>12} {'baseline':>12} {'ratio':>7}  counters")
    for name, b in med.items():
        t = b["real_time"]
        unit = b.get("time_unit", "ns")
        base_t, div, base_name = None, 1, None
        for pat, tmpl, d in RULES:
            m = re.match(pat, name)
            if m:
                base_name = tmpl.format(*m.groups())
                div = d
                if base_name in med:
                    base_t = med[base_name]["real_time"]
                break
        counters = []
        for c in COUNTERS:
            if c in b:
                v = b[c]
                counters.append(f"{c}={v/1e6:.2f}M" if c == "items_per_second" else f"{c}={v:.3g}")
        per = t / div
        ratio = f"x{per / base_t:.2f}" if base_t else ("base" if base_name is None else "-")
        shown = f"{per:.1f} {unit}" + ("/msg" if div > 1 else "")
        base_shown = f"{base_t:.1f} {unit}" if base_t else ""
        print(f"{name:44} {shown:>12} {base_shown:>12} {ratio:>7}  {' '.join(counters)}")


if __name__ == "__main__":
    main(sys.argv[1])
