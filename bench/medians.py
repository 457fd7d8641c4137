"""What the simulator's benchmark scripts share: running a Google Benchmark
program and taking each benchmark's median over the repetitions."""
import json
import statistics
import subprocess


def medians(binary, repetitions):
    """Runs `binary` with that many repetitions; returns its benchmarks by
    name (the part before any '/'), each the median's record (a single
    repetition has no aggregates: its own record)."""
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=%s" % repetitions,
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True)
    return {b["run_name"].split("/")[0]: b for b in json.loads(out.stdout)["benchmarks"]
            if b.get("aggregate_name", "median") == "median"}


def interleaved_rates(binary, repetitions):
    """Runs `binary` with that many repetitions interleaved at random (a
    change in the machine's load hits every benchmark alike); returns each
    benchmark's median items per second, by name."""
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=%s" % repetitions,
                          "--benchmark_enable_random_interleaving=true"],
                         check=True, capture_output=True, text=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            rates.setdefault(b["run_name"].split("/")[0], []).append(b["items_per_second"])
    return {name: statistics.median(values) for name, values in rates.items()}
