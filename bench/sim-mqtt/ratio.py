#!/usr/bin/env python3
"""Runs the MQTT benchmark and prints publications per second of the
simulated application, of the direct host client, and their ratio (goal:
at least 0.7), each the median of REPETITIONS runs made in the same process.

usage: ratio.py SIM_MQTT_SPEED [REPETITIONS]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from medians import interleaved_rates  # noqa: E402


def main():
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rates = interleaved_rates(sys.argv[1], reps)
    direct = rates["BM_DirectLibmosquitto"]
    simulated = rates["BM_SimulatedApplication"]
    print(f"direct libmosquitto:   {direct:10.0f} publications/s")
    print(f"simulated application: {simulated:10.0f} publications/s")
    print(f"ratio simulated/direct: {simulated / direct:.2f} (goal >= 0.7)")


if __name__ == "__main__":
    main()
