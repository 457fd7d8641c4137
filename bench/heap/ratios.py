#!/usr/bin/env python3
"""Runs heap_speed several times and prints bridge/direct ratios.

Usage: ratios.py <path to heap_speed> [runs]

Takes, for every benchmark, the lowest CPU time over all runs and
repetitions (the machine may be shared; the minimum is the least disturbed).
"""
import collections
import json
import subprocess
import sys


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    best = collections.defaultdict(lambda: float("inf"))
    for _ in range(runs):
        out = subprocess.run([binary, "--benchmark_min_time=0.2", "--benchmark_repetitions=3",
                              "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
        for b in json.loads(out)["benchmarks"]:
            if b.get("run_type") == "iteration":
                best[b["run_name"]] = min(best[b["run_name"]], b["cpu_time"])
    for kind in ("pair", "realloc_move", "churn"):
        for n in (10, 10000, 1000000):
            direct, bridge = best[f"{kind}<Direct>/{n}"], best[f"{kind}<Bridge>/{n}"]
            print(f"{kind:13s} {n:>8}: direct {direct:7.1f} ns  bridge {bridge:7.1f} ns  ratio {bridge / direct:4.2f}")


if __name__ == "__main__":
    main()
