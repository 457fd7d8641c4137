#!/usr/bin/env python3
"""Runs the sockets benchmark and prints round trips per second of the
simulated application, of the direct host client, and their ratio (goal:
at least 0.8), each the median of REPETITIONS runs made in the same process.

usage: ratio.py SIM_NET_SPEED [REPETITIONS]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from medians import interleaved_rates  # noqa: E402


def main():
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rates = interleaved_rates(sys.argv[1], reps)
    direct = rates["BM_DirectHostSockets"]
    simulated = rates["BM_SimulatedApplication"]
    print(f"direct host sockets:   {direct:10.0f} round trips/s")
    print(f"simulated application: {simulated:10.0f} round trips/s")
    print(f"ratio simulated/direct: {simulated / direct:.2f} (goal >= 0.8)")


if __name__ == "__main__":
    main()
