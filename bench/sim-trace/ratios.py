#!/usr/bin/env python3
"""Runs sim_trace_speed and prints the speed with --trace and with
--timeline against the run without options, measured in the same run.

Usage: ratios.py <path to sim_trace_speed> [repetitions]
"""
import json
import subprocess
import sys


def main():
    binary = sys.argv[1]
    reps = sys.argv[2] if len(sys.argv) > 2 else "3"
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=" + reps,
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True)
    data = json.loads(out.stdout)
    # The medians; a single repetition has no aggregates: its own figures.
    median = {b["run_name"].split("/")[0]: b for b in data["benchmarks"]
              if b.get("aggregate_name", "median") == "median"}
    plain = median["BM_Day_Plain"]["real_time"]
    unit = median["BM_Day_Plain"]["time_unit"]
    print("one simulated day without options: %.1f %s wall" % (plain, unit))
    for name, label, goal in (("BM_Day_Trace", "--trace-file", 0.5),
                              ("BM_Day_Timeline", "--timeline", 0.5)):
        t = median[name]["real_time"]
        line = "with %s: %.1f %s wall, speed %.2fx of the run without options" % (label, t, unit, plain / t)
        if goal is not None:
            line += " (goal >= %.1fx)" % goal
        print(line)
    size = median["BM_Day_Timeline"].get("file_bytes")
    if size:
        print("the timeline file: %.1f MiB, %.0f bytes per simulated second" % (size / 2**20, size / 86400))


if __name__ == "__main__":
    main()
