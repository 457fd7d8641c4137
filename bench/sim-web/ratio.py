#!/usr/bin/env python3
"""Runs sim_web_speed and prints the speed of the HTTPS download through the
simulator against the direct one with libcurl, measured in the same run.

Usage: ratio.py <path to sim_web_speed> [repetitions]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from medians import medians  # noqa: E402


def main():
    median = medians(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "5")
    curl = median["BM_Curl"]["real_time"]
    sim = median["BM_Simulator"]["real_time"]
    unit = median["BM_Curl"]["time_unit"]
    print("8 MiB over HTTPS: libcurl on the host %.1f %s, through the simulator %.1f %s" % (curl, unit, sim, unit))
    print("the simulator's speed: %.2fx of the direct download (goal >= 0.7x)" % (curl / sim))


if __name__ == "__main__":
    main()
