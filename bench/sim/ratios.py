#!/usr/bin/env python3
"""Runs sim_speed and prints the figures against their goals.

Usage: ratios.py <path to sim_speed> [repetitions]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from medians import medians  # noqa: E402


def main():
    median = medians(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "3")
    sim = median["BM_TaskSwitch_Simulated"]["real_time"]
    floor = median["BM_TaskSwitch_Threads"]["real_time"]
    hour = median["BM_SimulatedHour"]["real_time"]
    unit = median["BM_SimulatedHour"]["time_unit"]
    print("task switch: simulated %.2f %s, threads %.2f %s per 40000 switches: ratio %.2f (goal <= 2)"
          % (sim, unit, floor, unit, sim / floor))
    print("one simulated hour (10 timers of 1 s, a task sleeping in 100 ms steps): %.1f %s wall (goal < 1000 ms)"
          % (hour, unit))
    plain = median["BM_SimulatedDay_Plain"]["real_time"]
    traced = median["BM_SimulatedDay_TraceFile"]["real_time"]
    print("one simulated day of the same: %.0f %s plain, %.0f %s with --trace-file: speed %.2fx (goal >= 0.5x)"
          % (plain, unit, traced, unit, plain / traced))
    for name, what in (("BM_ServiceCall_Ticks", "kAPI_GetTicks"), ("BM_ServiceCall_Time", "kAPI_Time")):
        b = median[name]
        print("a call of %s that does not wait: %.1f ns" % (what, 1e9 / b["items_per_second"]))


if __name__ == "__main__":
    main()
