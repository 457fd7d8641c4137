#!/usr/bin/env python3
"""Runs the MQTT benchmark and prints publications per second of the
simulated application, of the direct host client, and their ratio (goal:
at least 0.7), each the median of REPETITIONS runs made in the same process.

usage: ratio.py SIM_MQTT_SPEED [REPETITIONS]
"""
import json
import statistics
import subprocess
import sys


def main():
    program = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    # interleaved repetitions: a change in the machine's load hits both alike
    out = subprocess.run([program, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
                          "--benchmark_enable_random_interleaving=true"],
                         check=True, capture_output=True, text=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            rates.setdefault(b["run_name"].split("/")[0], []).append(b["items_per_second"])
    direct = statistics.median(rates["BM_DirectLibmosquitto"])
    simulated = statistics.median(rates["BM_SimulatedApplication"])
    print(f"direct libmosquitto:   {direct:10.0f} publications/s")
    print(f"simulated application: {simulated:10.0f} publications/s")
    print(f"ratio simulated/direct: {simulated / direct:.2f} (goal >= 0.7)")


if __name__ == "__main__":
    main()
