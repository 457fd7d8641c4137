#!/usr/bin/env python3
"""Runs sim_web_speed and prints the speed of the HTTPS download through the
simulator against the direct one with libcurl, measured in the same run.

Usage: ratio.py <path to sim_web_speed> [repetitions]
"""
import json
import subprocess
import sys


def main():
    binary = sys.argv[1]
    reps = sys.argv[2] if len(sys.argv) > 2 else "5"
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=" + reps,
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True)
    data = json.loads(out.stdout)
    median = {b["run_name"].split("/")[0]: b for b in data["benchmarks"]
              if b.get("aggregate_name", "median") == "median"}
    curl = median["BM_Curl"]["real_time"]
    sim = median["BM_Simulator"]["real_time"]
    unit = median["BM_Curl"]["time_unit"]
    print("8 MiB over HTTPS: libcurl on the host %.1f %s, through the simulator %.1f %s" % (curl, unit, sim, unit))
    print("the simulator's speed: %.2fx of the direct download (goal >= 0.7x)" % (curl / sim))


if __name__ == "__main__":
    main()
