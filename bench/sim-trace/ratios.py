#!/usr/bin/env python3
"""Runs sim_trace_speed and prints the speed with --trace and with
--timeline against the run without options, measured in the same run.

Usage: ratios.py <path to sim_trace_speed> [repetitions]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from medians import medians  # noqa: E402


def main():
    median = medians(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "3")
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
